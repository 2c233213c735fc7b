// What the tests of natjoin --sql share: natjoin run as a child process,
// the result rows of a run's output, and the rows that DuckDB returns for
// the query.sql that --sql wrote.

import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

// Exits with 77, which CTest counts as skipped, when the pinned DuckDB
// package has not been installed (npm ci in tests/sql).
export async function openDuckDB() {
  let api;
  try {
    api = await import('@duckdb/node-api');
  } catch {
    console.log('skipped: @duckdb/node-api is not installed; run npm ci in tests/sql');
    process.exit(77);
  }
  const instance = await api.DuckDBInstance.create(':memory:', { threads: '2' });
  return instance.connect();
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

// The rows that query.sql in `dir` returns, one string each.
export async function duckdbRows(connection, dir) {
  const statement = readFileSync(join(dir, 'query.sql'), 'latin1');
  await connection.run(`SET file_search_path = '${dir.replaceAll("'", "''")}'`);
  const reader = await connection.runAndReadAll(statement);
  return reader.getRows().map((row) => row[0]);
}

// Returns a description of how `got` differs from `want`, or ''.
export function difference(want, got) {
  const n = Math.max(want.length, got.length);
  for (let i = 0; i < n; ++i) {
    if (want[i] !== got[i]) {
      return `row ${i + 1}: natjoin gives ${JSON.stringify(want[i])}, ` +
        `DuckDB ${JSON.stringify(got[i])} (${want.length} rows against ${got.length})`;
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
