'use strict';
// A host that runs the module in a worker and terminates it: the worker ends
// alone, whatever the module was doing, and the host process goes on.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const HOST = path.join(__dirname, 'support', 'terminated_worker.js');
// A throw into the terminating worker aborted the whole process every time;
// enough runs that a rare abort would show.
const RUNS = 12;

// Under the leak checker: a Promise still pending when its worker is
// terminated keeps what napi_create_promise allocated for it, since only
// settling it frees that, and Node refuses to settle anything in an
// environment that is going away. That one leak is Node's; the hosts here let
// it pass beside the suppressions the run already has, and nothing else.
function hostEnv(t) {
  const options = process.env.LSAN_OPTIONS;
  const named = options && /suppressions=([^:]+)/.exec(options);
  if (!named) return process.env;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-worker-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'leaks.supp');
  fs.writeFileSync(file, `${fs.readFileSync(named[1], 'utf8')}\nleak:napi_create_promise\n`);
  return { ...process.env, LSAN_OPTIONS: options.replace(named[0], `suppressions=${file}`) };
}

function run(mode, env) {
  return new Promise((resolve) => {
    execFile(process.execPath, [HOST, mode], { timeout: 30_000, env }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, signal: error ? error.signal : null, stdout, stderr });
    });
  });
}

for (const mode of ['promise', 'throw']) {
  test(`a worker terminated while ${mode === 'promise' ? 'tool Promises are pending'
    : 'an export throws in a loop'} ends alone`, async (t) => {
    const env = hostEnv(t);
    for (let i = 0; i < RUNS; i += 4) {
      const runs = await Promise.all([0, 1, 2, 3].map(() => run(mode, env)));
      for (const r of runs) {
        assert.equal(r.signal, null, r.stderr);
        assert.equal(r.code, 0, r.stderr);
        assert.equal(r.stdout, 'worker ended 1\nhost goes on m@x\n');
      }
    }
  });
}
