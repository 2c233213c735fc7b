// Every command-line case that reads its query.txt, run through
// window.natjoin in the page and compared byte for byte with the case's
// files as they are now: on a plain static host, on one thread, and on a
// cross-origin isolated host, on every thread. The page runs `natjoin
// query.txt out.txt`: a case that names another output file in its folder,
// or adds arguments, which natjoin ignores, expects the same bytes; a case
// about an output file elsewhere (a missing folder, /dev/full) is the
// command line's alone.
'use strict';
const assert = require('node:assert/strict');
const {after, before, describe, it} = require('node:test');
const {callNatjoin, cliCases, launch, openPage, serveSite} =
    require('./browser.js');

const sameArgs = (a, b) => a.join(' ') === b.join(' ');
// `bytes` as natjoin's records write a name: each byte outside printable
// ASCII as \xNN.
const escaped = (bytes) => [...bytes].map((byte) =>
    byte >= 0x20 && byte < 0x7F ? String.fromCharCode(byte) :
    `\\x${byte.toString(16).toUpperCase().padStart(2, '0')}`).join('');
const cases = cliCases().filter((c) => c.query !== null);
const runs = cases.filter((c) => c.args[0] === 'query.txt' &&
                                 /^[\w.]+$/.test(c.args[1] ?? '/'));
// `natjoin --check` and `--explain` on query.txt, as text or JSON lines.
const reports = cases.flatMap((c) => {
  const [mode, ...rest] = c.args;
  const format = sameArgs(rest, ['query.txt']) ? 'text' :
      sameArgs(rest, ['--format=json', 'query.txt']) ? 'json' : null;
  return ['--check', '--explain'].includes(mode) && format ?
      [{...c, how: mode.slice(2), format}] : [];
});

const hosts = [
  {name: 'a plain static host, on one thread', isolated: false},
  {name: 'a cross-origin isolated host, on every thread', isolated: true},
];

for (const host of hosts) {
  // The timeout only keeps a hung page from holding CI up for ever.
  describe(`the command-line cases, in the page on ${host.name}`, {timeout: 300000}, () => {
    let server;
    let browser;
    let opened;
    before(async () => {
      server = await serveSite({}, {isolated: host.isolated});
      browser = await launch();
      opened = await openPage(browser, server.url);
      const threads = await opened.page.evaluate(async () => {
        window.natjoin.threadsFrom = 0;
        return window.natjoin.threads;
      });
      assert.equal(threads, host.isolated, 'threads where isolated');
    });
    after(async () => {
      await browser?.close();
      await server?.close();
    });

    it('has cases of every kind to run', () => {
      const kinds = new Set(reports.map((c) => `${c.how} ${c.format}`));
      assert.ok(runs.length > 0);
      assert.deepEqual([...kinds].sort(), ['check json', 'check text',
                                           'explain json', 'explain text']);
    });

    for (const c of runs) {
      const as = sameArgs(c.args, ['query.txt', 'out.txt']) ? '' :
          ` (natjoin ${c.args.join(' ')} as natjoin query.txt out.txt)`;
      it(`runs ${c.name}${as}`, async () => {
        const got = await callNatjoin(opened.page, 'run', c.query);
        assert.equal(got.status, c.status, 'exit status');
        assert.equal(got.stderr.toString('latin1'),
                     c.stderr.toString('latin1'), 'standard error');
        if (c.out === null) {
          assert.equal(got.output, null, 'no output file is written');
        } else {
          assert.ok(got.output !== null, 'an output file is written');
          assert.equal(got.output.toString('latin1'),
                       c.out.toString('latin1'), 'output file');
        }
        opened.noErrors();
      });
    }

    for (const c of reports) {
      it(`runs ${c.args.join(' ')} on ${c.name}`, async () => {
        const got = await callNatjoin(opened.page, c.how, c.query, c.format);
        assert.equal(got.status, c.status, 'exit status');
        assert.equal(got.stdout.toString('latin1'),
                     (c.stdout ?? Buffer.alloc(0)).toString('latin1'),
                     'standard output');
        assert.equal(got.stderr.toString('latin1'),
                     c.stderr.toString('latin1'), 'standard error');
        if (c.format === 'json') {
          for (const line of got.stdout.toString('latin1').split('\n')
                                 .slice(0, -1)) {
            assert.equal(typeof JSON.parse(line).kind, 'string', line);
          }
        }
        opened.noErrors();
      });
    }

    // The page reads a run's result where the record of --explain says it
    // starts, with the head and row count that the record gives.
    it('finds the result of every case that runs where --explain puts it',
       async () => {
         for (const c of runs.filter((c) => c.status === 0)) {
           const got = await callNatjoin(opened.page, 'explain', c.query);
           assert.equal(got.status, 0, c.name);
           const result = got.stdout.toString('latin1').split('\n')
                              .slice(0, -1).map((line) => JSON.parse(line))
                              .find((record) => record.kind === 'result');
           const rest = c.out.subarray(result.output_offset);
           const headEnd = rest.indexOf('\n');
           const line = rest.subarray(0, headEnd);
           const head = result.header.map((a) => `${a.name} ${a.type}`);
           assert.equal(escaped(line.at(-1) === 0x0D ? line.subarray(0, -1) :
                                                       line),
                        `result(${head.join(', ')})`, c.name);
           const rows = rest.subarray(headEnd + 1);
           assert.equal(result.attributes, head.length, c.name);
           assert.equal(result.count, 'exact', c.name);
           assert.equal(result.rows,
                        rows.filter((byte) => byte === 0x0A).length, c.name);
         }
         opened.noErrors();
       });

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

    // Large enough that every stage of natjoin shares its work out among
    // the threads it has; the one-thread build gives the bytes to match.
    it('writes the same bytes for 300,000 rows a side', async () => {
      const same = await opened.page.evaluate(async () => {
        const rows = [];
        for (let i = 0; i < 300000; ++i) rows.push(`${(i * 7919) % 300000},${i}`);
        const side = rows.join('\n');
        const text = `join(L,R)\n\nL(k int, a int)\n${side}\n\n` +
                     `R(k int, b int)\n${side}\n`;
        window.natjoin.threadsFrom = Infinity;
        const one = await window.natjoin.run(text);
        window.natjoin.threadsFrom = 0;
        const every = await window.natjoin.run(text);
        const equal = (a, b) => a.length === b.length &&
                                a.every((byte, i) => byte === b[i]);
        return one.status === 0 && equal(one.output, every.output) &&
               equal(one.stderr, every.stderr) && one.output.length;
      });
      assert.ok(same > 0);
      opened.noErrors();
    });
  });
}
