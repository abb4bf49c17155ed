'use strict';
/*
 * Preloaded by scripts/sanitize (NODE_OPTIONS=--require=<this file>) with
 * ORVANE_TEST_ADDON naming another build of the module, such as the one made
 * under the sanitizers: every test that requires the package, on the main
 * thread, in a worker thread or in a child process started with the same
 * environment, then gets that build instead of build/orvane.node.
 *
 * The switch lives here, not in index.js, so that no user's environment can
 * change which native code the package loads.
 */
const Module = require('node:module');
const path = require('node:path');

const addon = process.env.ORVANE_TEST_ADDON;
if (addon) {
  const index = path.resolve(__dirname, '..', '..', '..', '..', 'index.js');
  const entry = new Module(index, null);
  entry.filename = index;
  entry.paths = Module._nodeModulePaths(path.dirname(index));
  // A missing or broken build throws here, before any test runs.
  entry.exports = require(path.resolve(addon));
  entry.loaded = true;
  require.cache[index] = entry;
}
