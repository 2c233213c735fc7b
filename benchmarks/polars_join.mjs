// Joins CSV files with Polars, lazily, every column read as text: an inner
// join on the columns that the sides share (a cross join when none), from
// left to right, written as CSV. POLARS_MAX_THREADS sets the threads.
//   usage: node polars_join.mjs OUTPUT.csv INPUT.csv...
import { readFileSync } from 'node:fs';
import pl from 'nodejs-polars';

const [output, ...inputs] = process.argv.slice(2);
const columnsOf = (file) =>
  readFileSync(file, 'utf8').split('\n', 1)[0].split(',');

let joined = pl.scanCSV(inputs[0], { inferSchemaLength: 0 });
let columns = columnsOf(inputs[0]);
for (const input of inputs.slice(1)) {
  const right = columnsOf(input);
  const shared = right.filter((c) => columns.includes(c));
  const frame = pl.scanCSV(input, { inferSchemaLength: 0 });
  joined = shared.length > 0
    ? joined.join(frame, { on: shared, how: 'inner' })
    : joined.join(frame, { how: 'cross' });
  columns = columns.concat(right.filter((c) => !shared.includes(c)));
}
(await joined.collect()).writeCSV(output);
