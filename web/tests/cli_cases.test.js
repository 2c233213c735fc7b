// Every command-line case that reads its query.txt, run through
// window.natjoin in the page and compared byte for byte with the case's
// files as they are now. The page runs `natjoin query.txt out.txt`: a case
// that names another output file in its folder, or adds arguments, which
// natjoin ignores, expects the same bytes; a case about an output file
// elsewhere (a missing folder, /dev/full) is the command line's alone.
'use strict';
const assert = require('node:assert/strict');
const {after, before, describe, it} = require('node:test');
const {callNatjoin, cliCases, launch, openPage, serveSite} =
    require('./browser.js');

const sameArgs = (a, b) => a.join(' ') === b.join(' ');

describe('the command-line cases, in the page', () => {
  let server;
  let browser;
  let opened;
  before(async () => {
    server = await serveSite();
    browser = await launch();
    opened = await openPage(browser, server.url);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const cases = cliCases().filter((c) => c.query !== null);
  const runs = cases.filter((c) => c.args[0] === 'query.txt' &&
                                   /^[\w.]+$/.test(c.args[1] ?? '/'));
  const checks = cases.filter((c) => sameArgs(c.args, ['--check', 'query.txt']));

  it('has cases of both kinds to run', () => {
    assert.ok(runs.length > 0 && checks.length > 0);
  });

  for (const c of runs) {
    const as = sameArgs(c.args, ['query.txt', 'out.txt']) ? '' :
        ` (natjoin ${c.args.join(' ')} as natjoin query.txt out.txt)`;
    it(`runs ${c.name}${as}`, async () => {
      const got = await callNatjoin(opened.page, 'run', c.query);
      assert.equal(got.status, c.status, 'exit status');
      assert.equal(got.stderr.toString('latin1'), c.stderr.toString('latin1'),
                   'standard error');
      if (c.out === null) {
        assert.equal(got.output, null, 'no output file is written');
      } else {
        assert.ok(got.output !== null, 'an output file is written');
        assert.equal(got.output.toString('latin1'), c.out.toString('latin1'),
                     'output file');
      }
      opened.noErrors();
    });
  }

  for (const c of checks) {
    it(`checks ${c.name}`, async () => {
      const got = await callNatjoin(opened.page, 'check', c.query);
      assert.equal(got.status, c.status, 'exit status');
      assert.equal(got.stdout.toString('latin1'),
                   (c.stdout ?? Buffer.alloc(0)).toString('latin1'),
                   'standard output');
      assert.equal(got.stderr.toString('latin1'), c.stderr.toString('latin1'),
                   'standard error');
      opened.noErrors();
    });
  }

  it('takes a string as UTF-8', async () => {
    const university = cases.find((c) => c.name === 'university');
    const got = await opened.page.evaluate(async (text) => {
      const {status, output} = await window.natjoin.run(text);
      return {status, output: new TextDecoder().decode(output)};
    }, university.query.toString('utf8'));
    assert.equal(got.status, 0);
    assert.equal(got.output, university.out.toString('utf8'));
    opened.noErrors();
  });
});
