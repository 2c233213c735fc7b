// Runs the query.sql that natjoin --sql wrote into a folder on DuckDB, in
// that folder, with a memory limit, and writes the rows it returns, one a
// line, to a file; DuckDB spills to a temporary folder beside them what
// does not fit.
//   usage: node duckdb_statement.mjs FOLDER OUTPUT MEMORY_LIMIT THREADS
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

const [folder, output, memoryLimit, threads] = process.argv.slice(2);
const dir = resolve(folder);
const statement = readFileSync(join(dir, 'query.sql'), 'latin1')
  .replace(/;\s*$/, '');
const instance = await DuckDBInstance.create(':memory:', { threads });
const connection = await instance.connect();
await connection.run(`SET memory_limit = '${memoryLimit}'`);
await connection.run(`SET temp_directory = '${join(dir, 'duckdb.tmp')}'`);
await connection.run(`SET file_search_path = '${dir}'`);
await connection.run(
  `COPY (${statement}) TO '${resolve(output)}' (HEADER false, QUOTE '')`);
