// The help holds its promises against the program in the page: each
// example that loads into the editor runs with the exit status, gives the
// finding and the row count that its button states, each message the help
// quotes is one that its example prints word for word, and the result it
// shows is the one a run writes. The help's ids, links and headings hold
// together, axe finds nothing in it in either colour scheme, and it fits a
// narrow screen.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, describe, it} = require('node:test');
const {callNatjoin, launch, openPage, serveSite} = require('./browser.js');

const axeSource = fs.readFileSync(
    path.join(path.dirname(require.resolve('axe-core')), 'axe.min.js'), 'utf8');

// What the help states of each example, read from the page: the button's
// data-* attributes and the text of the pre it loads.
function helpExamples(page) {
  return page.$$eval('#help .load-example', (buttons) => buttons.map((b) => {
    const pre = document.getElementById(b.dataset.example);
    return {
      id: b.dataset.example,
      name: b.dataset.name,
      finding: b.dataset.finding,
      status: Number(b.dataset.status),
      rows: b.dataset.rows ?? null,
      text: pre ? pre.textContent : null,
    };
  }));
}

const linesOf = (bytes) => bytes.toString('utf8').split('\n');
const records = (stdout) => linesOf(stdout).filter((line) => line !== '')
                                .map((line) => JSON.parse(line));

// Everything the program says of `text`: run, check and explain, as the
// page's window.natjoin gives them.
async function outcome(page, text) {
  const bytes = Buffer.from(text);
  const ran = await callNatjoin(page, 'run', bytes);
  const checked = await callNatjoin(page, 'check', bytes, 'json');
  const checkedText = await callNatjoin(page, 'check', bytes, 'text');
  const explained = await callNatjoin(page, 'explain', bytes, 'json');
  return {
    ran,
    checkStatus: checked.status,
    findings: records(checked.stdout),
    facts: records(explained.stdout),
    // The lines a user reads: what a run wrote to the standard error
    // stream, and what Check prints.
    lines: [...linesOf(ran.stderr), ...linesOf(checkedText.stdout)],
  };
}

describe('the help', {timeout: 300000}, () => {
  let server;
  let browser;
  let opened;
  let examples;
  const outcomes = new Map();
  before(async () => {
    server = await serveSite();
    browser = await launch();
    opened = await openPage(browser, server.url);
    examples = await helpExamples(opened.page);
    for (const example of examples) {
      if (example.text !== null) {
        outcomes.set(example.id, await outcome(opened.page, example.text));
      }
    }
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('has a pre.example for each button, and a button for each', async () => {
    assert.ok(examples.length > 0, 'the help has examples');
    const shape = await opened.page.evaluate(() => {
      const help = document.getElementById('help');
      return {
        pres: [...help.querySelectorAll('pre.example')].map((pre) => ({
          id: pre.id,
          next: pre.nextElementSibling && pre.nextElementSibling.matches(
              `button[type="button"].load-example[data-example="${pre.id}"]`),
        })),
        buttonTypes: [...help.querySelectorAll('.load-example')]
                         .map((button) => button.type),
      };
    });
    for (const example of examples) {
      assert.notEqual(example.text, null, `${example.id}: no such element`);
      assert.match(example.name, /^[a-z-]+\.txt$/, example.id);
    }
    assert.deepEqual(shape.pres.map((pre) => pre.id).sort(),
                     examples.map((example) => example.id).sort(),
                     'one button for each pre.example');
    for (const pre of shape.pres) {
      assert.ok(pre.next, `${pre.id}: its button follows it`);
    }
    assert.ok(shape.buttonTypes.every((type) => type === 'button'));
    const names = examples.map((example) => example.name);
    assert.equal(new Set(names).size, names.length, 'data-name is unique');
  });

  it('states of each example what the program does with it', () => {
    for (const example of examples) {
      const got = outcomes.get(example.id);
      const what = `${example.id}: ${got.lines.join('\n')}`;
      assert.equal(got.ran.status, example.status, `${what}: exit status`);
      if (example.finding === '') {
        assert.equal(got.checkStatus, 0, `${what}: Check's exit status`);
        assert.deepEqual(got.findings, [], `${what}: Check finds nothing`);
      } else {
        const codes = got.findings.map((record) => record.code);
        assert.ok(codes.includes(example.finding),
                  `${what}: Check finds ${example.finding}`);
      }
      if (example.rows !== null) {
        const result = got.facts.find((record) => record.kind === 'result');
        assert.equal(String(result?.rows), example.rows, `${what}: rows`);
      }
    }
  });

  it('quotes each message as its example prints it', async () => {
    const quoted = await opened.page.$$eval('#help code.message', (codes) =>
        codes.map((code) => ({text: code.textContent,
                              example: code.dataset.example})));
    assert.ok(quoted.length > 0);
    for (const {text, example} of quoted) {
      const shown = examples.find((e) => e.id === example);
      assert.ok(shown, `${text}: data-example names no example`);
      // The page may run the file under another name than the help's.
      const prefix = `${shown.name}:`;
      assert.ok(text.startsWith(prefix), `${text}: starts with ${prefix}`);
      const got = outcomes.get(example);
      const file = got.findings.concat(got.facts)
                       .find((record) => record.file)?.file;
      const printed = `${file}:${text.slice(prefix.length)}`;
      assert.ok(got.lines.includes(printed),
                `${example} prints no line\n${printed}\nbut\n` +
                    got.lines.join('\n'));
    }
  });

  it('shows the result that a run writes', async () => {
    const shown = await opened.page.$$eval('#help pre[data-output-of]',
        (pres) => pres.map((pre) => ({id: pre.dataset.outputOf,
                                      text: pre.textContent})));
    assert.ok(shown.length > 0);
    for (const {id, text} of shown) {
      const output = outcomes.get(id).ran.output.toString('utf8');
      assert.ok(output.endsWith(`\n\n${text}`), `${id} writes\n${output}`);
    }
  });

  it('holds together: unique ids, links that land, headings in order',
     async () => {
       const shape = await opened.page.evaluate(() => {
         const help = document.getElementById('help');
         const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
         return {
           ids,
           links: [...help.querySelectorAll('a[href]')]
                      .map((a) => a.getAttribute('href')),
           headings: [...help.querySelectorAll('h1,h2,h3,h4,h5,h6')].map(
               (h) => ({level: Number(h.tagName[1]), id: h.id,
                        tabindex: h.getAttribute('tabindex')})),
           labelledBy: help.getAttribute('aria-labelledby'),
           close: help.querySelector('#help-close')?.type,
         };
       });
       assert.equal(new Set(shape.ids).size, shape.ids.length,
                    `ids are unique: ${shape.ids.filter(
                        (id, i) => shape.ids.indexOf(id) !== i)}`);
       for (const href of shape.links) {
         assert.match(href, /^#./, `${href}: an in-page link`);
         assert.ok(shape.ids.includes(href.slice(1)), `${href} lands nowhere`);
       }
       assert.deepEqual(shape.headings[0],
                        {level: 2, id: 'help-heading', tabindex: '-1'});
       assert.equal(shape.labelledBy, 'help-heading');
       for (let i = 1; i < shape.headings.length; ++i) {
         assert.ok(shape.headings[i].level >= 3 &&
                   shape.headings[i].level <= shape.headings[i - 1].level + 1,
                   `${shape.headings[i].id}: heading level in order`);
       }
       assert.equal(shape.close, 'button');
     });

  for (const colorScheme of ['light', 'dark']) {
    it(`has nothing that axe finds, in the ${colorScheme} scheme`, async () => {
      const {page, context, noErrors} =
          await openPage(browser, server.url, {colorScheme});
      await page.evaluate(() => {
        document.getElementById('help').hidden = false;
      });
      await page.addScriptTag({content: axeSource});
      const violations = await page.evaluate(async () => {
        const found = await window.axe.run('#help');
        return found.violations.map((v) => `${v.id}: ${v.nodes.map(
            (node) => node.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(violations, []);
      noErrors();
      await context.close();
    });
  }

  it('stands open without a script, without its buttons', async () => {
    const context = await browser.newContext({javaScriptEnabled: false});
    const page = await context.newPage();
    await page.goto(server.url);
    assert.ok(await page.isVisible('#help-heading'));
    assert.ok(await page.isVisible('#example-university'));
    for (const button of ['#help-close', '#help .load-example >> nth=0']) {
      assert.ok(await page.isHidden(button), button);
    }
    await context.close();
  });

  // 375 px is a phone; 188 px is that phone at 200 % zoom.
  for (const width of [375, 188]) {
    it(`fits a screen ${width} px wide`, async () => {
      const {page, context, noErrors} = await openPage(
          browser, server.url, {viewport: {width, height: 800}});
      const wider = await page.evaluate(() => {
        const help = document.getElementById('help');
        help.hidden = false;
        // A file's lines may scroll inside their pre; nothing else may
        // reach past the help's right edge.
        const edge = help.getBoundingClientRect().right;
        return [...help.querySelectorAll('*')]
            .filter((e) => !e.closest('pre'))
            .filter((e) => e.getBoundingClientRect().right > edge + 0.5)
            .map((e) => `${e.tagName} ${e.id || e.className} ` +
                        `${e.textContent.slice(0, 40)}`);
      });
      assert.deepEqual(wider, []);
      const helpRight = await page.evaluate(
          () => document.getElementById('help').getBoundingClientRect().right);
      assert.ok(helpRight <= width, `the help ends at ${helpRight} px`);
      noErrors();
      await context.close();
    });
  }
});
