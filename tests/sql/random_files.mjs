// Compares natjoin --sql and an engine with natjoin itself on random query
// files: few names, types and values, so that attributes are shared, occur
// twice in a head or differ only in type or case, relations repeat in the
// query line, and rows match, repeat, and are shorter or longer than their
// head; one file holds a line of 3 MB. natjoin runs with each thread count;
// every run must give the rows that the engine gives, or --sql must refuse
// the file. The engine runs the files one after another in one database.
//   usage: node random_files.mjs NATJOIN SCRATCH_DIR [FILES] [SEED]
//            [--engine=ENGINE --server=SERVER_DIR]

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { difference, engineArguments, natjoin, openEngine, resultRows } from './engines.mjs';

const options = engineArguments(process.argv.slice(2));
const [binaryArg, scratchArg, filesArg = '300', seedArg = '20261221'] = options.rest;
const binary = resolve(binaryArg);
const scratch = resolve(scratchArg);
const kThreads = [1, 2, 3, 8];

// xorshift32: the same files on every machine for a seed.
let state = Number(seedArg) >>> 0 || 1;
function next() {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state;
}
const below = (n) => next() % n;
const pick = (list) => list[below(list.length)];

const kRelations = ['A', 'B', 'C', 'a'];
const kNames = ['x', 'y', 'z', 'X'];
const kTypes = ['int', 'int', 'char(1)', 'INT'];
const kValues = ['', '0', '1', '1', '2', '01', 'a', 'A', "a'"];

function head(name) {
  const attributes = [];
  for (let n = 1 + below(3); n > 0; --n) attributes.push(`${pick(kNames)} ${pick(kTypes)}`);
  return { name, size: attributes.length, line: `${name}(${attributes.join(', ')})` };
}

// Mostly rows as long as the head; now and then one value fewer or more.
function row(size) {
  const roll = below(10);
  const count = Math.max(1, roll === 0 ? size - 1 : roll === 1 ? size + 1 : size);
  const values = [];
  for (let i = 0; i < count; ++i) values.push(pick(kValues));
  // A line of one empty value would be an empty line, which ends the rows.
  if (values.length === 1 && values[0] === '') values[0] = '0';
  return values.join(',');
}

function queryFile() {
  const blocks = [];
  for (const name of kRelations) {
    if (below(4) === 0) continue;
    const h = head(name);
    const rows = [];
    for (let n = 1 + below(6); n > 0; --n) rows.push(row(h.size));
    blocks.push([h.line, ...rows].join('\n'));
  }
  const names = [];
  for (let n = 1 + below(4); n > 0; --n) names.push(below(12) === 0 ? 'D' : pick(kRelations));
  return `join(${names.join(',')})\n\n${blocks.join('\n\n')}\n`;
}

const engine = await openEngine(options.name, options.server);
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
const failures = [];
let compared = 0;
let refused = 0;
for (let i = 0; i < Number(filesArg); ++i) {
  const work = join(scratch, String(i));
  mkdirSync(work);
  // The first file holds a line of 3 MB, longer than DuckDB reads unless
  // told.
  const text = i === 0
    ? `join(A,B)\n\nA(k int, x int)\n1,${'v'.repeat(3 << 20)}\n\nB(k int)\n1\n`
    : queryFile();
  writeFileSync(join(work, 'query.txt'), text, 'latin1');
  const sql = natjoin(binary, ['--sql', 'query.txt', 'sql', ...engine.options], work, pick(kThreads));
  if (sql.status === 2 && sql.stderr.includes('--sql cannot write this join as SQL')) {
    ++refused;
    rmSync(work, { recursive: true });
    continue;
  }
  if (sql.status !== 0) {
    failures.push(`file ${i}: --sql exited ${sql.status}: ${sql.stderr}\n${text}`);
    continue;
  }
  let got;
  try {
    got = await engine.rows(join(work, 'sql'));
  } catch (error) {
    failures.push(`file ${i}: ${error.message}\n${text}`);
    continue;
  }
  for (const threads of kThreads) {
    const run = natjoin(binary, ['query.txt', 'out.txt'], work, threads);
    const differs = run.status === 0
      ? difference(resultRows(run.stderr), got, engine.label) : `natjoin exited ${run.status}`;
    if (differs) {
      failures.push(`file ${i}, ${threads} threads: ${differs}\n${text}`);
      break;
    }
  }
  ++compared;
  if (failures.length === 0) rmSync(work, { recursive: true });
}
for (const failure of failures.slice(0, 5)) console.error(`FAIL ${failure}`);
console.log(`${compared} files compared, ${refused} refused`);
// Both outcomes must occur, or the files test less than they seem to.
process.exit(failures.length === 0 && compared > 0 && refused > 0 ? 0 : 1);
