// The page by keyboard, by screen reader, on a phone, zoomed and printed:
// every control in reading order by Tab with its focus in sight, status
// news announced, axe-core's rules kept in every state, the answer brought
// into view, and a print of the whole result.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {describe, it} = require('node:test');
const {casesDir, idle, openPage, pickFiles, siteAndBrowser} =
    require('./browser.js');

const axeSource = require.resolve('axe-core/axe.min.js');

const openFile = (page, name, buffer) => pickFiles(page, [[name, buffer]], name);

// What axe-core finds on the page as it stands.
async function violations(page) {
  if (!await page.evaluate(() => 'axe' in window)) {
    await page.addScriptTag({path: axeSource});
  }
  return page.evaluate(async () => {
    const {violations} = await window.axe.run(document);
    return violations.map((violation) => ({
      id: violation.id,
      nodes: violation.nodes.map((node) => node.target.join(' ')),
    }));
  });
}

// The element that has the focus, by its id or what it is inside, and
// whether its focus is marked.
const focused = (page) => page.evaluate(() => {
  const element = document.activeElement;
  const marked = (node) => getComputedStyle(node).outlineStyle !== 'none';
  return {
    where: element.id || element.closest('[id]')?.id || element.tagName,
    marked: marked(element) ||
            (element.id === 'query' && marked(document.getElementById('editor'))),
  };
});

describe('the page by keyboard, screen reader, phone and print',
         {timeout: 300000}, () => {
  const site = siteAndBrowser();

  // From the top of the page, Tab goes through every control in the order
  // it reads, with the focus marked on each.
  it('reaches every control by Tab, in reading order', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFile(page, 'query.txt',
                   fs.readFileSync(path.join(casesDir, 'explain_near_miss_json',
                                             'query.txt')));
    await page.click('#run');
    await idle(page);
    // Tab goes on from where the page was last clicked: its top.
    await page.mouse.click(1, 1);
    // Every element that takes the focus, in the document's order.
    const expected = await page.evaluate(() => [...document.querySelectorAll(
        'a[href], button, select, textarea, input, summary, [tabindex]')]
        .filter((element) => element.tabIndex >= 0 && !element.disabled &&
                             element.checkVisibility())
        .map((element) => element.id || element.closest('[id]').id));
    const seen = [];
    for (let i = 0; i < expected.length; ++i) {
      await page.keyboard.press('Tab');
      const now = await focused(page);
      assert.equal(now.marked, true,
                   `the focus on ${now.where} is marked, after ${seen} of ${expected}`);
      seen.push(now.where);
    }
    assert.deepEqual(seen, expected);
    // Recent is there once the browser keeps a file.
    assert.deepEqual(seen.filter((where) => where !== 'recent').slice(0, 5),
                     ['open', 'save-query', 'share', 'help-button', 'run']);
    for (const where of ['query', 'findings', 'steps-table', 'written',
                         'output', 'copy-csv', 'save-csv', 'result-box']) {
      assert.ok(seen.includes(where), where);
    }
    noErrors();
  });

  it('opens the file picker from the keyboard', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    // Playwright takes the picker over once it is listened for, which it
    // sets up in a message of its own to the browser.
    const chooser = new Promise((resolve) => page.once('filechooser', resolve));
    await page.waitForFunction(() => document.getElementById('status')
                                          .textContent.startsWith('Ready'));
    await page.focus('#open');
    await page.keyboard.press('Enter');
    assert.equal((await chooser).isMultiple(), true);
    noErrors();
  });

  it('announces what the status says', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    assert.deepEqual(await page.$eval('#status', (status) => [
      status.getAttribute('role'), status.getAttribute('aria-live'),
    ]), ['status', 'polite']);
    noErrors();
  });

  // Initial, after Run, after Check with findings, with the help open, at
  // 375 px, and each in the dark scheme.
  for (const colorScheme of ['light', 'dark']) {
    for (const viewport of [{width: 1280, height: 800},
                            {width: 375, height: 700}]) {
      it(`keeps axe-core's rules in every state, ${colorScheme}, ` +
         `${viewport.width} px`, async () => {
        const {page, noErrors} =
            await openPage(site.browser, site.server.url, {colorScheme, viewport});
        assert.deepEqual(await violations(page), [], 'initial');
        await page.click('#run');
        await idle(page);
        assert.deepEqual(await violations(page), [], 'after Run');
        await openFile(page, 'query.txt', fs.readFileSync(
            path.join(casesDir, 'check_relation_traps', 'query.txt')));
        await page.click('#check');
        await idle(page);
        assert.ok(await page.$$eval('#findings li', (items) => items.length) > 0);
        assert.deepEqual(await violations(page), [], 'after Check');
        if (await page.$('#help-button')) {
          await page.click('#help-button');
          assert.deepEqual(await violations(page), [], 'with the help');
        }
        noErrors();
      });
    }
  }

  // On a phone, and at 200 % zoom of a laptop's window, the status and
  // the result come into view after Run and Check.
  for (const viewport of [{width: 375, height: 700},
                          {width: 640, height: 360}]) {
    it(`brings the answer into view at ${viewport.width}×${viewport.height}`,
       async () => {
         const {page, noErrors} = await openPage(site.browser, site.server.url,
                                                 {viewport});
         const editor = await page.$eval('#editor', (box) =>
             box.getBoundingClientRect().height);
         assert.ok(editor <= 0.45 * viewport.height, `editor ${editor} px`);
         for (const button of ['#run', '#check']) {
           await page.evaluate(() => window.scrollTo(0, 0));
           await page.click(button);
           await idle(page);
           const box = await page.$eval('#status', (status) => {
             const {top, bottom} = status.getBoundingClientRect();
             return {top, bottom};
           });
           assert.ok(box.top >= 0 && box.bottom <= viewport.height,
                     `${button}: status at ${JSON.stringify(box)}`);
         }
         const name = await page.$eval('#file-name', (name) =>
             name.scrollWidth <= name.clientWidth);
         assert.equal(name, true, 'the file name is whole');
         noErrors();
       });
  }

  // A print holds the query file as text, the steps and every row of the
  // result shown, and no button.
  it('prints the whole result and the steps, without controls', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const rows = Array.from({length: 60}, (_, i) => `${i},${i}`).join('\n');
    const query = `join(A,B)\n\nA(k int, a int)\n${rows}\n\nB(k int, b int)\n` +
                  `${rows}\n`;
    await openFile(page, 'sixty.txt', Buffer.from(query));
    await page.click('#run');
    await idle(page);
    await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
    await page.emulateMedia({media: 'print'});
    const printed = await page.evaluate(() => {
      const shown = (element) => element.getClientRects().length > 0;
      const box = document.getElementById('result-box');
      return {
        buttons: [...document.querySelectorAll('button')].filter(shown).length,
        query: document.getElementById('print-query').textContent,
        queryShown: shown(document.getElementById('print-query')),
        steps: shown(document.getElementById('steps')),
        clipped: box.scrollHeight > box.clientHeight + 1,
        rows: document.querySelectorAll('#result-table tr').length,
      };
    });
    assert.deepEqual(printed, {buttons: 0, query, queryShown: true,
                               steps: true, clipped: false, rows: 61});
    noErrors();
  });
});
