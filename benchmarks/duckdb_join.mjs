// Runs one SQL statement in an in-memory DuckDB database.
//   usage: node duckdb_join.mjs THREADS SQL
import { DuckDBInstance } from '@duckdb/node-api';

const [threads, sql] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:', { threads });
const connection = await instance.connect();
await connection.run(sql);
