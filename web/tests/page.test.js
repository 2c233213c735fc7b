// The page as a user drives it: the example at start, Run and its table,
// opening files by the picker and by dropping them, Check and its links
// to lines, the steps of the join, Download, the keyboard, the colour
// scheme, large files, and the page opened straight from disk.
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {pathToFileURL} = require('node:url');
const {describe, it} = require('node:test');
const {callNatjoin, casesDir, jsonLinesSeen, openPage, repository, serveSite,
       siteAndBrowser, siteDir} = require('./browser.js');

const caseFile = (name, file) =>
    fs.readFileSync(path.join(casesDir, name, file));
const queryOf = (name) => path.join(casesDir, name, 'query.txt');

// The rows of the result in `out`, the bytes of an output file, as lists of
// values, and its attribute names.
function resultIn(out) {
  const lines = out.toString('latin1').split('\n');
  const head = lines.findLastIndex((line) => line.startsWith('result('));
  const names = lines[head].slice('result('.length, -1).split(', ')
                    .map((attribute) => attribute.split(' ')[0]);
  const rows = lines.slice(head + 1, -1)
                   .map((line) => line === '' ? [] : line.split(','));
  return {names, rows};
}

// Where `line`:`column`, counted in bytes from 1, lies in the text that a
// text area shows for `bytes` of single-byte text: CR LF is one character.
function offsetIn(bytes, line, column) {
  const text = bytes.toString('latin1').replace(/\r\n/g, '\n');
  let start = 0;
  for (let l = 1; l < line; ++l) start = text.indexOf('\n', start) + 1;
  return start + column - 1;
}

async function tableOf(page) {
  return page.evaluate(() => {
    const rows = [...document.querySelectorAll('#result-table tr')];
    const cells = (row, tag) =>
        [...row.querySelectorAll(tag)].map((cell) => cell.firstChild ?
                                                         cell.firstChild.textContent : '');
    return {
      names: cells(rows[0], 'th'),
      rows: rows.slice(1).map((row) => cells(row, 'td')),
      count: document.getElementById('row-count').textContent,
    };
  });
}

// The test's own timeout, not Playwright's, bounds a long run.
async function runAndWait(page, start) {
  await start();
  await page.waitForFunction(() => !document.getElementById('run').disabled,
                             null, {timeout: 0});
}

// Opens `file`, a path or {name, buffer}, by the picker.
async function openFile(page, file) {
  await page.setInputFiles('#file-input', typeof file === 'string' ? file :
                               {...file, mimeType: 'text/plain'});
  await page.waitForFunction(
      (name) => document.getElementById('file-name').textContent === name,
      typeof file === 'string' ? path.basename(file) : file.name);
}

// The Steps panel: its cells row by row, its result line and its note,
// null where hidden.
async function stepsOf(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const element = document.getElementById(id);
      return element.hidden ? null : element.textContent;
    };
    const panel = document.getElementById('steps');
    return {
      shown: !panel.hidden,
      steps: [...panel.querySelectorAll('tbody tr')]
                 .map((row) => [...row.cells].map((cell) => cell.textContent)),
      result: shown('steps-result'),
      note: shown('steps-note'),
    };
  });
}

// What the editor's cursor is on, and whether the editor has the focus.
const cursorOf = (page) => page.evaluate(() => {
  const editor = document.getElementById('query');
  return [editor.selectionStart, document.activeElement === editor];
});

// Writes to `file` the join of L(k int, a int) and R(k int, b int), `n`
// rows each, whose keys are 0 to n - 1 in two orders, so that each row of
// L meets one of R; returns the SHA-256 and size of what a run writes: the
// echo, which is the file's own text, a blank line, and the result, whose
// rows come in the order of L's.
function writeOneToOne(file, n) {
  const keyL = (i) => (i * 7919) % n;
  const keyR = (j) => (j * 104729) % n;
  const hash = crypto.createHash('sha256');
  let size = 0;
  const fd = fs.openSync(file, 'w');
  const put = (head, line, toFile) => {
    for (let start = -1; start < n; start += 100000) {
      const lines = start < 0 ? [head] : [];
      for (let i = Math.max(start, 0); i < Math.min(n, start + 100000); ++i) {
        lines.push(line(i));
      }
      const bytes = Buffer.from(lines.join('\n') + '\n');
      if (toFile) fs.writeSync(fd, bytes);
      hash.update(bytes);
      size += bytes.length;
    }
  };
  put('join(L,R)\n\nL(k int, a int)', (i) => `${keyL(i)},${i}`, true);
  put('\nR(k int, b int)', (j) => `${keyR(j)},${j}`, true);
  fs.closeSync(fd);
  const rowOfR = new Int32Array(n);
  for (let j = 0; j < n; ++j) rowOfR[keyR(j)] = j;
  put('\nresult(k int, a int, b int)',
      (i) => `${keyL(i)},${i},${rowOfR[keyL(i)]}`, false);
  return {sha256: hash.digest('hex'), size};
}

async function downloaded(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('#download'),
  ]);
  return fs.readFileSync(await download.path());
}

async function findings(page) {
  return page.$$eval('#findings li', (items) => items.map((item) => ({
    text: item.textContent,
    line: Number(item.querySelector('a').dataset.line),
    column: Number(item.querySelector('a').dataset.column),
    code: item.dataset.code,
  })));
}

// The timeout only keeps a hung page from holding CI up for ever.
describe('the page', {timeout: 300000}, () => {
  const site = siteAndBrowser();

  it('starts with the example, runs it and shows the result table',
     async () => {
       const {page, noErrors} = await openPage(site.browser, site.server.url);
       const example = fs.readFileSync(
           path.join(repository, 'examples/university.txt'));
       assert.equal(await page.inputValue('#query'), example.toString());
       const numbers = await page.textContent('#line-numbers');
       assert.match(numbers, /^1\n2\n3\n/);
       await runAndWait(page, () => page.click('#run'));
       const want = resultIn(caseFile('university', 'out.txt'));
       const table = await tableOf(page);
       assert.deepEqual(table.names, want.names);
       assert.deepEqual(table.rows, want.rows);
       assert.equal(table.count, `${want.rows.length} rows`);
       assert.equal((await page.textContent('#output')),
                    caseFile('university', 'out.txt').toString());
       assert.deepEqual(await downloaded(page), caseFile('university', 'out.txt'));
       noErrors();
     });

  it('runs an edited text on Ctrl+Enter', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await page.fill('#query', 'join(A,B)\n\nA(x int)\n1\n2\n\nB(x int, y int)\n2,7\n');
    await runAndWait(page, () => page.press('#query', 'Control+Enter'));
    assert.deepEqual((await tableOf(page)).rows, [['2', '7']]);
    assert.equal((await tableOf(page)).count, '1 row');
    noErrors();
  });

  // Files whose bytes matter: CR LF line ends, bytes of single-byte text
  // and NUL, a byte-order mark. Each must run as on the command line.
  for (const name of ['crlf_query', 'nul_and_high_bytes',
                      'byte_order_mark_is_skipped', 'result_over_64_kib']) {
    it(`opens ${name} by the picker and downloads its exact output`,
       async () => {
         const {page, noErrors} = await openPage(site.browser, site.server.url);
         await page.setInputFiles('#file-input', queryOf(name));
         await page.waitForFunction(
             () => document.getElementById('file-name').textContent ===
                   'query.txt');
         await runAndWait(page, () => page.click('#run'));
         const out = caseFile(name, 'out.txt');
         assert.deepEqual(await downloaded(page), out);
         assert.equal((await tableOf(page)).count.split(' ')[0],
                      resultIn(out).rows.length.toLocaleString('en-US'));
         noErrors();
       });
  }

  // An edited file is encoded back as it was read: single-byte text byte
  // for byte, CR LF as CR LF. An edit taken back leaves the bytes as they
  // were.
  for (const name of ['crlf_query', 'nul_and_high_bytes', 'university']) {
    it(`keeps the bytes of ${name} through an edit taken back`, async () => {
      const {page, noErrors} = await openPage(site.browser, site.server.url);
      await page.setInputFiles('#file-input', queryOf(name));
      await page.waitForFunction(
          () => document.getElementById('file-name').textContent ===
                'query.txt');
      await page.click('#query');
      await page.keyboard.press('Control+End');
      await page.keyboard.type('x');
      await page.keyboard.press('Backspace');
      await runAndWait(page, () => page.click('#run'));
      assert.deepEqual(await downloaded(page), caseFile(name, 'out.txt'));
      noErrors();
    });
  }

  it('opens a dropped file', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const bytes = [...caseFile('short_rows', 'query.txt')];
    const transfer = await page.evaluateHandle((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.txt'));
      return transfer;
    }, bytes);
    await page.dispatchEvent('#query', 'drop', {dataTransfer: transfer});
    await page.waitForFunction(
        () => document.getElementById('file-name').textContent ===
              'dropped.txt');
    await runAndWait(page, () => page.click('#run'));
    assert.deepEqual(await downloaded(page), caseFile('short_rows', 'out.txt'));
    noErrors();
  });

  // Check lists the records of --check --format=json, each finding a link
  // to its place, as its text form reads without the file's name; a run
  // that stops lists them too, and so does one beside its result.
  const located = [
    {name: 'check_query_line_traps', button: '#check'},
    {name: 'check_head_traps', button: '#check'},
    {name: 'check_read_error', button: '#check'},
    {name: 'missing_close_paren', button: '#run'},
    {name: 'check_relation_traps', button: '#run'},
    {name: 'check_findings_as_json', button: '#check'},
  ];
  for (const {name, button} of located) {
    it(`lists the findings of ${name} and goes to each`, async () => {
      const {page, noErrors} = await openPage(site.browser, site.server.url);
      await openFile(page, queryOf(name));
      await runAndWait(page, () => page.click(button));
      const got = await findings(page);
      const [check] = (await jsonLinesSeen(page))
                          .filter(({mode}) => mode === 'check');
      const records = check.records.filter(
          (record) => ['error', 'warning', 'note'].includes(record.kind));
      assert.deepEqual(got, records.map((record) => ({
        text: `${record.line}:${record.column} ${record.kind}: ` +
              record.message,
        line: record.line,
        column: record.column,
        code: record.code,
      })));
      // What the golden files of the case say.
      let want;
      if (name === 'check_findings_as_json') {
        want = caseFile(name, 'stdout.txt').toString('latin1').split('\n')
                   .slice(0, -1).map((line) => JSON.parse(line))
                   .map((r) => `${r.line}:${r.column} ${r.kind}: ${r.message}`);
      } else if (button === '#run' && name === 'missing_close_paren') {
        // A run's read error is the one error of --check, after what Check
        // tells of its cause.
        want = [
          ...got.slice(0, -1).filter((finding) =>
              / warning: /.test(finding.text)).map((finding) => finding.text),
          ...caseFile(name, 'stderr.txt').toString('latin1').split('\n')
              .filter((line) => line.startsWith('query.txt:'))
              .map((line) => line.replace(/^query\.txt:(\d+:\d+): /,
                                          '$1 error: ')),
        ];
      } else {
        want = caseFile(name, 'stdout.txt').toString('latin1').split('\n')
                   .filter((line) => line.startsWith('query.txt:'))
                   .map((line) => line.replace(/^query\.txt:(\d+:\d+): /,
                                               '$1 '));
      }
      assert.ok(want.length > 0);
      assert.deepEqual(got.map((finding) => finding.text), want);
      const query = caseFile(name, 'query.txt');
      const links = await page.$$('#findings a');
      for (let i = 0; i < got.length; ++i) {
        await links[i].click();
        assert.deepEqual(await cursorOf(page),
                         [offsetIn(query, got[i].line, got[i].column), true],
                         got[i].text);
      }
      noErrors();
    });
  }

  it('says when Check finds nothing', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await runAndWait(page, () => page.click('#check'));
    assert.match(await page.textContent('#status'),
                 /^Check: nothing found \(university\.txt, checked at .+\)\.$/);
    assert.deepEqual(await findings(page), []);
    noErrors();
  });

  const exampleSteps = {
    shown: true,
    steps: [['1', 'Exam', 'sid int', '', '3 rows'],
            ['2', 'Course', 'cid int', '', '3 rows']],
    result: 'result: 3 rows, 5 attributes',
    note: null,
  };

  it('shows the steps of the example after Run and after Check', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    assert.equal((await stepsOf(page)).shown, false);
    for (const button of ['#run', '#check']) {
      await runAndWait(page, () => page.click(button));
      assert.deepEqual(await stepsOf(page), exampleSteps, button);
      const explained = (await jsonLinesSeen(page))
                            .filter(({mode}) => mode === 'explain');
      assert.equal(explained.length, 1, button);
      assert.deepEqual(explained[0].records.map((record) => record.kind),
                       ['relation', 'relation', 'relation', 'step', 'step',
                        'result']);
    }
    // A step's relation is a link to its head line.
    await page.click('#steps tbody tr:nth-child(2) a');
    const example = caseFile('university', 'query.txt');
    assert.deepEqual(await cursorOf(page), [offsetIn(example, 13, 1), true]);
    noErrors();
  });

  // What each kind of step reads as, by Check: a product, steps that give
  // no rows, a near-miss, a relation named twice and one not in the file,
  // and counts past 2^64.
  const stepCases = [
    {name: 'explain_product_json',
     steps: [['1', 'Course', 'a product (no attribute pairs)', '', '6 rows']],
     result: 'result: 6 rows, 4 attributes'},
    {name: 'explain_empty_step_json',
     steps: [['1', 'Exam', 'sid int', '', '0 rows'],
             ['2', 'Course', 'cid int', '', '0 rows']],
     result: 'result: 0 rows, 5 attributes'},
    {name: 'explain_near_miss_json',
     steps: [['1', 'Exam', 'sid int',
              'name char(30) does not pair with name char(20)', '3 rows']],
     result: 'result: 3 rows, 4 attributes'},
    {name: 'explain_relation_named_twice_json',
     steps: [['1', 'Student', 'sid int', '', '3 rows'],
             ['2', 'Exam', 'sid int, cid int, grade int', '', '3 rows'],
             ['3', 'Teacher (not in the file)', 'nothing', '', '0 rows']],
     result: 'result: 0 rows, 4 attributes'},
    {name: 'explain_beyond_64_bits_json',
     steps: [...'BCDEFGHIJ'].map((name, i) => [
       String(i + 1), name, 'a product (no attribute pairs)', '',
       `${(100n ** BigInt(i + 2)).toLocaleString('en-US')} rows`]),
     result: 'result: 100,000,000,000,000,000,000 rows, 10 attributes'},
  ];
  for (const {name, steps, result} of stepCases) {
    it(`shows the steps of ${name}`, async () => {
      const {page, noErrors} = await openPage(site.browser, site.server.url);
      await openFile(page, queryOf(name));
      await runAndWait(page, () => page.click('#check'));
      assert.deepEqual(await stepsOf(page),
                       {shown: true, steps, result, note: null});
      const [explained] = (await jsonLinesSeen(page))
                              .filter(({mode}) => mode === 'explain');
      assert.equal(explained.records.filter((r) => r.kind === 'step').length,
                   steps.length);
      noErrors();
    });
  }

  // Counts that say what they are: a bound below, once more pairs of rows
  // than natjoin keeps meet a relation that compares values of both, and
  // a count past 2^128 - 1.
  it('says "at least" and "more than" where the counts say so', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const numbers = (n) => Array.from({length: n}, (_, i) => i).join('\n');
    const pairs = Array.from({length: 100}, (_, i) => `${i},${i}`).join('\n');
    const text = (name, text) => ({name, buffer: Buffer.from(text)});
    await openFile(page, text('bound.txt', `join(A,B,C)\n\nA(a int)\n${numbers(4097)}\n\n` +
                              `B(b int)\n${numbers(4097)}\n\n` +
                              `C(a int, b int)\n${pairs}\n`));
    await runAndWait(page, () => page.click('#run'));
    assert.deepEqual((await stepsOf(page)).steps, [
      ['1', 'B', 'a product (no attribute pairs)', '', '16,785,409 rows'],
      ['2', 'C', 'a int, b int', '', 'at least 100 rows'],
    ]);
    assert.equal((await stepsOf(page)).result,
                 'result: at least 100 rows, 2 attributes');
    // The run's own count is the record's, not the lines of its output.
    assert.match(await page.textContent('#status'),
                 /^Done in [\d.]+ s: at least 100 rows \(bound\.txt, run at .+\)\./);
    const table = await tableOf(page);
    assert.equal(table.count, 'at least 100 rows');
    assert.equal(table.rows.length, 100);
    // Ra to Rz, then Raa to Rnn: a name has no digits.
    const names = Array.from({length: 40}, (_, i) =>
        'R' + String.fromCharCode(97 + i % 26).repeat(1 + Math.floor(i / 26)));
    await openFile(page, text('past.txt', `join(${names.join(',')})\n\n` +
        names.map((name) => `${name}(${name.toLowerCase()} int)\n` +
                            `${numbers(10)}\n`).join('\n')));
    await runAndWait(page, () => page.click('#check'));
    const {steps, result} = await stepsOf(page);
    const past = 'more than 340,282,366,920,938,463,463,374,607,431,768,211,455';
    assert.deepEqual(steps.map((step) => step[4]).slice(35),
                     [`${(10n ** 37n).toLocaleString('en-US')} rows`,
                      `${(10n ** 38n).toLocaleString('en-US')} rows`,
                      `${past} rows`, `${past} rows`]);
    assert.equal(result, `result: ${past} rows, 40 attributes`);
    const counts = (await jsonLinesSeen(page)).flatMap(({records}) => records)
                       .filter((record) => record.kind === 'result')
                       .map((record) => record.count);
    assert.deepEqual(counts, ['at_least', 'more_than']);
    noErrors();
  });

  // A file that cannot be run has no steps, and none of an earlier file's
  // are left standing.
  it('says that a file that cannot be run has no steps', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await runAndWait(page, () => page.click('#run'));
    assert.deepEqual(await stepsOf(page), exampleSteps);
    const broken = caseFile('explain_cannot_run_json', 'query.txt');
    await page.fill('#query', broken.toString());
    const want = {
      shown: true,
      steps: [],
      result: null,
      note: 'The file cannot be run, so it has no steps: 6:9 Format error: ' +
            '\')\' expected, \' \' got instead.',
    };
    for (const button of ['#check', '#run']) {
      await runAndWait(page, () => page.click(button));
      assert.deepEqual(await stepsOf(page), want, button);
      assert.equal(await page.isHidden('#result'), true, button);
    }
    await openFile(page, queryOf('university'));
    assert.equal((await stepsOf(page)).shown, false);
    noErrors();
  });

  // Tab reaches each link, which shows that it has the focus, and Enter
  // follows it.
  it('reaches the links of findings and steps by Tab', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFile(page, queryOf('explain_near_miss_json'));
    await page.focus('#check');
    await runAndWait(page, () => page.keyboard.press('Enter'));
    const query = caseFile('explain_near_miss_json', 'query.txt');
    const focused = () => page.evaluate(() => {
      const element = document.activeElement;
      return {
        where: element.closest('#findings, #steps')?.id ?? element.id,
        outline: getComputedStyle(element).outlineStyle,
      };
    });
    for (const where of ['findings', 'steps']) {
      await page.focus('#check');
      for (let tabs = 0; tabs < 10 &&
                         (await focused()).where !== where; ++tabs) {
        await page.keyboard.press('Tab');
      }
      assert.deepEqual(await focused(), {where, outline: 'solid'});
      await page.keyboard.press('Enter');
      assert.deepEqual(await cursorOf(page), [offsetIn(query, 7, 1), true]);
    }
    noErrors();
  });

  it('follows the system\'s light or dark scheme', async () => {
    const background = async (colorScheme) => {
      const {page, context, noErrors} =
          await openPage(site.browser, site.server.url, {colorScheme});
      const colour = await page.evaluate(
          () => getComputedStyle(document.body).backgroundColor);
      noErrors();
      await context.close();
      return colour;
    };
    assert.equal(await background('light'), 'rgb(255, 255, 255)');
    assert.equal(await background('dark'), 'rgb(23, 23, 26)');
  });

  // 200,000 rows a side: the page must answer while they run.
  it('stays responsive while a large file runs', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const state = await page.evaluate(async () => {
      const rows = [];
      for (let i = 0; i < 200000; ++i) rows.push(`${i},${i * 7}`);
      const side = rows.join('\n');
      const text = `join(L,R)\n\nL(k int, a int)\n${side}\n\n` +
                   `R(k int, b int)\n${side}\n`;
      let done = false;
      const run = window.natjoin.run(text).then((result) => {
        done = true;
        return result;
      });
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const doneAtFrame = done;
      const {status, output} = await run;
      return {doneAtFrame, status, size: output.length};
    });
    assert.deepEqual(state.doneAtFrame, false, 'a frame came before the end');
    assert.equal(state.status, 0);
    noErrors();
  });

  // On one thread, and on every thread of a cross-origin isolated page.
  for (const isolated of [false, true]) {
    it(`gives "natjoin: out of memory" for a result past 4 GiB and runs on${
           isolated ? ', on threads' : ''}`, async () => {
      const host = isolated ? await serveSite({}, {isolated}) : site.server;
      const {page, context, noErrors} = await openPage(site.browser, host.url);
      await page.evaluate(() => {
        window.natjoin.threadsFrom = 0;
      });
      // A product of 6,000 by 6,000 rows of 200-byte values, kept whole
      // for the join with C that follows it.
      const value = 'v'.repeat(200);
      const rows = Array.from({length: 6000}, (_, i) => `${i},${value}`)
                       .join('\n');
      const text = `join(A,B,C)\n\nA(a int, x char(200))\n${rows}\n\n` +
                   `B(b int, y char(200))\n${rows}\n\nC(c int)\n1\n`;
      const got = await callNatjoin(page, 'run', Buffer.from(text));
      // As on the command line, the echo may come before the message.
      const stderr = got.stderr.toString('latin1');
      assert.equal(
          stderr.slice(stderr.lastIndexOf('\n', stderr.length - 2) + 1),
          'natjoin: out of memory\n');
      assert.equal(got.status, 1);
      assert.equal(got.output, null);
      const again = await callNatjoin(page, 'run',
                                      caseFile('university', 'query.txt'));
      assert.deepEqual(again.output, caseFile('university', 'out.txt'));
      assert.equal(await page.evaluate(() => window.natjoin.threads), isolated);
      noErrors();
      await context.close();
      if (isolated) await host.close();
    });
  }

  // Ten million rows a side, one to one: an output of 552 MB, more than a
  // TextDecoder gives back whole, from a file opened by the picker.
  it('shows the 10,000,000 rows of a one-to-one join', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'natjoin-page-'));
    try {
      const file = path.join(dir, 'one_to_one.txt');
      const written = writeOneToOne(file, 10000000);
      const {page, noErrors} = await openPage(site.browser, site.server.url);
      await openFile(page, file);
      await runAndWait(page, () => page.click('#run'));
      assert.match(await page.textContent('#status'),
                   /^Done in [\d.]+ s: 10,000,000 rows \(one_to_one\.txt, run at .+\)\. Check was not run with it: the file is over 32 MiB\.$/);
      const table = await tableOf(page);
      assert.equal(table.count, '10,000,000 rows, the first 1,000 shown');
      assert.equal(await page.$$eval('#result-table th', (cells) =>
                       cells.map((cell) => cell.textContent).join(', ')),
                   'k int, a int, b int');
      assert.equal(table.rows.length, 1000);
      assert.deepEqual([table.rows[0], table.rows[999]],
                       [['0', '0', '0'], ['7911081', '999', '8783889']]);
      assert.deepEqual(await stepsOf(page), {
        shown: true,
        steps: [['1', 'R', 'k int', '', '10,000,000 rows']],
        result: 'result: 10,000,000 rows, 3 attributes',
        note: null,
      });
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.click('#download'),
      ]);
      const got = crypto.createHash('sha256');
      let size = 0;
      for await (const chunk of fs.createReadStream(await download.path())) {
        got.update(chunk);
        size += chunk.length;
      }
      assert.deepEqual({sha256: got.digest('hex'), size}, written);
      noErrors();
      await page.context().close();
    } finally {
      fs.rmSync(dir, {recursive: true, force: true});
    }
  });

  it('runs the example when opened from file://', async () => {
    const url = pathToFileURL(path.join(siteDir, 'index.html')).href;
    const {page, noErrors} = await openPage(site.browser, url);
    await runAndWait(page, () => page.click('#run'));
    assert.deepEqual(await downloaded(page), caseFile('university', 'out.txt'));
    assert.equal((await tableOf(page)).count, '3 rows');
    noErrors();
  });
});
