// Work that a class keeps and shares: the edited text kept in the browser
// across a reload with a list of recent files, a warning before edits are
// left, Save query file's exact bytes, and a link that carries the file.
'use strict';
const assert = require('node:assert/strict');
const {describe, it} = require('node:test');
const {downloadOf, openPage, pickFiles, siteAndBrowser} =
    require('./browser.js');

const openFile = (page, name, buffer) => pickFiles(page, [[name, buffer]], name);

// Waits until the page is ready after a load.
const ready = (page) => page.waitForFunction(
    () => document.getElementById('status').textContent.startsWith('Ready'));

const savedQuery = (page) => downloadOf(page, '#save-query');

// Waits until the browser keeps `size` bytes as the latest work.
async function keptBytes(page, size) {
  while (await page.evaluate(async () => {
    const work = await window.natjoinKeep.latestWork();
    return work && work.bytes.length;
  }) !== size) {
    await page.waitForTimeout(50);
  }
}

const recent = (page) => page.$$eval('#recent-list button',
                                     (buttons) => buttons.map((b) => b.textContent));

describe('keeping and sharing work', {timeout: 300000}, () => {
  const site = siteAndBrowser();

  // A reload brings back the text as edited, in the file's own bytes, and
  // the files opened before it are a click away.
  it('keeps the edited text across a reload, with recent files', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const latin2 = Buffer.from('join(V)\n\nV(nev char(9))\nGy\xF5r\n', 'latin1');
    await openFile(page, 'first.txt', Buffer.from('join(A)\n\nA(x int)\n1\n'));
    await openFile(page, 'varos.txt', latin2);
    await page.click('#query');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('T\u0171z\n');
    const edited = Buffer.concat([latin2, Buffer.from('T\xFBz\n', 'latin1')]);
    await keptBytes(page, edited.length);
    page.on('dialog', (dialog) => dialog.accept());
    await page.reload();
    await ready(page);
    assert.equal(await page.textContent('#file-name'), 'varos.txt');
    assert.equal(await page.inputValue('#query'), edited.toString('latin1')
                     .replace('\xF5', 'ő').replace('\xFB', 'ű'));
    assert.deepEqual((await savedQuery(page)).bytes, edited);
    assert.deepEqual(await recent(page), ['varos.txt', 'first.txt']);
    await page.click('#recent summary');
    await page.click('#recent-list button:text("first.txt")');
    await page.waitForFunction(() =>
        document.getElementById('file-name').textContent === 'first.txt');
    assert.equal(await page.inputValue('#query'), 'join(A)\n\nA(x int)\n1\n');
    noErrors();
  });

  // Leaving edits that were not saved as a file warns; once saved, not.
  it('warns before leaving unsaved edits', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.type());
      dialog.accept();
    });
    await page.click('#query');
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('x');
    await keptBytes(page, 198);
    await page.reload();
    await ready(page);
    assert.deepEqual(dialogs, ['beforeunload']);
    await page.click('#query');
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('y');
    const saved = await savedQuery(page);
    assert.equal(saved.name, 'university.txt');
    assert.equal(saved.bytes.toString().slice(0, 2), 'yx');
    await page.reload();
    await ready(page);
    assert.deepEqual(dialogs, ['beforeunload']);
    noErrors();
  });

  // The link holds the file itself: opened in another browser, it loads
  // the same bytes under the same name, and the address loses it.
  it('shares a file by a link that carries it', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const latin2 = Buffer.from('join(V)\n\nV(nev char(9))\nGy\xF5r\n', 'latin1');
    await openFile(page, 'a város.txt', latin2);
    await page.click('#share');
    await page.waitForSelector('#share-box:not([hidden])');
    const link = await page.inputValue('#share-link');
    assert.ok(link.startsWith(site.server.url + '#share='), link);
    assert.match(await page.textContent('#status'),
                 /link to a város\.txt \([\d,]+ characters\): it holds the file itself, so no server sees it\.$/);
    const other = await openPage(site.browser, link);
    await other.page.waitForFunction(() => document.getElementById('status')
        .textContent.startsWith('Ready: opened a város.txt from the link'));
    assert.equal(await other.page.textContent('#file-name'), 'a város.txt');
    assert.equal(await other.page.inputValue('#encoding'), 'iso-8859-2');
    assert.deepEqual((await savedQuery(other.page)).bytes, latin2);
    assert.equal(new URL(other.page.url()).hash, '');
    other.noErrors();
    noErrors();
  });

  it('says when a file is too large for a link, and when a link is damaged',
     async () => {
       const {page, noErrors} = await openPage(site.browser, site.server.url);
       // Numbers that do not repeat compress poorly.
       let state = 1;
       const rows = Array.from({length: 20000}, () => {
         state = (state * 48271) % 2147483647;
         return String(state);
       });
       await openFile(page, 'big.txt',
                      Buffer.from(`join(A)\n\nA(x int)\n${rows.join('\n')}\n`));
       await page.click('#share');
       assert.match(await page.textContent('#status'),
                    /^big\.txt is too large to share by link: it makes [\d,]+ characters, and a link carries up to 32,000\. Save the query file and send it instead\.$/);
       assert.equal(await page.isHidden('#share-box'), true);
       const damaged = await openPage(site.browser,
                                      `${site.server.url}#share=1&name=a.txt&size=9&file=AAAA`);
       await damaged.page.waitForFunction(() => document.getElementById(
           'status').textContent.startsWith('This link is damaged or cut short: '));
       damaged.noErrors();
       noErrors();
     });
});
