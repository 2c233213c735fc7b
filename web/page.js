// The page's script: the editor, its buttons, and window.natjoin, which
// hands each run to the worker that holds the program, so that the page
// stays responsive while a large file runs.
'use strict';
(() => {
  // The program sees the text as query.txt and writes out.txt, so that its
  // messages read as they do for `natjoin query.txt out.txt`.
  const kQueryName = 'query.txt';
  // Larger files run as opened, but the editor shows only their start: a
  // text area of tens of megabytes takes seconds for each change.
  const kEditableBytes = 4 << 20;
  const kShownOutputBytes = 1 << 20;
  const kShownRows = 1000;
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
    const ask = (args, query) => {
      const id = args ? ++lastId : 'ready';
      return new Promise((resolve, reject) => {
        pending.set(id, {resolve, reject});
        worker.postMessage({id, args, query}, query ? [query.buffer] : []);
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

  function ask(args, query) {
    return engineFor(query.length).then((engine) => engine.ask(args, query));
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
    // `natjoin --check query.txt` on `bytes`.
    check(bytes) {
      return ask(['--check', kQueryName], ownBytes(bytes))
          .then(({status, stdout, stderr}) => ({status, stdout, stderr}));
    },
  };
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

  // ---- Runs and what they show.

  let output = null;
  let busy = false;

  function clearRun() {
    output = null;
    $('download').disabled = true;
    $('findings').replaceChildren();
    $('written').hidden = true;
    $('result').hidden = true;
    $('result-table').replaceChildren();
    showStatus('');
  }

  function showStatus(text, failed = false) {
    $('status').textContent = text;
    $('status').classList.toggle('failed', failed);
  }

  // Lists the lines of `bytes` that point into the query file, each a link
  // to its place; returns how many there were.
  function showFindings(bytes) {
    const list = $('findings');
    list.replaceChildren();
    const pattern = /^query\.txt:(\d+):(\d+): (.*)$/;
    for (const line of decodeBytes(bytes, doc.utf8).split('\n')) {
      const match = pattern.exec(line);
      if (!match) continue;
      const [, row, column, message] = match;
      const item = document.createElement('li');
      item.classList.toggle('note', message.startsWith('note: '));
      item.classList.toggle('error', message.startsWith('error: ') ||
                                     !/^(warning|note): /.test(message));
      const link = document.createElement('a');
      link.textContent = `${row}:${column}`;
      link.dataset.line = row;
      link.dataset.column = column;
      link.addEventListener('click', () => goTo(Number(row), Number(column)));
      item.append(link, ` ${message}`);
      list.append(item);
    }
    return list.children.length;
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

  // The result is the last relation the program writes: its head is the
  // last line that starts with "result(", as no data row can.
  function showResult(bytes) {
    const text = decodeBytes(bytes, false);
    const headStart = text.startsWith('result(') ? 0 :
                                                   text.lastIndexOf('\nresult(') + 1;
    const headEnd = text.indexOf('\n', headStart);
    const head = text.slice(headStart + 'result('.length,
                            text.lastIndexOf(')', headEnd));
    let rows = 0;
    for (let i = headEnd + 1; i < bytes.length; ++i) {
      if (bytes[i] === 0x0A) ++rows;
    }
    const table = $('result-table');
    const names = document.createElement('tr');
    for (const attribute of head === '' ? [] : head.split(', ')) {
      const [name, ...type] = attribute.split(' ');
      const cell = document.createElement('th');
      const small = document.createElement('small');
      small.textContent = ` ${type.join(' ')}`;
      cell.append(name, small);
      names.append(cell);
    }
    const body = [names];
    const shownEnd = Math.min(bytes.length, headEnd + 1 + (8 << 20));
    const lines = decodeBytes(bytes.subarray(headEnd + 1, shownEnd), doc.utf8)
                      .split('\n')
                      .slice(0, Math.min(rows, kShownRows));
    for (const line of lines) {
      const row = document.createElement('tr');
      for (const value of line === '' ? [] : line.split(',')) {
        const cell = document.createElement('td');
        cell.textContent = value;
        row.append(cell);
      }
      body.push(row);
    }
    table.replaceChildren(...body);
    $('row-count').textContent = `${rows.toLocaleString()} ` +
        (rows === 1 ? 'row' : 'rows') +
        (rows > kShownRows ? `, the first ${kShownRows} shown` : '');
    $('result').hidden = false;
    return rows;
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

  function run() {
    return whileBusy('Running…', async () => {
      const started = performance.now();
      const result = await natjoin.run(queryBytes());
      const took = seconds(started);
      if (result.status === 0 && result.output) {
        output = result.output;
        $('download').disabled = false;
        showWritten(result.output);
        const rows = showResult(result.output);
        const done = `Done in ${took}: ${rows.toLocaleString()} ` +
                     (rows === 1 ? 'row.' : 'rows.');
        showStatus(done);
        // A file that reads without an error may still not mean what its
        // writer meant: what Check finds is listed beside the result. A
        // large file is left to an explicit Check, which takes a while.
        if (queryBytes().length <= kEditableBytes) {
          const checked = await natjoin.check(queryBytes());
          const found = showFindings(checked.stdout);
          if (found > 0) {
            showStatus(`${done} Check finds ${found} ` +
                       `${found === 1 ? 'thing' : 'things'} to look at:`);
          }
        }
        return;
      }
      showWritten(result.stderr);
      showFindings(result.stderr);
      showStatus(`natjoin stopped (exit status ${result.status}).`, true);
    });
  }

  function check() {
    return whileBusy('Checking…', async () => {
      const result = await natjoin.check(queryBytes());
      const found = showFindings(result.stdout);
      if (found === 0 && result.stdout.length > 0) showWritten(result.stdout);
      const errors = document.querySelectorAll('#findings li.error').length;
      showStatus(result.status === 0 && found === 0 ?
                     'Check: nothing found.' :
                     `Check: ${found} ${found === 1 ? 'finding' : 'findings'}` +
                         ` (exit status ${result.status}).`,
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
