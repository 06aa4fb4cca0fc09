// Runs a SQL script on a DuckDB database, for the tests: one statement at
// a time, as the DuckDB shell would, printing what each statement that
// returns rows returned as CSV with a header row (a NULL as \N) on
// standard output, and each error on standard error.
//
//   node run.mjs NODE_MODULES DATABASE SCRIPT [--continue]
//
// NODE_MODULES is the folder @duckdb/node-api was installed into; DATABASE
// the database file, made when missing. The script stops at the first
// statement that fails, as `duckdb -bail` would, unless --continue is
// given; an open transaction is then rolled back. The exit status is 0
// when every statement ran, 1 when one failed, 2 when the script could not
// be run at all.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [modules, database, script, ...flags] = process.argv.slice(2);
if (script === undefined || flags.some((flag) => flag !== '--continue')) {
  process.stderr.write('usage: node run.mjs NODE_MODULES DATABASE SCRIPT [--continue]\n');
  process.exit(2);
}
const keepGoing = flags.includes('--continue');

let duckdb;
try {
  duckdb = createRequire(import.meta.url)(join(modules, '@duckdb', 'node-api'));
} catch (error) {
  process.stderr.write(`cannot load @duckdb/node-api from ${modules}: ${error.message}\n`);
  process.exit(2);
}

// A field between double quotes when it holds a double quote, a comma or a
// line break, as RFC 4180 asks; the test library reads it back.
function field(value) {
  if (value === null) return '\\N';
  const text = typeof value === 'string' ? value : String(value);
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

const out = [];
let failed = false;
const instance = await duckdb.DuckDBInstance.create(database, { threads: '2' });
const connection = await instance.connect();
try {
  const statements = await connection.extractStatements(readFileSync(script, 'utf8'));
  for (let i = 0; i < statements.count; ++i) {
    try {
      const prepared = await statements.prepare(i);
      const result = await prepared.run();
      if (result.returnType !== duckdb.ResultReturnType.QUERY_RESULT) continue;
      out.push(result.columnNames().map(field).join(',') + '\n');
      for (const row of await result.getRows()) out.push(row.map(field).join(',') + '\n');
    } catch (error) {
      process.stderr.write(`Error: statement ${i + 1}: ${error.message}\n`);
      failed = true;
      if (!keepGoing) break;
    }
  }
} catch (error) {
  // The script does not parse: DuckDB says where.
  process.stderr.write(`Error: ${error.message}\n`);
  failed = true;
}
connection.closeSync();
instance.closeSync();
process.stdout.write(out.join(''));
process.exitCode = failed ? 1 : 0;
