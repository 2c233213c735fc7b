// The worker's own part: runs natjoin's main on a query file in the
// in-memory file system, off the page's thread. Each run gets a fresh
// instance of the program, as each command line gets a fresh process: main
// keeps a finished run's document until the process exits, and the
// standard streams are flushed at exit.
'use strict';

let compiled = null;

// The WebAssembly, compiled once for all runs.
function program() {
  if (!compiled) {
    const text = atob(natjoinWasm);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    compiled = WebAssembly.compile(bytes);
  }
  return compiled;
}

// Makes the device /dev/NAME, numbered `device`, which keeps every chunk
// written to it, and returns the list of chunks.
function captureDevice(FS, device, name) {
  const chunks = [];
  FS.registerDevice(device, {
    open() {},
    close() {},
    read() {
      return 0;
    },
    write(stream, buffer, offset, length) {
      const start = buffer.byteOffset + offset;
      chunks.push(new Uint8Array(buffer.buffer, start, length).slice());
      return length;
    },
  });
  FS.mkdev('/dev/' + name, device);
  return chunks;
}

function concatenated(chunks) {
  let size = 0;
  for (const chunk of chunks) size += chunk.length;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

// MEMFS grows a file by an eighth at a time past 1 MiB, copying it whole
// each time, so that a 100 MB output file is copied some forty times over;
// doubling it up to 256 MiB copies it about twice. A file that passes
// 1 MiB gets `room` bytes at once, if that is more: twice the query file,
// as much as the echo of the document and a result as large take. Pages
// not written to take no memory. In headless Chromium, the one-to-one join
// of 1.14M rows a side (58.5 MB in, 109 MB out) took 0.59 s instead of
// 0.62 s, of 3M rows (164 MB) 1.58 s instead of 1.73 s.
function growFilesFaster(FS, room) {
  const memfs = FS.filesystems.MEMFS;
  memfs.expandFileStorage = (node, wanted) => {
    const had = node.contents ? node.contents.length : 0;
    if (had >= wanted) return;
    const factor = had < (256 << 20) ? 2 : 1.25;
    const size = Math.max(wanted, 256, had * factor);
    const contents = wanted > (1 << 20) && room > size ?
        roomOrNull(room) || new Uint8Array(size) :
        new Uint8Array(size);
    if (node.usedBytes > 0) {
      contents.set(node.contents.subarray(0, node.usedBytes));
    }
    node.contents = contents;
  };
}

// `size` bytes, or null where there is no room for so many.
function roomOrNull(size) {
  try {
    return new Uint8Array(size);
  } catch (error) {
    if (error instanceof RangeError) return null;
    throw error;
  }
}

// The bytes of the file at `path`, without a copy. MEMFS may keep them in
// an Int8Array, as the first write gave them.
function fileBytes(FS, path) {
  const {contents, usedBytes} = FS.lookupPath(path).node;
  return contents ? new Uint8Array(contents.buffer, contents.byteOffset,
                                   usedBytes) :
                    new Uint8Array();
}

let threadWorkerUrl = null;

// A program built with threads starts workers of its own, from its loader
// and Emscripten's worker script, given here as Blobs; one built without
// is told to use one thread, the one of this worker.
function threadOptions() {
  if (typeof natjoinThreadWorker === 'undefined') {
    return {
      preRun: [(module) => {
        module.ENV.NATJOIN_THREADS = '1';
      }],
    };
  }
  if (!threadWorkerUrl) {
    threadWorkerUrl = URL.createObjectURL(
        new Blob([natjoinThreadWorker], {type: 'text/javascript'}));
  }
  return {
    mainScriptUrlOrBlob: new Blob([natjoinLoader], {type: 'text/javascript'}),
    locateFile: (name) => name.endsWith('.worker.js') ? threadWorkerUrl : name,
  };
}

// Runs `natjoin ARGS` once in a folder that holds `query` as the file
// `name`. When `quiet`, the standard error stream is the null device, as
// the program sees it, yet what is written there is kept.
async function runOnce(args, query, name, output, quiet) {
  const wasm = await program();
  let status = null;
  const natjoin = await createNatjoin({
    noInitialRun: true,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports)
          .then((instance) => receive(instance, wasm));
      return {};
    },
    ...threadOptions(),
    print() {},
    printErr() {},
    onExit(code) {
      status = code;
    },
  });
  const FS = natjoin.FS;
  growFilesFaster(FS, 2 * query.length);
  const stdout = captureDevice(FS, FS.makedev(64, 0), 'natjoin-stdout');
  const stderr = captureDevice(
      FS, quiet ? FS.stat('/dev/null').rdev : FS.makedev(65, 0),
      'natjoin-stderr');
  // The lowest free descriptors are taken first, so these become 1 and 2.
  FS.close(FS.getStream(1));
  FS.close(FS.getStream(2));
  FS.open('/dev/natjoin-stdout', 'w');
  FS.open('/dev/natjoin-stderr', 'w');
  FS.chdir('/home/web_user');
  // The file keeps the bytes it was given, which are the worker's own.
  FS.writeFile(name, query, {canOwn: true});
  natjoin.callMain(args);
  const written = FS.analyzePath(output).exists;
  return {
    status: status === null ? null : status & 0xFF,
    stdout: concatenated(stdout),
    stderr: concatenated(stderr),
    output: written ? fileBytes(FS, output) : null,
    outputIsFile: written && FS.isFile(FS.stat(output).mode),
  };
}

// Whether `args` ask for `natjoin NAME OUTPUT`, where NAME is the query
// file and OUTPUT another file beside it.
function isJoinRun(args, name, output) {
  const plain = (path) => /^[^-/][^/]*$/.test(path) && path !== '.' &&
                          path !== '..';
  return args.length === 2 && args[0] === name && args[1] === output &&
         plain(name) && plain(output) && name !== output;
}

const kOutOfMemory = 'natjoin: out of memory\n';

// Runs `natjoin ARGS` in a folder that holds `query` as the file `name`,
// and returns what the command line would give: the exit status, the bytes
// of both standard streams, and the bytes of the file `output` if it was
// written.
//
// A join that ends well has sent the standard error stream the same text
// as the output file, which natjoin works out a second time unless the
// stream is the null device. A join therefore runs with the null device
// there first, and on success gives the output file's bytes for the
// stream too: the one-to-one join of 1.14M rows a side (58.5 MB) took
// 0.58 s instead of 1.10 s in headless Chromium, of 591,500 rows (29.5 MB)
// 0.30 s instead of 0.55 s. Any other end runs again with the stream
// kept, as the command line writes it, but running out of memory: a run
// that keeps the stream's text needs more, and a page may say so without
// the echo before the message.
async function runProgram(args, query, name, output) {
  if (isJoinRun(args, name, output)) {
    const quiet = await runOnce(args, query, name, output, true);
    if (quiet.status === 0 && quiet.outputIsFile &&
        quiet.stderr.length === 0) {
      return {status: 0, stdout: quiet.stdout, stderr: quiet.output,
              output: quiet.output};
    }
    if (quiet.status === 1 && quiet.output === null &&
        new TextDecoder('latin1').decode(quiet.stderr) === kOutOfMemory) {
      return {status: 1, stdout: quiet.stdout, stderr: quiet.stderr,
              output: null};
    }
  }
  const {status, stdout, stderr, output: bytes} =
      await runOnce(args, query, name, output, false);
  return {status, stdout, stderr, output: bytes};
}

// Requests are taken one at a time, in order.
let queue = Promise.resolve();

self.onmessage = (event) => {
  const {id, args, query, name, output} = event.data;
  queue = queue.then(async () => {
    try {
      const result = id === 'ready' ? (await program(), {})
                                    : await runProgram(args, query, name, output);
      const buffers = [...new Set(
          [result.stdout, result.stderr, result.output]
              .filter((bytes) => bytes)
              .map((bytes) => bytes.buffer))];
      self.postMessage({id, result}, buffers);
    } catch (error) {
      // Memory that the worker's own copies cannot get, past what the
      // program's memory could: to whoever runs a file, the same as its.
      const message = error instanceof RangeError ?
          'natjoin: out of memory' :
          String(error && error.stack || error);
      self.postMessage({id, error: message});
    }
  });
};
