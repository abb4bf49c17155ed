'use strict';
// The send and the summary tools meet the inbound side in one address
// directory: a reply to a pulled mail finds its receiving address and thread,
// is found by search, and the peer's answer to it comes back to the thread's
// session carrying the summary the agent set.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { startMailbox, mailOf } = require('./support/mailbox');
const { runHost } = require('./support/host');

const BOT = 'bot@x.io';
const NOW = '2026-01-15T10:00:00';

test('pull, summarise, reply, search, and the answer routed back to its session', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-roundtrip-js-'));
  const box = await startMailbox({
    mails: [mailOf(1, BOT, { message_id: '<m1@peer.io>', subject: 'Quote', from: 'Ann <ann@peer.io>',
      to: BOT, body: 'Could you send a quote?' })],
  });
  try {
    orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT, gateway_url: box.url }));
    const config = { base_url: box.url, api_key: 'k-test', identity: BOT, system_id: 'sys',
      month: '202601', interval_ms: 50, timeout_ms: 5000, home, mode: 'poll' };
    const addressDir = path.dirname(orvane.bindingPath(home, 'sys', BOT));
    const mailDir = path.join(addressDir, 'mail');

    const first = await runHost(config, { sessions: ['s-1'], idles: 3 });
    assert.equal(first.deliveries.length, 1);
    const inbound = first.deliveries[0];
    assert.equal(inbound.resolution, 'new');

    // The agent keeps a summary of the thread, then answers the mail.
    assert.equal(orvane.toolSetEmailSummary(addressDir, inbound.message_id, '"Ann wants a quote"', NOW),
      '{"success":true}');
    const reply = JSON.parse(await orvane.toolSendMail(box.url, 'k-test', BOT, mailDir, addressDir,
      true, true, BOT, 'x.io', '', false, '', inbound.message_id, '"ann@peer.io"', 'null',
      'Re: Quote', 'The quote is attached in spirit.', '[]', '[]', home, true, NOW, 5000, 0));
    assert.equal(reply.success, true);
    const sent = box.gw.requests.find((r) => r.path === '/api/v1/send').json();
    assert.equal(sent.sender, BOT);
    assert.equal(sent.headers['In-Reply-To'], inbound.message_id);
    assert.ok(sent.headers.References.includes('m1@peer.io'), sent.headers.References);
    // The agent's summary is kept by the send.
    assert.equal(JSON.parse(orvane.toolEmailSummary(addressDir, reply.message_id)).summary,
      'Ann wants a quote');

    const found = JSON.parse(orvane.searchMailJson(mailDir, '{"query":"quote","scope":"outbound"}'));
    assert.deepEqual(found.results.map((h) => h.mid), [reply.message_id.slice(1, -1)]);

    // Ann answers the reply the way mail clients thread it.
    box.add(mailOf(2, BOT, { message_id: '<a2@peer.io>', subject: 'Re: Re: Quote',
      from: 'Ann <ann@peer.io>', to: BOT, body: 'Thanks!', in_reply_to: reply.message_id,
      references: `<m1@peer.io> ${reply.message_id}` }));
    const second = await runHost(config, { idles: 3 });
    assert.equal(second.deliveries.length, 1);
    const answer = second.deliveries[0];
    assert.equal(answer.session_id, 's-1');
    assert.equal(answer.payload.thread_summary, 'Ann wants a quote');
  } finally {
    await box.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
