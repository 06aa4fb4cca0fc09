// Runs SQL scripts on DuckDB databases, for the tests: one statement at a
// time, as the DuckDB shell would, printing what each statement that
// returns rows returned as CSV with a header row (a NULL as \N), and each
// error.
//
//   node run.mjs NODE_MODULES DATABASE SCRIPT [--continue]
//   node run.mjs NODE_MODULES --each FOLDER
//
// NODE_MODULES is the folder @duckdb/node-api was installed into. The first
// form runs SCRIPT on the database file DATABASE (made when missing) and
// prints on standard output and standard error. The second runs every
// FOLDER/N.sql on a fresh database file FOLDER/N.duckdb and writes what
// each printed to N.out and N.err, and its exit status to N.status. A script
// stops at the first statement that fails, as `duckdb -bail` would, unless
// --continue is given; an open transaction is then rolled back. A script
// that does not parse runs no statement. The exit status is 0 when every
// statement ran, 1 when one failed, 2 when the scripts could not be run.

import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [modules, ...rest] = process.argv.slice(2);
const each = rest[0] === '--each' && rest.length === 2 ? rest[1] : undefined;
const single = each === undefined && rest.length >= 2 && rest.slice(2).every((f) => f === '--continue');
if (modules === undefined || (each === undefined && !single)) {
  process.stderr.write(
    'usage: node run.mjs NODE_MODULES DATABASE SCRIPT [--continue]\n' +
      '       node run.mjs NODE_MODULES --each FOLDER\n');
  process.exit(2);
}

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

// Runs the script `sql` on the database file `database`; returns what it
// printed, its errors and its exit status.
async function run(database, sql, keepGoing) {
  const out = [];
  const err = [];
  let instance;
  let connection;
  try {
    instance = await duckdb.DuckDBInstance.create(database, { threads: '2' });
    connection = await instance.connect();
  } catch (error) {
    return { out: '', err: `Error: cannot open ${database}: ${error.message}\n`, status: 2 };
  }
  try {
    const statements = await connection.extractStatements(sql);
    for (let i = 0; i < statements.count; ++i) {
      try {
        const result = await (await statements.prepare(i)).run();
        if (result.returnType !== duckdb.ResultReturnType.QUERY_RESULT) continue;
        out.push(result.columnNames().map(field).join(',') + '\n');
        for (const row of await result.getRows()) out.push(row.map(field).join(',') + '\n');
      } catch (error) {
        err.push(`Error: statement ${i + 1}: ${error.message}\n`);
        if (!keepGoing) break;
      }
    }
  } catch (error) {
    // The script does not parse: DuckDB says where.
    err.push(`Error: ${error.message}\n`);
  }
  connection.closeSync();
  instance.closeSync();
  return { out: out.join(''), err: err.join(''), status: err.length > 0 ? 1 : 0 };
}

if (single) {
  const [database, script, ...flags] = rest;
  const result = await run(database, readFileSync(script, 'utf8'), flags.length > 0);
  process.stdout.write(result.out);
  process.stderr.write(result.err);
  process.exitCode = result.status;
} else {
  for (const name of readdirSync(each).filter((n) => n.endsWith('.sql')).sort()) {
    const base = join(each, name.slice(0, -'.sql'.length));
    const result = await run(`${base}.duckdb`, readFileSync(`${base}.sql`, 'utf8'), false);
    writeFileSync(`${base}.out`, result.out);
    writeFileSync(`${base}.err`, result.err);
    writeFileSync(`${base}.status`, `${result.status}\n`);
  }
}
