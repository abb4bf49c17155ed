'use strict';
// The PullService and PullRegistry classes: over a script, and end to end
// against the mailbox double by stream and by poll, with its faults.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { throwsFailure, throwsInvalidArg } = require('./support/errors');
const { startMailbox, mailOf } = require('./support/mailbox');
const { runHost } = require('./support/host');

const homes = [];
function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-pull-js-'));
  homes.push(home);
  return home;
}
test.after(() => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

const ZEROS = { delivered: 0, acked: 0, skipped: 0, failed: 0, intercepted: 0, round_errors: 0 };
const BOT = 'bot@x.io';

function mail(id, extra = {}) {
  return mailOf(id, BOT, {
    message_id: `<m${id}@gw.test>`, subject: `Mail ${id}`, from: 'Ann <ann@x.io>', to: BOT,
    body: `body ${id}`, ...extra,
  });
}

// A home with the bot's binding on the box's gateway.
function boundHome(url, extra = {}) {
  const home = tempHome();
  orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: url, ...extra }));
  return home;
}

function config(url, extra = {}) {
  return {
    base_url: url, api_key: 'k-test', identity: BOT, system_id: 'sys', month: '202601',
    interval_ms: 50, timeout_ms: 5000, ping_timeout_ms: 2000, ...extra,
  };
}

test('PullService over a script', () => {
  throwsFailure(() => new orvane.PullService(''), /^parse error/);
  throwsFailure(() => orvane.PullService.scripted('{', '{}'), /^parse error/);
  throwsInvalidArg(() => new orvane.PullService(5));
  throwsInvalidArg(() => orvane.PullService.scripted('{}'));

  const empty = orvane.PullService.scripted('{"mode":"poll"}', 'not a script');
  assert.deepEqual(JSON.parse(empty.advance()), { step: 'idle', ms: 30000 });

  const script = {
    polls: [{ kind: 'mail', deliveries: [
      { id: 1, email: BOT, headers: {}, body: { subject: '__orvane_ping__: p1', from: 'gw@probe' } },
      { id: 2, email: BOT, headers: {}, body: '{"subject":"hello","message_id":"<a@b>"}' },
    ] }],
  };
  const service = orvane.PullService.scripted(JSON.stringify({ mode: 'poll', identity: BOT }),
    JSON.stringify(script));
  assert.ok(service instanceof orvane.PullService);
  const step = JSON.parse(service.advance());
  assert.equal(step.step, 'deliver');
  assert.equal(step.delivery_id, 2);
  assert.equal(step.message_id, 'a@b');
  assert.equal(step.payload.my_orvane_addr, BOT);

  // A refused verdict throws and changes nothing.
  for (const bad of ['nope', '{"status":"Accepted"}', '{"status":3}']) {
    throwsFailure(() => service.feed(bad), /^(verdict is not valid JSON: |unknown verdict status )/);
  }
  throwsInvalidArg(() => service.feed({ status: 'accepted' }));
  assert.deepEqual(JSON.parse(service.stats()), { ...ZEROS, intercepted: 1 });
  service.feed('{"status":"accepted"}');
  assert.deepEqual(JSON.parse(service.advance()).step, 'idle');
  assert.deepEqual(JSON.parse(service.stats()), { ...ZEROS, delivered: 1, acked: 2, intercepted: 1 });

  service.stop();
  assert.equal(service.advance(), '{"step":"stop","reason":"stopped","fatal":false}');
  assert.equal(service.advance(), '{"step":"stop","reason":"stopped","fatal":false}');
  assert.equal(JSON.parse(service.stats()).delivered, 1);
});

test('PullRegistry by key', () => {
  const registry = new orvane.PullRegistry();
  assert.deepEqual(registry.keys(), []);
  assert.equal(registry.advance('none'), '{"step":"stop","reason":"unknown-group","fatal":false}');
  assert.deepEqual(JSON.parse(registry.stats('none')), ZEROS);
  throwsFailure(() => registry.feed('none', '{"status":"accepted"}'), 'unknown pull group "none"');
  registry.stop('none');

  const groups = JSON.stringify([
    { key: ' b ', config: '{"base_url":"http://127.0.0.1:9"}' },
    { key: 'a', config: '{}' },
  ]);
  assert.equal(registry.configure(groups), '{"started":["a","b"],"stopped":[],"kept":[]}');
  assert.deepEqual(registry.keys(), ['a', 'b']);
  throwsFailure(() => registry.feed('a', '{}'), 'unknown verdict status ""');
  assert.match(registry.configure('[{"key":"c","config":"{x"}]'), /"error":"group c: parse error/);
  assert.deepEqual(registry.keys(), ['a', 'b']);
  registry.stop('a');
  assert.deepEqual(registry.keys(), ['b']);
  assert.equal(registry.configure('[]'), '{"started":[],"stopped":["b"],"kept":[]}');
  throwsInvalidArg(() => registry.configure());
});

for (const mode of ['poll', 'stream']) {
  test(`the whole road by ${mode}: deliver, record, route, acknowledge`, async () => {
    const box = await startMailbox({
      mails: [
        mail(1, { attachments: [{ id: 'att-1', filename: 'notes.txt' }] }),
        mail(2, { in_reply_to: '<m1@gw.test>', references: '<m1@gw.test>' }),
        mail(3, { subject: '__orvane_ping__:probe-1', from: 'probe@gw.test' }),
      ],
    });
    box.attachments.set('att-1', 'the attached notes\n');
    try {
      const home = boundHome(box.url);
      const run = await runHost(config(box.url, { home, mode }), { sessions: ['s-1', 's-2'], idles: 3 });
      assert.deepEqual(run.deliveries.map((d) => d.delivery_id), [1, 2]);
      assert.deepEqual(box.pending(), []);
      assert.deepEqual(run.stats, { ...ZEROS, delivered: 2, acked: 3, intercepted: 1 });

      const [first, reply] = run.deliveries;
      assert.equal(first.resolution, 'new');
      assert.equal(first.thread_root, 'm1@gw.test');
      assert.equal(first.attachments.length, 1);
      assert.equal(fs.readFileSync(first.attachments[0], 'utf8'), 'the attached notes\n');
      assert.equal(first.attachments_md[0].name, 'notes.txt');
      assert.match(first.attachments_md[0].text, /the attached notes/);
      // The host named session s-1 for the thread; the reply follows it.
      assert.equal(reply.resolution, 'followup');
      assert.equal(reply.session_id, 's-1');

      const pong = box.gw.requests.find((r) => r.path === '/api/v1/send');
      assert.deepEqual(pong.json(), { to: 'probe@gw.test', subject: '__orvane_pong__:probe-1', markdown: '' });

      const dir = path.join(home, 'systems', 'sys', 'bot_x.io');
      assert.ok(fs.existsSync(path.join(dir, 'mail', '202601', 'in-m1@gw.test.json')));
      const ledger = fs.readFileSync(path.join(dir, 'pelquorix.log'), 'utf8').trim().split('\n').map(JSON.parse);
      assert.deepEqual(ledger.map((l) => l.event), ['inbound', 'ack', 'inbound', 'ack']);
      const hits = JSON.parse(orvane.searchMailJson(path.join(dir, 'mail'), '{"query":"attached notes"}'));
      assert.deepEqual(hits.results.map((h) => h.mid), ['m1@gw.test']);
    } finally {
      await box.close();
    }
  });
}

test('refused and unconfirmed verdicts: what is not confirmed comes again', async () => {
  const box = await startMailbox({ mails: [mail(1), mail(2)] });
  try {
    const run = await runHost(config(box.url, { mode: 'poll' }),
      { verdicts: ['skipped', 'unconfirmed', 'failed', 'accepted'], idles: 3 });
    assert.deepEqual(run.deliveries.map((d) => d.delivery_id), [1, 2, 1, 1]);
    assert.deepEqual(run.stats, { ...ZEROS, delivered: 2, acked: 2, skipped: 1, failed: 1 });
    assert.deepEqual([...box.acked].sort(), [1, 2]);
  } finally {
    await box.close();
  }
});

test('a paused binding leaves its mail unacknowledged but recorded', async () => {
  const box = await startMailbox({ mails: [mail(1)] });
  try {
    const home = boundHome(box.url, { paused: true });
    const run = await runHost(config(box.url, { home, mode: 'poll' }), { idles: 2 });
    assert.deepEqual(run.deliveries, []);
    assert.ok(run.idleSteps.includes(1000));
    assert.ok(run.stats.skipped >= 1);
    assert.deepEqual(box.pending(), [1]);
    assert.ok(fs.existsSync(path.join(home, 'systems', 'sys', 'bot_x.io', 'mail', '202601', 'in-m1@gw.test.json')));
  } finally {
    await box.close();
  }
});

test('gateway faults: the counters stay right and no mail is lost', async (t) => {
  const cases = [
    { name: 'occupied slot, then mail', mode: 'poll', box: { pollAnswers: [{ status: 409, json: { error: 'busy' } }] },
      check: (run) => assert.equal(run.stats.round_errors, 0), idles: 12, idleCapMs: 1 },
    { name: 'server errors count as round errors', mode: 'poll',
      box: { pollAnswers: [{ status: 500, json: { error: 'down' } }, { status: 502, json: {} }] },
      check: (run) => assert.equal(run.stats.round_errors, 2), idles: 12, idleCapMs: 1 },
    { name: 'duplicates and malformed deliveries', mode: 'poll', box: { duplicate: true, malformed: true },
      check: (run) => assert.equal(run.stats.delivered, 3) },
    { name: 'a stream cut mid-frame', mode: 'stream', box: { dropStreamAfter: 2 }, idles: 6 },
    { name: 'a stream with duplicates', mode: 'stream', box: { duplicate: true, malformed: true } },
    { name: 'a stream cut after every other mail', mode: 'stream', box: { dropEvery: 2 }, idles: 6 },
    { name: 'every third stream request or acknowledgement refused', mode: 'stream',
      box: { failEvery: 3 }, check: (run) => assert.ok(run.deliveries.length > 3), idles: 6 },
    { name: 'every third poll or acknowledgement refused', mode: 'poll', box: { failEvery: 3 },
      check: (run) => assert.ok(run.stats.round_errors > 0), idles: 12, idleCapMs: 1 },
    { name: 'a short acknowledgement', mode: 'poll', box: { ackShort: 1 },
      check: (run) => assert.ok(run.deliveries.length > 3) },
    { name: 'a stalled poll', mode: 'poll', box: { pollAnswers: [{ hold: true }] }, timeout: 300,
      check: (run) => assert.equal(run.stats.round_errors, 1), idles: 12, idleCapMs: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const box = await startMailbox({ mails: [mail(1), mail(2), mail(3)], ...c.box });
      try {
        const extra = { mode: c.mode, ...(c.timeout ? { timeout_ms: c.timeout } : {}) };
        const run = await runHost(config(box.url, extra), { idles: c.idles ?? 4, idleCapMs: c.idleCapMs });
        assert.deepEqual(box.pending(), [], c.name);
        assert.deepEqual([...new Set(run.deliveries.map((d) => d.delivery_id))].sort(), [1, 2, 3]);
        assert.equal(run.stats.delivered, run.deliveries.length);
        if (c.check) c.check(run);
      } finally {
        await box.close();
      }
    });
  }
});

test('a refused credential stops the service for good', async () => {
  for (const [error, reason] of [['anchor mismatch', 'anchor-refused'], ['bad key', 'auth-fatal']]) {
    const box = await startMailbox({ mails: [mail(1)], pollAnswers: [{ status: 401, json: { error } }] });
    try {
      const run = await runHost(config(box.url, { mode: 'poll' }));
      assert.deepEqual(run.stops, [{ step: 'stop', reason, fatal: true }]);
      assert.deepEqual(box.pending(), [1]);
    } finally {
      await box.close();
    }
  }
});

test('stop frees the pull slot at once for the next service', async () => {
  const box = await startMailbox({ mails: [mail(1), mail(2)], slot: true });
  try {
    const run = await runHost(config(box.url, { mode: 'stream' }),
      { stopAfter: 1, successor: true, idles: 3, idleCapMs: 1 });
    assert.equal(box.refused, 0);
    assert.deepEqual(run.stops[0], { step: 'stop', reason: 'stopped', fatal: false });
    // The first service acknowledged nothing after stop: its delivery comes again.
    assert.deepEqual(run.deliveries.map((d) => d.delivery_id), [1, 1, 2]);
  } finally {
    await box.close();
  }
});

test('a collected PullService closes its event stream', async () => {
  const { Worker } = require('node:worker_threads');
  const box = await startMailbox({ mails: [mail(1)], streamEndMs: 0 });
  try {
    const code = `
      const { parentPort, workerData } = require('node:worker_threads');
      const orvane = require(workerData.module);
      let service = new orvane.PullService(workerData.config);
      const step = JSON.parse(service.advance());
      parentPort.postMessage({ step: step.step, open: true });
      // Listening keeps the worker alive after the drop, so that its end
      // cannot be what closes the stream.
      parentPort.on('message', () => {
        service = null;
        require('node:v8').setFlagsFromString('--expose-gc');
        require('node:vm').runInNewContext('gc')();
        setImmediate(() => setImmediate(() => parentPort.postMessage({ released: true })));
      });`;
    const worker = new Worker(code, {
      eval: true,
      workerData: { module: path.join(__dirname, '..', '..', '..'), config: JSON.stringify(config(box.url, { mode: 'stream' })) },
    });
    const first = await new Promise((resolve) => worker.once('message', resolve));
    assert.equal(first.step, 'deliver');
    assert.equal(box.openStreams(), 1);
    worker.postMessage('drop');
    await new Promise((resolve) => worker.once('message', resolve));
    // Waited for as it happens: the worker lives on, so only the collected
    // service can close it.
    await box.noStreamOpen();
    await worker.terminate();
  } finally {
    await box.close();
  }
});
