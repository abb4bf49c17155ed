'use strict';
// A host stops a service over a quiet gateway, whose stream sends only
// keep-alives, as a real mailbox's does most of the time: every keep-alive
// hands the thread back, so a worker ends, and the main command exits on
// Ctrl-C, within one keep-alive interval. They used to wait out the stream's
// life (330 s), reading keep-alive after keep-alive inside one advance.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const orvane = require('../../..');
const { startMailbox, mailOf } = require('./support/mailbox');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const EXAMPLE = path.join(ROOT, 'examples', 'mailbox.js');
const COLLECTED = ['--expose-gc', '--require', path.join(__dirname, 'support', 'collected.js')];
const BOT = 'bot@example.org';
// Far more than a keep-alive interval (100 ms here), far less than a
// stream's life: what the fault took.
const BOUND_MS = 5000;

// Whether `promise` settles within `ms`; the timer never keeps the test alive.
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  return Promise.race([promise.then(() => true), late]).finally(() => clearTimeout(timer));
}

test('a worker running a service over a quiet stream ends within one keep-alive of asking', async () => {
  const box = await startMailbox({ streamEndMs: 0 });
  try {
    const config = JSON.stringify({ base_url: box.url, identity: BOT, mode: 'stream' });
    const worker = new Worker(`
      const { workerData: w } = require('node:worker_threads');
      const service = new (require(w.module).PullService)(w.config);
      const pause = new Int32Array(new SharedArrayBuffer(4));
      for (;;) Atomics.wait(pause, 0, 0, JSON.parse(service.advance()).ms || 0);`,
    { eval: true, workerData: { module: ROOT, config } });
    await box.gw.waitForRequests(2);  // the probe, then the stream opened
    assert.equal(box.openStreams(), 1);
    const ended = worker.terminate();
    assert.ok(await within(ended, BOUND_MS), `the worker still runs ${BOUND_MS} ms after terminate()`);
    assert.equal(await ended, 1);
  } finally {
    await box.close();
  }
});

// The main command against the double, in a child process of its own
// directory; its output and its exit.
function mailboxCommand(box, home, cwd) {
  const child = spawn(process.execPath, [...COLLECTED, EXAMPLE, '--gateway', box.url, '--api-key', 'key-1',
    '--identity', BOT, '--home', home, '--system-id', 'sys'], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { stdout: '', stderr: '', child };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => { run.stderr += text; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // Resolves once the output holds `text`.
  run.printed = (text) => new Promise((resolve) => {
    const look = () => {
      if (!run.stdout.includes(text)) return;
      child.stdout.off('data', look);
      resolve();
    };
    child.stdout.on('data', look);
    look();
  });
  child.stdout.on('data', (text) => { run.stdout += text; });
  return run;
}

async function withHome(fn) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-stop-'));
  const home = path.join(dir, 'home');
  const cwd = path.join(dir, 'cwd');
  fs.mkdirSync(cwd);
  try {
    await fn(home, cwd);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('the main command exits within one keep-alive of Ctrl-C, before any mail', async () => {
  await withHome(async (home, cwd) => {
    const box = await startMailbox({ streamEndMs: 0 });
    try {
      orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: box.url, api_key: 'key-1' }));
      const run = mailboxCommand(box, home, cwd);
      await box.gw.waitForRequests(2);  // the probe, then the stream opened
      await run.printed(`mailbox ${BOT}`);
      run.child.kill('SIGINT');
      assert.ok(await within(run.exited, BOUND_MS), `still running ${BOUND_MS} ms after Ctrl-C`);
      assert.deepEqual(await run.exited, { code: 0, signal: null }, run.stderr);
      assert.match(run.stdout, /stopping: no further mail/);
      assert.match(run.stdout, /statistics/);
    } finally {
      await box.close();
    }
  });
});

test('on Ctrl-C the main command takes no further mail and acknowledges what it showed', async () => {
  await withHome(async (home, cwd) => {
    // Two mails in one frame: Ctrl-C comes once the first is shown, before
    // or after the second is handed out, and the batch's acknowledgement is
    // owed either way.
    const mail = (id) => mailOf(id, BOT, { message_id: `<m${id}@example.org>`, subject: `Mail ${id}`,
      from: 'ann@example.org', to: BOT });
    const box = await startMailbox({ streamEndMs: 0, frameBatches: 2, mails: [mail(1), mail(2)] });
    try {
      orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: box.url, api_key: 'key-1' }));
      const run = mailboxCommand(box, home, cwd);
      await run.printed('mail #1 ');
      run.child.kill('SIGINT');
      await run.printed('stopping: no further mail');
      box.add(mail(3));  // after Ctrl-C: never shown, never acknowledged
      assert.ok(await within(run.exited, BOUND_MS), `still running ${BOUND_MS} ms after Ctrl-C`);
      assert.deepEqual(await run.exited, { code: 0, signal: null }, run.stderr);
      const shown = [...run.stdout.matchAll(/^mail #(\d+) /gm)].map((m) => Number(m[1]));
      assert.ok(shown.includes(1) && !shown.includes(3), run.stdout);
      assert.deepEqual([...box.acked].sort(), shown);
      assert.deepEqual(box.pending(), [1, 2, 3].filter((id) => !shown.includes(id)));
    } finally {
      await box.close();
    }
  });
});
