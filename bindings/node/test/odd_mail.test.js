'use strict';
// One mail of three in a frame or a poll answer holds what the JSON reader
// cannot take as it stands; the whole frame or answer used to be refused,
// and since the gateway hands the same mails out again first, the mailbox
// stayed blocked for good. Each of the three now reaches the host and is
// acknowledged, the odd one whole but for its odd value: half of a surrogate
// pair reads as U+FFFD, as do bytes that are not UTF-8, and a member nested
// past 512 levels or a number beyond a double reads as null.
const test = require('node:test');
const assert = require('node:assert/strict');

const orvane = require('../../..');
const { startGateway } = require('./support/gateway');
const { runHost } = require('./support/host');
// The scripted services made here are collected before the process ends.
require('./support/collected');

const BOT = 'bot@example.org';
const STREAM = '/api/v1/agent-system/pending/stream';
const PENDING = '/api/v1/agent-system/pending';
const ACK = '/api/v1/agent-system/pending/ack';

const nested = (levels, inner) => (levels === 0 ? inner : { a: nested(levels - 1, inner) });

// [name, the second mail's JSON text (or bytes), what its subject and "x" read as]
const ODD = [
  ['half an emoji, as JavaScript cuts a string', JSON.stringify({ subject: 'cut \ud83d', to: BOT, x: 1 }),
    'cut \ufffd', 1],
  ['a low half alone', JSON.stringify({ subject: '\ude00 x', to: BOT, x: '\ud83d\ude00' }), '\ufffd x', '\ud83d\ude00'],
  // The mail stands at level 4 of the frame or answer: "x" keeps 508 levels.
  ['a member 600 levels deep', JSON.stringify({ subject: 'deep', to: BOT, x: nested(600, 1) }), 'deep',
    nested(508, null)],
  ['a number beyond a double', `{"subject":"big","to":"${BOT}","x":-1e400}`, 'big', null],
  ['bytes that are not UTF-8', Buffer.concat([Buffer.from('{"subject":"caf'), Buffer.from([0xff]),
    Buffer.from(`","to":"${BOT}","x":2}`)]), 'caf\ufffd', 2],
];

const plain = (n) => JSON.stringify({ subject: `mail ${n}`, to: BOT, x: n });

// {"batches":[...]} of the three mails, one delivery each, as bytes.
function answerOf(odd) {
  const batch = (id, mail) => [Buffer.from('{"body":'), Buffer.from(mail),
    Buffer.from(`,"deliveries":[{"id":${id},"email":"${BOT}","headers":{}}]}`)];
  return Buffer.concat([Buffer.from('{"batches":['), ...batch(1, plain(1)), Buffer.from(','),
    ...batch(2, odd), Buffer.from(','), ...batch(3, plain(3)), Buffer.from(']}')]);
}

function check(deliveries, subject, x, name) {
  assert.deepEqual(deliveries.map((d) => d.delivery_id), [1, 2, 3], name);
  const [one, two, three] = deliveries.map((d) => d.payload);
  assert.deepEqual([one.subject, one.x, three.subject, three.x], ['mail 1', 1, 'mail 3', 3], name);
  assert.deepEqual([two.subject, two.to, two.x], [subject, BOT, x], name);
}

for (const mode of ['stream', 'poll']) {
  test(`no mail the reader cannot hold blocks the others of its ${mode === 'stream' ? 'frame' : 'poll answer'}`,
    async () => {
      for (const [name, odd, subject, x] of ODD) {
        const gw = await startGateway();
        try {
          const answer = answerOf(odd);
          if (mode === 'stream') {
            gw.on('GET', STREAM, { sse: [Buffer.concat([Buffer.from('event: mail\ndata: '), answer, Buffer.from('\n\n')])],
              end: false });
          } else {
            gw.on('POST', PENDING, [{ body: answer, headers: { 'Content-Type': 'application/json' } },
              { json: { batches: [] } }]);
            gw.on('GET', STREAM, { status: 404 });
          }
          const config = { base_url: gw.url, identity: BOT, mode, interval_ms: 50, timeout_ms: 5000, ping_timeout_ms: 500 };
          const run = await runHost(config, { maxDeliveries: 3, idles: 2 });
          check(run.deliveries, subject, x, name);
          const acks = gw.requests.filter((r) => r.path === ACK).map((r) => r.json().ids);
          assert.deepEqual(acks, [[1, 2, 3]], name);
        } finally {
          await gw.close();
        }
      }
    });
}

test('no delivery the reader cannot hold blocks the others of a script', () => {
  for (const [name, odd, subject, x] of ODD) {
    if (Buffer.isBuffer(odd)) continue;  // a script is a JavaScript string: always well-formed
    const text = (id, mail) => `{"id":${id},"email":"${BOT}","headers":{},"body":${mail}}`;
    const entry = `{"kind":"mail","deliveries":[${text(1, plain(1))},${text(2, odd)},${text(3, plain(3))}]}`;
    const service = orvane.PullService.scripted('{"mode":"poll"}', `{"polls":[${entry}]}`);
    const deliveries = [];
    for (let i = 0; i < 10 && deliveries.length < 3; i += 1) {
      const step = JSON.parse(service.advance());
      if (step.step !== 'deliver') continue;
      deliveries.push(step);
      service.feed('{"status":"accepted"}');
    }
    // The script's body stands at level 6: "x" keeps 506 levels.
    check(deliveries, subject, name.includes('600') ? nested(506, null) : x, name);
    service.advance();
    assert.equal(JSON.parse(service.stats()).acked, 3, name);
  }
});

test('a mail given as a text the reader cannot hold whole reaches the host as that text', async () => {
  const text = JSON.stringify({ subject: 'deep', to: BOT, x: nested(600, 1) });
  const gw = await startGateway();
  try {
    gw.on('POST', PENDING, [{ json: { batches: [{ body: text, deliveries: [{ id: 5, email: BOT, headers: {} }] }] } },
      { json: { batches: [] } }]);
    gw.on('GET', STREAM, { status: 404 });
    const run = await runHost({ base_url: gw.url, identity: BOT, mode: 'poll', interval_ms: 50, timeout_ms: 5000 },
      { maxDeliveries: 1, idles: 2 });
    assert.deepEqual(run.deliveries.map((d) => d.payload.body), [text]);
  } finally {
    await gw.close();
  }
});
