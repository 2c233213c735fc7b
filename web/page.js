// The page's script: the editor, its buttons, and what a run shows. The
// runs themselves go through window.natjoin (program.js).
'use strict';
(() => {
  // A text area lays out its whole text when it is set, and again on
  // each change: in headless Chromium, with lines of 14 bytes, 64 KiB took
  // 57 ms, 128 KiB 111 ms and 256 KiB 231 ms. A larger file runs as
  // opened, and the editor shows a part of it, read-only.
  const kEditableBytes = 128 << 10;
  const kShownPartBytes = 64 << 10;
  // Run checks a file along up to this size; a larger one is checked
  // when the user asks. On one thread, Check took 0.03 s on 4 MB of rows,
  // 0.27 s on 29 MB and 0.54 s on 63 MB, about as long as the run itself.
  const kCheckedWithRunBytes = 32 << 20;
  // What Copy as CSV puts on the clipboard at most; Save as CSV has it all.
  const kCopiedBytes = 16 << 20;
  // Lines shown before the line a finding past the shown part is on.
  const kLinesBefore = 20;
  const kLineHeight = 20;  // as #editor's line-height in style.css
  const kEditorPadding = 4;
  // The browser keeps the files opened up to this size, a copy each: a
  // larger one cannot be edited here, and is on the disk it came from.
  const kKeptBytes = 4 << 20;
  // An edit is kept in the browser once typing pauses this long.
  const kKeepAfterMs = 400;

  const $ = (id) => document.getElementById(id);
  const kNumbers = new Intl.NumberFormat();
  const text = self.natjoinText;
  const keep = self.natjoinKeep;
  const natjoin = window.natjoin;
  // A run ends as Stopped when it is overtaken by another, by a file
  // opened or by Stop.
  const {outputName, Stopped} = self.natjoinProgram;
  const kQueryName = 'query.txt';

  // ---- The document: the bytes of the file, and how the editor shows them.

  const editor = $('query');

  // An unedited file runs as its bytes, CR LF and all; an edited one is
  // encoded back in the file's encoding. A file larger than the editor
  // takes is shown a part at a time, read-only: the lines `firstLine` to
  // `lastLine`.
  const doc = {name: '', bytes: new Uint8Array(), encoding: 'utf-8',
               crlf: false, edited: false, saved: true, whole: true,
               firstLine: 1, lastLine: 1};

  for (const {name, label} of text.encodings) {
    $('encoding').append(new Option(label, name));
  }

  // `encoding` if the page shows text in it, else null: a link or the
  // browser's store may name another.
  const known = (encoding) =>
      text.encodings.some(({name}) => name === encoding) ? encoding : null;

  function queryBytes() {
    if (!doc.edited) return doc.bytes;
    const typed = doc.crlf ? editor.value.replace(/\n/g, '\r\n') : editor.value;
    return text.encode(typed, doc.encoding);
  }

  // The start of line `line` of the document's bytes, or its length.
  function lineStart(line) {
    let at = 0;
    for (let l = 1; l < line && at < doc.bytes.length; ++l) {
      const next = doc.bytes.indexOf(0x0A, at);
      if (next < 0) return doc.bytes.length;
      at = next + 1;
    }
    return at;
  }

  // Shows the lines of a large file from `line` on, as many as fit in
  // kShownPartBytes.
  function showPart(line) {
    const from = lineStart(line);
    let to = Math.min(doc.bytes.length, from + kShownPartBytes);
    if (to < doc.bytes.length) {
      const lastLineEnd = doc.bytes.lastIndexOf(0x0A, to - 1);
      if (lastLineEnd >= from) to = lastLineEnd + 1;
    }
    doc.firstLine = line;
    editor.value = text.decode(doc.bytes.subarray(from, to), doc.encoding)
                       .replace(/\r\n/g, '\n');
    const lines = editor.value.split('\n').length -
                  (editor.value.endsWith('\n') ? 1 : 0);
    doc.lastLine = line + Math.max(lines, 1) - 1;
    $('editor-note').textContent =
        `A large file: lines ${kNumbers.format(line)} to ` +
        `${kNumbers.format(doc.lastLine)}, bytes ` +
        `${kNumbers.format(from + 1)} to ${kNumbers.format(to)} of ` +
        `${kNumbers.format(doc.bytes.length)}, are shown, read-only; ` +
        'it runs whole, as opened.';
    editor.scrollTop = 0;
    updateLineNumbers();
  }

  // Shows `bytes`, the file `name`, in `encoding` if given, otherwise in
  // the one remembered for it or the one its bytes suggest.
  async function setDocument(name, bytes, {encoding = null, edited = false,
                                           keepIt = true} = {}) {
    stopRun();
    doc.name = name;
    doc.bytes = bytes;
    doc.edited = edited;
    doc.saved = !edited;
    doc.whole = bytes.length <= kEditableBytes;
    const start = bytes.subarray(0, kEditableBytes);
    const guessed = text.guessEncoding(start, {partial: !doc.whole});
    const remembered = guessed === 'utf-8' ? null :
                                             await keep.encodingFor(name);
    doc.encoding = known(encoding) || known(remembered) || guessed;
    $('encoding').value = doc.encoding;
    doc.crlf = text.decode(start.subarray(0, 1 << 16), 'windows-1252')
                   .includes('\r\n');
    $('file-name').textContent = name;
    $('file-name').title = name;
    editor.readOnly = !doc.whole;
    $('editor-note').hidden = doc.whole;
    if (doc.whole) {
      showWhole();
    } else {
      showPart(1);
    }
    clearRun();
    $('share-box').hidden = true;
    if (keepIt) keepWork();
  }

  function showWhole() {
    doc.firstLine = 1;
    const decoded = text.decode(doc.bytes, doc.encoding);
    editor.value = doc.crlf ? decoded.replace(/\r\n/g, '\n') : decoded;
    editor.scrollTop = 0;
    updateLineNumbers();
  }

  // The user's choice of encoding: the text is shown anew from the file's
  // bytes, or from those of the edited text.
  $('encoding').addEventListener('change', () => {
    const bytes = queryBytes();
    doc.bytes = bytes;
    doc.encoding = $('encoding').value;
    if (doc.whole) {
      showWhole();
    } else {
      showPart(doc.firstLine);
    }
    keepWork();
  });

  // ---- Line numbers: only those of the lines in view are drawn.

  let lineCount = 1;

  function countLines() {
    let lines = 1;
    const value = editor.value;
    for (let i = value.indexOf('\n'); i >= 0; i = value.indexOf('\n', i + 1)) {
      ++lines;
    }
    lineCount = lines;
  }

  function drawLineNumbers() {
    const first = Math.floor(editor.scrollTop / kLineHeight);
    const visible = Math.ceil(editor.clientHeight / kLineHeight) + 1;
    const last = Math.min(lineCount, first + visible);
    const numbers = [];
    for (let line = first + 1; line <= last; ++line) {
      numbers.push(line + doc.firstLine - 1);
    }
    const box = $('line-numbers');
    box.textContent = numbers.join('\n');
    box.style.top =
        `${kEditorPadding + first * kLineHeight - editor.scrollTop}px`;
    $('gutter').style.width =
        `${String(lineCount + doc.firstLine - 1).length + 2}ch`;
  }

  function updateLineNumbers() {
    countLines();
    drawLineNumbers();
  }

  let keepTimer = null;

  editor.addEventListener('scroll', drawLineNumbers);
  editor.addEventListener('input', () => {
    doc.edited = true;
    doc.saved = false;
    $('download').disabled = true;
    $('share-box').hidden = true;
    updateLineNumbers();
    clearTimeout(keepTimer);
    keepTimer = setTimeout(keepWork, kKeepAfterMs);
    const lacking = text.unencodable(editor.value, doc.encoding);
    $('editor-note').hidden = !lacking;
    $('editor-note').textContent = !lacking ? '' :
        `${lacking} has no byte in ${encodingLabel()}: it is stored as ` +
        'UTF-8 bytes, which natjoin reads as separators.';
  });
  window.addEventListener('resize', drawLineNumbers);

  const encodingLabel = () =>
      text.encodings.find(({name}) => name === doc.encoding).label;

  // Puts the cursor on `column`, counted in bytes from 1 as natjoin counts
  // it, of line `line`; a line of a large file outside the part shown has
  // its part shown first.
  function goTo(line, column) {
    if (!doc.whole && (line < doc.firstLine || line > doc.lastLine)) {
      showPart(Math.max(1, line - kLinesBefore));
    }
    const value = editor.value;
    let start = 0;
    for (let l = doc.firstLine; l < line && start >= 0; ++l) {
      start = value.indexOf('\n', start);
      if (start >= 0) ++start;
    }
    if (start < 0) start = value.length;
    let end = value.indexOf('\n', start);
    if (end < 0) end = value.length;
    const at = start + text.byteColumnToIndex(value.slice(start, end), column,
                                              doc.encoding);
    editor.focus();
    editor.setSelectionRange(at, at);
    editor.scrollTop = Math.max(
        0, (line - doc.firstLine) * kLineHeight - editor.clientHeight / 2);
    drawLineNumbers();
  }

  // ---- Keeping work: in the browser, in a file, in a link.

  function keepWork() {
    clearTimeout(keepTimer);
    keepTimer = null;
    if (doc.bytes.length > kKeptBytes) return;
    keep.saveWork({name: doc.name, bytes: queryBytes(),
                   encoding: doc.encoding, edited: doc.edited})
        .then(showRecent);
  }

  async function showRecent() {
    const recent = await keep.recentWork();
    const items = recent.map((entry) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = entry.name;
      button.title = `${kNumbers.format(entry.size)} bytes, ` +
                     `kept ${new Date(entry.savedAt).toLocaleString()}`;
      button.addEventListener('click', async () => {
        const work = await keep.loadWork(entry.name);
        $('recent').open = false;
        if (work) openWork(work);
      });
      const item = document.createElement('li');
      item.append(button);
      return item;
    });
    $('recent-list').replaceChildren(...items);
    $('recent').hidden = items.length === 0;
  }

  function openWork(work) {
    return setDocument(work.name, work.bytes,
                       {encoding: work.encoding, edited: work.edited,
                        keepIt: false}).then(() => {
      // What the page kept is the text as edited; it is edited still, so
      // that it runs in its own encoding and leaving warns.
      doc.edited = work.edited;
      doc.saved = !work.edited;
    });
  }

  function saveBytes(bytes, name, type = 'application/octet-stream') {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], {type}));
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function saveQuery() {
    saveBytes(queryBytes(), doc.name || kQueryName);
    doc.saved = true;
  }

  async function share() {
    const bytes = queryBytes();
    const link = await keep.shareFragment(doc.name, bytes, doc.encoding);
    if (link.tooLarge) {
      showStatus(`${doc.name} is too large to share by link: it makes ` +
                 `${kNumbers.format(link.length)} characters, and a link ` +
                 `carries up to ${kNumbers.format(link.limit)}. Save the ` +
                 'query file and send it instead.', 'warning');
      return;
    }
    const url = new URL(location.href);
    url.hash = link.fragment;
    $('share-link').value = url.href;
    $('share-box').hidden = false;
    $('share-link').focus();
    $('share-link').select();
    let copied = false;
    try {
      await navigator.clipboard.writeText(url.href);
      copied = true;
    } catch (error) {
      // A page opened from disk may not write the clipboard; the link is
      // selected for Ctrl+C.
    }
    showStatus(`${copied ? 'Copied a' : 'A'} link to ${doc.name} ` +
               `(${kNumbers.format(url.href.length)} characters): it holds ` +
               'the file itself, so no server sees it.');
  }

  // An edit not kept yet is kept as the page goes.
  window.addEventListener('pagehide', () => {
    if (keepTimer !== null) keepWork();
  });

  window.addEventListener('beforeunload', (event) => {
    if (!doc.edited || doc.saved) return;
    event.preventDefault();
    event.returnValue = '';
  });

  // ---- Runs and what they show.

  let output = null;
  let result = null;
  let busy = false;
  // Each run, and each file opened, takes a new number: what a run finds
  // is shown only while its number is the last.
  let runNumber = 0;

  function clearRun() {
    output = null;
    result = null;
    $('download').disabled = true;
    $('findings').replaceChildren();
    $('steps').hidden = true;
    $('steps-table').tBodies[0].replaceChildren();
    $('written').hidden = true;
    $('result').hidden = true;
    $('result-table').replaceChildren();
    showStatus('');
  }

  // The seconds of a run in the status go on until the run says more.
  let ticker = null;

  // `kind` is '' for news, 'busy', 'warning' or 'failed'.
  function showStatus(message, kind = '', actions = []) {
    clearInterval(ticker);
    ticker = null;
    writeStatus(message, kind, actions);
  }

  function writeStatus(message, kind, actions = []) {
    $('status').textContent = message;
    $('status').className = kind;
    $('status-actions').replaceChildren(...actions);
    $('status-actions').hidden = actions.length === 0;
  }

  function actionButton(label, action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.addEventListener('click', action);
    return button;
  }

  // What a phone or a zoomed page has out of sight after a run is brought
  // into view.
  function showAnswer() {
    const box = $('status').getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) {
      $('status').scrollIntoView({block: 'start'});
    }
  }

  // Whether line `line` is past the part of a large file shown.
  const pastShown = (line) => !doc.whole && line > doc.lastLine;

  // What a run shows, in the file's encoding and with links into it.
  const shown = self.natjoinResults(
      {encoding: () => doc.encoding, goTo, pastShown});
  const {isFinding, parseRecords, rowCount, showFindings, showResult,
         showSteps, showWritten} = shown;
  const resultCsv = () => shown.resultCsv(output, result);

  // Each stage of a run is asked for while the run is the last one; a run
  // overtaken by another, by a file opened or by Stop ends here.
  function stillMine(number) {
    if (number !== runNumber) throw new Stopped();
  }

  // Runs --explain on `bytes` and shows its steps, with the records of
  // the first relation and of the result.
  async function explainSteps(bytes, number) {
    let explained;
    try {
      explained = await natjoin.explain(bytes, 'json', doc.name);
    } catch (error) {
      if (error instanceof Stopped) throw error;
      stillMine(number);
      showSteps([{kind: 'error', message: error.message}]);
      return {result: null, records: []};
    }
    stillMine(number);
    const records = parseRecords(explained.stdout);
    return {result: showSteps(records), records};
  }

  // Runs --check on `bytes` and lists what it finds; returns its exit
  // status and its findings.
  async function checkFindings(bytes, number) {
    const checked = await natjoin.check(bytes, 'json', doc.name);
    stillMine(number);
    const records = parseRecords(checked.stdout);
    showFindings(records);
    if (records.length === 0 && checked.stderr.length > 0) {
      showWritten(checked.stderr);
    }
    return {status: checked.status, found: records.filter(isFinding)};
  }

  async function copyCsv() {
    const csv = resultCsv();
    if (csv.length > kCopiedBytes) {
      showStatus(`The result is ${kNumbers.format(csv.length)} bytes as ` +
                 'CSV, too much to copy: Save as CSV writes it to a file.',
                 'warning');
      return;
    }
    try {
      await navigator.clipboard.writeText(text.decode(csv, doc.encoding));
      showStatus('Copied the result as CSV.');
    } catch (error) {
      showStatus('This page may not write the clipboard: Save as CSV ' +
                 'writes the result to a file.', 'warning');
    }
  }

  function setBusy(now) {
    busy = now;
    $('run').disabled = now;
    $('check').disabled = now;
    $('stop').disabled = !now;
    // The editor and the file's encoding wait while a run reads its text.
    editor.readOnly = now || !doc.whole;
    $('encoding').disabled = now;
  }

  const clock = () => new Date().toLocaleTimeString();

  // Runs `work` as run number `number`, with `label` and the seconds it
  // has taken in the status while it runs.
  async function whileBusy(label, work) {
    if (busy) return;
    const number = ++runNumber;
    setBusy(true);
    clearRun();
    const started = performance.now();
    const running = () =>
        `${label} ${doc.name}… ${seconds(started)} (Stop ends it)`;
    showStatus(running(), 'busy');
    ticker = setInterval(() => writeStatus(running(), 'busy'), 1000);
    try {
      await work(number);
    } catch (error) {
      if (error instanceof Stopped) {
        if (number === runNumber) {
          showStatus(`Stopped: ${doc.name} was not run to the end.`);
        }
      } else if (number === runNumber && outOfMemory(error.message)) {
        showOutOfMemory();
      } else if (number === runNumber) {
        showStatus(`The page failed: ${error.message}`, 'failed');
      }
    } finally {
      if (number === runNumber) {
        clearInterval(ticker);
        ticker = null;
        setBusy(false);
        showAnswer();
      }
    }
  }

  // Ends the run under way, if any; what it would have shown is dropped.
  function stopRun() {
    if (!busy) {
      ++runNumber;
      return;
    }
    ++runNumber;
    natjoin.stop();
    setBusy(false);
  }

  function seconds(since) {
    return `${((performance.now() - since) / 1000).toFixed(2)} s`;
  }

  const things = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  const outOfMemory = (message) => /out of memory/.test(message);

  function showOutOfMemory() {
    showStatus(`${doc.name} needs more memory than a page has (4 GiB at ` +
               'most). Run it with natjoin on the command line, or take the ' +
               'join to a database with natjoin --sql (see the help).',
               'failed');
  }

  function run() {
    return whileBusy('Running', async (number) => {
      const bytes = queryBytes();
      const name = doc.name;
      const started = performance.now();
      const ran = await natjoin.run(bytes, name);
      stillMine(number);
      const took = seconds(started);
      const when = `${name}, run at ${clock()}`;
      if (ran.status === 0 && ran.output) {
        output = ran.output;
        $('download').disabled = false;
        showWritten(ran.output);
        showStatus(`Done in ${took}; counting the steps… (${when})`, 'busy');
        const {result: found, records} = await explainSteps(bytes, number);
        result = found;
        const first = records.find((record) => record.kind === 'relation' &&
                                               record.position === 1);
        if (found) showResult(ran.output, found, first ? first.attributes : 0);
        const done = `Done in ${took}` +
                     (found ? `: ${rowCount(found)}` : '') + ` (${when}).`;
        showStatus(done);
        // A file that reads without an error may still not mean what its
        // writer meant: what Check finds is listed beside the result. A
        // large file is left to an explicit Check, which takes a while.
        if (bytes.length > kCheckedWithRunBytes) {
          showStatus(`${done} Check was not run with it: the file is over ` +
                     `${kCheckedWithRunBytes >> 20} MiB.`, '',
                     [actionButton('Check it now', check)]);
          return;
        }
        const {found: findings} = await checkFindings(bytes, number);
        if (findings.length > 0) {
          showStatus(`${done} Check finds ` +
                     `${things(findings.length, 'thing', 'things')} to look ` +
                     'at:', 'warning');
        }
        return;
      }
      // Why the file does not run, and where, is what Check says.
      showWritten(ran.stderr);
      const message = text.decode(ran.stderr.subarray(
          ran.stderr.lastIndexOf(0x0A, ran.stderr.length - 2) + 1), 'utf-8');
      if (outOfMemory(message)) {
        showOutOfMemory();
        return;
      }
      await checkFindings(bytes, number);
      await explainSteps(bytes, number);
      showStatus(`natjoin stopped at an error in ${when}: it is listed ` +
                 'below, with what Check finds.', 'failed');
    });
  }

  function check() {
    return whileBusy('Checking', async (number) => {
      const bytes = queryBytes();
      const when = `${doc.name}, checked at ${clock()}`;
      const {found} = await checkFindings(bytes, number);
      await explainSteps(bytes, number);
      const errors = found.filter((record) => record.kind === 'error').length;
      const warnings =
          found.filter((record) => record.kind === 'warning').length;
      if (found.length === 0) {
        showStatus(`Check: nothing found (${when}).`);
      } else {
        showStatus(`Check: ${things(found.length, 'finding', 'findings')} ` +
                   `(${when}). ` +
                   (errors > 0 ? 'The file cannot run as it is.' :
                    warnings > 0 ? 'It runs, but may not mean what you meant.' :
                                   'It runs as written.'),
                   errors > 0 ? 'failed' : warnings > 0 ? 'warning' : '');
      }
    });
  }

  function download() {
    if (output) saveBytes(output, outputName(doc.name));
  }

  // ---- Opening files: a query file, CSV files to import, and what is
  // neither.

  // The bytes of `file`, read a piece at a time with its progress in the
  // status.
  async function readFile(file) {
    const bytes = new Uint8Array(file.size);
    const reader = file.stream().getReader();
    let at = 0;
    let shownAt = 0;
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      bytes.set(value, at);
      at += value.length;
      if (at - shownAt >= (4 << 20)) {
        shownAt = at;
        showStatus(`Opening ${file.name}… ${Math.floor(at * 100 / file.size)} %`,
                   'busy');
      }
    }
    return bytes.subarray(0, at);
  }

  async function openFiles(files) {
    files = [...files];
    if (files.length === 0) return;
    stopRun();
    showStatus(`Opening ${files.map((file) => file.name).join(', ')}…`,
               'busy');
    let read;
    try {
      read = [];
      for (const file of files) {
        read.push({name: file.name, bytes: await readFile(file)});
      }
    } catch (error) {
      showStatus(`Cannot read the file: ${error.message}`, 'failed');
      return;
    }
    const kinds = read.map(({name, bytes}) =>
        self.natjoinImport.recognise(name, bytes));
    if (kinds.every((kind) => kind && kind.kind === 'csv')) {
      await importCsv(read);
      return;
    }
    const [first] = read;
    await setDocument(first.name, first.bytes);
    const notes = [];
    if (read.length > 1) {
      notes.push(`Opened ${first.name} only: a query file holds every ` +
                 `relation, so ${read.slice(1).map((f) => f.name)
                                     .join(', ')} ` +
                 `${read.length === 2 ? 'was' : 'were'} not opened. ` +
                 'Several CSV files are imported together.');
    }
    const kind = kinds[0];
    const actions = [];
    if (kind) {
      notes.unshift(kind.message);
      if (kind.kind === 'utf-16') {
        actions.push(actionButton('Convert to UTF-8', async () => {
          await setDocument(first.name, text.fromUtf16(first.bytes),
                            {encoding: 'utf-8', edited: true});
          showStatus(`${first.name} is shown as UTF-8 now; Save query file ` +
                     'keeps it so.');
        }));
      }
      actions.push(actionButton('Help', () => showHelp(true)));
    }
    if (notes.length > 0) showStatus(notes.join(' '), 'warning', actions);
  }

  // CSV files become the relations of a new query file, kept in the
  // encoding of the first of them.
  async function importCsv(files) {
    const encoding = text.guessEncoding(files[0].bytes);
    const relations = files.map(({name, bytes}) =>
        self.natjoinImport.csvRelation(
            name, text.decode(bytes, text.guessEncoding(bytes)), encoding));
    const query = self.natjoinImport.queryFromRelations(relations);
    const name = files.length === 1 ?
        `${files[0].name.replace(/\.[^.]*$/, '')}.txt` : 'imported.txt';
    await setDocument(name, text.encode(query.text, encoding),
                      {encoding, edited: true});
    const notes = [...relations.flatMap((relation) => relation.notes),
                   ...query.notes];
    showStatus(`Imported ${files.map((file) => file.name).join(', ')} as ` +
               `${things(relations.length, 'relation', 'relations')}. The ` +
               'types are guessed: check the head lines, then Run.' +
               (notes.length > 0 ? ` ${notes.join(' ')}` : ''),
               notes.length > 0 ? 'warning' : '');
  }

  // ---- The help.

  function showHelp(open) {
    const help = $('help');
    if (!help) return;
    help.hidden = !open;
    $('help-button').setAttribute('aria-expanded', String(open));
    if (open) {
      help.scrollIntoView({block: 'start'});
      $('help-heading').focus();
    } else {
      $('help-button').focus();
    }
  }

  $('help-button').addEventListener('click',
                                    () => showHelp($('help').hidden));
  if ($('help-close')) {
    $('help-close').addEventListener('click', () => showHelp(false));
  }
  for (const button of document.querySelectorAll('.load-example')) {
    button.addEventListener('click', async () => {
      const example = $(button.dataset.example);
      showHelp(false);
      await setDocument(button.dataset.name, new TextEncoder().encode(
          example.textContent), {encoding: 'utf-8'});
      showStatus(`Loaded the example ${button.dataset.name}: Run or Check ` +
                 'it.');
      editor.focus();
    });
  }

  // ---- The controls.

  $('open').addEventListener('click', () => $('file-input').click());
  $('run').addEventListener('click', run);
  $('check').addEventListener('click', check);
  $('stop').addEventListener('click', () => {
    if (!busy) return;
    stopRun();
    showStatus(`Stopped: ${doc.name} was not run to the end.`);
  });
  $('download').addEventListener('click', download);
  $('save-query').addEventListener('click', saveQuery);
  $('share').addEventListener('click', share);
  $('copy-csv').addEventListener('click', copyCsv);
  $('save-csv').addEventListener('click', () => {
    saveBytes(resultCsv(), `${outputName(doc.name).replace(/\.txt$/, '')}.csv`,
              'text/csv');
  });
  $('file-input').addEventListener('change', (event) => {
    openFiles(event.target.files);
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
    openFiles(event.dataTransfer.files);
  });

  // A print shows the query file as text, not as a box that scrolls.
  window.addEventListener('beforeprint', () => {
    $('print-query').textContent = editor.value;
  });
  window.addEventListener('afterprint', () => {
    $('print-query').textContent = '';
  });

  // ---- The start: a shared link, else the work kept, else the example.

  // Opens the file that the link `hash` carries; resolves to what to tell
  // of it, or to null for a hash that carries no file.
  async function openLink(hash) {
    let linked;
    try {
      linked = await keep.fromFragment(hash);
    } catch (error) {
      return {message: error.message, kind: 'failed'};
    }
    if (!linked) return null;
    await setDocument(linked.name, linked.bytes, {encoding: linked.encoding});
    // The address no longer holds the file, so that a reload restores the
    // work as edited since.
    history.replaceState(null, '', location.pathname + location.search);
    return {message: `Ready: opened ${linked.name} from the link; Run ` +
                     '(Ctrl+Enter) or Check it.', kind: ''};
  }

  async function start() {
    let told = await openLink(location.hash);
    if (!told || told.kind === 'failed') {
      const work = await keep.latestWork();
      if (work) {
        await openWork(work);
        told = told || {message: `Ready: ${work.name} is as you left it; ` +
                                 'Run (Ctrl+Enter) or Check it.', kind: ''};
      } else {
        const example = atob(natjoinEngine.example);
        await setDocument(natjoinEngine.exampleName,
                          Uint8Array.from(example, (c) => c.charCodeAt(0)),
                          {keepIt: false});
      }
    }
    showRecent();
    return told;
  }

  // A link pasted into the address of the open page.
  window.addEventListener('hashchange', async () => {
    const told = await openLink(location.hash);
    if (told) showStatus(told.message, told.kind);
  });

  showStatus('Loading the program…', 'busy');
  Promise.all([natjoin.ready, start()]).then(
      ([, told]) => {
        if (told) {
          showStatus(told.message, told.kind);
        } else {
          showStatus('Ready: Run (Ctrl+Enter) or Check the query file.');
        }
      },
      (error) => showStatus(`The program failed to load: ${error.message}`,
                            'failed'));
})();
