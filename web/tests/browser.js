// What the page's tests share: the built site served over HTTP, headless
// Chromium from the system, a page that fails its test on any console
// error and keeps the JSON lines it reads, and the command-line cases of
// tests/cli, read when a test runs.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const {after, before} = require('node:test');
const {chromium} = require('playwright-core');

const repository = path.resolve(__dirname, '../..');
// The site that `cmake --workflow --preset web` builds, or NATJOIN_SITE.
const siteDir = path.resolve(
    process.env.NATJOIN_SITE || path.join(repository, 'build/web'));
const casesDir = path.join(repository, 'tests/cli');

// The browser: CHROMIUM if set, otherwise the first of these on PATH.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const names = ['chromium-headless-shell', 'chromium', 'chromium-browser',
                 'google-chrome'];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no Chromium on PATH: install chromium-headless-shell ' +
                  'or set CHROMIUM');
}

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// Serves the site on a free port of 127.0.0.1, as a plain static host
// does: no cross-origin isolation headers, unless `isolated`. `extra` maps
// further paths, such as "/query.txt", to files to serve there.
async function serveSite(extra = {}, {isolated = false} = {}) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = extra[url.pathname] || path.join(siteDir, path.normalize(name));
    if (!(file.startsWith(siteDir + path.sep) || extra[url.pathname]) ||
        !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
      ...(isolated ? {
        'Cross-Origin-Opener-Policy': 'same-origin',
        'Cross-Origin-Embedder-Policy': 'require-corp',
      } : {}),
    });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

async function launch() {
  return chromium.launch({executablePath: chromiumPath(), headless: true});
}

// Opens `url` in a new page of `browser` and waits until a run can start.
// Every console error and uncaught exception of the page is collected in
// `errors`, which the caller asserts empty with `noErrors()`.
async function openPage(browser, url, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('crash', () => errors.push('the page crashed'));
  await page.goto(url);
  await page.evaluate(() => window.natjoin.ready);
  await keepJsonLines(page);
  return {
    page,
    context,
    errors,
    noErrors: () => assert.deepEqual(errors, [], 'console errors'),
  };
}

// Makes window.natjoin keep the text of every standard output stream of
// --format=json that it hands over, to the page's own script too, in
// window.natjoinJsonSeen, for jsonLinesSeen() to read; a line that plain
// JSON.parse does not take is a console error, which fails the test.
async function keepJsonLines(page) {
  await page.evaluate(() => {
    const natjoin = window.natjoin;
    window.natjoinJsonSeen = [];
    for (const [mode, byDefault] of [['check', 'text'], ['explain', 'json']]) {
      const call = natjoin[mode];
      natjoin[mode] = async (bytes, format) => {
        const result = await call(bytes, format);
        if ((format ?? byDefault) === 'json') {
          const text = new TextDecoder('latin1').decode(result.stdout);
          for (const line of text.split('\n').slice(0, -1)) {
            try {
              JSON.parse(line);
            } catch (error) {
              console.error(`not a JSON line: ${line}: ${error.message}`);
            }
          }
          window.natjoinJsonSeen.push({mode, text});
        }
        return result;
      };
    }
  });
}

// The JSON lines that window.natjoin handed over since the last call, as
// {mode: 'check' or 'explain', records} for each stream, each line read
// by JSON.parse alone (a row count past 2^53 loses its last digits there);
// fails the test on a line that is not JSON.
async function jsonLinesSeen(page) {
  const streams = await page.evaluate(() => window.natjoinJsonSeen.splice(0));
  return streams.map(({mode, text}) => {
    assert.ok(text === '' || text.endsWith('\n'), `${mode}: whole lines`);
    return {mode, records: text.split('\n').slice(0, -1)
                               .map((line) => JSON.parse(line))};
  });
}

// Bytes travel between the test and the page as base64.
const toBase64 = (bytes) => Buffer.from(bytes).toString('base64');
const fromBase64 = (text) => text === null ? null : Buffer.from(text, 'base64');

// Runs window.natjoin.run (`how` 'run'), .check ('check') or .explain
// ('explain') in `page` on `bytes`, in `format` if given, and returns what
// it resolves to with Buffers for bytes.
async function callNatjoin(page, how, bytes, format) {
  const result = await page.evaluate(async ([how, query, format]) => {
    const toBase64 = (bytes) => {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    const input = Uint8Array.from(atob(query), (c) => c.charCodeAt(0));
    const result = await window.natjoin[how](input, format ?? undefined);
    const out = {};
    for (const [key, value] of Object.entries(result)) {
      out[key] = value instanceof Uint8Array ? toBase64(value) : value;
    }
    return out;
  }, [how, toBase64(bytes), format ?? null]);
  for (const key of ['stderr', 'stdout', 'output']) {
    if (key in result) result[key] = fromBase64(result[key]);
  }
  return result;
}

// The site served and a browser, started before the tests of the suite
// this is called in and stopped after them.
function siteAndBrowser() {
  const shared = {server: null, browser: null};
  before(async () => {
    shared.server = await serveSite();
    shared.browser = await launch();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

// Resolves once no run is under way; the test's own timeout bounds it.
const idle = (page) => page.waitForFunction(
    () => !document.getElementById('run').disabled, null, {timeout: 0});

// Opens `files`, each [name, bytes], by the picker, and resolves once the
// page has opened them: `shownAs` is the file name it then shows, if
// given.
async function pickFiles(page, files, shownAs = null) {
  await page.setInputFiles('#file-input', files.map(([name, buffer]) =>
      ({name, buffer, mimeType: 'text/plain'})));
  await page.waitForFunction(
      (name) => (name === null ||
                 document.getElementById('file-name').textContent === name) &&
                !document.getElementById('status').textContent
                     .startsWith('Opening'),
      shownAs);
}

// The name and bytes of the file that a click on `selector` downloads.
async function downloadOf(page, selector) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click(selector),
  ]);
  return {name: download.suggestedFilename(),
          bytes: fs.readFileSync(await download.path())};
}

// The case folders of tests/cli, each with its files read whole.
function cliCases() {
  return fs.readdirSync(casesDir, {withFileTypes: true})
      .filter((entry) => entry.isDirectory())
      .map((entry) => {
        const dir = path.join(casesDir, entry.name);
        const read = (name) => {
          const file = path.join(dir, name);
          return fs.existsSync(file) ? fs.readFileSync(file) : null;
        };
        const args = read('args');
        return {
          name: entry.name,
          dir,
          args: args === null ? ['query.txt', 'out.txt'] :
                                args.toString().trim().split(/\s+/),
          query: read('query.txt'),
          stderr: read('stderr.txt'),
          stdout: read('stdout.txt'),
          out: read('out.txt'),
          status: Number(read('status').toString().trim()),
        };
      });
}

module.exports = {
  callNatjoin,
  casesDir,
  cliCases,
  downloadOf,
  idle,
  jsonLinesSeen,
  launch,
  openPage,
  pickFiles,
  repository,
  serveSite,
  siteAndBrowser,
  siteDir,
};
