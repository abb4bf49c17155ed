'use strict';
// A host process for the worker test: starts a worker that keeps the module
// busy, terminates it a few milliseconds later, then goes on using the
// module itself. Prints the worker's exit code and a result of the host's own.
// Usage: node terminated_worker.js promise|throw
//   promise: Promises of toolRoleCalibrator against a closed port, each
//            followed by the next, so some are pending at the termination
//   throw:   threadRoot('{', '{}') in a loop, each call throwing
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..', '..', '..');

if (isMainThread) {
  const worker = new Worker(__filename, { workerData: process.argv[2] });
  worker.on('error', (err) => process.stdout.write(`worker error ${err.message}\n`));
  worker.once('message', () => {
    setTimeout(async () => {
      const code = await worker.terminate();
      const orvane = require(ROOT);
      process.stdout.write(`worker ended ${code}\n`);
      process.stdout.write(`host goes on ${orvane.threadRoot('{"message_id":"<m@x>"}', '{}')}\n`);
    }, 5 + Math.floor(Math.random() * 40));
  });
} else {
  const orvane = require(ROOT);
  parentPort.postMessage('busy');
  if (workerData === 'promise') {
    const next = () =>
      orvane.toolRoleCalibrator('http://127.0.0.1:1', 'key', 'me@x.io', '', true, 5000).then(next);
    for (let i = 0; i < 8; ++i) next();
  } else {
    for (;;) {
      try {
        orvane.threadRoot('{', '{}');
      } catch {
        // each call throws; the loop runs until the worker is terminated
      }
    }
  }
}
