'use strict';
// A host that runs the module in a worker and terminates it: the worker ends
// alone, whatever the module was doing, and the host process goes on.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');

const HOST = path.join(__dirname, 'support', 'terminated_worker.js');
// A throw into the terminating worker aborted the whole process every time;
// enough runs that a rare abort would show.
const RUNS = 12;

function run(mode) {
  return new Promise((resolve) => {
    execFile(process.execPath, [HOST, mode], { timeout: 30_000 }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, signal: error ? error.signal : null, stdout, stderr });
    });
  });
}

for (const mode of ['promise', 'throw']) {
  test(`a worker terminated while ${mode === 'promise' ? 'tool Promises are pending'
    : 'an export throws in a loop'} ends alone`, async () => {
    for (let i = 0; i < RUNS; i += 4) {
      const runs = await Promise.all([0, 1, 2, 3].map(() => run(mode)));
      for (const r of runs) {
        assert.equal(r.signal, null, r.stderr);
        assert.equal(r.code, 0, r.stderr);
        assert.equal(r.stdout, 'worker ended 1\nhost goes on m@x\n');
      }
    }
  });
}
