// Lets Node.js load dt-sql-parser's modules: the package ships ES modules
// in .js files without saying so ("type": "module"), and they import
// folders and files without their ".js". Registered by check.mjs.

export async function resolve(specifier, context, nextResolve) {
  try {
    return await nextResolve(specifier, context);
  } catch (error) {
    const fromParser = context.parentURL?.includes('/dt-sql-parser/');
    if (!fromParser || !specifier.startsWith('.')) throw error;
    for (const ending of ['.js', '/index.js']) {
      try {
        return await nextResolve(specifier + ending, context);
      } catch {
        // the next ending
      }
    }
    throw error;
  }
}

export async function load(url, context, nextLoad) {
  if (url.includes('/dt-sql-parser/dist/') && url.endsWith('.js')) {
    return nextLoad(url, { ...context, format: 'module' });
  }
  return nextLoad(url, context);
}
