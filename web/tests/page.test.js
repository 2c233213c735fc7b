// The page as a user drives it: the example at start, Run and its table,
// opening files by the picker and by dropping them, Check and its links
// to lines, Download, the keyboard, the colour scheme, large files, and
// the page opened straight from disk.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');
const {after, before, describe, it} = require('node:test');
const {callNatjoin, casesDir, launch, openPage, repository, serveSite,
       siteDir} = require('./browser.js');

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

async function runAndWait(page, start) {
  await start();
  await page.waitForFunction(() => !document.getElementById('run').disabled);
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
  })));
}

// The timeout only keeps a hung page from holding CI up for ever.
describe('the page', {timeout: 300000}, () => {
  let server;
  let browser;
  before(async () => {
    server = await serveSite();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('starts with the example, runs it and shows the result table',
     async () => {
       const {page, noErrors} = await openPage(browser, server.url);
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
    const {page, noErrors} = await openPage(browser, server.url);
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
         const {page, noErrors} = await openPage(browser, server.url);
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
      const {page, noErrors} = await openPage(browser, server.url);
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
    const {page, noErrors} = await openPage(browser, server.url);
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

  // Check lists what --check prints, each finding a link to its place;
  // a read error of a run is shown the same way, and so are the findings
  // beside a run's result.
  const located = [
    {name: 'check_query_line_traps', button: '#check', file: 'stdout.txt'},
    {name: 'check_head_traps', button: '#check', file: 'stdout.txt'},
    {name: 'check_read_error', button: '#check', file: 'stdout.txt'},
    {name: 'missing_close_paren', button: '#run', file: 'stderr.txt'},
    // A run that reads without an error lists what Check finds too.
    {name: 'check_relation_traps', button: '#run', file: 'stdout.txt'},
  ];
  for (const {name, button, file} of located) {
    it(`lists the findings of ${name} and goes to each`, async () => {
      const {page, noErrors} = await openPage(browser, server.url);
      await page.setInputFiles('#file-input', queryOf(name));
      await page.waitForFunction(
          () => document.getElementById('file-name').textContent ===
                'query.txt');
      await runAndWait(page, () => page.click(button));
      const want = caseFile(name, file).toString('latin1').split('\n')
                       .filter((line) => line.startsWith('query.txt:'))
                       .map((line) => line.replace(/^query\.txt:/, '')
                                          .replace(/^(\d+:\d+): /, '$1 '));
      const got = await findings(page);
      assert.deepEqual(got.map((finding) => finding.text), want);
      const query = caseFile(name, 'query.txt');
      const links = await page.$$('#findings a');
      for (let i = 0; i < got.length; ++i) {
        await links[i].click();
        const at = await page.evaluate(() => {
          const editor = document.getElementById('query');
          return [editor.selectionStart, document.activeElement === editor];
        });
        assert.deepEqual(at, [offsetIn(query, got[i].line, got[i].column), true],
                         got[i].text);
      }
      noErrors();
    });
  }

  it('says when Check finds nothing', async () => {
    const {page, noErrors} = await openPage(browser, server.url);
    await runAndWait(page, () => page.click('#check'));
    assert.equal(await page.textContent('#status'), 'Check: nothing found.');
    assert.deepEqual(await findings(page), []);
    noErrors();
  });

  it('follows the system\'s light or dark scheme', async () => {
    const background = async (colorScheme) => {
      const {page, context, noErrors} =
          await openPage(browser, server.url, {colorScheme});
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
    const {page, noErrors} = await openPage(browser, server.url);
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
      const host = isolated ? await serveSite({}, {isolated}) : server;
      const {page, context, noErrors} = await openPage(browser, host.url);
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

  it('runs the example when opened from file://', async () => {
    const url = pathToFileURL(path.join(siteDir, 'index.html')).href;
    const {page, noErrors} = await openPage(browser, url);
    await runAndWait(page, () => page.click('#run'));
    assert.deepEqual(await downloaded(page), caseFile('university', 'out.txt'));
    assert.equal((await tableOf(page)).count, '3 rows');
    noErrors();
  });
});
