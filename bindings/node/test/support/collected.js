'use strict';
// Preloaded into a test's child process (with --require), or required by a
// test file that makes PullServices on its own thread: what the process leaves
// behind is collected before it ends, so that the leak check at exit
// (scripts/sanitize) sees what the module keeps, not what the collector had no
// reason to free yet (a PullService and what it holds, the External that
// handed a scripted one over).
let collected = false;
process.on('beforeExit', () => {
  if (collected) return;
  collected = true;
  if (typeof globalThis.gc === 'function') {
    globalThis.gc();
  } else {
    require('node:v8').setFlagsFromString('--expose-gc');
    require('node:vm').runInNewContext('gc')();
  }
  // Finalizers run on a later turn of the loop.
  setImmediate(() => {});
});
