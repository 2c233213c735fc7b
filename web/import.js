// Files opened on the page that are not query files: what each is, and a
// CSV file read as a relation of a new query file. The query file keeps
// every value as it was; the notes say what natjoin will make of those
// that its format cannot hold.
'use strict';
(function(exports) {
  // text.js, which the page loads before this file.
  const text = () =>
      typeof module === 'object' ? require('./text.js') : self.natjoinText;

  // A name of a file in a message is cut short, so the message stays a
  // line.
  function shown(name) {
    return name.length <= 60 ? name : `${name.slice(0, 59)}…`;
  }

  const startsWith = (bytes, prefix) =>
      bytes.length >= prefix.length &&
      prefix.every((byte, i) => bytes[i] === byte);

  const kZip = [0x50, 0x4B, 0x03, 0x04];
  // Office's files before 2007, such as .xls.
  const kOle = [0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1];
  const kSpreadsheet = /\.(xlsx|xlsm|xlsb|xls|ods|numbers)$/i;

  // Whether the first line that is not blank starts with "join", in any
  // case: natjoin --check says what is wrong with a "JOIN(".
  function startsWithJoin(bytes) {
    let at = startsWith(bytes, [0xEF, 0xBB, 0xBF]) ? 3 : 0;
    while (at < bytes.length && [0x20, 0x09, 0x0D, 0x0A].includes(bytes[at])) {
      ++at;
    }
    const word = String.fromCharCode(...bytes.subarray(at, at + 4));
    return word.toLowerCase() === 'join';
  }

  // A head line, such as a query file without its query line starts with.
  const kHeadLine = /^\s*[A-Za-z]+\s*\(.*\)\s*$/;

  // Whether `bytes`, the start of a file, look like CSV: a first line of
  // two fields or more, and the lines below of as many.
  function looksLikeCsv(bytes) {
    const sample = new TextDecoder('windows-1252').decode(
        bytes.subarray(0, 1 << 16));
    const firstLine = sample.split('\n', 1)[0];
    if (kHeadLine.test(firstLine)) return false;
    const {records} = parseCsv(sample, guessSeparator(sample), 20);
    // The last line of the sample may be cut short.
    if (sample.length === 1 << 16) records.pop();
    const fields = records.length > 0 ? records[0].fields.length : 0;
    return fields >= 2 && records.length >= 2 &&
           records.every((record) => record.fields.length === fields);
  }

  function recognise(name, bytes) {
    if (startsWith(bytes, kZip) || startsWith(bytes, kOle)) {
      const message = kSpreadsheet.test(name) ?
          `${shown(name)} is a spreadsheet, not a text file: save each ` +
              'sheet as CSV (File › Save as › CSV) and open the CSV files ' +
              'here.' :
          `${shown(name)} is a zip or Office file, not a text file: save ` +
              'its tables as CSV or text and open those here.';
      return {kind: 'spreadsheet', message};
    }
    if (startsWithJoin(bytes)) return null;
    if (text().utf16Order(bytes)) {
      return {kind: 'utf-16', message: `${shown(name)} is UTF-16 text ` +
          '(Notepad\'s "Unicode"), which natjoin cannot read: convert it ' +
          'to UTF-8 to run it.'};
    }
    if (/\.(csv|tsv)$/i.test(name) || looksLikeCsv(bytes)) {
      return {kind: 'csv', message: `${shown(name)} is a CSV file, not a ` +
          'query file: it is imported as a relation of a new query file.'};
    }
    if (bytes.every((byte) => [0x20, 0x09, 0x0D, 0x0A].includes(byte))) {
      return {kind: 'other', message: `${shown(name)} is empty: write a ` +
          'query line such as join(A,B) first, then the relations.'};
    }
    return {kind: 'other', message: `${shown(name)} does not start with a ` +
        'query line such as join(A,B): add one, or see Help for the file ' +
        'format.'};
  }

  // ---- CSV.

  // The records of CSV text, each its fields and the line it starts on,
  // at most `limit` of them. A field in double quotes may hold the
  // separator, line breaks and "" for a quote; text after its closing
  // quote is kept. An empty line is a record of one empty field; the line
  // end after the last record is not. `unclosed` is the line of a quote
  // that is never closed, or 0.
  function parseCsv(csv, separator, limit = Infinity) {
    const records = [];
    let unclosed = 0;
    if (csv === '') return {records, unclosed};
    const breaks = new RegExp(`[${separator}\\n]`, 'g');
    // The end of the unquoted text from `at`, before a separator or a line
    // end, with the CR of a CR LF left out.
    const plainEnd = (at) => {
      breaks.lastIndex = at;
      const found = breaks.exec(csv);
      const end = found ? found.index : csv.length;
      return {end, cut: end > at && csv[end] === '\n' && csv[end - 1] === '\r'};
    };
    let at = 0;
    let line = 1;
    let fields = [];
    let start = 1;
    while (records.length < limit) {
      let value = '';
      if (csv[at] === '"') {
        const opened = line;
        let from = at + 1;
        for (;;) {
          const quote = csv.indexOf('"', from);
          const part = csv.slice(from, quote < 0 ? csv.length : quote);
          value += part;
          line += part.split('\n').length - 1;
          if (quote < 0) {
            unclosed = opened;
            at = csv.length;
            break;
          }
          if (csv[quote + 1] !== '"') {
            at = quote + 1;
            break;
          }
          value += '"';
          from = quote + 2;
        }
      }
      const {end, cut} = plainEnd(at);
      value += csv.slice(at, cut ? end - 1 : end);
      at = end;
      fields.push(value);
      if (at < csv.length && csv[at] === separator) {
        ++at;
        continue;
      }
      records.push({fields, line: start});
      fields = [];
      if (++at >= csv.length) break;
      start = ++line;
    }
    return {records, unclosed};
  }

  const kSeparators = [',', ';', '\t'];

  // The separator that splits the first line into the most fields that the
  // lines below also hold; ',' when none splits it.
  function guessSeparator(csv, preferred = ',') {
    const sample = csv.slice(0, 1 << 16);
    let best = preferred;
    let bestScore = [-1, 0];
    for (const separator of [preferred, ...kSeparators]) {
      const {records} = parseCsv(sample, separator, 20);
      const fields = records.length > 0 ? records[0].fields.length : 0;
      if (fields < 2) continue;
      const same = records.filter((r) => r.fields.length === fields).length;
      if (same > bestScore[0] ||
          (same === bestScore[0] && fields > bestScore[1])) {
        best = separator;
        bestScore = [same, fields];
      }
    }
    return best;
  }

  // The letters of a column as a spreadsheet shows them: A to Z, AA, ...
  function columnLetters(index) {
    let letters = '';
    for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) {
      letters = String.fromCharCode(65 + (n - 1) % 26) + letters;
    }
    return letters;
  }

  // natjoin reads a name up to the first byte that is no ASCII letter.
  const lettersOf = (name) => name.replace(/[^A-Za-z]/g, '');

  // `name`, or `name` with `suffix` appended until `taken` lacks it.
  function unique(name, suffix, taken) {
    while (taken.has(name)) name += suffix;
    taken.add(name);
    return name;
  }

  const kListed = 5;

  // The first few of `items` joined by ', ', and how many more there are.
  function listed(items) {
    const more = items.length - kListed;
    return items.slice(0, kListed).join(', ') +
           (more > 0 ? `, and ${more} more` : '');
  }

  // A value as a note quotes it, kept short.
  const quoted = (value) =>
      JSON.stringify(value.length <= 30 ? value : `${value.slice(0, 29)}…`);

  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  // Where the first of `found`, records or values with a line, is.
  const firstOn = (found) =>
      `${found.length === 1 ? '' : 'the first '}on line ${found[0].line}`;
  const theFirst = (found) => found.length === 1 ? ': ' : '; the first: ';

  // The byte of `value` that splits it in a query file, as a note names it.
  function splitting(value) {
    const c = value.match(/[^A-Za-z0-9']/u)[0];
    if (c === ' ') return 'a blank';
    if (c === '\t') return 'a tab';
    const code = c.codePointAt(0);
    if (code > 0x7F) return `'${c}' (not ASCII)`;
    if (code < 0x20 || code === 0x7F) return 'a control byte';
    return `'${c}'`;
  }

  function csvRelation(fileName, csv, encoding = 'utf-8') {
    const notes = [];
    if (csv.startsWith('\uFEFF')) csv = csv.slice(1);
    const base = fileName.replace(/\.[^.]*$/, '');
    const name = lettersOf(base) || 'R';
    if (name !== base) {
      notes.push(`${shown(fileName)} is the relation ${name}: a relation's ` +
                 'name holds letters only (A-Z, a-z).');
    }
    const separator =
        guessSeparator(csv, /\.tsv$/i.test(fileName) ? '\t' : ',');
    const {records, unclosed} = parseCsv(csv, separator);
    if (unclosed) {
      notes.push(`The quote that opens a value on line ${unclosed} is not ` +
                 'closed: the rest of the file is that value; close it.');
    }
    const isEmptyLine = (record) =>
        record.fields.length === 1 && record.fields[0] === '';
    // Empty lines before the header and after the last row carry nothing.
    while (records.length > 0 && isEmptyLine(records[records.length - 1])) {
      records.pop();
    }
    while (records.length > 0 && isEmptyLine(records[0])) records.shift();
    if (records.length === 0) {
      notes.push(`${shown(fileName)} is empty: the relation has one ` +
                 'attribute, A, and no rows.');
      return {name, attributes: [{name: 'A', type: 'char(1)', header: ''}],
              rows: [], notes};
    }

    const headers = records[0].fields;
    const taken = new Set();
    const renamed = [];
    const attributes = headers.map((header, i) => {
      const letters = columnLetters(i);
      const attribute = unique(lettersOf(header) || letters, letters, taken);
      if (attribute !== header) {
        renamed.push(`${JSON.stringify(header)} → ${attribute}`);
      }
      return {name: attribute, type: '', header};
    });
    if (renamed.length > 0) {
      notes.push('Attributes renamed, as a name holds letters only and no ' +
                 `two are alike: ${listed(renamed)}.`);
    }

    const empty = records.slice(1).filter(isEmptyLine);
    const data = records.slice(1).filter((record) => !isEmptyLine(record));
    if (empty.length > 0) {
      notes.push(`${plural(empty.length, 'empty line', 'empty lines')} left ` +
                 `out, ${firstOn(empty)}: an empty line ends a relation in a ` +
                 'query file.');
    }
    const longer = data.filter((r) => r.fields.length > headers.length);
    const shorter = data.filter((r) => r.fields.length < headers.length);
    const count = plural(headers.length, 'attribute', 'attributes');
    if (longer.length > 0) {
      notes.push(`${plural(longer.length, 'row has', 'rows have')} more ` +
                 `values than the ${count}, ${firstOn(longer)}: the extra ` +
                 'values are kept, and the ' +
                 'values a join appends land after them.');
    }
    if (shorter.length > 0) {
      notes.push(`${plural(shorter.length, 'row has', 'rows have')} fewer ` +
                 `values than the ${count}, ${firstOn(shorter)}: a missing ` +
                 'value never matches in a join.');
    }
    if (data.length === 0) {
      notes.push(`${name} has a header but no rows: a relation without rows ` +
                 'takes the next relation block as its rows, so add a row or ' +
                 'leave it out.');
    }

    attributes.forEach((attribute, i) => {
      let digits = true;
      let any = false;
      let longest = 1;
      const broken = [];
      const split = [];
      for (const record of data) {
        const value = record.fields[i];
        if (value === undefined || value === '') continue;
        any = true;
        if (digits && !/^[0-9]+$/.test(value)) digits = false;
        longest = Math.max(longest, text().byteLength(value, encoding));
        if (value.includes('\n')) {
          broken.push({value, line: record.line});
        } else if (/[^A-Za-z0-9']/.test(value)) {
          split.push({value, line: record.line});
        }
      }
      attribute.type = any && digits ? 'int' : `char(${longest})`;
      if (broken.length > 0) {
        notes.push(`${attribute.name}: ` +
                   `${plural(broken.length, 'value holds', 'values hold')} ` +
                   'a line break, which ends the row in a query file' +
                   `${theFirst(broken)}${quoted(broken[0].value)} ` +
                   `(line ${broken[0].line}).`);
      }
      if (split.length > 0) {
        notes.push(`${attribute.name}: ` +
                   `${plural(split.length, 'value holds', 'values hold')} ` +
                   'bytes that separate values as \',\' does, so ' +
                   `${split.length === 1 ? 'it is' : 'each is'} read as ` +
                   `several${theFirst(split)}${splitting(split[0].value)} in ` +
                   `${quoted(split[0].value)} (line ${split[0].line}).`);
      }
    });
    return {name, attributes, rows: data.map((record) => record.fields),
            notes};
  }

  // ---- The query file.

  function queryFromRelations(relations) {
    const taken = new Set();
    const renamed = [];
    const names = relations.map((relation, i) => {
      const name = unique(relation.name, columnLetters(i), taken);
      if (name !== relation.name) renamed.push(`${relation.name} → ${name}`);
      return name;
    });
    const notes = renamed.length === 0 ? [] : [
      'Relations renamed, as no two may share a name: ' +
          `${listed(renamed)} (the letter is the relation's place in the ` +
          'join line).',
    ];
    const parts = [`join(${names.join(',')})\n`];
    relations.forEach((relation, i) => {
      const head = relation.attributes
          .map((attribute) => `${attribute.name} ${attribute.type}`)
          .join(', ');
      parts.push(`\n${names[i]}(${head})\n`);
      for (const row of relation.rows) parts.push(`${row.join(',')}\n`);
    });
    return {text: parts.join(''), notes};
  }

  exports.recognise = recognise;
  exports.parseCsv = parseCsv;
  exports.guessSeparator = guessSeparator;
  exports.csvRelation = csvRelation;
  exports.queryFromRelations = queryFromRelations;
})(typeof module === 'object' ? module.exports : (self.natjoinImport = {}));
