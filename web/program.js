// window.natjoin: each run handed to a worker that holds the program, so
// that the page stays responsive while a large file runs, and ended with
// the worker when the page says stop.
'use strict';
(() => {
  // The program sees the text under its own file's name, so that its
  // messages read as they do for `natjoin NAME NAME-result.txt`; a script
  // that gives no name runs `natjoin query.txt out.txt`.
  const kQueryName = 'query.txt';
  const kOutputName = 'out.txt';

  class Stopped extends Error {
    constructor() {
      super('stopped');
      this.name = 'Stopped';
    }
  }

  // Starts a worker from `source` and returns how to ask it for a run, and
  // how to end it with every run it has not answered.
  function startWorker(source) {
    const worker = new Worker(URL.createObjectURL(
        new Blob([source], {type: 'text/javascript'})));
    const pending = new Map();
    let lastId = 0;
    worker.onmessage = (event) => {
      const {id, result, error} = event.data;
      const request = pending.get(id);
      pending.delete(id);
      if (error) {
        request.reject(new Error(error));
      } else {
        request.resolve(result);
      }
    };
    // Runs `natjoin ARGS` in a folder that holds `query` as `name`.
    const ask = (args, query, name, output) => {
      const id = args ? ++lastId : 'ready';
      return new Promise((resolve, reject) => {
        pending.set(id, {resolve, reject});
        worker.postMessage({id, args, query, name, output},
                           query ? [query.buffer] : []);
      });
    };
    const stop = () => {
      worker.terminate();
      for (const request of pending.values()) request.reject(new Stopped());
      pending.clear();
    };
    return {ask, stop, ready: ask(null, null)};
  }

  let single = startWorker(natjoinEngine.worker);

  // Threads need memory shared between workers, which only a cross-origin
  // isolated page has; the program built with them is loaded only there.
  function startThreaded() {
    return new Promise((resolve, reject) => {
      const start = () => {
        const engine = startWorker(natjoinThreadsEngine.worker);
        engine.ready.then(() => resolve(engine), reject);
      };
      if (typeof natjoinThreadsEngine !== 'undefined') {
        start();
        return;
      }
      const script = document.createElement('script');
      script.src = 'engine-threads.js';
      script.onload = start;
      script.onerror = () => reject(new Error('engine-threads.js is missing'));
      document.head.append(script);
    });
  }
  let threaded = self.crossOriginIsolated ? startThreaded() : null;

  // The worker for a file of `size` bytes.
  async function engineFor(size) {
    if (threaded && size >= natjoin.threadsFrom) return threaded;
    return single;
  }

  // A name that the program takes as a file's, not as an option.
  const pathOf = (name) => name.startsWith('-') ? `./${name}` : name;

  function ask(args, query, name, output) {
    return engineFor(query.length)
        .then((engine) => engine.ask(args, query, name, output));
  }

  // A copy of `input`, a Uint8Array or a string taken as UTF-8, that may be
  // handed to the worker.
  function ownBytes(input) {
    if (typeof input === 'string') return new TextEncoder().encode(input);
    if (input instanceof Uint8Array) return input.slice();
    throw new TypeError('natjoin: a Uint8Array or a string is expected');
  }

  // The output file's name beside the query file `name`.
  function outputName(name) {
    if (name === kQueryName) return kOutputName;
    const output = `${name.replace(/\.[^.]*$/, '') || 'query'}-result.txt`;
    return output === name ? `${name}-result.txt` : output;
  }

  const natjoin = {
    // Resolves once the program is compiled and a run can start.
    ready: single.ready.then(() => {
      natjoin.readyAt = performance.now();
    }),
    readyAt: null,
    // Resolves to whether files of threadsFrom bytes or more run on every
    // thread. Starting the threads costs a run some 0.05 s: in headless
    // Chromium with 15 threads, the one-to-one join of 200,000 rows a side
    // (9.5 MB) took 0.06 s on one thread and 0.10 s on all, of 591,500
    // (29.5 MB) 0.25 s and 0.15 s, of 1.14M (58.5 MB) 0.49 s and 0.22 s.
    threads: threaded ? threaded.then(() => true) : Promise.resolve(false),
    threadsFrom: 16 << 20,
    // `natjoin NAME OUT` on `bytes`, NAME query.txt unless given, OUT
    // out.txt for query.txt and NAME-result.txt otherwise.
    run(bytes, name = kQueryName) {
      return ask([pathOf(name), outputName(name)], ownBytes(bytes), name,
                 outputName(name))
          .then(({status, stderr, output}) => ({status, stderr, output}));
    },
    // `natjoin --check NAME` on `bytes`, or with `format` 'json',
    // `natjoin --check --format=json NAME`.
    check(bytes, format = 'text', name = kQueryName) {
      return report('--check', format, bytes, name);
    },
    // `natjoin --explain --format=json NAME` on `bytes`, or with `format`
    // 'text', `natjoin --explain NAME`.
    explain(bytes, format = 'json', name = kQueryName) {
      return report('--explain', format, bytes, name);
    },
    // Ends every run under way, whose promises reject with an Error named
    // 'Stopped', and starts fresh workers for the runs that follow.
    stop() {
      single.stop();
      single = startWorker(natjoinEngine.worker);
      if (threaded) {
        threaded.then((engine) => engine.stop(), () => {});
        threaded = startThreaded();
      }
    },
  };

  function report(mode, format, bytes, name) {
    const args = format === 'text' ? [mode, pathOf(name)] :
                                     [mode, `--format=${format}`, pathOf(name)];
    return ask(args, ownBytes(bytes), name, outputName(name))
        .then(({status, stdout, stderr}) => ({status, stdout, stderr}));
  }

  window.natjoin = natjoin;
  // What the page's own script takes from here besides.
  self.natjoinProgram = {outputName, Stopped};
})();
