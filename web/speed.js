// Measures the page: the time of a run in the page against the native
// binary with NATJOIN_THREADS=1, in alternated rounds, the page's load time
// and its size; then checks that the page gave the native run's bytes,
// output file and standard error both. A measurement to report, not a
// test.
//   node speed.js QUERY_FILE NATJOIN_BINARY [ROUNDS]
// The native run writes its standard error stream to a file, as the page
// keeps it too; both write the output file.
'use strict';
const {spawnSync} = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {launch, openPage, serveSite, siteDir} = require('./tests/browser.js');

const [queryFile, binary, roundsText = '7'] = process.argv.slice(2);
const rounds = Number(roundsText);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] :
                             (sorted[middle - 1] + sorted[middle]) / 2;
};
const line = (name, values) =>
    `${name} median ${median(values).toFixed(3)} min ` +
    `${Math.min(...values).toFixed(3)} max ${Math.max(...values).toFixed(3)}`;

function runNative(scratch) {
  const started = process.hrtime.bigint();
  const error = fs.openSync(path.join(scratch, 'stderr.txt'), 'w');
  const result = spawnSync(binary, [queryFile, path.join(scratch, 'out.txt')], {
    env: {...process.env, NATJOIN_THREADS: '1'},
    stdio: ['ignore', 'ignore', error],
  });
  fs.closeSync(error);
  if (result.status !== 0) throw new Error(`native run: ${result.status}`);
  return Number(process.hrtime.bigint() - started) / 1e9;
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'natjoin-speed-'));
  const server = await serveSite({'/query-under-test': path.resolve(queryFile)});
  const browser = await launch();
  try {
    const loads = [];
    for (let i = 0; i < rounds; ++i) {
      const {page, context} = await openPage(browser, server.url);
      loads.push(await page.evaluate(() => window.natjoin.readyAt) / 1000);
      await context.close();
    }
    const {page, noErrors} = await openPage(browser, server.url);
    await page.evaluate(async () => {
      const response = await fetch('/query-under-test');
      window.queryUnderTest = new Uint8Array(await response.arrayBuffer());
    });
    const runPage = () => page.evaluate(async () => {
      const started = performance.now();
      const result = await window.natjoin.run(window.queryUnderTest);
      if (result.status !== 0) throw new Error(`page run: ${result.status}`);
      return (performance.now() - started) / 1000;
    });
    await runPage();
    runNative(scratch);
    const times = {page: [], native: []};
    for (let i = 0; i < rounds; ++i) {
      const order = Math.random() < 0.5 ? ['page', 'native'] :
                                          ['native', 'page'];
      for (const name of order) {
        times[name].push(name === 'page' ? await runPage() :
                                           runNative(scratch));
      }
    }
    const pageDigests = await page.evaluate(async () => {
      const result = await window.natjoin.run(window.queryUnderTest);
      const hex = async (bytes) => [...new Uint8Array(
          await crypto.subtle.digest('SHA-256', bytes))]
          .map((byte) => byte.toString(16).padStart(2, '0')).join('');
      return [await hex(result.output), await hex(result.stderr)];
    });
    const nativeDigests = ['out.txt', 'stderr.txt'].map((name) =>
        crypto.createHash('sha256')
            .update(fs.readFileSync(path.join(scratch, name))).digest('hex'));
    const same = pageDigests.every((digest, i) => digest === nativeDigests[i]);
    noErrors();
    const size = fs.readdirSync(siteDir)
                     .map((file) => fs.statSync(path.join(siteDir, file)).size)
                     .reduce((a, b) => a + b, 0);
    console.log(line('page_s', times.page));
    console.log(line('native_threads1_s', times.native));
    console.log(`ratio_of_medians ${
        (median(times.page) / median(times.native)).toFixed(2)}`);
    console.log(line('load_until_ready_s', loads));
    console.log(`site_bytes ${size}`);
    for (const name of ['engine.js', 'engine-threads.js']) {
      console.log(`${name}_bytes ${fs.statSync(path.join(siteDir, name)).size}`);
    }
    console.log(`same_bytes_as_native ${same ? 'yes' : 'NO'}`);
    if (!same) process.exitCode = 1;
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(scratch, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
