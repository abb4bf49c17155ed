'use strict';
// The gateway double itself: built-in endpoints, scripted answers, event
// streams and the request records that later transport tests rely on; and
// the mailbox double's ended streams.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startGateway, pingFrame, mailFrame, batch, delivery, STREAM_PATH } = require('./support/gateway');

test('built-in endpoints and request records', async () => {
  const gw = await startGateway();
  try {
    const pending = await fetch(gw.url + '/api/v1/agent-system/pending', { method: 'POST', body: '{"limit":20}' });
    assert.deepEqual(await pending.json(), { batches: [] });
    const ack = await fetch(gw.url + '/api/v1/agent-system/pending/ack', {
      method: 'POST', headers: { 'X-One': 'a', 'x-two': 'b' }, body: '{"ids":[1,2,3]}',
    });
    assert.deepEqual(await ack.json(), { acked: 3 });
    const att = await fetch(gw.url + '/api/v1/attachments/a%201');
    assert.equal(await att.text(), 'attachment a 1');
    assert.equal((await fetch(gw.url + '/nowhere')).status, 404);

    assert.deepEqual(gw.requests.map((r) => `${r.method} ${r.path}`), [
      'POST /api/v1/agent-system/pending', 'POST /api/v1/agent-system/pending/ack',
      'GET /api/v1/attachments/a%201', 'GET /nowhere',
    ]);
    const r = gw.requests[1];
    assert.deepEqual(r.json(), { ids: [1, 2, 3] });
    assert.equal(r.header('X-ONE'), 'a');
    const names = r.headers.map(([n]) => n);
    assert.ok(names.indexOf('X-One') < names.indexOf('x-two'), 'wire order and case kept');
  } finally {
    await gw.close();
  }
});

test('records name the connection each request came on, and when it arrived', async () => {
  const http = require('node:http');
  const gw = await startGateway();
  const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const get = (agent) => new Promise((resolve, reject) => {
    http.get(gw.url + '/api/v1/contacts', { agent }, (res) => {
      res.resume();
      res.on('end', resolve);
    }).on('error', reject);
  });
  try {
    await get(kept);
    await get(kept);
    await get(false);
    assert.deepEqual(gw.requests.map((r) => r.connection), [1, 1, 2]);
    const at = gw.requests.map((r) => r.at);
    assert.ok(at[0] <= at[1] && at[1] <= at[2], String(at));
  } finally {
    kept.destroy();
    await gw.close();
  }
});

test('scripted answers in turn, event streams, and close cutting open streams', async () => {
  const gw = await startGateway();
  try {
    gw.on('GET', '/seq', [{ status: 500, body: 'a' }, { json: { n: 2 } }]);
    assert.equal((await fetch(gw.url + '/seq')).status, 500);
    assert.deepEqual(await (await fetch(gw.url + '/seq')).json(), { n: 2 });
    assert.deepEqual(await (await fetch(gw.url + '/seq')).json(), { n: 2 });

    const frames = [pingFrame('hi'), mailFrame([batch({ subject: 's' }, [delivery(7, 'a@b')])])];
    gw.on('GET', STREAM_PATH, { sse: frames });
    const res = await fetch(gw.url + STREAM_PATH);
    assert.equal(res.headers.get('content-type'), 'text/event-stream');
    assert.equal(await res.text(), frames.join(''));
    assert.equal(frames[1],
      'event: mail\ndata: {"batches":[{"body":{"subject":"s"},"deliveries":[{"id":7,"email":"a@b","headers":{}}]}]}\n\n');
  } finally {
    await gw.close();
  }
  // The built-in stream stays open until the double closes.
  const gw2 = await startGateway();
  const res = await fetch(gw2.url + STREAM_PATH);
  const reading = res.text().then(() => 'ended', () => 'cut');
  await gw2.close();
  assert.ok(['ended', 'cut'].includes(await reading));
});

test('signature verdicts by its own HMAC, and the control paths', async () => {
  const crypto = require('node:crypto');
  const hex = (b) => crypto.createHash('sha256').update(b).digest('hex');
  // A v1 signature made here by the scheme's definition.
  const sign = (key, method, url, ts, body) => crypto.createHmac('sha256', hex(key))
    .update([method.toUpperCase(), url, ts, hex(body)].join('\n')).digest('hex');
  const gw = await startGateway({ control: true, verifyKey: 'k' });
  try {
    const post = (url, body, headers) => fetch(gw.url + url, { method: 'POST', body, headers });
    await post('/api/v1/send?x=%2F', '{}', { 'X-Api-Timestamp': '5', 'X-Api-Signature': sign('k', 'post', '/api/v1/send?x=%2F', '5', '{}') });
    await post('/api/v1/send?x=%2F', '{}', { 'X-Api-Timestamp': '6', 'X-Api-Signature': sign('k', 'POST', '/api/v1/send?x=%2F', '5', '{}') });
    await post('/api/v1/send', '{}', {});
    assert.deepEqual(gw.requests.map((r) => r.signature), ['valid', 'invalid', 'absent']);

    const on = await post('/__double/on', JSON.stringify({ method: 'GET', path: '/bytes',
      answer: [{ status: 201, bodyBase64: Buffer.from([0, 255]).toString('base64') }, { status: 404 }] }));
    assert.equal(on.status, 200);
    const bytes = await fetch(gw.url + '/bytes');
    assert.equal(bytes.status, 201);
    assert.deepEqual([...Buffer.from(await bytes.arrayBuffer())], [0, 255]);
    assert.equal((await fetch(gw.url + '/bytes')).status, 404);
    await post('/__double/verify', JSON.stringify({ key: '' }));
    await fetch(gw.url + '/bytes');
    const records = await (await fetch(gw.url + '/__double/requests')).json();
    assert.equal(records.length, 6, 'control requests are not recorded');
    assert.equal(records[0].url, '/api/v1/send?x=%2F');
    assert.equal(records[0].query, 'x=%2F');
    assert.equal(records[0].body, '{}');
    assert.equal(records[5].signature, null);
    await post('/__double/reset', '');
    assert.equal(gw.requests.length, 0);
    assert.equal((await fetch(gw.url + '/bytes')).status, 404, 'answers forgotten');
  } finally {
    await gw.close();
  }
});

// Its client reads nothing, so the ended stream's close cannot come: an
// added mail or a ping written to it was an uncaught write after its end.
test('the mailbox writes nothing more to a stream it has ended', async () => {
  const http = require('node:http');
  const { startMailbox, mailOf } = require('./support/mailbox');
  const body = 'x'.repeat(16 << 20);   // more than the socket buffers take
  const box = await startMailbox({ mails: [mailOf(1, 'b@x.io', { body })], pingMs: 5, streamEndMs: 20 });
  const req = http.get(box.url + STREAM_PATH);
  try {
    const res = await new Promise((resolve) => req.once('response', resolve));
    res.pause();
    await new Promise((resolve) => setTimeout(resolve, 100));   // ended meanwhile, pings due
    box.add(mailOf(2, 'b@x.io', { body: 'late' }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(box.openStreams(), 1, 'still open: its close has not come');
  } finally {
    req.destroy();
    await box.close();
  }
});
