// What a run shows, from the records that natjoin --check and --explain
// print with --format=json and from the bytes it wrote: the findings with
// links to their places, the Steps panel, what natjoin wrote, and the
// result as a table and as CSV.
'use strict';
(() => {
  // What natjoin wrote is shown up to this size: a <pre> of 1 MiB of rows
  // took 196 ms to lay out, of 256 KiB less than 50 ms.
  const kShownOutputBytes = 256 << 10;
  const kShownRows = 1000;
  // The rows shown are whole lines within the first 8 MiB of the result.
  const kShownResultBytes = 8 << 20;

  const $ = (id) => document.getElementById(id);
  const text = self.natjoinText;

  // The views of the page's file: `encoding()` is the one its text is in,
  // `goTo(line, column)` puts the editor's cursor there, and
  // `pastShown(line)` tells whether the line is outside the part shown.
  function results({encoding, goTo, pastShown}) {
    // ---- Records: what natjoin --check and --explain print with
    // --format=json, one JSON object a line.

    // A row count may pass 2^53, and even 2^128: every `rows` is read from
    // its own digits, into a BigInt. A browser that does not hand a reviver
    // the source text gets the nearest Number's value.
    function recordField(key, value, context) {
      if (key !== 'rows' || typeof value !== 'number') return value;
      const source = context && context.source;
      return typeof source === 'string' ? BigInt(source) : BigInt(value);
    }

    // The records in `bytes`, a standard output stream of natjoin with
    // --format=json. They are printable ASCII, a few short lines.
    function parseRecords(bytes) {
      return text.decode(bytes, 'utf-8').split('\n')
          .filter((line) => line !== '')
          .map((line) => JSON.parse(line, recordField));
    }

    // The codes of the errors that keep a file from being read.
    const kReadErrors = ['format_error', 'not_a_query', 'cannot_open'];

    const isFinding = (record) =>
        ['error', 'warning', 'note'].includes(record.kind);

    const kNumbers = new Intl.NumberFormat();

    // A record's row count as a person reads it: "3 rows", "1 row",
    // "at least 16,777,216 rows", "more than 340,282,…,455 rows".
    function rowCount(record) {
      const prefix = {at_least: 'at least ', more_than: 'more than '};
      return `${prefix[record.count] || ''}${kNumbers.format(record.rows)} ` +
             (record.rows === 1n ? 'row' : 'rows');
    }

    // A message of natjoin's with the user's bytes shown as the file's
    // characters where the page knows its encoding.
    const shownMessage = (message) => text.showMessage(message, encoding());

    // An attribute as a head writes it, kept on one line.
    function attributeSpan(name, type) {
      const span = document.createElement('span');
      span.className = 'attribute';
      span.textContent = `${shownMessage(name)} ${shownMessage(type)}`;
      return span;
    }

    // `items` as nodes, with `separator` between each two.
    const joined = (items, separator) =>
        items.flatMap((item, i) => i === 0 ? [item] : [separator, item]);


    // A link, reached by Tab like any other, that puts the editor's cursor
    // on `line`:`column`.
    function placeLink(label, line, column) {
      const link = document.createElement('a');
      link.href = '#query';
      link.textContent = label;
      link.dataset.line = line;
      link.dataset.column = column;
      link.addEventListener('click', (event) => {
        event.preventDefault();
        goTo(line, column);
      });
      return link;
    }


    // Lists the findings among `records`, each that has a place with a link
    // to it; returns how many there were.
    function showFindings(records) {
      const list = $('findings');
      list.replaceChildren();
      for (const record of records.filter(isFinding)) {
        const item = document.createElement('li');
        item.className = record.kind;
        item.dataset.code = record.code;
        const message = `${record.kind}: ${shownMessage(record.message)}`;
        if (record.line === null) {
          item.append(message);
        } else {
          item.append(placeLink(`${record.line}:${record.column}`, record.line,
                                record.column),
                      ` ${message}`);
          if (pastShown(record.line)) {
            const note = document.createElement('small');
            note.textContent = ' (past the part of the file shown: the link ' +
                               'shows that part)';
            item.append(note);
          }
        }
        list.append(item);
      }
      return list.children.length;
    }

    // Fills the Steps panel from the records of --explain: each step in
    // join order, then the result's counts; or says why there are none.
    // Returns the result's record, or null.
    function showSteps(records) {
      const found = records.find((record) => record.kind === 'result') || null;
      const note = $('steps-note');
      const rows = [];
      for (const step of records.filter((record) => record.kind === 'step')) {
        const missing = records.some((record) => record.kind === 'relation' &&
                                                 record.name === step.name &&
                                                 !record.found);
        const name = shownMessage(step.name);
        // The nodes of each cell.
        const cells = [
          [String(step.step)],
          [step.line === null ? name : placeLink(name, step.line, step.column),
           ...(missing ? [' (not in the file)'] : [])],
          step.product ? ['a product (no attribute pairs)'] :
          step.pairs.length === 0 ?
              ['nothing'] :
              joined(step.pairs.map((a) => attributeSpan(a.name, a.type)), ', '),
          joined(step.near_misses.map((miss) => [
            attributeSpan(miss.name, miss.type), ' does not pair with ',
            attributeSpan(miss.name, miss.other_type),
          ]), '; ').flat(),
          [rowCount(step)],
        ];
        const row = document.createElement('tr');
        row.dataset.code = step.code;
        for (const nodes of cells) {
          const cell = document.createElement('td');
          cell.append(...nodes);
          row.append(cell);
        }
        rows.push(row);
      }
      $('steps-table').tBodies[0].replaceChildren(...rows);
      $('steps-box').hidden = rows.length === 0;
      const summary = $('steps-result');
      summary.hidden = !found;
      if (found) {
        summary.textContent = `result: ${rowCount(found)}, ` +
            `${found.attributes} ` +
            (found.attributes === 1 ? 'attribute' : 'attributes');
      }
      const error = records.find((record) => record.kind === 'error');
      note.hidden = false;
      if (!found && error && kReadErrors.includes(error.code)) {
        note.textContent = 'The file cannot be run, so it has no steps: ' +
            (error.line === null ? '' : `${error.line}:${error.column} `) +
            shownMessage(error.message);
      } else if (!found) {
        note.textContent = 'The steps could not be counted' +
            (error ? `: ${shownMessage(error.message)}` : '.');
      } else if (rows.length === 0) {
        note.textContent = 'One relation: nothing is joined to it.';
      } else {
        note.hidden = true;
      }
      $('steps').hidden = false;
      return found;
    }


    // What natjoin wrote: the echo in the file's encoding, and a message
    // after it as the page shows messages.
    function showWritten(bytes) {
      const shown = bytes.subarray(0, kShownOutputBytes);
      let written = text.decode(shown, encoding());
      if (shown.length === bytes.length) {
        const lastLine = written.lastIndexOf('\n', written.length - 2) + 1;
        written = written.slice(0, lastLine) +
                  shownMessage(written.slice(lastLine));
      } else {
        written = written.slice(0, written.lastIndexOf('\n') + 1) +
                  `… (${kNumbers.format(bytes.length - shown.length)} bytes ` +
                  'more: Download output has them all)\n';
      }
      $('output').textContent = written;
      $('written').hidden = false;
    }

    const kResultHead = new TextEncoder().encode('result(');

    // Where the result's rows start in `bytes`, an output file whose result
    // head line starts where `found`, the record of --explain, says.
    function rowsStart(bytes, found) {
      const start = found.output_offset;
      const head = Number.isSafeInteger(start) ?
          bytes.subarray(start, start + kResultHead.length) : new Uint8Array();
      if (head.length < kResultHead.length ||
          !head.every((byte, i) => byte === kResultHead[i])) {
        throw new Error(`the output has no result(...) line at byte ${start}`);
      }
      const headEnd = bytes.indexOf(0x0A, start);
      return headEnd < 0 ? bytes.length : headEnd + 1;
    }

    // Shows the result of `bytes`, an output file, as a table: its head comes
    // from `found`, the record of --explain, and its rows from the file. Only
    // the rows shown are decoded. A row of more values than the head holds
    // the first relation's extra values, of `ownValues` attributes, after
    // its own: they stand in a column of their own, marked as extra.
    function showResult(bytes, found, ownValues) {
      const from = rowsStart(bytes, found);
      // The end of the last whole line shown.
      const limit = Math.min(bytes.length, from + kShownResultBytes);
      let end = from;
      let shown = 0;
      while (shown < kShownRows) {
        const next = bytes.subarray(end, limit).indexOf(0x0A);
        if (next < 0) break;
        end += next + 1;
        ++shown;
      }
      const header = found.header;
      const lines = text.decode(bytes.subarray(from, end), encoding())
                        .split('\n').slice(0, shown)
                        .map((line) => line.endsWith('\r') ? line.slice(0, -1) :
                                                             line);
      const values = lines.map((line) => header.length === 0 ? [] :
                                                               line.split(','));
      const extra = Math.max(0, ...values.map((row) => row.length -
                                                       header.length));
      const own = Math.min(ownValues, header.length);
      const headCell = (attribute) => {
        const cell = document.createElement('th');
        cell.scope = 'col';
        const small = document.createElement('small');
        small.textContent = ` ${shownMessage(attribute.type)}`;
        cell.append(shownMessage(attribute.name), small);
        return cell;
      };
      const names = document.createElement('tr');
      names.append(...header.slice(0, own).map(headCell));
      if (extra > 0) {
        const cell = document.createElement('th');
        cell.scope = 'colgroup';
        cell.colSpan = extra;
        cell.className = 'extra';
        cell.textContent = 'extra values';
        names.append(cell);
      }
      names.append(...header.slice(own).map(headCell));
      const body = [names];
      for (const row of values) {
        const tr = document.createElement('tr');
        const extras = Math.max(0, row.length - header.length);
        const cells = [...row.slice(0, own),
                       ...row.slice(own, own + extras),
                       ...Array(extra - extras).fill(null),
                       ...row.slice(own + extras)];
        cells.forEach((value, i) => {
          const cell = document.createElement('td');
          if (i >= own && i < own + extra) cell.className = 'extra';
          if (value !== null) cell.textContent = value;
          tr.append(cell);
        });
        body.push(tr);
      }
      $('result-table').replaceChildren(...body);
      $('row-count').textContent = rowCount(found) +
          (end < bytes.length ? `, the first ${kNumbers.format(shown)} shown` :
                                '');
      $('result').hidden = false;
    }

    // The result of `output`, of which `found` is the record, as CSV: the
    // attributes' names, then the rows as written, whose values hold no
    // comma, quote or line end.
    function resultCsv(output, result) {
      const names = new TextEncoder().encode(
          result.header.map((attribute) => attribute.name).join(',') + '\n');
      const rows = output.subarray(rowsStart(output, result));
      const csv = new Uint8Array(names.length + rows.length);
      csv.set(names);
      csv.set(rows, names.length);
      return csv;
    }

    return {isFinding, parseRecords, resultCsv, rowCount, showFindings,
            showResult, showSteps, showWritten};
  }

  self.natjoinResults = results;
})();
