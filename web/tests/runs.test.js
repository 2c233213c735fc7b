// A run as a student meets it: the result belongs to the file the status
// names, Stop ends a run, a failed run says why, a large file says what
// was left out, and memory that runs out says what to do.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {describe, it} = require('node:test');
const {casesDir, downloadOf, idle, openPage, pickFiles, siteAndBrowser} =
    require('./browser.js');

const openFile = (page, name, buffer) => pickFiles(page, [[name, buffer]], name);

const caseFile = (name, file) =>
    fs.readFileSync(path.join(casesDir, name, file));

// A one-to-one join of `n` rows a side.
function oneToOne(n) {
  const side = Array.from({length: n}, (_, i) => `${i},${i}`).join('\n');
  return Buffer.from(`join(L,R)\n\nL(k int, a int)\n${side}\n\n` +
                     `R(k int, b int)\n${side}\n`);
}

const status = (page) => page.textContent('#status');

const downloaded = (page) => downloadOf(page, '#download');

describe('runs in the page', {timeout: 300000}, () => {
  const site = siteAndBrowser();

  it('names the file and the time of its result', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await page.click('#run');
    await idle(page);
    assert.match(await status(page),
                 /^Done in [\d.]+ s: 3 rows \(university\.txt, run at \d.*\)\.$/);
    const got = await downloaded(page);
    assert.equal(got.name, 'university-result.txt');
    assert.deepEqual(got.bytes, caseFile('university', 'out.txt'));
    noErrors();
  });

  // The file opened while a large one runs, or after Stop, is the one the
  // result and Download belong to; the run it stopped shows nothing, even
  // once it would have ended.
  it('never shows a run under the name of a file opened after it',
     async () => {
       const {page, noErrors} = await openPage(site.browser, site.server.url);
       const large = oneToOne(1000000);
       await openFile(page, 'large.txt', large);
       for (const how of ['open', 'stop']) {
         await page.click('#run');
         await page.waitForFunction(
             () => document.getElementById('status').textContent
                       .startsWith('Running large.txt'));
         assert.equal(await page.isEnabled('#stop'), true);
         if (how === 'open') {
           await page.waitForTimeout(100);
           await openFile(page, 'query.txt', caseFile('university', 'query.txt'));
         } else {
           await page.click('#stop');
           assert.equal(await status(page),
                        'Stopped: large.txt was not run to the end.');
         }
         assert.equal(await page.isEnabled('#run'), true, how);
         assert.equal(await page.isEnabled('#stop'), false, how);
         // As long as the stopped run would have taken.
         await page.evaluate(async (size) => {
           const rows = [];
           for (let i = 0; i < size; ++i) rows.push(`${i},${i}`);
           const side = rows.join('\n');
           await window.natjoin.run(`join(L,R)\n\nL(k int, a int)\n${side}\n\n` +
                                    `R(k int, b int)\n${side}\n`);
         }, 1000000);
         assert.equal(await page.isHidden('#result'), true, how);
         assert.equal(await page.isEnabled('#download'), false, how);
         if (how === 'open') {
           await page.click('#run');
           await idle(page);
           const got = await downloaded(page);
           assert.equal(got.name, 'out.txt');
           assert.deepEqual(got.bytes, caseFile('university', 'out.txt'));
           await openFile(page, 'large.txt', large);
         }
       }
       // A fresh worker runs the next file.
       await page.click('#run');
       await idle(page);
       assert.match(await status(page), /^Done in [\d.]+ s: 1,000,000 rows /);
       noErrors();
     });

  // The page's thread while a large file opens, starts and ends its run:
  // the long tasks are reported, not judged, since the machine's load
  // sets them; what keeps them short is judged: the editor and the output
  // shown hold a part of a large file only.
  it('opens and runs a large file a part at a time', async (t) => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.longTasks.push(Math.round(entry.duration));
        }
      }).observe({type: 'longtask'});
    });
    const large = oneToOne(1000000);
    const phases = {};
    const longTasks = () => page.evaluate(() => window.longTasks.splice(0));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'natjoin-page-'));
    const file = path.join(dir, 'large.txt');
    fs.writeFileSync(file, large);
    await page.setInputFiles('#file-input', file);
    fs.rmSync(dir, {recursive: true});
    await page.waitForFunction(() =>
        document.getElementById('file-name').textContent === 'large.txt' &&
        !document.getElementById('status').textContent.startsWith('Opening'));
    await page.waitForTimeout(200);
    phases.open = await longTasks();
    const shown = await page.evaluate(() => ({
      editor: document.getElementById('query').value.length,
      note: document.getElementById('editor-note').textContent,
    }));
    assert.ok(shown.editor <= 64 << 10, `the editor holds ${shown.editor}`);
    assert.match(shown.note, /^A large file: lines 1 to [\d,]+, bytes 1 to [\d,]+ of [\d,]+, are shown, read-only; it runs whole, as opened\.$/);
    await page.click('#run');
    await page.waitForTimeout(50);
    phases.start = await longTasks();
    await idle(page);
    await page.waitForTimeout(200);
    phases.end = await longTasks();
    assert.ok((await page.textContent('#output')).length <= 260 << 10);
    assert.match(await page.textContent('#output'),
                 /bytes more: Download output has them all\)\n$/);
    t.diagnostic(`long tasks of ${large.length} bytes, in ms: ` +
                 JSON.stringify(phases));
    noErrors();
  });

  // A finding far into a large file: the editor shows the part it is in.
  it('shows the part of a large file that a finding is in', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const file = Buffer.from(oneToOne(500000).toString()
                                 .replace('\n\nR(', '\n\nR(k int b int'));
    await openFile(page, 'far.txt', file);
    await page.click('#check');
    await idle(page);
    const item = await page.$eval('#findings li', (item) => item.textContent);
    assert.match(item, /^500,?005:\d+ .*\(past the part of the file shown: the link shows that part\)$/);
    await page.click('#findings a');
    const at = await page.evaluate(() => {
      const editor = document.getElementById('query');
      const before = editor.value.slice(0, editor.selectionStart);
      return {line: before.split('\n').length,
              note: document.getElementById('editor-note').textContent,
              numbers: document.getElementById('line-numbers').textContent};
    });
    assert.match(at.note, /^A large file: lines 499,985 to /);
    assert.equal(at.line, 500005 - 499985 + 1);
    assert.ok(at.numbers.split('\n').includes('500005'));
    noErrors();
  });

  // The seconds that a run shows while it lasts stop once it has more to
  // say, even while Check still reads the file after it.
  it('keeps the last word of a run in the status', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await page.evaluate(() => {
      const check = window.natjoin.check;
      window.natjoin.check = async (...args) => {
        await new Promise((resolve) => setTimeout(resolve, 1500));
        return check(...args);
      };
    });
    await page.click('#run');
    await idle(page);
    assert.match(await status(page),
                 /^Done in [\d.]+ s: 3 rows \(university\.txt, run at .+\)\.$/);
    noErrors();
  });

  it('keeps the editor as it is while a run reads it', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFile(page, 'large.txt', oneToOne(200000));
    await openFile(page, 'small.txt', oneToOne(3000));
    await page.click('#run');
    assert.equal(await page.evaluate(
                     () => document.getElementById('query').readOnly), true);
    await idle(page);
    assert.equal(await page.evaluate(
                     () => document.getElementById('query').readOnly), false);
    noErrors();
  });

  // A run that stops lists what Check finds: the head line left open, and
  // where the program stopped.
  it('shows what Check finds when a run fails', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFile(page, 'query.txt',
                   caseFile('check_head_not_closed', 'query.txt'));
    await page.click('#run');
    await idle(page);
    assert.match(await status(page),
                 /^natjoin stopped at an error in query\.txt, run at .+: it is listed below, with what Check finds\.$/);
    const items = await page.$$eval('#findings li', (items) =>
        items.map((item) => item.textContent));
    assert.deepEqual(items.map((item) => item.split(' ').slice(0, 2).join(' ')),
                     ['3:1 warning:', '7:9 error:']);
    assert.match(await page.textContent('#output'),
                 /query\.txt:7:9: Format error: '\)' expected, ' ' got instead\.\n$/);
    assert.doesNotMatch(await status(page), /exit status/);
    noErrors();
  });

  // Over the size Run checks along, it says so and offers Check.
  it('says when Check is left out of a run, and offers it', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    // The empty line after L's rows is missing: R's head is one of them.
    const file = Buffer.from(oneToOne(1200000).toString()
                                 .replace('\n\nR(', '\nR('));
    assert.ok(file.length > (32 << 20));
    await openFile(page, 'big.txt', file);
    await page.click('#run');
    await idle(page);
    assert.match(await status(page),
                 /: 0 rows \(big\.txt, run at .*\)\. Check was not run with it: the file is over 32 MiB\.$/);
    await page.click('#status-actions button');
    await idle(page);
    assert.match(await status(page), /^Check: \d+ findings? \(big\.txt, checked at /);
    assert.ok(await page.$$eval('#findings li', (items) => items.length) > 0);
    noErrors();
  });

  it('says what to do when memory runs out', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const value = 'v'.repeat(200);
    const rows = Array.from({length: 6000}, (_, i) => `${i},${value}`)
                     .join('\n');
    await openFile(page, 'product.txt', Buffer.from(
        `join(A,B,C)\n\nA(a int, x char(200))\n${rows}\n\n` +
        `B(b int, y char(200))\n${rows}\n\nC(c int)\n1\n`));
    await page.click('#run');
    await idle(page);
    assert.equal(await status(page),
                 'product.txt needs more memory than a page has (4 GiB at ' +
                 'most). Run it with natjoin on the command line, or take ' +
                 'the join to a database with natjoin --sql (see the help).');
    noErrors();
  });

  // Each file opened says what became of it: two dropped query files
  // open the first and say so.
  it('opens the first of two dropped files and names the other',
     async () => {
       const {page, noErrors} = await openPage(site.browser, site.server.url);
       const transfer = await page.evaluateHandle((texts) => {
         const transfer = new DataTransfer();
         texts.forEach(([name, text]) => transfer.items.add(new File([text], name)));
         return transfer;
       }, [['a.txt', 'join(A)\n\nA(x int)\n1\n'], ['b.txt', 'join(B)\n']]);
       await page.dispatchEvent('#query', 'drop', {dataTransfer: transfer});
       await page.waitForFunction(
           () => document.getElementById('file-name').textContent === 'a.txt');
       assert.match(await status(page), /^Opened a\.txt only: .* b\.txt was not opened\./);
       noErrors();
     });

  it('copies the result as CSV', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url, {
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    await page.click('#run');
    await idle(page);
    await page.click('#copy-csv');
    await page.waitForFunction(() => document.getElementById('status')
                                          .textContent.startsWith('Copied'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
                 'sid,name,cid,grade,title\n1,Anna,10,5,Databases\n' +
                 '2,Bela,10,4,Databases\n2,Bela,20,3,Logic\n');
    noErrors();
  });

  // A result row with more values than its head: the first relation's
  // extra values stand in a column of their own, after its attributes.
  it('marks values beyond a row\'s head as extra', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFile(page, 'extra.txt', Buffer.from(
        'join(A,B)\n\nA(a int, b int)\n1,2,9,9\n3,4\n\nB(b int, c int)\n' +
        '2,5,7\n4,6\n'));
    await page.click('#run');
    await idle(page);
    const table = await page.$$eval('#result-table tr', (rows) =>
        rows.map((row) => [...row.children].map((cell) =>
            (cell.classList.contains('extra') ? '+' : '') +
            (cell.firstChild ? cell.firstChild.textContent : ''))));
    assert.deepEqual(table, [
      ['a', 'b', '+extra values', 'c'],
      ['1', '2', '+9', '+9', '5'],
      ['3', '4', '+', '+', '6'],
    ]);
    const csv = await downloadOf(page, '#save-csv');
    assert.equal(csv.name, 'extra-result.csv');
    assert.equal(csv.bytes.toString(), 'a,b,c\n1,2,9,9,5\n3,4,6\n');
    noErrors();
  });
});
