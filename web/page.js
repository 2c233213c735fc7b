// The page's script: the editor, its buttons, and window.natjoin, which
// hands each run to the worker that holds the program, so that the page
// stays responsive while a large file runs.
'use strict';
(() => {
  // The program sees the text as query.txt and writes out.txt, so that its
  // messages read as they do for `natjoin query.txt out.txt`.
  const kQueryName = 'query.txt';
  const kOutputName = 'out.txt';
  // Larger files run as opened, but the editor shows only their start: a
  // text area of tens of megabytes takes seconds for each change.
  const kEditableBytes = 4 << 20;
  const kShownOutputBytes = 1 << 20;
  const kShownRows = 1000;
  // The rows shown are whole lines within the first 8 MiB of the result.
  const kShownResultBytes = 8 << 20;
  const kDecodedPiece = 1 << 20;
  const kLineHeight = 20;  // as #editor's line-height in style.css
  const kEditorPadding = 4;

  // ---- The workers and window.natjoin.

  // Starts a worker from `source` and returns how to ask it for a run.
  function startWorker(source) {
    const worker = new Worker(URL.createObjectURL(
        new Blob([source], {type: 'text/javascript'})));
    const pending = new Map();
    let lastId = 0;
    worker.onmessage = (event) => {
      const {id, result, error} = event.data;
      const request = pending.get(id);
      pending.delete(id);
      if (error) {
        request.reject(new Error(error));
      } else {
        request.resolve(result);
      }
    };
    // Runs `natjoin ARGS` in a folder that holds `query` as `name`.
    const ask = (args, query, name, output) => {
      const id = args ? ++lastId : 'ready';
      return new Promise((resolve, reject) => {
        pending.set(id, {resolve, reject});
        worker.postMessage({id, args, query, name, output},
                           query ? [query.buffer] : []);
      });
    };
    return {ask, ready: ask(null, null)};
  }

  const single = startWorker(natjoinEngine.worker);

  // Threads need memory shared between workers, which only a cross-origin
  // isolated page has; the program built with them is loaded only there.
  const threaded = !self.crossOriginIsolated ? null : new Promise(
      (resolve, reject) => {
        const script = document.createElement('script');
        script.src = 'engine-threads.js';
        script.onload = () => {
          const engine = startWorker(natjoinThreadsEngine.worker);
          engine.ready.then(() => resolve(engine), reject);
        };
        script.onerror = () => reject(new Error('engine-threads.js is missing'));
        document.head.append(script);
      });

  // The worker for a file of `size` bytes.
  async function engineFor(size) {
    if (threaded && size >= natjoin.threadsFrom) return threaded;
    return single;
  }

  function ask(args, query, name = kQueryName, output = kOutputName) {
    return engineFor(query.length)
        .then((engine) => engine.ask(args, query, name, output));
  }

  // A copy of `input`, a Uint8Array or a string taken as UTF-8, that may be
  // handed to the worker.
  function ownBytes(input) {
    if (typeof input === 'string') return new TextEncoder().encode(input);
    if (input instanceof Uint8Array) return input.slice();
    throw new TypeError('natjoin: a Uint8Array or a string is expected');
  }

  const natjoin = {
    // Resolves once the program is compiled and a run can start.
    ready: single.ready.then(() => {
      natjoin.readyAt = performance.now();
    }),
    readyAt: null,
    // Resolves to whether files of threadsFrom bytes or more run on every
    // thread. Starting the threads costs a run some 0.15 s: in headless
    // Chromium with 15 threads, the one-to-one join of 200,000 rows a side
    // (9.5 MB) took 0.28 s on one thread and 0.29 s on all, of a million
    // (50 MB) 1.3 s and 0.7 s.
    threads: threaded ? threaded.then(() => true) : Promise.resolve(false),
    threadsFrom: 16 << 20,
    // `natjoin query.txt out.txt` on `bytes`.
    run(bytes) {
      return ask([kQueryName, 'out.txt'], ownBytes(bytes))
          .then(({status, stderr, output}) => ({status, stderr, output}));
    },
    // `natjoin --check query.txt` on `bytes`, or with `format` 'json',
    // `natjoin --check --format=json query.txt`.
    check(bytes, format = 'text') {
      return report('--check', format, bytes);
    },
    // `natjoin --explain --format=json query.txt` on `bytes`, or with
    // `format` 'text', `natjoin --explain query.txt`.
    explain(bytes, format = 'json') {
      return report('--explain', format, bytes);
    },
  };

  function report(mode, format, bytes) {
    const args = format === 'text' ? [mode, kQueryName] :
                                     [mode, `--format=${format}`, kQueryName];
    return ask(args, ownBytes(bytes))
        .then(({status, stdout, stderr}) => ({status, stdout, stderr}));
  }
  window.natjoin = natjoin;

  // ---- The document: the bytes of the file, and how the editor shows them.

  const $ = (id) => document.getElementById(id);
  const editor = $('query');

  // Bytes that are valid UTF-8 are shown as such; others, such as Windows'
  // single-byte text, a character a byte. An unedited file runs as its
  // bytes, CR LF and all; an edited one is encoded back the same way.
  const doc = {name: '', bytes: new Uint8Array(), utf8: true, crlf: false,
               edited: false};

  function decodeBytes(bytes, utf8) {
    return new TextDecoder(utf8 ? 'utf-8' : 'windows-1252').decode(bytes);
  }

  function isUtf8(bytes) {
    try {
      new TextDecoder('utf-8', {fatal: true}).decode(bytes);
      return true;
    } catch (e) {
      return false;
    }
  }

  // The byte of each character that windows-1252 shows a byte of 0x80 to
  // 0x9F as, such as '€' for 0x80; the other bytes are their own code.
  const kHighBytes = new Map();
  for (let byte = 0x80; byte < 0xA0; ++byte) {
    kHighBytes.set(decodeBytes(Uint8Array.of(byte), false), byte);
  }

  function encodeText(text) {
    if (doc.crlf) text = text.replace(/\n/g, '\r\n');
    if (doc.utf8) return new TextEncoder().encode(text);
    const bytes = [];
    for (const c of text) {
      const code = c.codePointAt(0);
      if (kHighBytes.has(c)) {
        bytes.push(kHighBytes.get(c));
      } else if (code < 0x100) {
        bytes.push(code);
      } else {
        bytes.push(...new TextEncoder().encode(c));
      }
    }
    return new Uint8Array(bytes);
  }

  function queryBytes() {
    return doc.edited ? encodeText(editor.value) : doc.bytes;
  }

  function setDocument(name, bytes) {
    doc.name = name;
    doc.bytes = bytes;
    doc.edited = false;
    const shown = bytes.subarray(0, kEditableBytes);
    doc.utf8 = isUtf8(bytes.length > kEditableBytes ? shown : bytes);
    doc.crlf = decodeBytes(shown.subarray(0, 1 << 16), false).includes('\r\n');
    const whole = bytes.length <= kEditableBytes;
    editor.value = decodeBytes(shown, doc.utf8);
    editor.readOnly = !whole;
    $('editor-note').hidden = whole;
    $('editor-note').textContent = whole ? '' :
        `A large file: the first ${shown.length.toLocaleString()} of its ` +
        `${bytes.length.toLocaleString()} bytes are shown, read-only; ` +
        'it runs whole, as opened.';
    $('file-name').textContent = name;
    editor.scrollTop = 0;
    clearRun();
    updateLineNumbers();
  }

  // ---- Line numbers: only those of the lines in view are drawn.

  let lineCount = 1;

  function countLines() {
    let lines = 1;
    const text = editor.value;
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) {
      ++lines;
    }
    lineCount = lines;
  }

  function drawLineNumbers() {
    const first = Math.floor(editor.scrollTop / kLineHeight);
    const visible = Math.ceil(editor.clientHeight / kLineHeight) + 1;
    const last = Math.min(lineCount, first + visible);
    const numbers = [];
    for (let line = first + 1; line <= last; ++line) numbers.push(line);
    const box = $('line-numbers');
    box.textContent = numbers.join('\n');
    box.style.top =
        `${kEditorPadding + first * kLineHeight - editor.scrollTop}px`;
    $('gutter').style.width = `${String(lineCount).length + 2}ch`;
  }

  function updateLineNumbers() {
    countLines();
    drawLineNumbers();
  }

  editor.addEventListener('scroll', drawLineNumbers);
  editor.addEventListener('input', () => {
    doc.edited = true;
    $('download').disabled = true;
    updateLineNumbers();
  });
  window.addEventListener('resize', drawLineNumbers);

  // Puts the cursor on `column`, counted in bytes from 1 as natjoin counts
  // it, of line `line`.
  function goTo(line, column) {
    const text = editor.value;
    let start = 0;
    for (let l = 1; l < line && start >= 0; ++l) {
      start = text.indexOf('\n', start);
      if (start >= 0) ++start;
    }
    if (start < 0) start = text.length;
    let at = start;
    for (let bytes = 1; bytes < column && at < text.length &&
         text[at] !== '\n'; ) {
      const code = text.codePointAt(at);
      bytes += doc.utf8 ? new TextEncoder().encode(String.fromCodePoint(code))
                              .length
                        : 1;
      at += code > 0xFFFF ? 2 : 1;
    }
    editor.focus();
    editor.setSelectionRange(at, at);
    editor.scrollTop = Math.max(
        0, (line - 1) * kLineHeight - editor.clientHeight / 2);
    drawLineNumbers();
  }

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
    return decodePieces(bytes, true).split('\n')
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

  // An attribute as a head writes it, kept on one line.
  function attributeSpan(name, type) {
    const span = document.createElement('span');
    span.className = 'attribute';
    span.textContent = `${name} ${type}`;
    return span;
  }

  // `items` as nodes, with `separator` between each two.
  const joined = (items, separator) =>
      items.flatMap((item, i) => i === 0 ? [item] : [separator, item]);

  // ---- Runs and what they show.

  let output = null;
  let busy = false;

  function clearRun() {
    output = null;
    $('download').disabled = true;
    $('findings').replaceChildren();
    $('steps').hidden = true;
    $('steps-table').tBodies[0].replaceChildren();
    $('written').hidden = true;
    $('result').hidden = true;
    $('result-table').replaceChildren();
    showStatus('');
  }

  function showStatus(text, failed = false) {
    $('status').textContent = text;
    $('status').classList.toggle('failed', failed);
  }

  // A link, reached by Tab like any other, that puts the editor's cursor
  // on `line`:`column`.
  function placeLink(text, line, column) {
    const link = document.createElement('a');
    link.href = '#query';
    link.textContent = text;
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
      const text = `${record.kind}: ${record.message}`;
      if (record.line === null) {
        item.append(text);
      } else {
        item.append(placeLink(`${record.line}:${record.column}`, record.line,
                              record.column),
                    ` ${text}`);
      }
      list.append(item);
    }
    return list.children.length;
  }

  // Fills the Steps panel from the records of --explain: each step in
  // join order, then the result's counts; or says why there are none.
  // Returns the result's record, or null.
  function showSteps(records, status) {
    const result = records.find((record) => record.kind === 'result') || null;
    const note = $('steps-note');
    const rows = [];
    for (const step of records.filter((record) => record.kind === 'step')) {
      const missing = records.some((record) => record.kind === 'relation' &&
                                               record.name === step.name &&
                                               !record.found);
      // The nodes of each cell.
      const cells = [
        [String(step.step)],
        [step.line === null ? step.name :
                              placeLink(step.name, step.line, step.column),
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
    summary.hidden = !result;
    if (result) {
      summary.textContent = `result: ${rowCount(result)}, ` +
          `${result.attributes} ` +
          (result.attributes === 1 ? 'attribute' : 'attributes');
    }
    const error = records.find((record) => record.kind === 'error');
    note.hidden = false;
    if (!result && error && kReadErrors.includes(error.code)) {
      note.textContent = 'The file cannot be run, so it has no steps: ' +
          (error.line === null ? '' : `${error.line}:${error.column} `) +
          error.message;
    } else if (!result) {
      note.textContent = 'The steps could not be counted: ' +
          (error ? error.message : `exit status ${status}`);
    } else if (rows.length === 0) {
      note.textContent = 'One relation: nothing is joined to it.';
    } else {
      note.hidden = true;
    }
    $('steps').hidden = false;
    return result;
  }

  // Runs --explain on `bytes` and shows its steps; returns the result's
  // record, or null when there is none.
  async function explainSteps(bytes) {
    let explained;
    try {
      explained = await natjoin.explain(bytes);
    } catch (error) {
      return showSteps([{kind: 'error', message: error.message}], null);
    }
    return showSteps(parseRecords(explained.stdout), explained.status);
  }

  // Runs --check on `bytes` and lists what it finds; returns its exit
  // status and its findings.
  async function checkFindings(bytes) {
    const checked = await natjoin.check(bytes, 'json');
    const records = parseRecords(checked.stdout);
    showFindings(records);
    if (records.length === 0 && checked.stderr.length > 0) {
      showWritten(checked.stderr);
    }
    return {status: checked.status, found: records.filter(isFinding)};
  }

  function showWritten(bytes) {
    const shown = bytes.subarray(0, kShownOutputBytes);
    let text = decodeBytes(shown, doc.utf8);
    if (shown.length < bytes.length) {
      text += `\n… (${(bytes.length - shown.length).toLocaleString()} ` +
              'bytes more: Download has them all)\n';
    }
    $('output').textContent = text;
    $('written').hidden = false;
  }

  // The text of `bytes`, decoded a piece at a time: a decoder given the
  // whole of a large output at once may give nothing back.
  function decodePieces(bytes, utf8) {
    const decoder = new TextDecoder(utf8 ? 'utf-8' : 'windows-1252');
    let text = '';
    for (let at = 0; at < bytes.length; at += kDecodedPiece) {
      text += decoder.decode(bytes.subarray(at, at + kDecodedPiece),
                             {stream: true});
    }
    return text + decoder.decode();
  }

  const kResultHead = new TextEncoder().encode('result(');

  // Shows the result of `bytes`, an output file, as a table: its head comes
  // from `result`, the record of --explain, and its rows from the file,
  // after the head line that starts at the record's output_offset. Only
  // the rows shown are decoded.
  function showResult(bytes, result) {
    const start = result.output_offset;
    const head = Number.isSafeInteger(start) ?
        bytes.subarray(start, start + kResultHead.length) : new Uint8Array();
    if (head.length < kResultHead.length ||
        !head.every((byte, i) => byte === kResultHead[i])) {
      throw new Error(`the output has no result(...) line at byte ${start}`);
    }
    const headEnd = bytes.indexOf(0x0A, start);
    const rowsStart = headEnd < 0 ? bytes.length : headEnd + 1;
    // The end of the last whole line shown.
    const limit = Math.min(bytes.length, rowsStart + kShownResultBytes);
    let end = rowsStart;
    let shown = 0;
    while (shown < kShownRows) {
      const next = bytes.subarray(end, limit).indexOf(0x0A);
      if (next < 0) break;
      end += next + 1;
      ++shown;
    }
    const names = document.createElement('tr');
    for (const attribute of result.header) {
      const cell = document.createElement('th');
      cell.scope = 'col';
      const small = document.createElement('small');
      small.textContent = ` ${attribute.type}`;
      cell.append(attribute.name, small);
      names.append(cell);
    }
    const body = [names];
    const lines = decodePieces(bytes.subarray(rowsStart, end), doc.utf8)
                      .split('\n').slice(0, shown);
    for (const line of lines) {
      const row = document.createElement('tr');
      const text = line.endsWith('\r') ? line.slice(0, -1) : line;
      for (const value of result.header.length === 0 ? [] : text.split(',')) {
        const cell = document.createElement('td');
        cell.textContent = value;
        row.append(cell);
      }
      body.push(row);
    }
    $('result-table').replaceChildren(...body);
    $('row-count').textContent = rowCount(result) +
        (end < bytes.length ? `, the first ${kNumbers.format(shown)} shown` :
                              '');
    $('result').hidden = false;
  }

  async function whileBusy(label, work) {
    if (busy) return;
    busy = true;
    $('run').disabled = true;
    $('check').disabled = true;
    clearRun();
    showStatus(label);
    try {
      await work();
    } catch (error) {
      showStatus(`The page failed: ${error.message}`, true);
    } finally {
      busy = false;
      $('run').disabled = false;
      $('check').disabled = false;
    }
  }

  function seconds(since) {
    return `${((performance.now() - since) / 1000).toFixed(2)} s`;
  }

  const things = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  function run() {
    return whileBusy('Running…', async () => {
      const bytes = queryBytes();
      const started = performance.now();
      const ran = await natjoin.run(bytes);
      const took = seconds(started);
      if (ran.status === 0 && ran.output) {
        output = ran.output;
        $('download').disabled = false;
        showWritten(ran.output);
        showStatus(`Done in ${took}; counting the steps…`);
        const result = await explainSteps(bytes);
        if (result) showResult(ran.output, result);
        const done = result ? `Done in ${took}: ${rowCount(result)}.` :
                              `Done in ${took}.`;
        showStatus(done);
        // A file that reads without an error may still not mean what its
        // writer meant: what Check finds is listed beside the result. A
        // large file is left to an explicit Check, which takes a while.
        if (bytes.length <= kEditableBytes) {
          const {found} = await checkFindings(bytes);
          if (found.length > 0) {
            showStatus(`${done} Check finds ` +
                       `${things(found.length, 'thing', 'things')} to look at:`);
          }
        }
        return;
      }
      // Why the file does not run, and where, is what Check says.
      showWritten(ran.stderr);
      await checkFindings(bytes);
      await explainSteps(bytes);
      showStatus(`natjoin stopped (exit status ${ran.status}).`, true);
    });
  }

  function check() {
    return whileBusy('Checking…', async () => {
      const bytes = queryBytes();
      const {status, found} = await checkFindings(bytes);
      await explainSteps(bytes);
      const errors = found.filter((record) => record.kind === 'error').length;
      showStatus(status === 0 && found.length === 0 ?
                     'Check: nothing found.' :
                     `Check: ${things(found.length, 'finding', 'findings')}` +
                         ` (exit status ${status}).`,
                 errors > 0);
    });
  }

  function download() {
    if (!output) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([output]));
    link.download = `${doc.name.replace(/\.[^.]*$/, '') || 'query'}-result.txt`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  async function openFile(file) {
    if (!file) return;
    try {
      setDocument(file.name, new Uint8Array(await file.arrayBuffer()));
    } catch (error) {
      showStatus(`Cannot read ${file.name}: ${error.message}`, true);
    }
  }

  $('run').addEventListener('click', run);
  $('check').addEventListener('click', check);
  $('download').addEventListener('click', download);
  $('file-input').addEventListener('change', (event) => {
    openFile(event.target.files[0]);
    event.target.value = '';
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  });

  // A file dropped anywhere on the page is opened, never navigated to.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    $('editor').classList.add('dropping');
  });
  document.addEventListener('dragleave', () => {
    $('editor').classList.remove('dropping');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    $('editor').classList.remove('dropping');
    openFile(event.dataTransfer.files[0]);
  });

  const example = atob(natjoinEngine.example);
  setDocument(natjoinEngine.exampleName,
              Uint8Array.from(example, (c) => c.charCodeAt(0)));
  showStatus('Loading the program…');
  natjoin.ready.then(
      () => showStatus('Ready: Run (Ctrl+Enter) or Check the query file.'),
      (error) => showStatus(`The program failed to load: ${error.message}`,
                            true));
})();
