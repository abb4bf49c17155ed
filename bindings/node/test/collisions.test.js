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
