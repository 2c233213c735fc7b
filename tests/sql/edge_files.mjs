// Runs the files that engines most often get wrong through natjoin --sql
// and an engine, and compares the engine's rows, byte for byte and in
// order, with natjoin's: names that share their first 63 bytes, values
// that a row lacks beside empty ones, apostrophes, values past the head,
// products, and relations named twice. On the engines that load tables,
// run.sh must then refuse to replace a table that natjoin did not make,
// and leave it as it was.
//   usage: node edge_files.mjs NATJOIN SCRATCH_DIR
//            [--engine=ENGINE --server=SERVER_DIR]

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { difference, engineArguments, natjoin, openEngine, resultRows } from './engines.mjs';

const options = engineArguments(process.argv.slice(2));
const [binary, scratch] = options.rest.map((p) => resolve(p));
const engine = await openEngine(options.name, options.server);

const long = 'L'.repeat(63);

const kFiles = {
  names_sharing_63_bytes:
    `join(${long}a,${long}b)\n\n${long}a(k int, x int)\n1,2\n2,3\n\n${long}b(k int, y int)\n1,5\n1,6\n`,
  missing_and_empty_values:
    'join(A,B,C)\n\nA(k int, x int)\n1,\n,2\n1,3\n\nB(k int, y int, z int)\n1\n,4\n1,,\n1,5,6\n\n' +
    'C(y int, w int)\n,7\n4\n5,8\n',
  apostrophes:
    "join(A,B)\n\nA(k char(2), x char(3))\na',x'y\n',''\n'',a\n\nB(k char(2), y int)\na',1\n',2\n'',3\n",
  values_past_the_head:
    'join(A,B)\n\nA(k int)\n1,x,y\n2\n1,z\n\nB(k int, y int)\n1,5\n2,6\n',
  product:
    'join(A,B)\n\nA(a int)\n1\n2\n\nB(b int)\n3\n4\n',
  product_after_a_join:
    'join(A,B,C)\n\nA(k int)\n1\n2\n\nB(k int, y int)\n1,5\n2,6\n\nC(c int)\n7\n8\n',
  relation_named_twice:
    'join(A,B,A)\n\nA(k int, x int)\n1,2\n2,1\n\nB(x int, k int)\n2,1\n1,2\n',
  relation_joined_with_itself:
    'join(A,A)\n\nA(k int, x int)\n1,2\n1,3\n',
  name_without_a_relation:
    'join(A,D)\n\nA(k int)\n1\n',
  relation_without_rows:
    'join(A,B)\n\nA(k int)\n1\n\nB(k int)\n',
};

rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
const failures = [];
let compared = 0;
for (const [name, text] of Object.entries(kFiles)) {
  const work = join(scratch, name);
  mkdirSync(work);
  writeFileSync(join(work, 'query.txt'), text, 'latin1');
  const sql = natjoin(binary, ['--sql', 'query.txt', 'sql', ...engine.options], work);
  if (sql.status !== 0) {
    failures.push(`${name}: --sql exited ${sql.status}: ${sql.stderr}`);
    continue;
  }
  const run = natjoin(binary, ['query.txt', 'out.txt'], work);
  let differs;
  try {
    differs = difference(resultRows(run.stderr), await engine.rows(join(work, 'sql')), engine.label);
  } catch (error) {
    differs = error.message;
  }
  if (differs) failures.push(`${name}: ${differs}`);
  ++compared;
}

// A table of the user's own under a name that run.sh would replace.
if (engine.execute) {
  const work = join(scratch, 'foreign_table');
  mkdirSync(work);
  writeFileSync(join(work, 'query.txt'), 'join(A)\n\nA(k int)\n1\n', 'latin1');
  natjoin(binary, ['--sql', 'query.txt', 'sql', ...engine.options], work);
  const postgresql = options.name === 'postgresql';
  engine.execute('DROP TABLE IF EXISTS natjoin_1');
  engine.execute(postgresql
    ? 'CREATE TABLE natjoin_1 (mine text); INSERT INTO natjoin_1 VALUES (\'kept\')'
    : 'CREATE TABLE natjoin_1 (mine String) ENGINE = Memory');
  if (!postgresql) engine.execute("INSERT INTO natjoin_1 VALUES ('kept')");
  const refused = engine.run(join(work, 'sql'));
  const kept = engine.execute('SELECT mine FROM natjoin_1');
  if (!(refused instanceof Error) || !refused.message.includes('natjoin --sql did not make the table')) {
    failures.push(`foreign_table: run.sh gave ${refused instanceof Error ? refused.message : JSON.stringify(refused)}`);
  }
  if (kept !== 'kept\n') failures.push(`foreign_table: the table holds ${JSON.stringify(kept)}`);
  engine.execute('DROP TABLE natjoin_1');
  const again = engine.run(join(work, 'sql'));
  if (again instanceof Error || again.join('\n') !== '1') {
    failures.push(`foreign_table: once it was dropped, run.sh gave ${again}`);
  }
  ++compared;
}

for (const failure of failures) console.error(`FAIL ${failure}`);
console.log(`${compared} files compared on ${engine.label}`);
process.exit(failures.length === 0 && compared > 0 ? 0 : 1);
