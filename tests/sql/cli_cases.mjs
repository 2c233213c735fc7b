// Runs each command-line case whose output holds a result through
// natjoin --sql and an engine, and compares the engine's rows, byte for
// byte and in order, with the result rows of the case's expected out.txt;
// and each case of a complete --sql run with the rows of natjoin's run of
// its query.
//   usage: node cli_cases.mjs NATJOIN CASES_DIR SCRATCH_DIR
//            [--engine=ENGINE --server=SERVER_DIR]

import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { difference, engineArguments, natjoin, openEngine, printedFilesAreThere, resultRows } from './engines.mjs';

const options = engineArguments(process.argv.slice(2));
const [binary, casesDir, scratch] = options.rest.map((p) => resolve(p));
const engine = await openEngine(options.name, options.server);

const failures = [];
let compared = 0;
for (const name of readdirSync(casesDir).sort()) {
  const caseDir = join(casesDir, name);
  if (!existsSync(join(caseDir, 'query.txt'))) continue;
  if (readFileSync(join(caseDir, 'status'), 'latin1').trim() !== '0') continue;
  const args = existsSync(join(caseDir, 'args')) ? readFileSync(join(caseDir, 'args'), 'latin1') : '';
  const expected = join(caseDir, 'out.txt');
  const translated = args.startsWith('--sql');
  if (!existsSync(expected) && !translated) continue;
  const work = join(scratch, name);
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  copyFileSync(join(caseDir, 'query.txt'), join(work, 'query.txt'));
  const run = natjoin(binary, ['--sql', 'query.txt', 'sql', ...engine.options], work);
  if (run.status !== 0) {
    failures.push(`${name}: --sql exited ${run.status}: ${run.stderr}`);
    continue;
  }
  const dir = join(work, 'sql');
  if (!printedFilesAreThere(run.stdout, work, 'sql')) {
    failures.push(`${name}: --sql printed ${JSON.stringify(run.stdout)}, the folder holds other files`);
  }
  const want = resultRows(translated
    ? natjoin(binary, ['query.txt', 'out.txt'], work).stderr
    : readFileSync(expected, 'latin1'));
  let differs;
  try {
    differs = difference(want, await engine.rows(dir), engine.label);
  } catch (error) {
    differs = String(error.message);
  }
  if (differs) failures.push(`${name}: ${differs}`);
  ++compared;
}
for (const failure of failures) console.error(`FAIL ${failure}`);
console.log(`${compared} cases compared`);
process.exit(failures.length === 0 && compared > 0 ? 0 : 1);
