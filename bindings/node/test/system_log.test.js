'use strict';
// The per-agent-system log under the home, written by a poll answered 409
// and by a refused second address: a FIFO in its place is never waited on,
// and the line goes to standard error instead. Each call runs in a child
// process, whose standard error is the place to look.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withGateway } = require('./support/gateway');

const ROOT = path.resolve(__dirname, '../../..');
const NOW = '2026-03-05T07:04:09';

// Runs `code` in a child process with `args`; a child still running after
// the time-out is killed, as a call that waits for good would be.
function child(code, args) {
  const started = Date.now();
  return new Promise((resolve) => {
    execFile(process.execPath, ['-e', code, ROOT, ...args], { timeout: 10_000 },
      (error, stdout, stderr) => resolve({ error, stdout, stderr, ms: Date.now() - started }));
  });
}

// A home whose log of agent system "as 1" is a FIFO without a reader.
function homeWithFifoLog() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-syslog-'));
  fs.mkdirSync(path.join(home, 'logs'));
  execFileSync('mkfifo', [path.join(home, 'logs', 'orvane-as_1.log')]);
  return home;
}

test('a FIFO in the log\'s place is passed over at once: the line goes to standard error', () =>
  withGateway(async (gw) => {
    const homes = [homeWithFifoLog(), homeWithFifoLog()];
    try {
      gw.on('POST', '/api/v1/agent-system/pending', { status: 409, json: { error: 'busy' } });
      const config = { base_url: gw.url, api_key: 'k', identity: 'bot@x.io', system_id: 's1',
        agent_system_id: 'as 1', home: homes[0], mode: 'poll', timeout_ms: 5000 };
      const poll = await child(`const orvane = require(process.argv[1]);
        process.stdout.write(new orvane.PullService(process.argv[2]).advance());`,
      [JSON.stringify(config)]);

      fs.mkdirSync(path.join(homes[1], 'systems', 's1', 'b_x.io'), { recursive: true });
      fs.writeFileSync(path.join(homes[1], 'systems', 's1', 'b_x.io', 'pelquorix.json'),
        JSON.stringify({ email: 'b@x.io', api_key: 'k' }));
      const refused = await child(`const orvane = require(process.argv[1]);
        orvane.toolOrvaneAddress('bind', 'a@x.io', 'code', process.argv[2], process.argv[3], '',
          'single', 'as 1', '', '', process.argv[4], 5000)
          .then((text) => process.stdout.write(text));`, [gw.url, homes[1], NOW]);

      for (const [run, line] of [
        [poll, { src: 'kernel', event: 'slot-occupied', transport: 'poll', wait_ms: 120000 }],
        [refused, { ts: NOW, src: 'kernel', success: false, event: 'orvane-address-refused',
          action: 'bind', reason: 'second-address', error_code: 'SINGLE_ADDRESS_HOST',
          failed: 'wake', retryable: false, email: 'a@x.io', existing_email: 'b@x.io',
          address_model: 'single' }],
      ]) {
        assert.equal(run.error, null, `${run.error && run.error.signal} after ${run.ms} ms`);
        assert.equal(run.stderr, JSON.stringify(line) + '\n');
      }
      assert.deepEqual(JSON.parse(poll.stdout), { step: 'idle', ms: 120000 });
      assert.equal(JSON.parse(refused.stdout).value.reason, 'second-address');
      for (const home of homes) {
        assert.ok(fs.lstatSync(path.join(home, 'logs', 'orvane-as_1.log')).isFIFO());
      }
    } finally {
      for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
    }
  }));
