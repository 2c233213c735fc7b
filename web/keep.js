// Keeps the user's work: the files saved last, in the browser's IndexedDB,
// so that a reload finds the edited file again, and share links, which
// carry a file in the fragment of the page's address, which no server
// sees. Storage is a convenience: where the browser has none or refuses
// it, every call resolves as if nothing were kept, and the page goes on.
'use strict';
(function(exports) {
  const kRecent = 8;
  // The encoding chosen for a file outlives its place among the recent
  // files: it is what the file is read as when it is opened again.
  const kEncodings = 64;
  const kDatabase = 'natjoin';
  // An open that is blocked, or that the browser leaves unanswered, must
  // not hold the page up.
  const kOpenWait = 5000;

  // The stores: 'work', {name, size, encoding, edited, savedAt, serial} of
  // each recent file, apart from 'bytes', name to Uint8Array, so that the
  // list does not read megabytes; 'encodings', {name, encoding, serial};
  // 'state', 'serial' to the count of saves, which orders them, since
  // Date.now() may give two saves the same time.
  function open() {
    return new Promise((resolve) => {
      let request;
      try {
        request = globalThis.indexedDB.open(kDatabase, 1);
      } catch (e) {
        resolve(null);  // no IndexedDB, or one that refuses this page
        return;
      }
      let answered = false;
      const answer = (db) => {
        if (answered) {
          db?.close();
          return;
        }
        answered = true;
        clearTimeout(timer);
        resolve(db);
      };
      const timer = setTimeout(() => answer(null), kOpenWait);
      request.onupgradeneeded = () => {
        const db = request.result;
        db.createObjectStore('work', {keyPath: 'name'});
        db.createObjectStore('bytes');
        db.createObjectStore('encodings', {keyPath: 'name'});
        db.createObjectStore('state');
      };
      request.onsuccess = () => {
        const db = request.result;
        // A tab of a later page that upgrades the database waits for this
        // one to let go; the next call opens it again.
        db.onversionchange = () => {
          db.close();
          connection = null;
        };
        db.onclose = () => {
          connection = null;
        };
        answer(db);
      };
      request.onerror = (event) => {
        event.preventDefault();
        answer(null);
      };
    });
  }

  let connection = null;

  // Runs `body(stores, done)` in a transaction over the stores `names`, and
  // resolves to what the body passed `done` once the transaction commits,
  // or to `failed` where there is no storage or the transaction fails.
  async function transact(names, mode, failed, body) {
    connection ??= open();
    const db = await connection;
    if (!db) return failed;
    return new Promise((resolve) => {
      let result = failed;
      let transaction;
      try {
        transaction = db.transaction(names, mode);
        const stores = {};
        for (const name of names) stores[name] = transaction.objectStore(name);
        body(stores, (value) => {
          result = value;
        });
      } catch (e) {
        try {
          transaction?.abort();
        } catch (ignored) {
          // already finished
        }
        resolve(failed);
        return;
      }
      // A request that fails, or a body callback that throws, aborts it.
      transaction.oncomplete = () => resolve(result);
      transaction.onabort = () => resolve(failed);
    });
  }

  // Calls `then` with what `request` reads; a `then` that throws aborts the
  // transaction, as the browser would, but without an uncaught error.
  const on = (request, then) => {
    request.onsuccess = () => {
      try {
        then(request.result);
      } catch (e) {
        try {
          request.transaction.abort();
        } catch (ignored) {
          // already finished
        }
      }
    };
  };

  const newestFirst = (records) => records.sort((a, b) => b.serial - a.serial);

  const entryOf = (record, bytes) => bytes instanceof Uint8Array ? {
    name: record.name,
    bytes,
    encoding: record.encoding,
    edited: record.edited,
    savedAt: record.savedAt,
  } : null;

  // Keeps `bytes` as the file `name`, in place of any kept before under the
  // name, and drops the oldest past kRecent; resolves to whether it was
  // kept. The bytes are copied at once: the caller may hand them on.
  function saveWork({name, bytes, encoding = null, edited = false}) {
    if (typeof name !== 'string' || !(bytes instanceof Uint8Array)) {
      return Promise.reject(
          new TypeError('natjoinKeep: a name and a Uint8Array are expected'));
    }
    const own = bytes.slice();
    const record = {name, size: own.length, encoding, edited: Boolean(edited),
                    savedAt: Date.now()};
    return transact(['work', 'bytes', 'encodings', 'state'], 'readwrite', false,
                    (stores, done) => {
      on(stores.state.get('serial'), (last) => {
        const serial = (last || 0) + 1;
        stores.state.put(serial, 'serial');
        stores.work.put({...record, serial});
        stores.bytes.put(own, name);
        stores.encodings.put({name, encoding, serial});
        on(stores.work.getAll(), (all) => {
          for (const old of newestFirst(all).slice(kRecent)) {
            stores.work.delete(old.name);
            stores.bytes.delete(old.name);
          }
        });
        on(stores.encodings.getAll(), (all) => {
          for (const old of newestFirst(all).slice(kEncodings)) {
            stores.encodings.delete(old.name);
          }
        });
        done(true);
      });
    });
  }

  // The file saved last, of those still kept: after forgetWork() of the
  // last one, the one saved before it.
  function latestWork() {
    return transact(['work', 'bytes'], 'readonly', null, (stores, done) => {
      on(stores.work.getAll(), (all) => {
        const [newest] = newestFirst(all);
        if (!newest) return;
        on(stores.bytes.get(newest.name),
           (bytes) => done(entryOf(newest, bytes)));
      });
    });
  }

  function loadWork(name) {
    return transact(['work', 'bytes'], 'readonly', null, (stores, done) => {
      on(stores.work.get(name), (record) => {
        if (!record) return;
        on(stores.bytes.get(name), (bytes) => done(entryOf(record, bytes)));
      });
    });
  }

  // The files kept, newest first, without their bytes.
  function recentWork() {
    return transact(['work'], 'readonly', [], (stores, done) => {
      on(stores.work.getAll(), (all) => {
        done(newestFirst(all).map(({name, size, encoding, savedAt}) =>
                                      ({name, size, encoding, savedAt})));
      });
    });
  }

  // Forgets the file and the encoding chosen for it.
  function forgetWork(name) {
    return transact(['work', 'bytes', 'encodings'], 'readwrite', undefined,
                    (stores) => {
      stores.work.delete(name);
      stores.bytes.delete(name);
      stores.encodings.delete(name);
    });
  }

  // The encoding the file `name` was saved with last, or null.
  function encodingFor(name) {
    return transact(['encodings'], 'readonly', null, (stores, done) => {
      on(stores.encodings.get(name),
         (record) => done(record?.encoding ?? null));
    });
  }

  // Whether work can be kept: some browsers open the database but refuse
  // to write, so this writes.
  function storageWorks() {
    return transact(['state'], 'readwrite', false, (stores, done) => {
      stores.state.put(true, 'probe');
      stores.state.delete('probe');
      done(true);
    });
  }

  // ---- Share links.

  // A share link's fragment is
  //   #share=1&name=NAME&enc=ENCODING&size=SIZE&file=DATA
  // where share=1 marks the link and its format, so that a later format can
  // be told apart; NAME and ENCODING are percent-encoded as by
  // encodeURIComponent, and enc is left out for a file that has none; SIZE
  // is the file's length in bytes, and DATA its bytes in raw deflate, as
  // CompressionStream('deflate-raw') writes it, in base64url without
  // padding. DATA comes last, so that a link cut short keeps the rest.
  const kShareVersion = '1';
  // The longest fragment made, in characters. Chromium takes addresses of
  // up to 2 MiB, but shows only the first 32 KiB of one, and mail and chat
  // programs cut long messages short (Slack at 40,000 characters); this
  // leaves a page's address some 700 characters within 32 KiB.
  const kShareLimit = 32000;
  // Bytes of base64 taken at a time, a multiple of 3, so that only the last
  // piece is padded: building the text a character at a time would block
  // for seconds on the megabytes of a long link.
  const kBase64Piece = 3 << 12;

  function toBase64url(bytes) {
    const pieces = [];
    for (let at = 0; at < bytes.length; at += kBase64Piece) {
      pieces.push(btoa(String.fromCharCode.apply(
          null, bytes.subarray(at, at + kBase64Piece))));
    }
    return pieces.join('').replace(/\+/g, '-').replace(/\//g, '_')
        .replace(/=+$/, '');
  }

  // The bytes of base64url `text`, or null if it is none.
  function fromBase64url(text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
    const base64 = text.replace(/-/g, '+').replace(/_/g, '/');
    const bytes = new Uint8Array(Math.floor(text.length * 3 / 4));
    const piece = kBase64Piece / 3 * 4;
    let length = 0;
    for (let at = 0; at < base64.length; at += piece) {
      let part = base64.slice(at, at + piece);
      part += '='.repeat((4 - part.length % 4) % 4);
      const binary = atob(part);
      for (let i = 0; i < binary.length; ++i) {
        bytes[length++] = binary.charCodeAt(i);
      }
    }
    return bytes;
  }

  // Compressing runs on the page's thread: the bytes go in a piece at a
  // time, with a turn of the event loop after each, so that the page goes
  // on answering while tens of megabytes are compressed (some 40 ms a
  // megabyte).
  const kDeflatePiece = 1 << 20;

  // Browsers from before 2023 may not have raw deflate.
  function streamOf(Stream, missing) {
    try {
      return new Stream('deflate-raw');
    } catch (e) {
      throw new Error(missing);
    }
  }

  async function deflate(bytes) {
    const stream = streamOf(globalThis.CompressionStream,
                            'This browser cannot make share links.');
    const packed = new Response(stream.readable).arrayBuffer();
    const writer = stream.writable.getWriter();
    for (let at = 0; at < bytes.length; at += kDeflatePiece) {
      await writer.write(bytes.subarray(at, at + kDeflatePiece));
      await new Promise((resolve) => setTimeout(resolve));
    }
    await writer.close();
    return new Uint8Array(await packed);
  }

  const damaged = (why) =>
      new Error(`This link is damaged or cut short: ${why}.`);

  // The `size` bytes that `packed` inflates to. Reading stops past `size`,
  // so that a link cannot make the page take more memory than it names.
  async function inflate(packed, size) {
    const reader = new Blob([packed]).stream()
                       .pipeThrough(streamOf(
                           globalThis.DecompressionStream,
                           'This browser cannot open share links.'))
                       .getReader();
    const pieces = [];
    let length = 0;
    for (;;) {
      let read;
      try {
        read = await reader.read();
      } catch (e) {
        throw damaged('the file in it does not unpack');
      }
      if (read.done) break;
      length += read.value.length;
      if (length > size) {
        reader.cancel().catch(() => {});
        break;
      }
      pieces.push(read.value);
    }
    if (length !== size) {
      throw damaged(`its file is not the ${size} bytes it names`);
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const piece of pieces) {
      bytes.set(piece, at);
      at += piece.length;
    }
    return bytes;
  }

  // Resolves to {fragment, length} of a link to the file, or, if the
  // fragment would be longer than kShareLimit, to {tooLarge: true, length,
  // limit}.
  async function shareFragment(name, bytes, encoding = null) {
    bytes = bytes.slice();  // as they are now, while they are compressed
    const head = `#share=${kShareVersion}&name=${encodeURIComponent(name)}` +
                 (encoding ? `&enc=${encodeURIComponent(encoding)}` : '') +
                 `&size=${bytes.length}&file=`;
    const packed = await deflate(bytes);
    const length = head.length + Math.ceil(packed.length * 4 / 3);
    if (length > kShareLimit) {
      return {tooLarge: true, length, limit: kShareLimit};
    }
    const fragment = head + toBase64url(packed);
    return {fragment, length: fragment.length};
  }

  // Resolves to the file {name, bytes, encoding} of a share link's
  // fragment `hash`, with or without its '#', or to null for a fragment
  // that is no share link; rejects, with a message for the user, for a link
  // that is damaged.
  async function fromFragment(hash) {
    const fields = new Map();
    for (const field of String(hash).replace(/^#/, '').split('&')) {
      const at = field.indexOf('=');
      if (at > 0) fields.set(field.slice(0, at), field.slice(at + 1));
    }
    if (!fields.has('share')) return null;
    const version = fields.get('share');
    if (version !== kShareVersion) {
      if (/^[1-9][0-9]*$/.test(version)) {
        throw new Error('This link was made by a newer version of this ' +
                        'page, which this one cannot read.');
      }
      throw damaged('it has no version');
    }
    let name;
    let encoding;
    try {
      name = decodeURIComponent(fields.get('name') ?? '');
      encoding = fields.has('enc') ? decodeURIComponent(fields.get('enc')) :
                                     null;
    } catch (e) {
      throw damaged('its file name or encoding is garbled');
    }
    if (!name) throw damaged('it has no file name');
    const size = fields.get('size');
    if (!/^[0-9]+$/.test(size ?? '')) throw damaged('it has no file size');
    if (!fields.has('file')) throw damaged('it has no file');
    const packed = fromBase64url(fields.get('file'));
    if (!packed) throw damaged('the file in it is garbled');
    return {name, bytes: await inflate(packed, Number(size)), encoding};
  }

  Object.assign(exports, {
    kRecent,
    kShareLimit,
    saveWork,
    latestWork,
    recentWork,
    loadWork,
    forgetWork,
    encodingFor,
    storageWorks,
    shareFragment,
    fromFragment,
  });
})(typeof module === 'object' ? module.exports : (self.natjoinKeep = {}));
