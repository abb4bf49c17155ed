'use strict';
// Two mails whose message ids clean to one file name, delivered one after the
// other through a pull service with a home: each keeps its own attachments,
// metadata record, thread summary and snapshot, a reply to each is threaded
// from its own record, and the first delivered again replaces only its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { startMailbox, mailOf } = require('./support/mailbox');
const { runHost } = require('./support/host');

const BOT = 'bot@x.io';
const LONG = 'L'.repeat(300);

const homes = [];
test.after(() => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

// Each pair cleans to one name of some record: metadata, summary and
// attachments ("@", " " and ":" all become "_"), the snapshot ("." and ".."
// both become "unnamed"), the attachments of mails without an id, or a name
// shortened for its length.
const CASES = [
  { name: 'at sign and underscore', ids: ['x@y', 'x_y'] },
  { name: 'blank and colon', ids: ['p q@gw', 'p:q@gw'] },
  { name: 'one dot and two', ids: ['.', '..'] },
  { name: 'two mails without an id', ids: [undefined, undefined] },
  { name: 'an over-long name', ids: [`${LONG}@gw`, `${LONG}_gw`] },
];

const WHO = ['first', 'second'];

// The mail of delivery n (1 or 2), its thread rooted at an id that cleans to
// one name for both mails as well.
function mail(ids, n, round = '') {
  const id = ids[n - 1];
  const body = {
    subject: `Subject of the ${WHO[n - 1]}${round}`, from: `sender${n}@peer.io`, to: BOT,
    body: `body of the ${WHO[n - 1]}`, attachments: [{ id: `att-${n}`, filename: 'report.txt' }],
  };
  if (id !== undefined) {
    body.message_id = id;
    body.references = [`<root-${id}>`];
  }
  return mailOf(n, BOT, body);
}

function walk(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? walk(full) : [full];
  });
}

// The inbound metadata records (sub "meta") or inbound snapshots (sub "mail")
// of the address, by the id each names.
function recordsOf(dir, sub) {
  const out = new Map();
  for (const file of walk(path.join(dir, sub))) {
    if (!file.endsWith('.json') || (sub === 'mail' && !path.basename(file).startsWith('in-'))) continue;
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (doc.direction === 'outbound') continue;
    assert.ok(!out.has(doc.message_id), `one ${sub} record for ${doc.message_id}`);
    out.set(doc.message_id, { file, doc });
  }
  return out;
}

function sendReply(url, dir, replyTo) {
  return orvane.toolSendMail(url, 'k-test', BOT, path.join(dir, 'mail'), dir, true, true, BOT,
    'x.io', '', false, '', replyTo, '"peer@y.org"', 'null', 'Re: yours', 'Thanks', '[]', '[]',
    dir, false, '2026-01-09T10:00:00', 5000, 0).then(JSON.parse);
}

for (const c of CASES) {
  test(`ids that clean to one name keep their own records: ${c.name}`, async () => {
    const box = await startMailbox({ mails: [mail(c.ids, 1), mail(c.ids, 2)] });
    box.attachments.set('att-1', 'report of the first\n');
    box.attachments.set('att-2', 'report of the second\n');
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-collide-js-'));
    homes.push(home);
    try {
      orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: box.url }));
      const config = {
        base_url: box.url, api_key: 'k-test', identity: BOT, system_id: 'sys', month: '202601',
        interval_ms: 20, timeout_ms: 5000, home, mode: 'poll',
      };
      const dir = path.join(home, 'systems', 'sys', 'bot_x.io');
      const recorded = c.ids[0] !== undefined;

      const run = await runHost(config, { maxDeliveries: 2 });
      assert.deepEqual(run.deliveries.map((d) => d.delivery_id), [1, 2]);
      const [first, second] = run.deliveries;
      assert.notEqual(first.attachments[0], second.attachments[0]);
      assert.equal(fs.readFileSync(first.attachments[0], 'utf8'), 'report of the first\n');
      assert.equal(fs.readFileSync(second.attachments[0], 'utf8'), 'report of the second\n');
      assert.match(first.attachments_md[0].text, /report of the first/);

      if (recorded) {
        const metas = recordsOf(dir, 'meta');
        assert.deepEqual([...metas.keys()].sort(), [...c.ids].sort());
        for (const [n, id] of c.ids.entries()) {
          assert.deepEqual(metas.get(id).doc.references, [`<root-${id}>`]);
          assert.equal(JSON.parse(orvane.toolSetEmailSummary(dir, id,
            JSON.stringify(`summary of the ${WHO[n]}`), '2026-01-09T09:00:00')).success, true);
        }
        for (const [n, id] of c.ids.entries()) {
          assert.deepEqual(JSON.parse(orvane.toolEmailSummary(dir, id)),
            { success: true, thread_id: `<root-${id}>`, summary: `summary of the ${WHO[n]}`, found: true });
        }
        const snapshots = recordsOf(dir, 'mail');
        assert.deepEqual([...snapshots.keys()].sort(), [...c.ids].sort());
        assert.equal(snapshots.get(c.ids[0]).doc.subject, 'Subject of the first');

        // Replies take their threading from the record of the mail they answer.
        for (const id of c.ids) {
          const reply = await sendReply(box.url, dir, id);
          assert.equal(reply.success, true, JSON.stringify(reply));
          const sent = box.gw.requests.filter((r) => r.path === '/api/v1/send').pop().json();
          assert.equal(sent.headers['In-Reply-To'], id);
          assert.equal(sent.headers.References, `<root-${id}> ${id}`);
        }

        // The snapshot scan, which answers when the index cannot be opened,
        // lists both mails.
        const search = path.join(dir, 'mail', '.search');
        fs.renameSync(search, `${search}.aside`);
        fs.writeFileSync(search, 'not a directory');
        const scanned = JSON.parse(orvane.searchMailJson(path.join(dir, 'mail'), '{"scope":"inbound"}'));
        fs.rmSync(search);
        fs.renameSync(`${search}.aside`, search);
        assert.deepEqual(scanned.results.map((h) => h.subject).sort(),
          ['Subject of the first', 'Subject of the second']);
        // Each hit names its mail's own id, as the index does, not its file.
        assert.deepEqual(scanned.results.map((h) => h.mid).sort(), [...c.ids].sort());
      }

      // The gateway delivers the first again, with new bytes: it replaces its
      // own files only.
      box.acked.delete(1);
      box.add(mail(c.ids, 1, ' again'));
      box.attachments.set('att-1', 'report of the first, again\n');
      const again = await runHost(config, { maxDeliveries: 1 });
      assert.deepEqual(again.deliveries.map((d) => d.delivery_id), [1]);
      const [redelivered] = again.deliveries;
      assert.equal(redelivered.attachments[0], first.attachments[0]);
      assert.equal(fs.readFileSync(first.attachments[0], 'utf8'), 'report of the first, again\n');
      assert.equal(fs.readFileSync(second.attachments[0], 'utf8'), 'report of the second\n');
      if (recorded) {
        assert.equal(redelivered.payload.thread_summary, 'summary of the first');
        const snapshots = recordsOf(dir, 'mail');
        assert.equal(snapshots.size, 2);
        assert.equal(snapshots.get(c.ids[0]).doc.subject, 'Subject of the first again');
        assert.equal(snapshots.get(c.ids[1]).doc.subject, 'Subject of the second');
        assert.equal(recordsOf(dir, 'meta').size, 2);
      }
    } finally {
      await box.close();
    }
  });
}

const read = (file) => fs.readFileSync(file, 'utf8');

test('an inbound mail that repeats the id of a sent mail leaves the sent mail its files and record', async () => {
  const box = await startMailbox({ mails: [] });
  box.gw.on('POST', '/api/v1/upload', { status: 201, json: { attachment_id: 'up-1' } });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-echo-js-'));
  homes.push(home);
  try {
    orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: box.url }));
    const dir = path.join(home, 'systems', 'sys', 'bot_x.io');
    const ws = path.join(home, 'ws');
    fs.mkdirSync(ws);
    fs.writeFileSync(path.join(ws, 'report.txt'), 'the sent report\n');
    const sent = JSON.parse(await orvane.toolSendMail(box.url, 'k-test', BOT, path.join(dir, 'mail'),
      dir, true, true, BOT, 'x.io', '', false, '', '', '"peer@y.org"', 'null', 'Report', 'Here it is',
      '["report.txt"]', JSON.stringify([ws]), ws, true, '2026-01-09T10:00:00', 5000, 0));
    assert.equal(sent.success, true, JSON.stringify(sent));
    const snapshot = walk(path.join(dir, 'mail')).find((f) => path.basename(f).startsWith('out-'));
    const [copy] = JSON.parse(read(snapshot)).attachments;
    assert.equal(read(copy), 'the sent report\n');
    // The host keeps the session of the sent mail in its record.
    const metaFile = path.join(dir, orvane.metaRelPath(sent.message_id));
    orvane.writePrivateText(metaFile,
      JSON.stringify({ ...JSON.parse(read(metaFile)), session_id: 'sess-sent' }, null, 2), false);
    const record = read(metaFile);

    // A list's echo of it, or anyone replaying its id, twice.
    const config = {
      base_url: box.url, api_key: 'k-test', identity: BOT, system_id: 'sys', month: '202601',
      interval_ms: 20, timeout_ms: 5000, home, mode: 'poll',
    };
    const echo = async (n) => {
      box.attachments.set(`att-e${n}`, `echo ${n}\n`);
      box.add(mailOf(n, BOT, {
        subject: 'Report', from: 'list@peer.io', to: BOT, body: `echo ${n}`,
        message_id: sent.message_id, attachments: [{ id: `att-e${n}`, filename: 'report.txt' }],
      }));
      const run = await runHost(config, { maxDeliveries: 1 });
      assert.equal(run.deliveries.length, 1);
      return run.deliveries[0].attachments[0];
    };
    const landed = await echo(1);
    assert.notEqual(path.dirname(landed), path.dirname(copy));
    assert.equal(read(landed), 'echo 1\n');
    assert.equal(await echo(2), landed);
    assert.equal(read(landed), 'echo 2\n');
    assert.equal(read(copy), 'the sent report\n');
    assert.equal(read(metaFile), record);
    // The index keeps the sent mail's row: its text is found, in the sent mail.
    const found = JSON.parse(orvane.searchMailJson(path.join(dir, 'mail'),
      '{"query":"here","scope":"outbound"}'));
    assert.deepEqual(found.results.map((r) => [r.mid, r.subject]),
      [[sent.message_id.slice(1, -1), 'Report']]);

    // A reply to the sent mail still goes back to the sent mail's session.
    box.add(mailOf(3, BOT, {
      subject: 'Re: Report', from: 'peer@y.org', to: BOT, body: 'thanks', message_id: 'r1@peer.io',
      in_reply_to: sent.message_id,
    }));
    const reply = await runHost(config, { maxDeliveries: 1 });
    assert.equal(reply.deliveries[0].resolution, 'direct');
    assert.equal(reply.deliveries[0].session_id, 'sess-sent');
  } finally {
    await box.close();
  }
});

// One pull service in a child process, recording a script of mails into the
// home it is given once its standard input says go.
const PULLER = `
const orvane = require(process.argv[1]);
const [home, idsJson] = process.argv.slice(2);
const ids = JSON.parse(idsJson);
const deliveries = ids.map((id, n) => ({ id: n + 1, email: '${BOT}', headers: {},
  body: { message_id: id, subject: 'subject of ' + id, from: 'ann@peer.io', to: '${BOT}',
    body: 'token' + n + 'p' + process.pid } }));
const service = orvane.PullService.scripted(JSON.stringify({ mode: 'poll', identity: '${BOT}',
  base_url: 'http://127.0.0.1:1', home, system_id: 'sys', month: '202601' }),
  JSON.stringify({ polls: [{ kind: 'mail', deliveries }] }));
process.stdin.once('data', () => {
  let delivered = 0;
  for (let steps = 0; delivered < ids.length; steps += 1) {
    if (steps > 10 * ids.length) process.exit(2);
    const step = JSON.parse(service.advance());
    if (step.step !== 'deliver') continue;
    service.feed('{"status":"accepted"}');
    delivered += 1;
  }
  process.stdout.write('done');
});
`;

test('two processes recording into one address lose no snapshot or row, whatever stands beside them', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-racing-js-'));
  homes.push(home);
  const count = 150;
  // Mail i of each process cleans to one snapshot name as the other's.
  orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: 'http://127.0.0.1:1' }));
  // Nothing standing where a lock file could be changes anything.
  fs.mkdirSync(path.join(home, 'systems', 'sys', 'bot_x.io', '.records.lock'));
  const idsOf = (sep) => Array.from({ length: count }, (_, i) => `c${i}${sep}x@gw`);
  const sets = [idsOf('+'), idsOf('=')];
  const { spawn } = require('node:child_process');
  const collected = path.join(__dirname, 'support', 'collected.js');
  const children = sets.map((ids) => spawn(process.execPath,
    ['--expose-gc', '--require', collected, '-e', PULLER, path.join(__dirname, '..', '..', '..'),
      home, JSON.stringify(ids)],
    { stdio: ['pipe', 'pipe', 'inherit'] }));
  const done = children.map((child) => new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 && out === 'done' ? resolve() : reject(new Error(`puller exited ${code}`))));
  }));
  for (const child of children) child.stdin.end('go');
  await Promise.all(done);

  const dir = path.join(home, 'systems', 'sys', 'bot_x.io');
  const snapshots = recordsOf(dir, 'mail');
  const metas = recordsOf(dir, 'meta');
  const mailDir = path.join(dir, 'mail');
  for (const id of sets.flat()) {
    assert.ok(metas.has(id), `metadata of ${id}`);
    assert.equal(snapshots.get(id)?.doc.subject, `subject of ${id}`, `snapshot of ${id}`);
    const found = JSON.parse(orvane.searchMailJson(mailDir,
      JSON.stringify({ query: snapshots.get(id).doc.body, limit: 2 })));
    assert.deepEqual(found.results.map((h) => h.mid), [id], `index row of ${id}`);
  }
  assert.equal(snapshots.size, 2 * count);
});
