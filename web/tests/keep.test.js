// The work that the page keeps: files saved in the browser, through a
// reload of a page from http:// and from file://, the newest kept and the
// others dropped, and a page that has no storage or whose storage refuses;
// and share links: their round trip through the page's address, their
// limit, and fragments that are damaged or no share link at all.
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');
const zlib = require('node:zlib');
const {after, before, describe, it} = require('node:test');
const {openPage, repository, siteAndBrowser, siteDir} =
    require('./browser.js');

const university =
    [...fs.readFileSync(path.join(repository, 'examples/university.txt'))];
// Single-byte text that is no UTF-8: 'õ' and 'û' of Latin-2, every byte
// from 0x80, a line end.
const latin2 = [0xF5, 0xFB, ...Array.from({length: 128}, (_, i) => 0x80 + i),
                0x0A];

// Run in the page: bytes to save, and entries in a form that leaves it.
function helpers() {
  // `n` bytes of a fixed pseudo-random sequence, every byte value in it.
  window.madeBytes = (n, seed = 1) => {
    const bytes = new Uint8Array(n);
    let x = seed;
    for (let i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      bytes[i] = x;
    }
    return bytes;
  };
  // An entry with its bytes as a list, or past 4 KiB as their size and
  // SHA-256.
  window.plain = async (entry) => {
    if (!entry?.bytes) return entry;
    const {bytes} = entry;
    if (!(bytes instanceof Uint8Array)) return {...entry, bytes: 'no bytes'};
    if (bytes.length <= 4096) return {...entry, bytes: Array.from(bytes)};
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    const hex = Array.from(new Uint8Array(digest),
                           (byte) => byte.toString(16).padStart(2, '0'));
    return {...entry, bytes: {size: bytes.length, sha256: hex.join('')}};
  };
}

// Opens the page with the helpers and nothing kept, whatever the page
// itself may have kept as it started.
async function openKeeping(browser, url) {
  const opened = await openPage(browser, url);
  await opened.page.evaluate(helpers);
  await opened.page.evaluate(async () => {
    for (const {name} of await natjoinKeep.recentWork()) {
      await natjoinKeep.forgetWork(name);
    }
  });
  return opened;
}

// Opens `url` in a context where `script` has run before the page's own,
// collecting errors as openPage does.
async function openAfter(browser, url, script) {
  const context = await browser.newContext();
  await context.addInitScript(script);
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  await page.evaluate(() => window.natjoin.ready);
  return {page, context, errors};
}

describe('work kept in the browser', {timeout: 300000}, () => {
  const site = siteAndBrowser();

  const pages = [
    ['http://', () => site.server.url],
    ['file://', () => pathToFileURL(path.join(siteDir, 'index.html')).href],
  ];
  for (const [scheme, url] of pages) {
    it(`keeps files byte for byte through a reload of a page from ${scheme}`,
       async () => {
         const {page, context, noErrors} = await openKeeping(site.browser, url());
         const before = await page.evaluate(async (latin2) => {
           const startedAt = Date.now();
           const works = await natjoinKeep.storageWorks();
           const saved = [
             await natjoinKeep.saveWork({
               name: 'Kör 2.txt', bytes: Uint8Array.from(latin2),
               encoding: 'iso-8859-2', edited: true,
             }),
             await natjoinKeep.saveWork({
               name: 'big.txt', bytes: madeBytes(5 << 20), encoding: null,
               edited: false,
             }),
           ];
           return {
             startedAt, works, saved, endedAt: Date.now(),
             latest: await plain(await natjoinKeep.latestWork()),
             recent: await natjoinKeep.recentWork(),
             made: await plain({bytes: madeBytes(5 << 20)}),
           };
         }, latin2);
         assert.equal(before.works, true);
         assert.deepEqual(before.saved, [true, true]);
         const {savedAt} = before.latest;
         assert.ok(before.startedAt <= savedAt && savedAt <= before.endedAt);
         assert.deepEqual(before.latest, {name: 'big.txt',
                                          bytes: before.made.bytes,
                                          encoding: null, edited: false,
                                          savedAt});
         assert.deepEqual(before.recent.map(({name, size, encoding}) =>
                                                ({name, size, encoding})),
                          [{name: 'big.txt', size: 5 << 20, encoding: null},
                           {name: 'Kör 2.txt', size: latin2.length,
                            encoding: 'iso-8859-2'}]);

         await page.reload();
         await page.evaluate(() => window.natjoin.ready);
         await page.evaluate(helpers);
         const afterReload = await page.evaluate(async () => ({
           latest: await plain(await natjoinKeep.latestWork()),
           small: await plain(await natjoinKeep.loadWork('Kör 2.txt')),
           recent: await natjoinKeep.recentWork(),
           encoding: await natjoinKeep.encodingFor('Kör 2.txt'),
           none: [await natjoinKeep.loadWork('none.txt'),
                  await natjoinKeep.encodingFor('none.txt')],
         }));
         assert.deepEqual(afterReload.latest, before.latest);
         assert.deepEqual(afterReload.small, {
           name: 'Kör 2.txt', bytes: latin2, encoding: 'iso-8859-2',
           edited: true, savedAt: before.recent[1].savedAt,
         });
         assert.deepEqual(afterReload.recent, before.recent);
         assert.equal(afterReload.encoding, 'iso-8859-2');
         assert.deepEqual(afterReload.none, [null, null]);
         noErrors();
         await context.close();
       });
  }

  // Saves within one millisecond, as a quick succession of them may be,
  // are still told apart.
  it('keeps the 8 saved last, newest first, one entry a name', async () => {
    const {page, context, noErrors} = await openKeeping(site.browser, site.server.url);
    const got = await page.evaluate(async () => {
      Date.now = () => 1000;
      const save = (name, byte, encoding) => natjoinKeep.saveWork(
          {name, bytes: Uint8Array.of(byte), encoding, edited: false});
      for (let i = 0; i < 10; ++i) await save(`f${i}`, i, `enc${i}`);
      await save('f5', 55, 'windows-1250');
      const names = async () =>
          (await natjoinKeep.recentWork()).map(({name}) => name);
      const kept = {
        recent: await natjoinKeep.recentWork(),
        latest: await plain(await natjoinKeep.latestWork()),
        dropped: await natjoinKeep.loadWork('f1'),
        droppedEncoding: await natjoinKeep.encodingFor('f1'),
      };
      await natjoinKeep.forgetWork('f5');
      const forgotten = {
        names: await names(),
        latest: (await natjoinKeep.latestWork()).name,
        work: await natjoinKeep.loadWork('f5'),
        encoding: await natjoinKeep.encodingFor('f5'),
      };
      await natjoinKeep.forgetWork('f9');
      await save('f1', 11, null);
      return {kept, forgotten, refilled: await names(),
              resaved: await natjoinKeep.encodingFor('f1')};
    });
    assert.deepEqual(got.kept.recent, [
      {name: 'f5', size: 1, encoding: 'windows-1250', savedAt: 1000},
      ...[9, 8, 7, 6, 4, 3, 2].map((i) => ({name: `f${i}`, size: 1,
                                            encoding: `enc${i}`,
                                            savedAt: 1000})),
    ]);
    assert.deepEqual(got.kept.latest,
                     {name: 'f5', bytes: [55], encoding: 'windows-1250',
                      edited: false, savedAt: 1000});
    assert.equal(got.kept.dropped, null);
    assert.equal(got.kept.droppedEncoding, 'enc1');
    assert.deepEqual(got.forgotten, {
      names: ['f9', 'f8', 'f7', 'f6', 'f4', 'f3', 'f2'], latest: 'f9',
      work: null, encoding: null,
    });
    assert.deepEqual(got.refilled, ['f1', 'f8', 'f7', 'f6', 'f4', 'f3', 'f2']);
    assert.equal(got.resaved, null);
    noErrors();
    await context.close();
  });

  // The page may hand the bytes on, such as to a worker, as soon as the
  // call returns; and an edit's bytes may be a view of a larger buffer.
  it('keeps the bytes as they were at the call, and only those of a view',
     async () => {
       const {page, context, noErrors} = await openKeeping(site.browser,
                                                           site.server.url);
       const got = await page.evaluate(async () => {
         const whole = Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8);
         const saving = natjoinKeep.saveWork(
             {name: 'view.txt', bytes: whole.subarray(2, 5)});
         whole.fill(0);
         await saving;
         const {bytes} = await natjoinKeep.loadWork('view.txt');
         return {bytes: Array.from(bytes), stored: bytes.buffer.byteLength,
                 size: (await natjoinKeep.recentWork())[0].size};
       });
       assert.deepEqual(got, {bytes: [3, 4, 5], stored: 3, size: 3});
       noErrors();
       await context.close();
     });

  // Each is run before the page's scripts; the page must start, and every
  // call resolve, as if nothing had ever been kept.
  const refusals = [
    ['has no IndexedDB', () => {
      Object.defineProperty(window, 'indexedDB', {value: undefined});
    }],
    ['refuses to open the database', () => {
      IDBFactory.prototype.open = () => {
        throw new DOMException('refused', 'SecurityError');
      };
    }],
    ['fails to open the database', () => {
      IDBFactory.prototype.open = () => {
        const request = {};
        setTimeout(() => request.onerror(new Event('error')));
        return request;
      };
    }],
    ['refuses to write', () => {
      IDBObjectStore.prototype.put = () => {
        throw new DOMException('full', 'QuotaExceededError');
      };
    }],
    // As on a quota that runs out: the transaction fails, not the call.
    ['aborts what it would write', () => {
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function(...args) {
        const request = put.apply(this, args);
        this.transaction.abort();
        return request;
      };
    }],
  ];
  for (const [what, script] of refusals) {
    it(`lets the page work on where the browser ${what}`, async () => {
      const {page, context, errors} = await openAfter(site.browser, site.server.url,
                                                      script);
      const got = await page.evaluate(async () => {
        const keep = natjoinKeep;
        const {fragment} = await keep.shareFragment('a.txt', Uint8Array.of(1));
        return [
          await keep.saveWork({name: 'a.txt', bytes: Uint8Array.of(1)}),
          await keep.latestWork(), await keep.recentWork(),
          await keep.loadWork('a.txt'), await keep.encodingFor('a.txt'),
          await keep.forgetWork('a.txt'), await keep.storageWorks(),
          (await keep.fromFragment(fragment)).name,
        ];
      });
      assert.deepEqual(got, [false, null, [], null, null, undefined, false,
                             'a.txt']);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe('share links', {timeout: 300000}, () => {
  const site = siteAndBrowser();
  let opened;
  before(async () => {
    opened = await openKeeping(site.browser, site.server.url);
    // The page opens the file of a link and takes it out of its address;
    // what the address held is kept for the test before that.
    await opened.page.addInitScript(() => {
      window.hashAtStart = location.hash;
    });
    await opened.page.addInitScript(helpers);
  });
  after(() => opened?.noErrors());

  const share = (name, bytes, encoding) => opened.page.evaluate(
      ([name, bytes, encoding]) => natjoinKeep.shareFragment(
          name, Uint8Array.from(bytes), encoding ?? undefined),
      [name, bytes, encoding]);
  // What the page reads from its address `fragment`: the file, as
  // {name, bytes, encoding}, null, or {error: its message}.
  const openLink = async (fragment) => {
    // A load of its own, not a change of the fragment alone.
    await opened.page.goto('about:blank');
    await opened.page.goto(site.server.url + fragment);
    return opened.page.evaluate(async () => {
      try {
        return await plain(await natjoinKeep.fromFragment(window.hashAtStart));
      } catch (error) {
        return {error: error.message};
      }
    });
  };
  const kDamaged = /^This link is damaged or cut short: [^\n]+\.$/;

  const files = [
    {name: 'university.txt', bytes: university, encoding: null},
    {name: 'Árvíztűrő tükör 2.txt', bytes: latin2, encoding: 'iso-8859-2'},
    {name: 'a&b=c#d%20e+f?.txt', bytes: [], encoding: 'x&y=z'},
  ];
  for (const file of files) {
    it(`carries ${file.name} through the page's address`, async () => {
      const made = await share(file.name, file.bytes, file.encoding);
      assert.equal(made.length, made.fragment.length);
      const limit = await opened.page.evaluate(() => natjoinKeep.kShareLimit);
      assert.ok(made.length <= limit);
      // Nothing that mail or chat would break the link at or change.
      assert.match(made.fragment, /^#[A-Za-z0-9_.!~*'()%&=-]+$/);
      assert.deepEqual(await openLink(made.fragment), file);
    });
  }

  // Some 3 MB of the example, which compresses some 190 times.
  it('carries megabytes of text that compresses well', async () => {
    const got = await opened.page.evaluate(async (university) => {
      const text = Uint8Array.from(university);
      const bytes = new Uint8Array(text.length * 16000);
      for (let at = 0; at < bytes.length; at += text.length) {
        bytes.set(text, at);
      }
      const made = await natjoinKeep.shareFragment('big.txt', bytes);
      const file = await natjoinKeep.fromFragment(made.fragment);
      return {made: made.length, limit: natjoinKeep.kShareLimit,
              file: await plain(file), bytes: (await plain({bytes})).bytes};
    }, university);
    assert.ok(got.made <= got.limit);
    assert.deepEqual(got.file, {name: 'big.txt', bytes: got.bytes,
                                encoding: null});
  });

  it('reads a link whose name was typed in as it reads', async () => {
    const {fragment} = await share('Kör 2.txt', latin2, 'iso-8859-2');
    const typed = fragment.replace('K%C3%B6r%202.txt', 'Kör 2.txt');
    assert.notEqual(typed, fragment);
    assert.deepEqual(await openLink(typed),
                     {name: 'Kör 2.txt', bytes: latin2,
                      encoding: 'iso-8859-2'});
  });

  it('shares the bytes as they were at the call', async () => {
    const got = await opened.page.evaluate(async () => {
      const bytes = Uint8Array.of(1, 2, 3);
      const making = natjoinKeep.shareFragment('a.txt', bytes);
      bytes.fill(0);
      const file = await natjoinKeep.fromFragment((await making).fragment);
      return Array.from(file.bytes);
    });
    assert.deepEqual(got, [1, 2, 3]);
  });

  // Bytes that do not compress take 4/3 of their size in the link.
  it('declines a file whose link would pass the limit', async () => {
    const got = await opened.page.evaluate(async () => {
      const limit = natjoinKeep.kShareLimit;
      const fitting = madeBytes(Math.floor(limit * 0.7));
      const large = madeBytes(Math.floor(limit * 0.76));
      const fits = await natjoinKeep.shareFragment('fits.txt', fitting);
      const read = await natjoinKeep.fromFragment(fits.fragment);
      return {
        limit, fits: fits.length, made: fits.fragment.length,
        read: (await plain(read)).bytes, fitting: (await plain(
            {bytes: fitting})).bytes,
        large: await natjoinKeep.shareFragment('large.txt', large),
      };
    });
    assert.ok(got.fits <= got.limit && got.fits > got.limit * 0.9);
    assert.equal(got.fits, got.made);
    assert.deepEqual(got.read, got.fitting);
    const {length} = got.large;
    assert.deepEqual(got.large, {tooLarge: true, length, limit: got.limit});
    assert.ok(length > got.limit && length < got.limit * 1.1);
  });

  it('rejects a link that is cut short anywhere', async () => {
    const {fragment} = await share('university.txt', university, 'utf-8');
    const outcomes = await opened.page.evaluate(async (fragment) => {
      const outcomes = [];
      for (let cut = 1; cut < fragment.length; ++cut) {
        try {
          const file = await natjoinKeep.fromFragment(fragment.slice(0, cut));
          outcomes.push(file === null ? 'null' : 'a file');
        } catch (error) {
          outcomes.push(error.message);
        }
      }
      return outcomes;
    }, fragment);
    const marked = '#share='.length;
    assert.deepEqual(outcomes.slice(0, marked - 1),
                     Array(marked - 1).fill('null'));
    for (const [at, outcome] of outcomes.slice(marked - 1).entries()) {
      assert.match(outcome, kDamaged, fragment.slice(0, marked + at));
    }
  });

  it('rejects a link that is damaged, saying so', async () => {
    const {fragment} = await share('university.txt', university, 'utf-8');
    const size = `size=${university.length}`;
    const sized = (n) => fragment.replace(size, `size=${n}`);
    const [head, data] = fragment.split('&file=');
    const damaged = [
      ['a character no base64url has', `${head}&file=${data.slice(0, 9)}*` +
                                        data.slice(10)],
      ['a character of standard base64', `${head}&file=+${data.slice(1)}`],
      ['base64url of no deflate', `${head}&file=${'_'.repeat(40)}`],
      ['bytes past its end', `${fragment}AAAA`],
      ['a size too large', sized(university.length + 1)],
      ['a size too small', sized(university.length - 1)],
      ['no size', fragment.replace(`${size}&`, '')],
      ['no name', fragment.replace('name=university.txt&', '')],
      ['a name that is no percent-encoding',
       fragment.replace('name=university', 'name=%E0%A4university')],
      ['no file', `${head}&file=`],
      ['no file, of an empty file',
       (await share('empty.txt', [])).fragment.replace(/file=.*/, 'file=')],
    ];
    for (const [what, link] of damaged) {
      assert.notEqual(link, fragment, what);
      const got = await openLink(link);
      assert.match(got?.error ?? `read as ${JSON.stringify(got)}`, kDamaged,
                   what);
    }
    assert.match(
        (await openLink(fragment.replace('share=1', 'share=2'))).error,
        /^This link was made by a newer version of this page/);
  });

  // As one made by a later page with a larger limit, or by other software.
  it('reads a link longer than it makes', async () => {
    // 100 kB that do not compress, the same each run.
    const bytes = Buffer.concat(Array.from(
        {length: 3125},
        (_, i) => crypto.createHash('sha256').update(String(i)).digest()));
    const fragment = `#share=1&name=long.txt&size=${bytes.length}&file=` +
                     zlib.deflateRawSync(bytes).toString('base64url');
    const got = await opened.page.evaluate(async (fragment) => {
      const file = await natjoinKeep.fromFragment(fragment);
      return {limit: natjoinKeep.kShareLimit,
              hex: Array.from(file.bytes,
                              (byte) => byte.toString(16).padStart(2, '0'))
                       .join('')};
    }, fragment);
    assert.ok(fragment.length > got.limit);
    assert.equal(got.hex, bytes.toString('hex'));
  });

  it('says so where the browser cannot make or open share links',
     async () => {
       const {fragment} = await share('a.txt', [1]);
       const {page, context, errors} = await openAfter(
           site.browser, site.server.url, () => {
             delete window.CompressionStream;
             delete window.DecompressionStream;
           });
       const got = await page.evaluate(async (fragment) => {
         const messages = [];
         for (const making of [natjoinKeep.shareFragment('a.txt',
                                                         Uint8Array.of(1)),
                               natjoinKeep.fromFragment(fragment)]) {
           await making.then(() => messages.push('made'),
                             (error) => messages.push(error.message));
         }
         return messages;
       }, fragment);
       assert.deepEqual(got, ['This browser cannot make share links.',
                              'This browser cannot open share links.']);
       assert.deepEqual(errors, []);
       await context.close();
     });

  it('reads a fragment that is no share link as null', async () => {
    for (const hash of ['', '#', '#help', '#share', '#sharing=1',
                        '#file=y0jNyclXyECQAA&name=a.txt&size=17']) {
      assert.equal(await opened.page.evaluate(
                       (hash) => natjoinKeep.fromFragment(hash), hash),
                   null, hash);
    }
  });
});
