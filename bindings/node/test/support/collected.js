'use strict';
// Preloaded into a test's child process started with --expose-gc: what the
// process leaves behind is collected before it ends, so that the leak check
// at exit (scripts/sanitize) sees what the module keeps, not what the
// collector had no reason to free yet (a PullService and what it holds).
let collected = false;
process.on('beforeExit', () => {
  if (collected || typeof globalThis.gc !== 'function') return;
  collected = true;
  globalThis.gc();
  // Finalizers run on a later turn of the loop.
  setImmediate(() => {});
});
