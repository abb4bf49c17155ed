'use strict';
// Hosts killed with SIGKILL at random points of their delivery loop, again
// and again against one gateway double and one home: every mail the gateway
// saw acknowledged is recorded in full, no recorded file is torn, and every
// mail not acknowledged is delivered again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { startMailbox, mailOf } = require('./support/mailbox');

// ORVANE_CRASH_KILLS lowers the count where each host starts slowly (scripts/sanitize).
const KILLS = Number(process.env.ORVANE_CRASH_KILLS) || 200;
const BOT = 'bot@x.io';
const HOST = path.join(__dirname, 'support', 'crash_host.js');

function mail(id) {
  const body = {
    message_id: `<c${id}@gw.test>`, subject: `token${String(id).padStart(6, '0')} arrives`,
    from: 'ann@x.io', to: BOT, body: `body of mail ${id}`,
  };
  if (id % 3 === 0) body.attachments = [{ id: `att-${id}`, filename: `note-${id}.txt` }];
  return mailOf(id, BOT, body);
}

// Starts a host and kills it a random few milliseconds after it is ready.
function killedRun(config) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [HOST, JSON.stringify(config)],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.stdout.once('data', () => {
      setTimeout(() => child.kill('SIGKILL'), Math.floor(Math.random() * 25));
    });
    child.once('exit', (code, signal) => resolve(signal));
  });
}

function* walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* walk(full);
    else yield full;
  }
}

test('SIGKILL at random points loses no acknowledged mail and tears no file', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-crash-'));
  let next = 1;
  const box = await startMailbox({ mails: [], streamEndMs: 100 });
  const add = () => {
    const m = mail(next);
    if (next % 3 === 0) box.attachments.set(`att-${next}`, `attachment of ${next}\n`);
    box.add(m);
    next += 1;
  };
  for (let i = 0; i < 20; i += 1) add();
  try {
    orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: box.url }));
    const config = {
      base_url: box.url, api_key: 'k', identity: BOT, home, system_id: 'sys', month: '202601',
      interval_ms: 5, timeout_ms: 5000, ping_timeout_ms: 1000,
    };
    let killed = 0;
    for (let i = 0; i < KILLS; i += 1) {
      const mode = i % 2 ? 'poll' : 'stream';
      if (await killedRun({ ...config, mode }) === 'SIGKILL') killed += 1;
      add();
    }
    assert.ok(killed >= KILLS * 0.9, `only ${killed} runs were killed`);

    // One last host runs to the end: what was never acknowledged comes now.
    const pending = box.pending();
    assert.ok(pending.length > 0);
    const child = spawn(process.execPath, [HOST, JSON.stringify({ ...config, mode: 'poll' })],
      { stdio: ['ignore', 'ignore', 'inherit'] });
    while (box.pending().length > 0) await new Promise((r) => setTimeout(r, 20));
    child.kill('SIGKILL');
    await new Promise((r) => child.once('exit', r));

    const dir = path.join(home, 'systems', 'sys', 'bot_x.io');
    const mailDir = path.join(dir, 'mail');
    assert.equal(box.acked.size, next - 1);
    for (const id of box.acked) {
      const mid = `c${id}@gw.test`;
      const meta = JSON.parse(fs.readFileSync(path.join(dir, orvane.metaRelPath(mid)), 'utf8'));
      assert.equal(meta.message_id, mid);
      const snapshot = JSON.parse(fs.readFileSync(path.join(mailDir, '202601', `in-${mid}.json`), 'utf8'));
      assert.equal(snapshot.subject, mail(id).body.subject);
      if (id % 3 === 0) {
        assert.equal(snapshot.attachments.length, 1, `attachment of ${id}`);
        assert.equal(fs.readFileSync(snapshot.attachments[0], 'utf8'), `attachment of ${id}\n`);
      }
      const hits = JSON.parse(orvane.searchMailJson(mailDir,
        JSON.stringify({ query: `token${String(id).padStart(6, '0')}` })));
      assert.deepEqual(hits.results.map((h) => h.mid), [mid], `index row of ${id}`);
    }
    // Nothing torn: every record and snapshot is whole JSON. A temporary
    // sibling left by a kill before its rename is the only other file.
    for (const file of walk(dir)) {
      if (file.endsWith('.tmp') || file.includes(`${path.sep}.search${path.sep}`)) continue;
      if (file.endsWith('.json')) JSON.parse(fs.readFileSync(file, 'utf8'));
    }
    for (const line of fs.readFileSync(path.join(dir, 'pelquorix.log'), 'utf8').split('\n')) {
      if (line) JSON.parse(line);
    }
  } finally {
    await box.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
