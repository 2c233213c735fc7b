// Checks the row counts of natjoin --explain --format=json, found without making rows, against real
// runs of each prefix of the query line, and that its and --check's JSON lines parse and agree.
//   usage: node explain_sizes.mjs NATJOIN SCRATCH_DIR cases CASES_DIR
//          node explain_sizes.mjs NATJOIN SCRATCH_DIR random [COUNT] [SEED]

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join, resolve } from 'node:path';

const [binaryArg, scratchArg, mode, ...rest] = process.argv.slice(2);
if (!binaryArg || !scratchArg || !['cases', 'random'].includes(mode)) {
  console.error('usage: node explain_sizes.mjs NATJOIN SCRATCH_DIR (cases CASES_DIR | random [COUNT] [SEED])');
  process.exit(2);
}
const binary = resolve(binaryArg);
const scratch = resolve(scratchArg);
const kThreads = [1, 2, 3, 8];
const kJobs = Math.max(2, Math.min(availableParallelism(), 12));

// A mismatch, thrown to stop at the first one.
class Mismatch extends Error {}
const expect = (ok, message) => {
  if (!ok) throw new Mismatch(message);
};
const show = (value) => JSON.stringify(value);

// At most kJobs processes at a time.
let running = 0;
const waiting = [];
async function natjoin(args, cwd, threads) {
  if (running >= kJobs) await new Promise((wake) => waiting.push(wake));
  ++running;
  try {
    return await new Promise((done, fail) => {
      const env = { ...process.env, NATJOIN_THREADS: String(threads) };
      const child = spawn(binary, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
      const out = [];
      const err = [];
      child.stdout.on('data', (chunk) => out.push(chunk));
      child.stderr.on('data', (chunk) => err.push(chunk));
      child.on('error', fail);
      child.on('close', (status, signal) => done({
        status: signal ? `signal ${signal}` : status,
        stdout: Buffer.concat(out).toString('latin1'),
        stderr: Buffer.concat(err).toString('latin1'),
      }));
    });
  } finally {
    --running;
    waiting.shift()?.();
  }
}

// ---- The JSON lines --------------------------------------------------------

const kFindings = ['error', 'warning', 'note'];
const kFacts = ['relation', 'step', 'result'];

function lineStarts(text) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

// A byte-order mark is skipped as the file is read: places are counted from the byte after it.
const withoutMark = (text) => (text.startsWith('\xef\xbb\xbf') ? text.slice(3) : text);

// Parses what --explain or --check printed for `file`, whose bytes are `text`: one JSON object a
// line, each with its place in the file, or null for all three of line, column and offset.
function parseRecords(stdout, file, text, what) {
  expect(stdout === '' || stdout.endsWith('\n'), `${what}: the last line has no line end: ${show(stdout)}`);
  text = withoutMark(text);
  const starts = lineStarts(text);
  const records = [];
  for (const line of stdout.split('\n').slice(0, -1)) {
    let record;
    try {
      record = JSON.parse(line);
    } catch (error) {
      throw new Mismatch(`${what}: a line is no JSON (${error.message}): ${line}`);
    }
    expect(record !== null && typeof record === 'object' && !Array.isArray(record),
      `${what}: a line is no JSON object: ${line}`);
    for (const key of ['kind', 'code', 'file', 'line', 'column', 'offset']) {
      expect(key in record, `${what}: no "${key}" in ${line}`);
    }
    expect([...kFindings, ...kFacts].includes(record.kind), `${what}: unknown kind in ${line}`);
    expect(typeof record.code === 'string' && record.code !== '', `${what}: no code in ${line}`);
    expect(record.file === file, `${what}: "file" is not ${show(file)} in ${line}`);
    if (record.offset === null) {
      expect(record.line === null && record.column === null, `${what}: a place without an offset in ${line}`);
    } else {
      expect(Number.isSafeInteger(record.offset) && record.offset >= 0 && record.offset <= text.length,
        `${what}: offset outside the file (${text.length} bytes) in ${line}`);
      let at = starts.length - 1;
      while (starts[at] > record.offset) --at;
      expect(record.line === at + 1 && record.column === record.offset - starts[at] + 1,
        `${what}: offset ${record.offset} is line ${at + 1}, column ${record.offset - starts[at] + 1}, ` +
        `not the line and column of ${line}`);
    }
    if (kFindings.includes(record.kind)) {
      expect(typeof record.message === 'string', `${what}: a finding without a message: ${line}`);
    }
    if ('rows' in record) {
      // The count as written, which JSON.parse would round past 2^53.
      const raw = /,"rows":(\d+),"count":"([a-z_]+)"/.exec(line);
      expect(raw !== null && Number(raw[1]) === record.rows && raw[2] === record.count,
        `${what}: "rows" is no JSON integer followed by "count" in ${line}`);
      record.rows = raw[1];
    }
    record.json = line;
    records.push(record);
  }
  return records;
}

// The plan --explain prints for a file that runs: a relation per name of the query line, a step per
// name after the first, the result; every count exact, every place the head line of its relation.
function readPlan(explain, file, text) {
  const what = `--explain --format=json ${file}`;
  const records = parseRecords(explain.stdout, file, text, what);
  const errors = records.filter((r) => r.kind === 'error');
  expect(explain.stderr === '', `${what} wrote to standard error: ${show(explain.stderr)}`);
  if (explain.status === 2) {
    expect(errors.length > 0 && records.every((r) => r.kind === 'error'),
      `${what} exited 2 but printed ${show(explain.stdout)}`);
    return null;
  }
  expect(explain.status === 0, `${what} exited ${explain.status}`);
  const relations = records.filter((r) => r.kind === 'relation');
  const steps = records.filter((r) => r.kind === 'step');
  const n = relations.length;
  expect(records.length === n + steps.length + 1 && records.at(-1).kind === 'result' &&
         records.slice(0, n).every((r) => r.kind === 'relation') &&
         steps.length === Math.max(0, n - 1),
    `${what}: not the relations, then the steps, then the result: ${show(records.map((r) => r.kind))}`);
  for (const record of records) {
    expect(record.count === 'exact', `${what}: the count is not exact in ${record.json}`);
  }
  relations.forEach((r, i) => {
    expect(r.position === i + 1, `${what}: relation ${i + 1} has position ${r.position}`);
    if (r.found) {
      expect(withoutMark(text).startsWith(`${r.name}(`, r.offset), `${what}: the offset is not at the head line of ${r.name} in ${r.json}`);
    } else {
      expect(r.offset === null && r.rows === '0' && r.attributes === 0, `${what}: a relation not in the file: ${r.json}`);
    }
  });
  steps.forEach((s, i) => {
    const joined = relations[i + 1];
    expect(s.step === i + 1 && s.name === joined.name && s.offset === joined.offset,
      `${what}: step ${i + 1} is not the join of relation ${i + 2}: ${s.json}`);
    expect(s.code === (s.product ? 'product' : 'step') && (!s.product || s.pairs.length === 0),
      `${what}: a product that pairs, or a code that does not tell it: ${s.json}`);
  });
  const result = records.at(-1);
  expect(result.offset === null && result.attributes === result.header.length,
    `${what}: the result record: ${result.json}`);
  return { relations, steps, result, text: explain.stdout };
}

// The findings of --check, and its exit status: 2 with an error, which comes last, else 1 with a
// warning, else 0.
function readCheck(check, file, text) {
  const what = `--check --format=json ${file}`;
  const records = parseRecords(check.stdout, file, text, what);
  for (const record of records) {
    expect(kFindings.includes(record.kind), `${what} printed a fact: ${record.json}`);
  }
  const errors = records.filter((r) => r.kind === 'error').length;
  const warnings = records.filter((r) => r.kind === 'warning').length;
  const want = errors > 0 ? 2 : warnings > 0 ? 1 : 0;
  expect(check.status === want,
    `${what} exited ${check.status} with ${errors} errors and ${warnings} warnings, not ${want}`);
  expect(errors === 0 || records.at(-1).kind === 'error', `${what}: the error is not the last line`);
  return records;
}

// ---- Runs ---------------------------------------------------------------------

// The rows of the result of a run's output, where its head line starts, and that line.
function resultOf(output, what) {
  const at = output.lastIndexOf('\nresult(') + 1;
  expect(at > 0, `${what}: no result( line in the output`);
  const end = output.indexOf('\n', at);
  expect(end !== -1, `${what}: the result( line has no line end`);
  const rows = output.slice(end + 1).split('\n');
  expect(rows.pop() === '', `${what}: the output does not end with a line end`);
  return { offset: at, head: output.slice(at, end).replace(/\r$/, ''), rows: String(rows.length) };
}

// Runs `file` as a user does, unless `done` is that run; the result, checked against the result
// record of its plan.
async function run(dir, file, threads, plan, done) {
  const what = `natjoin ${file} out-${file}`;
  done ??= await natjoin([file, `out-${file}`], dir, threads);
  expect(done.status === 0, `${what} exited ${done.status}, though --explain explained it: ${done.stderr}`);
  const output = readFileSync(join(dir, `out-${file}`), 'latin1');
  expect(done.stderr === output, `${what}: standard error and the output file differ`);
  const result = resultOf(output, what);
  if (plan) {
    const head = `result(${plan.result.header.map((a) => `${a.name} ${a.type}`).join(', ')})`;
    expect(result.head === head, `${what} writes the head ${show(result.head)}, --explain ${show(head)}`);
    expect(plan.result.output_offset === result.offset,
      `${what} writes result( at byte ${result.offset}, --explain gives output_offset ${plan.result.output_offset}`);
    expect(plan.result.rows === result.rows,
      `${what} gives ${result.rows} rows, --explain's result ${plan.result.rows}`);
  }
  return { ...result, output };
}

// `text` with its query line, after a byte-order mark and up to its line end, made of `names`.
function withQueryLine(text, names) {
  const bom = text.startsWith('\xef\xbb\xbf') ? 3 : 0;
  let end = text.indexOf('\n');
  if (end === -1) end = text.length;
  if (end > bom && text[end - 1] === '\r') --end;
  return `${text.slice(0, bom)}join(${names.join(',')})${text.slice(end)}`;
}

const tally = { documents: 0, runs: 0, steps: 0, findings: 0 };
const seen = new Map();
const note = (feature) => seen.set(feature, (seen.get(feature) ?? 0) + 1);

// Every check of one document, under each thread count.
async function checkDocument(doc) {
  const dir = join(scratch, doc.name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'query.txt'), doc.text, 'latin1');
  let first = null;
  for (const threads of kThreads) {
    const at = `${doc.name} (NATJOIN_THREADS=${threads})`;
    try {
      const [explain, check, full] = await Promise.all([
        natjoin(['--explain', '--format=json', 'query.txt'], dir, threads),
        natjoin(['--check', '--format=json', 'query.txt'], dir, threads),
        natjoin(['query.txt', 'out-query.txt'], dir, threads),
      ]);
      const plan = readPlan(explain, 'query.txt', doc.text);
      const findings = readCheck(check, 'query.txt', doc.text);
      expect((plan === null) === (check.status === 2),
        `--explain exited ${explain.status}, --check ${check.status}: one refuses the file, the other does not`);
      if (plan === null) {
        expect(full.status === 1, `--explain refuses the file, yet natjoin query.txt exited ${full.status}`);
        if (threads === kThreads[0]) note('a file that cannot be run');
        continue;
      }
      const whole = await run(dir, 'query.txt', threads, plan, full);
      // The query line cut after each step, and each relation on its own.
      const names = plan.relations.map((r) => r.name);
      const alone = [...new Set(names)];
      const files = [];
      for (let k = 1; k <= names.length; ++k) files.push([`join${k}.txt`, names.slice(0, k)]);
      alone.forEach((name, i) => files.push([`alone${i + 1}.txt`, [name]]));
      for (const [file, line] of files) writeFileSync(join(dir, file), withQueryLine(doc.text, line), 'latin1');
      const counts = new Map(await Promise.all(files.map(async ([file]) => {
        const text = readFileSync(join(dir, file), 'latin1');
        const own = readPlan(await natjoin(['--explain', '--format=json', file], dir, threads), file, text);
        expect(own !== null, `--explain refuses ${file}, a query line of query.txt`);
        return [file, (await run(dir, file, threads, own)).rows];
      })));
      plan.relations.forEach((r, i) => {
        const rows = counts.get(`alone${alone.indexOf(r.name) + 1}.txt`);
        expect(rows === r.rows, `relation ${i + 1}, ${r.name}: join(${r.name}) gives ${rows} rows, --explain ${r.rows}`);
      });
      plan.steps.forEach((s, i) => {
        const rows = counts.get(`join${i + 2}.txt`);
        expect(rows === s.rows,
          `step ${i + 1}, ${s.name}: join(${names.slice(0, i + 2).join(',')}) gives ${rows} rows, --explain ${s.rows}`);
      });
      if (names.length > 0) {
        const rows = counts.get(`join${names.length}.txt`);
        expect(rows === whole.rows, `join(${names.join(',')}) gives ${rows} rows, the query line of the file ${whole.rows}`);
      }
      // The thread count changes none of the bytes.
      const outcome = { plan: plan.text, check: check.stdout, output: whole.output };
      if (first === null) {
        first = outcome;
      } else {
        for (const key of Object.keys(outcome)) {
          expect(outcome[key] === first[key], `the ${key} differs from the one with ${kThreads[0]} thread`);
        }
      }
      if (threads === kThreads[0]) {
        tally.runs += files.length + 1;
        tally.steps += plan.steps.length;
        tally.findings += findings.length;
        for (const s of plan.steps) {
          if (s.product) note('product');
          if (s.near_misses.length > 0) note('near miss');
          const before = s.step === 1 ? plan.relations[0].rows : plan.steps[s.step - 2].rows;
          if (s.rows === '0' && before !== '0' && plan.relations[s.step].rows !== '0' && s.pairs.length > 0) {
            note('empty step');
          }
          if (s.rows !== '0' && s.pairs.length > 0) note('step with rows');
        }
        if (plan.relations.some((r) => !r.found)) note('name no relation bears');
        if (alone.length < names.length) note('relation named twice');
        for (const f of findings) if (f.code === 'row_size') note('row of the wrong size');
      }
    } catch (error) {
      if (!(error instanceof Mismatch)) throw error;
      const kept = join(scratch, 'failing-document.txt');
      writeFileSync(kept, doc.text, 'latin1');
      throw new Mismatch(`${at}: ${error.message}\nthe document is ${kept} (and ${join(dir, 'query.txt')})`);
    }
  }
  ++tally.documents;
  for (const feature of doc.features ?? []) note(feature);
  rmSync(dir, { recursive: true, force: true });
}

// ---- Random documents ------------------------------------------------------------

// xorshift32: the same documents on every machine for a seed.
let state = 1;
function next() {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state;
}
const below = (n) => next() % n;
const chance = (percent) => below(100) < percent;
const pick = (list) => list[below(list.length)];
function shuffled(list) {
  const copy = [...list];
  for (let i = copy.length - 1; i > 0; --i) {
    const j = below(i + 1);
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

// Heads where each relation after the second shares one attribute with each of two before it.
const kCycle = [['a', 'b'], ['b', 'c'], ['c', 'a'], ['a', 'c', 'd'], ['d', 'b']];
const kValues = ['1', '0', '2', 'a', '', '01', "a'"];

// A document of two to five relations, whose heads share names (from a few, or in a cycle) or
// none, with values from an alphabet of one to four so that rows match, or from an alphabet of
// each relation's own so that no step does; rows now and then shorter or longer than their head.
function randomDocument() {
  const features = [];
  const shape = pick(['shared', 'shared', 'cycle', 'cycle', 'disjoint', 'apart']);
  const lf = chance(6) ? '\r\n' : '\n';
  const separator = chance(25) ? ', ' : ',';
  const alphabet = shuffled(kValues).slice(0, 1 + below(4));
  const relations = shuffled(['A', 'B', 'C', 'D', 'E']).slice(0, 2 + below(4));
  const blocks = [];
  const heads = new Map();
  relations.forEach((name, r) => {
    let attributes;
    if (shape === 'cycle') {
      attributes = kCycle[r].map((a) => ({ name: a, type: 'int' }));
    } else if (shape === 'disjoint') {
      attributes = ['x', 'y', 'z'].slice(0, 1 + below(2)).map((a) => ({ name: name.toLowerCase() + a, type: 'int' }));
    } else {
      attributes = [];
      for (let n = 1 + below(3); n > 0; --n) attributes.push({ name: pick(['a', 'b', 'c']), type: 'int' });
    }
    if (chance(12)) {
      pick(attributes).type = pick(['char(1)', 'INT']);
      features.push('one name, two types');
    }
    heads.set(name, attributes);
    const values = shape === 'apart' ? [`${r}`, `${r}${r}`] : alphabet;
    const lines = [`${name}(${attributes.map((a) => `${a.name} ${a.type}`).join(', ')})`];
    for (let n = chance(5) ? 0 : 1 + below(6); n > 0; --n) {
      const roll = below(10);
      const size = Math.max(1, attributes.length + (roll === 0 ? -1 : roll === 1 ? 1 + below(2) : 0));
      if (size !== attributes.length) features.push(size < attributes.length ? 'short row' : 'long row');
      const row = [];
      for (let i = 0; i < size; ++i) row.push(pick(values));
      // A line of one empty value would be an empty line, which ends the rows.
      if (row.length === 1 && row[0] === '') row[0] = values.find((v) => v !== '') ?? '1';
      lines.push(row.join(separator));
    }
    blocks.push(lines);
  });
  // The query line: the relations in some order, now and then one named twice or one the file
  // does not hold.
  let names = shuffled(relations).slice(0, shape === 'cycle' ? Math.min(relations.length, 3 + below(3)) : 1 + below(relations.length));
  if (shape === 'cycle') names = relations.slice(0, names.length);
  if (chance(12)) {
    names.splice(below(names.length + 1), 0, pick(names));
  }
  if (chance(10)) {
    names.splice(below(names.length + 1), 0, pick(['Z', 'a', 'Student']));
  }
  names = names.slice(0, 6);
  let query = `join(${names.join(',')})`;
  if (chance(3) && names.length > 1) query = query.replace(',', ', ');
  // Now and then a head line that is not closed: the file cannot be run.
  if (chance(3)) {
    const lines = pick(blocks);
    lines[0] = lines[0].replace(/\)$/, '');
  }
  // Which rows of the wrong size are in the first relation of the query line.
  const sizes = (name) => (heads.has(name) ? blocks[relations.indexOf(name)] : []).slice(1)
    .map((line) => line.split(separator).length - heads.get(name).length);
  if (sizes(names[0]).some((d) => d < 0)) features.push('short row in the first relation');
  if (sizes(names[0]).some((d) => d > 0)) features.push('long row in the first relation');
  if (names.slice(1).some((name) => name !== names[0] && sizes(name).some((d) => d !== 0))) {
    features.push('row of the wrong size in a later relation');
  }
  // A step that pairs attributes that came from two different relations before it.
  names.forEach((name, i) => {
    const sources = new Set();
    for (const a of heads.get(name) ?? []) {
      const from = names.slice(0, i).find((b) => (heads.get(b) ?? []).some((x) => x.name === a.name && x.type === a.type));
      if (from !== undefined && from !== name) sources.add(from);
    }
    if (sources.size >= 2) features.push(`a step of a ${names.length}-way join that pairs attributes of two relations before it`);
  });
  const text = [query, ...blocks.map((lines) => lines.join(lf))].join(lf + lf) + lf;
  return { text, features: [...new Set(features)] };
}

// ---- Main ---------------------------------------------------------------------------

const documents = [];
if (mode === 'cases') {
  const casesDir = resolve(rest[0] ?? '.');
  for (const name of readdirSync(casesDir).sort()) {
    const caseDir = join(casesDir, name);
    if (!existsSync(join(caseDir, 'query.txt')) || !existsSync(join(caseDir, 'out.txt'))) continue;
    if (readFileSync(join(caseDir, 'status'), 'latin1').trim() !== '0') continue;
    documents.push({ name: `cli.${name}`, text: readFileSync(join(caseDir, 'query.txt'), 'latin1') });
  }
} else {
  const [count = '300', seed = '20260102'] = rest;
  state = Number(seed) >>> 0 || 1;
  for (let i = 1; i <= Number(count); ++i) documents.push({ name: `random.${i}`, ...randomDocument() });
}

rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
const queue = [...documents];
try {
  await Promise.all(Array.from({ length: kJobs }, async () => {
    while (queue.length > 0) await checkDocument(queue.shift());
  }));
} catch (error) {
  queue.length = 0;
  console.error(`FAIL ${error instanceof Mismatch ? error.message : error.stack}`);
  process.exit(1);
}

// The documents must hold what they are meant to, or they test less than they seem to.
const wanted = mode === 'cases'
  ? ['step with rows', 'row of the wrong size']
  : ['step with rows', 'product', 'empty step', 'near miss', 'name no relation bears', 'relation named twice',
     'short row in the first relation', 'long row in the first relation',
     'row of the wrong size in a later relation', 'one name, two types', 'a file that cannot be run',
     ...[3, 4, 5].map((n) => `a step of a ${n}-way join that pairs attributes of two relations before it`)];
const missing = wanted.filter((feature) => !seen.has(feature));
console.log(`${tally.documents} documents under NATJOIN_THREADS=${kThreads.join(', ')}: ` +
  `${tally.steps} steps and ${tally.runs} runs compared each time, ${tally.findings} findings of --check`);
for (const [feature, count] of [...seen].sort()) console.log(`  ${count} x ${feature}`);
if (documents.length === 0 || missing.length > 0) {
  console.error(`FAIL the documents hold no ${missing.join(', ') || 'document at all'}`);
  process.exit(1);
}
