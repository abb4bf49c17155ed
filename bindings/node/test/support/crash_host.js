'use strict';
// A host process for the crash test: runs one PullService on its main thread,
// accepting every delivery, until it is killed. Prints "ready" once the
// service exists, so the test can kill it inside the delivery loop.
// Usage: node crash_host.js CONFIG_JSON
const orvane = require('../../../..');

const service = new orvane.PullService(process.argv[2]);
process.stdout.write('ready\n');
const pause = new Int32Array(new SharedArrayBuffer(4));
for (;;) {
  const step = JSON.parse(service.advance());
  if (step.step === 'deliver') {
    service.feed(JSON.stringify({ status: 'accepted', session_id: `s-${step.delivery_id}` }));
  } else if (step.step === 'idle') {
    Atomics.wait(pause, 0, 0, Math.min(step.ms, 5));
  } else {
    break;
  }
}
