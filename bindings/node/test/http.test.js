'use strict';
// httpRequest and httpRequestBytes against the gateway double: what goes on
// the wire, the reply shapes, and every kind of broken answer.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const net = require('node:net');
const { promisify } = require('node:util');
const path = require('node:path');
const orvane = require('../../..');
const { withGateway } = require('./support/gateway');
const { runHost } = require('./support/host');
const { throwsInvalidArg } = require('./support/errors');

const ROOT = path.resolve(__dirname, '../../..');

// Header pairs as sent, without the Host line the client adds itself.
const sent = (record) => record.headers.filter(([name]) => name !== 'Host');

test('no caller headers and no body: only the client lines, no body', () =>
  withGateway(async (gw) => {
    const reply = await orvane.httpRequest(gw.url, 'GET', '/api/v1/contacts?x=1', null, '{}', 0);
    assert.equal(reply, '{"status":200,"ok":true}');
    const [r] = gw.requests;
    assert.equal(r.method, 'GET');
    assert.equal(r.url, '/api/v1/contacts?x=1');
    assert.deepEqual(sent(r), [
      ['X-Orvane-Client', sent(r)[0][1]],
      ['Accept', 'application/json'],
    ]);
    assert.equal(r.body.length, 0);
  }));

test('caller headers follow in order, a caller Accept is a second line, Content-Type rules', () =>
  withGateway(async (gw) => {
    const headers = JSON.stringify({ Accept: 'text/plain', 'X-B': '2', 'X-A': '1' });
    await orvane.httpRequest(gw.url, 'post', '/api/v1/send', Buffer.from('{"a":1}'), headers, 0);
    const id = sent(gw.requests[0])[0][1];
    assert.deepEqual(sent(gw.requests[0]), [
      ['X-Orvane-Client', id],
      ['Accept', 'application/json'],
      ['Accept', 'text/plain'],
      ['X-B', '2'],
      ['X-A', '1'],
      ['Content-Type', 'application/json'],
      ['Content-Length', '7'],
    ]);
    assert.equal(gw.requests[0].method, 'POST');
    assert.equal(gw.requests[0].text(), '{"a":1}');

    await orvane.httpRequest(gw.url, 'PUT', '/api/v1/upload', Buffer.from('raw'),
      JSON.stringify({ 'content-type': 'application/octet-stream' }), 0);
    assert.deepEqual(sent(gw.requests[1]).map(([n]) => n),
      ['X-Orvane-Client', 'Accept', 'content-type', 'Content-Length']);

    // An empty body still gets the default Content-Type.
    await orvane.httpRequest(gw.url, 'POST', '/api/v1/send', Buffer.alloc(0), '{}', 0);
    assert.equal(gw.requests[2].header('content-type'), 'application/json');
    assert.equal(gw.requests[2].header('content-length'), '0');
  }));

test('the client id is 32 hex digits, stable in a process, new in another', () =>
  withGateway(async (gw) => {
    await orvane.httpRequest(gw.url, 'GET', '/a', null, '{}', 0);
    await orvane.httpRequestBytes(gw.url, 'GET', '/b', null, '{}', 5000);
    const ids = gw.requests.map((r) => r.header('x-orvane-client'));
    assert.match(ids[0], /^[0-9a-f]{32}$/);
    assert.equal(ids[1], ids[0]);
    // Asynchronously: the double answers from this process's event loop.
    await promisify(execFile)(process.execPath, ['-e',
      `require(${JSON.stringify(ROOT)}).httpRequest(${JSON.stringify(gw.url)}, 'GET', '/c', null, '{}', 0)`]);
    assert.equal(gw.requests.length, 3);
    assert.match(gw.requests[2].header('x-orvane-client'), /^[0-9a-f]{32}$/);
    assert.notEqual(gw.requests[2].header('x-orvane-client'), ids[0]);
  }));

test('the body Buffer is copied when the call is made', () =>
  withGateway(async (gw) => {
    const body = Buffer.from('{"v":1}');
    const pending = orvane.httpRequest(gw.url, 'POST', '/api/v1/send', body, '{}', 0);
    body.write('{"v":2}');
    await pending;
    assert.equal(gw.requests[0].text(), '{"v":1}');
  }));

test('headers JSON faults reject and send nothing', () =>
  withGateway(async (gw) => {
    const cases = [
      ['', /^headers is not valid JSON: /],
      ['{"a":', /^headers is not valid JSON: /],
      ['[]', /^headers must be a JSON object$/],
      ['"x"', /^headers must be a JSON object$/],
      ['{"X-A":"1","X-N":5}', /^header "X-N" is not a string$/],
    ];
    for (const [json, message] of cases) {
      for (const call of [orvane.httpRequest, orvane.httpRequestBytes]) {
        await assert.rejects(call(gw.url, 'GET', '/x', null, json, 0), (e) => {
          assert.match(e.message, message);
          assert.equal(e.code, 'GenericFailure');
          return true;
        });
      }
    }
    assert.equal(gw.requests.length, 0);
  }));

test('a broken headers JSON rejects with its place, never with the token it holds', () =>
  withGateway(async (gw) => {
    const token = 'Bearer sk-live-5c1Df83QpZ';
    const cases = [
      [`{"Authorization":"${token}`, 'line 1, column 44'],
      [`{"Authorization":"${token}" "X-A":"1"}`, 'line 1, column 50'],
      [`{\n  "Authorization": ${token}\n}`, 'line 2, column 20'],
    ];
    for (const [json, place] of cases) {
      await assert.rejects(orvane.httpRequest(gw.url, 'GET', '/x', null, json, 0), (e) => {
        assert.ok(e.message.startsWith(`headers is not valid JSON: parse error at ${place}: `),
          e.message);
        assert.ok(!e.message.includes('sk-live'), e.message);
        return true;
      });
    }
    assert.equal(gw.requests.length, 0);
  }));

test('unusable arguments throw at once, before any Promise', () => {
  throwsInvalidArg(() => orvane.httpRequest('http://x', 'GET', '/', 'not a buffer', '{}', 0));
  throwsInvalidArg(() => orvane.httpRequest('http://x', 'GET', '/', null, '{}'));
  throwsInvalidArg(() => orvane.httpRequestBytes(1, 'GET', '/', null, '{}', 0));
});

test('reply shapes', () =>
  withGateway(async (gw) => {
    gw.on('GET', '/obj', { json: { error: 'soft', data: 1, status: 'dropped' } });
    gw.on('GET', '/html', { status: 404, headers: { 'Content-Type': 'text/html' }, body: '<h1>gone</h1>' });
    gw.on('GET', '/empty', { status: 500, body: '' });
    gw.on('GET', '/nojson', { status: 200, body: 'plain words' });
    gw.on('GET', '/arr', { status: 500, json: [1, 2] });
    gw.on('GET', '/redirect', { status: 302, headers: { Location: '/obj' }, body: 'moved' });
    gw.on('GET', '/nocontent', { status: 204 });
    const call = (p) => orvane.httpRequest(gw.url, 'GET', p, null, '{}', 0);
    assert.equal(await call('/obj'), '{"status":200,"error":"soft","data":1}');
    assert.equal(await call('/html'), '{"status":404,"error":"<h1>gone</h1>","body":"<h1>gone</h1>"}');
    assert.equal(await call('/empty'), '{"status":500,"error":"","body":""}');
    assert.equal(await call('/nojson'), '{"status":200,"body":"plain words"}');
    assert.equal(await call('/arr'), '{"status":500,"data":[1,2]}');
    assert.equal(await call('/redirect'), '{"status":302,"error":"moved","body":"moved"}');
    assert.equal(await call('/nocontent'), '{"status":204,"body":""}');
    assert.equal(await call('/missing'), '{"status":404,"error":"not found"}');
    // The redirect was not followed.
    assert.deepEqual(gw.requests.map((r) => r.path).filter((p) => p === '/obj'), ['/obj']);
  }));

test('httpRequestBytes: status and bytes for every status', () =>
  withGateway(async (gw) => {
    const bytes = Buffer.from([0, 1, 2, 255, 10]);
    gw.on('GET', '/api/v1/attachments/a1', { status: 500, body: bytes });
    const out = await orvane.httpRequestBytes(gw.url, 'GET', '/api/v1/attachments/a1', null, '{}', 0);
    assert.deepEqual(Object.keys(out), ['status', 'body']);
    assert.equal(out.status, 500);
    assert.ok(Buffer.isBuffer(out.body));
    assert.deepEqual(out.body, bytes);
    const ok = await orvane.httpRequestBytes(gw.url, 'get', 'api/v1/attachments/x%20y', null, '{}', 0);
    assert.equal(ok.status, 200);
    assert.equal(ok.body.toString(), 'attachment x y');
  }));

test('transport failures: httpRequest resolves with status 0, httpRequestBytes rejects', async () => {
  const reply = JSON.parse(await orvane.httpRequest('http://127.0.0.1:9', 'GET', '/', null, '{}', 0));
  assert.deepEqual(Object.keys(reply), ['status', 'error']);
  assert.equal(reply.status, 0);
  assert.ok(reply.error.length > 0);
  await assert.rejects(orvane.httpRequestBytes('http://127.0.0.1:9', 'GET', '/', null, '{}', 0),
    (e) => e.code === 'GenericFailure' && e.message.length > 0);
});

test('a refused method answers status 0 with the quoted text, nothing sent', () =>
  withGateway(async (gw) => {
    assert.equal(await orvane.httpRequest(gw.url, 'two words', '/', null, '{}', 0),
      '{"status":0,"error":"\\"two words\\" is not an HTTP method"}');
    await assert.rejects(orvane.httpRequestBytes(gw.url, '', '/', null, '{}', 0),
      { message: '"" is not an HTTP method' });
    assert.equal(await orvane.httpRequest(gw.url, ' purge ', '/p', null, '{}', 0),
      '{"status":404,"error":"not found"}');
    // HEAD waits for no body, whatever Content-Length the answer names.
    assert.equal(await orvane.httpRequest(gw.url, 'head', '/missing', null, '{}', 5000),
      '{"status":404,"error":"","body":""}');
    assert.deepEqual(gw.requests.map((r) => r.method), ['PURGE', 'HEAD']);
  }));

test('line breaks or NUL in a header, or a scheme other than http(s), fail before sending', () =>
  withGateway(async (gw) => {
    for (const value of ['a\r\nX-Injected: 1', 'a\nb', 'a\rb', 'a\u0000b']) {
      const reply = JSON.parse(await orvane.httpRequest(gw.url, 'GET', '/', null,
        JSON.stringify({ 'X-A': value }), 0));
      assert.equal(reply.status, 0);
      assert.ok(!reply.error.includes(value), 'the value is not echoed');
    }
    for (const base of ['file:///etc', 'ftp://127.0.0.1']) {
      const reply = JSON.parse(await orvane.httpRequest(base, 'GET', '/passwd', null, '{}', 0));
      assert.equal(reply.status, 0);
      assert.match(reply.error, /^only http and https URLs are fetched/);
    }
    assert.equal(gw.requests.length, 0);
    assert.equal(gw.connections, 0);
  }));

test('broken servers give status 0 and leave nothing running', () =>
  withGateway(async (gw) => {
    gw.on('GET', '/drop', { drop: 'before-head' });
    gw.on('GET', '/cut', { drop: 'mid-body', json: { long: 'x'.repeat(1000) } });
    gw.on('GET', '/stall', { hold: true });
    gw.on('GET', '/late', { delayMs: 2000, json: {} });
    gw.on('GET', '/trickle', { trickleMs: 50, body: 'x'.repeat(100) });
    for (const p of ['/drop', '/cut', '/stall', '/late', '/trickle']) {
      const reply = JSON.parse(await orvane.httpRequest(gw.url, 'GET', p, null, '{}', 300));
      assert.deepEqual(Object.keys(reply), ['status', 'error'], p);
      assert.equal(reply.status, 0, p);
      await assert.rejects(orvane.httpRequestBytes(gw.url, 'GET', p, null, '{}', 300));
    }
  }));

test('calls run side by side: a stalled call holds up no other', () =>
  withGateway(async (gw) => {
    gw.on('GET', '/stall', { hold: true });
    const stalled = orvane.httpRequest(gw.url, 'GET', '/stall', null, '{}', 10_000);
    await gw.waitForRequests(1);
    const fast = await Promise.all(Array.from({ length: 8 },
      () => orvane.httpRequest(gw.url, 'GET', '/api/v1/contacts', null, '{}', 10_000)));
    assert.ok(fast.every((r) => r === '{"status":200,"ok":true}'));
    await gw.close();
    assert.equal(JSON.parse(await stalled).status, 0);
  }));

// A server that keeps each request's head as the bytes arrived, before any
// parser trims a header value, and answers {"batches":[]} to each.
async function withRawServer(fn) {
  const heads = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let received = Buffer.alloc(0);
    socket.on('data', (piece) => {
      received = Buffer.concat([received, piece]);
      const end = received.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = received.subarray(0, end).toString('latin1');
      const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
      if (received.length < end + 4 + length) return;
      heads.push(head);
      received = received.subarray(end + 4 + length);
      const body = '{"batches":[]}';
      socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n'
        + `Content-Length: ${body.length}\r\n\r\n${body}`);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    return await fn(`http://127.0.0.1:${server.address().port}`, heads);
  } finally {
    for (const socket of sockets) socket.destroy();
    await new Promise((resolve) => server.close(resolve));
  }
}

// The lines of the named headers, in the order sent.
const linesOf = (head, names) =>
  head.split('\r\n').filter((line) => names.some((name) => line.startsWith(`${name}:`)));

test('header values of blanks, or with blanks around them, go out as given', () =>
  withRawServer(async (url, heads) => {
    const configured = ['X-Api-Identity', 'X-Orvane-Anchor', 'X-Agent-System-Id'];
    // A value, and what follows the header name on its line. Blanks alone
    // are sent as an empty value: to the peer the blanks around a value are
    // no part of it.
    const cases = [['', ':'], ['   ', ':'], [' x ', ':  x ']];
    for (const [value, rest] of cases) {
      const what = JSON.stringify(value);
      heads.length = 0;
      await orvane.httpRequest(url, 'GET', '/h', null, JSON.stringify({ 'X-A': value }), 5000);
      assert.deepEqual(linesOf(heads[0], ['X-A']), [`X-A${rest}`], what);

      heads.length = 0;
      await runHost({ base_url: url, api_key: 'k', identity: value, anchor: value,
        agent_system_id: value, mode: 'poll' }, { idles: 1 });
      // A configured value is sent unless it is empty.
      const want = value === '' ? [] : configured.map((name) => `${name}${rest}`);
      assert.deepEqual(linesOf(heads[0], configured), want, what);
    }
  }));
