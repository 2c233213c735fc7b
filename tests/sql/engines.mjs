// What the tests of natjoin --sql share: natjoin run as a child process,
// the result rows of a run's output, and the engines that run what --sql
// wrote: DuckDB through its Node package, and PostgreSQL and ClickHouse
// (one server or a cluster) through the run.sh of the folder, with the
// arguments that reach the server that tests/engines/server.sh started.

import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

// The engine's name and the folder of its server, from the arguments
// --engine=NAME and --server=DIR, which may stand anywhere; the rest are
// the test's own, in order.
export function engineArguments(argv) {
  const rest = [];
  let name = 'duckdb';
  let server = '';
  for (const argument of argv) {
    if (argument.startsWith('--engine=')) name = argument.slice(9);
    else if (argument.startsWith('--server=')) server = argument.slice(9);
    else rest.push(argument);
  }
  return { name, server, rest };
}

// Exits with 77, which CTest counts as skipped, when the engine is not
// there: the pinned DuckDB package has not been installed (npm ci in
// tests/sql), or server.sh found no server to start. With
// NATJOIN_REQUIRE_ENGINES=1, as in CI, it fails instead.
function skip(reason) {
  if (process.env.NATJOIN_REQUIRE_ENGINES === '1') {
    console.error(`FAIL ${reason}, and NATJOIN_REQUIRE_ENGINES=1 asks for it`);
    process.exit(1);
  }
  console.log(`skipped: ${reason}`);
  process.exit(77);
}

async function openDuckDB() {
  let api;
  try {
    api = await import('@duckdb/node-api');
  } catch {
    skip('@duckdb/node-api is not installed; run npm ci in tests/sql');
  }
  const instance = await api.DuckDBInstance.create(':memory:', { threads: '2' });
  const connection = await instance.connect();
  return {
    label: 'DuckDB',
    options: [],
    // The rows that query.sql in `dir` returns, one string each.
    async rows(dir) {
      const statement = readFileSync(join(dir, 'query.sql'), 'latin1');
      await connection.run(`SET file_search_path = '${dir.replaceAll("'", "''")}'`);
      const reader = await connection.runAndReadAll(statement);
      return reader.getRows().map((row) => row[0]);
    },
  };
}

// The rows that run.sh in `dir` prints, one string each, or an Error.
function runScript(dir, client) {
  const run = spawnSync('sh', [join(dir, 'run.sh'), ...client],
    { encoding: 'latin1', maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  if (run.status !== 0) return new Error(`run.sh exited ${run.status}: ${run.stderr}`);
  const lines = run.stdout.split('\n');
  if (lines.at(-1) === '') lines.pop();
  return lines;
}

function openServer(name, server) {
  if (!server) throw new Error(`--engine=${name} needs --server=DIR`);
  if (existsSync(join(server, 'absent'))) {
    skip(readFileSync(join(server, 'absent'), 'utf8').trim());
  }
  const client = readFileSync(join(server, 'client'), 'utf8').split('\n').filter((l) => l !== '');
  const cluster = name === 'clickhouse-cluster'
    ? readFileSync(join(server, 'cluster'), 'utf8').trim() : '';
  const postgresql = name === 'postgresql';
  return {
    label: { postgresql: 'PostgreSQL', clickhouse: 'ClickHouse', 'clickhouse-cluster': 'the ClickHouse cluster' }[name],
    options: [`--engine=${name}${cluster ? `=${cluster}` : ''}`],
    client,
    async rows(dir) {
      const rows = runScript(dir, client);
      if (rows instanceof Error) throw rows;
      return rows;
    },
    // run.sh's outcome without throwing: the rows, or the Error.
    run(dir) {
      return runScript(dir, client);
    },
    // Runs one statement with the engine's client; returns its output.
    execute(statement) {
      const [command, args] = postgresql
        ? ['psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', ...client, '-c', statement]]
        : ['clickhouse-client', [...client, '--query', statement]];
      const run = spawnSync(command, args, { encoding: 'latin1' });
      if (run.error) throw run.error;
      if (run.status !== 0) throw new Error(`${command} exited ${run.status}: ${run.stderr}`);
      return run.stdout;
    },
  };
}

// The engine that `name` names: "duckdb", "postgresql", "clickhouse" or
// "clickhouse-cluster", whose server lies in the folder `server`.
export async function openEngine(name, server) {
  if (name === 'duckdb') return openDuckDB();
  return openServer(name, server);
}

// Runs natjoin with `args` in `cwd`; returns its status and streams, as
// bytes in latin1 so that every byte stays one character.
export function natjoin(binary, args, cwd, threads) {
  const env = { ...process.env };
  if (threads !== undefined) env.NATJOIN_THREADS = String(threads);
  const run = spawnSync(binary, args, { cwd, env, encoding: 'latin1', maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

// The rows of the relation `result` that ends the text of a run.
export function resultRows(text) {
  const lines = text.replace(/\r\n/g, '\n').split('\n');
  if (lines.at(-1) === '') lines.pop();
  let head = lines.length - 1;
  while (head >= 0 && !lines[head].startsWith('result(')) --head;
  if (head < 0) throw new Error('no result relation in the output');
  return lines.slice(head + 1);
}

// Returns a description of how `got`, the rows that `label` gave, differs
// from `want`, or ''.
export function difference(want, got, label = 'DuckDB') {
  const n = Math.max(want.length, got.length);
  for (let i = 0; i < n; ++i) {
    if (want[i] !== got[i]) {
      return `row ${i + 1}: natjoin gives ${JSON.stringify(want[i])}, ` +
        `${label} ${JSON.stringify(got[i])} (${want.length} rows against ${got.length})`;
    }
  }
  return '';
}

// Checks that --sql, run in `cwd` with the folder `dir`, printed the paths
// of exactly the files in that folder.
export function printedFilesAreThere(stdout, cwd, dir) {
  const printed = stdout.split('\n').filter((l) => l !== '');
  const there = readdirSync(join(cwd, dir)).map((f) => `${dir}/${f}`);
  return JSON.stringify([...printed].sort()) === JSON.stringify([...there].sort());
}
