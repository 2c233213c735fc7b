// What the page's tests share: the built site served over HTTP, headless
// Chromium from the system, a page that fails its test on any console
// error, and the command-line cases of tests/cli, read when a test runs.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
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
  return {
    page,
    context,
    errors,
    noErrors: () => assert.deepEqual(errors, [], 'console errors'),
  };
}

// Bytes travel between the test and the page as base64.
const toBase64 = (bytes) => Buffer.from(bytes).toString('base64');
const fromBase64 = (text) => text === null ? null : Buffer.from(text, 'base64');

// Runs window.natjoin.run (`how` 'run') or .check ('check') in `page` on
// `bytes`, and returns what it resolves to with Buffers for bytes.
async function callNatjoin(page, how, bytes) {
  const result = await page.evaluate(async ([how, query]) => {
    const toBase64 = (bytes) => {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    const input = Uint8Array.from(atob(query), (c) => c.charCodeAt(0));
    const result = await window.natjoin[how](input);
    const out = {};
    for (const [key, value] of Object.entries(result)) {
      out[key] = value instanceof Uint8Array ? toBase64(value) : value;
    }
    return out;
  }, [how, toBase64(bytes)]);
  for (const key of ['stderr', 'stdout', 'output']) {
    if (key in result) result[key] = fromBase64(result[key]);
  }
  return result;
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
  launch,
  openPage,
  repository,
  serveSite,
  siteDir,
};
