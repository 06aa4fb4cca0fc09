// Checks SQL scripts against the grammars of Spark SQL and Trino that the
// npm package dt-sql-parser carries, for the tests: a grammar check, not a
// run.
//
//   node check.mjs NODE_MODULES spark|trino FILE...
//
// NODE_MODULES is the folder dt-sql-parser was installed into. For each
// FILE that does not parse, prints "FILE:LINE:COLUMN: message" for its
// first errors. The exit status is 0 when every file parses, 1 when one
// does not, 2 when the parser could not be loaded.

import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, dialect, ...files] = process.argv.slice(2);
if (modules === undefined || !['spark', 'trino'].includes(dialect) || files.length === 0) {
  process.stderr.write('usage: node check.mjs NODE_MODULES spark|trino FILE...\n');
  process.exit(2);
}

register('./resolve_hook.mjs', import.meta.url);
let parsers;
try {
  parsers = await import(pathToFileURL(join(modules, 'dt-sql-parser', 'dist', 'index.js')).href);
} catch (error) {
  process.stderr.write(`cannot load dt-sql-parser from ${modules}: ${error.message}\n`);
  process.exit(2);
}
const parser = dialect === 'spark' ? new parsers.SparkSQL() : new parsers.TrinoSQL();

let failed = false;
for (const file of files) {
  const errors = parser.validate(readFileSync(file, 'utf8'));
  if (errors.length === 0) continue;
  failed = true;
  for (const error of errors.slice(0, 5)) {
    process.stdout.write(`${file}:${error.startLine}:${error.startColumn}: ${error.message}\n`);
  }
}
process.exitCode = failed ? 1 : 0;
