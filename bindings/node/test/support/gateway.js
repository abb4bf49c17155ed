'use strict';
/*
 * A scriptable double of the mail gateway for tests: an HTTP (or HTTPS)
 * server on 127.0.0.1 at a random port, started and stopped by each test.
 *
 *   const { startGateway, pingFrame, mailFrame, batch } = require('./support/gateway');
 *   const gw = await startGateway();          // startGateway({ tls: { key, cert } }) serves https
 *   gw.url                                    // "http://127.0.0.1:<port>"
 *   gw.on('POST', '/api/v1/send', { status: 200, json: { ok: true } });
 *   gw.on('GET', '/x', [first, second]);      // one answer per request, the last one repeats
 *   gw.on('GET', '/x', (req, res, record) => { ... });   // full control (node:http objects)
 *   await gw.close();                         // also cuts open streams and held requests
 *   await withGateway(async (gw) => { ... }, options);   // started, then closed whatever happens
 *
 * An answer is an object; every field is optional:
 *   status      HTTP status (200)
 *   headers     { name: value } or [[name, value], ...], written in that order
 *   json        any value, sent as JSON with Content-Type application/json
 *   body        a string or Buffer, sent as it is
 *   delayMs     wait before the head is written
 *   hold        true: never answer (the request stalls until the client leaves)
 *   drop        'before-head': the connection is destroyed without an answer;
 *               'mid-body': the head and half the body, then the connection is destroyed;
 *               'mid-request': the connection is destroyed while the request body is
 *               still arriving (at its first piece); such a request is recorded with
 *               the part of the body received and `cut: true`
 *   trickleMs   the body is written one byte at a time with this pause
 *   sse         array of frames (strings or Buffers): an event stream, 200 with
 *               Content-Type text/event-stream unless status/headers say otherwise
 *   frameDelayMs pause between frames
 *   end         false: the event stream stays open after its frames until the
 *               client leaves or the gateway closes; true ends it (the default
 *               ends it, except for the built-in stream endpoint)
 *   rotateMs    after the frames, the event stream ends once this time has passed
 *
 * Built-in answers of the gateway endpoints, until a test's `on` replaces them:
 *   GET  /api/v1/agent-system/pending/stream   an event stream held open, no frames
 *   POST /api/v1/agent-system/pending          {"batches":[]}
 *   POST /api/v1/agent-system/pending/ack      {"acked":<number of ids in the body>}
 *   POST /api/v1/send, /api/v1/upload, /api/v1/whitelists, /api/v1/whitelists/check,
 *        /api/v1/system/welcome, /api/v1/activate-address-code; GET /api/v1/contacts,
 *        GET /api/v1/whitelists/check          {"ok":true}
 *   GET  /api/v1/attachments/<id>              the bytes "attachment <id>"
 *   anything else                              404 {"error":"not found"}
 *
 * Records: gw.requests holds every request in arrival order, each
 *   { method, url (path and query as sent), path (without the query), query
 *     (URLSearchParams), headers ([name, value] pairs in wire order, from
 *     rawHeaders, duplicates kept), header(name) (first value, any case, or
 *     undefined), body (Buffer), text(), json(), connection (the number of the
 *     connection it came on: 1, 2, ... in the order of their first requests),
 *     at (performance.now() when the request had arrived whole) }.
 *   gw.connections counts the TCP connections accepted.
 *   await gw.waitForRequests(n) resolves once n requests have arrived.
 *
 * Signatures: startGateway({ verifyKey }) (or gw.verifyKey = key later) checks
 *   the v1 signature of every request with Node's own HMAC and records the
 *   verdict as record.signature: 'valid', 'invalid' or 'absent' (no
 *   X-Api-Signature header); without a key it is undefined.
 *
 * Frame helpers: pingFrame(text) is a comment frame; mailFrame(batches) is an
 * "event: mail" frame whose data is {"batches": batches}; batch(body,
 * deliveries) builds one batch; delivery(id, email, headers) one delivery.
 *
 * As a program (`node gateway.js --serve [--tls KEY_FILE CERT_FILE]`), for
 * C++ tests and benchmarks: serves the built-ins (over https with --tls), prints its URL as the first line on stdout and exits
 * when its standard input closes. Without --serve (as when the test runner
 * loads every file under test/) it does nothing.
 *
 * With startGateway({ control: true }) (always on as a program) the paths under
 * /__double/ steer the double over HTTP and are never recorded:
 *   POST /__double/on       {method, path, answer}: as gw.on; an answer (or each
 *                           of an array) may give its body as bodyBase64
 *   POST /__double/verify   {key}: as gw.verifyKey = key ("" turns it off)
 *   GET  /__double/requests the records so far: [{method, url, path, query,
 *                           headers, body (UTF-8 text), bodyBase64, signature,
 *                           connection}]
 *   POST /__double/reset    forgets the records and the test's answers
 */

const crypto = require('node:crypto');
const http = require('node:http');
const https = require('node:https');
const { performance } = require('node:perf_hooks');

const STREAM_PATH = '/api/v1/agent-system/pending/stream';

function pingFrame(text = '') {
  return `:${text ? ' ' + text : ''}\n\n`;
}

function mailFrame(batches) {
  return `event: mail\ndata: ${JSON.stringify({ batches })}\n\n`;
}

function delivery(id, email, headers = {}) {
  return { id, email, headers };
}

function batch(body, deliveries) {
  return { body, deliveries };
}

const OK_PATHS = [
  ['POST', '/api/v1/send'],
  ['POST', '/api/v1/upload'],
  ['POST', '/api/v1/whitelists'],
  ['POST', '/api/v1/whitelists/check'],
  ['GET', '/api/v1/whitelists/check'],
  ['POST', '/api/v1/system/welcome'],
  ['POST', '/api/v1/activate-address-code'],
  ['GET', '/api/v1/contacts'],
];

function builtIn(record) {
  const { method, path } = record;
  if (method === 'GET' && path === STREAM_PATH) return { sse: [], end: false };
  if (method === 'POST' && path === '/api/v1/agent-system/pending') return { json: { batches: [] } };
  if (method === 'POST' && path === '/api/v1/agent-system/pending/ack') {
    let ids = [];
    try {
      ids = record.json().ids || [];
    } catch {
      // a body that is not JSON acknowledges nothing
    }
    return { json: { acked: Array.isArray(ids) ? ids.length : 0 } };
  }
  if (OK_PATHS.some(([m, p]) => m === method && p === path)) return { json: { ok: true } };
  if (method === 'GET' && path.startsWith('/api/v1/attachments/')) {
    return {
      headers: { 'Content-Type': 'application/octet-stream' },
      body: `attachment ${decodeURIComponent(path.slice('/api/v1/attachments/'.length))}`,
    };
  }
  return { status: 404, json: { error: 'not found' } };
}

function headerPairs(headers) {
  if (!headers) return [];
  // A copy: the answer's own array is pushed into below and may be reused.
  return Array.isArray(headers) ? [...headers] : Object.entries(headers);
}

const sha256Hex = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The v1 scheme: HMAC-SHA-256 keyed with the hex SHA-256 of the API key, over
// the upper-cased method, the path as sent, the timestamp and the body hash.
function signatureVerdict(record, key) {
  const signature = record.header('X-Api-Signature');
  if (signature === undefined) return 'absent';
  const canonical = [record.method.toUpperCase(), record.url, record.header('X-Api-Timestamp') ?? '',
    sha256Hex(record.body)].join('\n');
  const want = crypto.createHmac('sha256', sha256Hex(key)).update(canonical).digest('hex');
  return signature === want ? 'valid' : 'invalid';
}

function decodeAnswer(answer) {
  if (answer && typeof answer === 'object' && typeof answer.bodyBase64 === 'string') {
    const { bodyBase64, ...rest } = answer;
    return { ...rest, body: Buffer.from(bodyBase64, 'base64') };
  }
  return answer;
}

function hasHeader(pairs, name) {
  return pairs.some(([n]) => n.toLowerCase() === name.toLowerCase());
}

async function startGateway(options = {}) {
  const routes = new Map();
  const requests = [];
  const sockets = new Set();
  const waiters = [];
  const timers = new Set();
  let closing = false;
  let verifyKey = options.verifyKey;
  // Connections numbered in the order of their first requests.
  const connectionOf = new WeakMap();
  let connectionsSeen = 0;
  const connectionNumber = (socket) => {
    if (!connectionOf.has(socket)) connectionOf.set(socket, ++connectionsSeen);
    return connectionOf.get(socket);
  };

  const sleep = (ms) =>
    new Promise((resolve) => {
      const t = setTimeout(() => {
        timers.delete(t);
        resolve();
      }, ms);
      timers.add(t);
    });

  function note(record) {
    requests.push(record);
    for (const w of waiters.slice()) {
      if (requests.length >= w.n) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve();
      }
    }
  }

  function answerFor(record) {
    const key = `${record.method} ${record.path}`;
    const route = routes.get(key);
    if (route === undefined) return builtIn(record);
    if (typeof route === 'function') return route;
    if (Array.isArray(route.answers)) {
      const i = Math.min(route.next++, route.answers.length - 1);
      return route.answers[i];
    }
    return route;
  }

  async function writeAnswer(req, res, answer, record) {
    if (typeof answer === 'function') return answer(req, res, record);
    if (answer.delayMs) await sleep(answer.delayMs);
    if (closing || res.destroyed) return undefined;
    if (answer.hold) return undefined;
    if (answer.drop === 'before-head') {
      req.socket.destroy();
      return undefined;
    }
    const headers = headerPairs(answer.headers);
    if (answer.sse) {
      if (!hasHeader(headers, 'content-type')) headers.push(['Content-Type', 'text/event-stream']);
      res.writeHead(answer.status ?? 200, headers.flat());
      res.flushHeaders();
      for (const frame of answer.sse) {
        if (answer.frameDelayMs) await sleep(answer.frameDelayMs);
        if (closing || res.destroyed) return undefined;
        res.write(frame);
      }
      const builtInStream = record.path === STREAM_PATH && !routes.has(`GET ${STREAM_PATH}`);
      if (answer.rotateMs) {
        await sleep(answer.rotateMs);
        if (!res.destroyed) res.end();
      } else if (answer.end === true || (answer.end === undefined && !builtInStream)) {
        res.end();
      }
      return undefined;
    }
    let body = Buffer.alloc(0);
    if (answer.json !== undefined) {
      body = Buffer.from(JSON.stringify(answer.json));
      if (!hasHeader(headers, 'content-type')) headers.push(['Content-Type', 'application/json']);
    } else if (answer.body !== undefined) {
      body = Buffer.isBuffer(answer.body) ? answer.body : Buffer.from(answer.body);
    }
    if (!hasHeader(headers, 'content-length')) headers.push(['Content-Length', String(body.length)]);
    res.writeHead(answer.status ?? 200, headers.flat());
    if (answer.drop === 'mid-body') {
      res.write(body.subarray(0, Math.floor(body.length / 2)));
      await sleep(20);
      req.socket.destroy();
      return undefined;
    }
    if (answer.trickleMs) {
      for (let i = 0; i < body.length; ++i) {
        if (closing || res.destroyed) return undefined;
        res.write(body.subarray(i, i + 1));
        await sleep(answer.trickleMs);
      }
      res.end();
      return undefined;
    }
    res.end(body);
    return undefined;
  }

  function control(record, res) {
    const reply = (status, value) => {
      const body = Buffer.from(JSON.stringify(value));
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      res.end(body);
    };
    try {
      const what = `${record.method} ${record.path}`;
      if (what === 'POST /__double/on') {
        const { method, path, answer } = record.json();
        const decoded = Array.isArray(answer) ? answer.map(decodeAnswer) : decodeAnswer(answer);
        if (Array.isArray(decoded)) routes.set(`${method} ${path}`, { answers: decoded, next: 0 });
        else routes.set(`${method} ${path}`, decoded);
        return reply(200, { ok: true });
      }
      if (what === 'POST /__double/verify') {
        verifyKey = record.json().key || undefined;
        return reply(200, { ok: true });
      }
      if (what === 'GET /__double/requests') {
        return reply(200, requests.map((r) => ({
          method: r.method,
          url: r.url,
          path: r.path,
          query: r.query.toString(),
          headers: r.headers,
          body: r.text(),
          bodyBase64: r.body.toString('base64'),
          signature: r.signature ?? null,
          connection: r.connection,
        })));
      }
      if (what === 'POST /__double/reset') {
        requests.length = 0;
        routes.clear();
        return reply(200, { ok: true });
      }
      return reply(404, { error: 'no such control' });
    } catch (err) {
      return reply(400, { error: String(err && err.message) });
    }
  }

  // The answer the next request of a route will get, without taking it.
  function peekAnswer(method, path) {
    const route = routes.get(`${method} ${path}`);
    if (route === undefined || typeof route === 'function') return undefined;
    if (Array.isArray(route.answers)) {
      return route.answers[Math.min(route.next, route.answers.length - 1)];
    }
    return route;
  }

  function cutMidRequest(req) {
    const url = new URL(req.url, 'http://gateway.invalid');
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    }
    req.once('data', (first) => {
      const record = { method: req.method, url: req.url, path: url.pathname,
        query: url.searchParams, headers, body: first, cut: true,
        connection: connectionNumber(req.socket), at: performance.now(),
        header(name) {
          const hit = headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
          return hit ? hit[1] : undefined;
        },
        text: () => first.toString('utf8'), json: () => JSON.parse(first.toString('utf8')) };
      answerFor(record); // takes this answer of the route
      note(record);
      req.socket.destroy();
    });
  }

  function handle(req, res) {
    const early = peekAnswer(req.method, new URL(req.url, 'http://gateway.invalid').pathname);
    if (early && early.drop === 'mid-request') {
      cutMidRequest(req);
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://gateway.invalid');
      const headers = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
      }
      const body = Buffer.concat(chunks);
      const record = {
        method: req.method,
        url: req.url,
        path: url.pathname,
        query: url.searchParams,
        headers,
        header(name) {
          const hit = headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
          return hit ? hit[1] : undefined;
        },
        body,
        text: () => body.toString('utf8'),
        json: () => JSON.parse(body.toString('utf8')),
        connection: connectionNumber(req.socket),
        at: performance.now(),
      };
      if (options.control && record.path.startsWith('/__double/')) {
        control(record, res);
        return;
      }
      if (verifyKey) record.signature = signatureVerdict(record, verifyKey);
      note(record);
      Promise.resolve(writeAnswer(req, res, answerFor(record), record)).catch(() => {
        req.socket.destroy();
      });
    });
  }

  const server = options.tls ? https.createServer(options.tls, handle) : http.createServer(handle);
  // Kept-alive connections must outlive a client's idle moments in a test.
  server.keepAliveTimeout = 60_000;
  server.headersTimeout = 65_000;
  server.requestTimeout = 0;
  let connections = 0;
  server.on(options.tls ? 'secureConnection' : 'connection', () => {
    connections += 1;
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  // A refused TLS handshake is the client's doing; it is no fault of the double.
  server.on('tlsClientError', () => {});

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const port = server.address().port;

  return {
    url: `${options.tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    port,
    requests,
    get connections() {
      return connections;
    },
    get verifyKey() {
      return verifyKey;
    },
    set verifyKey(key) {
      verifyKey = key || undefined;
    },
    on(method, path, answer) {
      if (Array.isArray(answer)) routes.set(`${method} ${path}`, { answers: answer, next: 0 });
      else routes.set(`${method} ${path}`, answer);
    },
    waitForRequests(n) {
      if (requests.length >= n) return Promise.resolve();
      return new Promise((resolve) => waiters.push({ n, resolve }));
    },
    close() {
      closing = true;
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// Runs `fn(gw)` against a fresh gateway double and closes it afterwards,
// whatever `fn` does.
async function withGateway(fn, options = {}) {
  const gw = await startGateway(options);
  try {
    return await fn(gw);
  } finally {
    await gw.close();
  }
}

module.exports = { startGateway, withGateway, pingFrame, mailFrame, batch, delivery, STREAM_PATH };

if (require.main === module && process.argv.includes('--serve')) {
  const at = process.argv.indexOf('--tls');
  const fs = require('node:fs');
  const tls = at < 0 ? undefined
    : { key: fs.readFileSync(process.argv[at + 1]), cert: fs.readFileSync(process.argv[at + 2]) };
  startGateway({ tls, control: true }).then((gw) => {
    process.stdout.write(`${gw.url}\n`);
    process.stdin.resume();
    process.stdin.on('end', () => gw.close().then(() => process.exit(0)));
  });
}
