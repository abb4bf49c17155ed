'use strict';
// The gateway double itself: built-in endpoints, scripted answers, event
// streams and the request records that later transport tests rely on.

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
