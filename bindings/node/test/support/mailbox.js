'use strict';
/*
 * A gateway double that keeps a mailbox: pending mails are served by the
 * event stream and by polls until they are acknowledged, as the real gateway
 * does, so a pull service can be run against it end to end.
 *
 *   const { startMailbox, mailOf } = require('./support/mailbox');
 *   const box = await startMailbox({ mails: [mailOf(1, 'bot@x.io', { subject: 'hi' })] });
 *   box.url; box.gw (the underlying double, for its records and routes)
 *   box.add(mail)                 queue one more; an open stream gets it at once
 *   box.acked                     Set of acknowledged ids
 *   box.pending()                 ids not acknowledged yet, in id order
 *   box.attachments.set(id, buf)  bytes for GET /api/v1/attachments/<id>
 *   box.openStreams()             event streams open now
 *   await box.noStreamOpen()      resolves once no event stream is open
 *   await box.close()
 *
 * A mail is { id, email, headers, body }: one batch with one delivery. Every
 * poll answers the first `limit` pending mails; every stream opened sends each
 * pending mail as one frame, pings every `pingMs`, and ends once no mail has
 * been sent on it for `streamEndMs` (default 250; 0 keeps it open), as the
 * gateway ends a stream, so that a host loop sees it close and reopen.
 * Faults, each optional:
 *   pollAnswers: [answer, ...]   answers (as gateway.js takes them) used by the
 *                                first polls instead of the mailbox
 *   streamStatus: 401            the stream endpoint refuses with this status
 *   slot: true                   one puller at a time: a stream asked for while
 *                                another is open is refused with 409
 *                                (box.refused counts them)
 *   dropStreamAfter: n           the first stream is cut in the middle of its
 *                                n-th frame
 *   ackShort: n                  acknowledgements take only the first n ids of
 *                                each request, once
 *   frameBatches: n              the mails pending when a stream opens go out
 *                                n to a frame (default 1)
 *   duplicate: true              each frame and poll repeats its first delivery
 *   malformed: true              each frame and poll adds deliveries without a
 *                                usable id
 *   dropEvery: n                 an open stream is cut (its socket destroyed)
 *                                once the frame with every n-th mail sent on
 *                                the streams is out
 *   failEvery: n                 every n-th request to the stream, poll or ack
 *                                endpoint is refused: the stream with 409 (pull
 *                                slot occupied), polls and acknowledgements with
 *                                503 (nothing is acknowledged); box.faults counts them
 *
 * As a program (`node mailbox.js --serve COUNT [--attach-every K]`), for
 * benchmarks and crash tests in other processes: serves COUNT generated mails,
 * prints its URL as the first line on stdout, answers
 * GET /__mailbox/acked with the acknowledged ids, and exits when its standard
 * input closes.
 */

const { startGateway } = require('./gateway');

const STREAM_PATH = '/api/v1/agent-system/pending/stream';
const PENDING_PATH = '/api/v1/agent-system/pending';
const ACK_PATH = '/api/v1/agent-system/pending/ack';

function mailOf(id, email, body, headers = {}) {
  return { id, email, headers, body };
}

function batchOf(mail) {
  return { body: mail.body, deliveries: [{ id: mail.id, email: mail.email, headers: mail.headers }] };
}

async function startMailbox(options = {}) {
  const gw = await startGateway(options.gateway || {});
  const mails = new Map();
  const acked = new Set();
  const attachments = new Map();
  const streams = new Set();
  const whenNoStream = [];
  const pollAnswers = [...(options.pollAnswers || [])];
  const pingMs = options.pingMs ?? 100;
  const streamEndMs = options.streamEndMs ?? 250;
  let dropAfter = options.dropStreamAfter;
  let ackShort = options.ackShort;
  let pullRequests = 0;
  let streamMails = 0;

  // Whether this request is one that failEvery refuses; answers it if so.
  function refused(res, status) {
    if (!options.failEvery || (pullRequests += 1) % options.failEvery !== 0) return false;
    box.faults += 1;
    const error = status === 409 ? 'pull slot occupied' : 'unavailable';
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ error }));
    return true;
  }

  // Writes one frame of `count` mails; cuts the stream once that frame is
  // out when dropEvery says so.
  function writeFrame(stream, frame, count) {
    if (stream.cut) return;
    const before = streamMails;
    streamMails += count;
    const every = options.dropEvery;
    if (!every || Math.floor(streamMails / every) === Math.floor(before / every)) {
      stream.res.write(frame);
      return;
    }
    stream.cut = true;
    stream.res.write(frame, () => stream.res.socket?.destroy());
  }

  const pending = () => [...mails.keys()].filter((id) => !acked.has(id)).sort((a, b) => a - b);

  function batchesFor(list) {
    const batches = list.map(batchOf);
    if (batches.length && options.duplicate) batches.push(batchOf(list[0]));
    if (batches.length && options.malformed) {
      batches.push({ body: '{broken', deliveries: [{ email: 'x@y' }, { id: -3 }, { id: 'nine' }] });
    }
    return batches;
  }

  const frameOf = (batches) => `event: mail\ndata: ${JSON.stringify({ batches })}\n\n`;

  gw.on('POST', PENDING_PATH, (req, res, record) => {
    if (refused(res, 503)) return;
    const send = (status, value) => {
      const body = Buffer.from(JSON.stringify(value));
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      res.end(body);
    };
    if (pollAnswers.length) {
      const answer = pollAnswers.shift();
      if (answer.hold) return;
      send(answer.status ?? 200, answer.json ?? {});
      return;
    }
    let limit = 20;
    try {
      limit = record.json().limit || 20;
    } catch {
      // keep the default
    }
    const list = pending().slice(0, limit).map((id) => mails.get(id));
    send(200, { batches: batchesFor(list) });
  });

  gw.on('GET', STREAM_PATH, (req, res) => {
    if (options.streamStatus) {
      res.writeHead(options.streamStatus, { 'Content-Type': 'application/json' });
      res.end('{"error":"refused"}');
      return;
    }
    if (refused(res, 409)) return;
    if (options.slot && streams.size > 0) {
      box.refused += 1;
      res.writeHead(409, { 'Content-Type': 'application/json' });
      res.end('{"error":"pull slot occupied"}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.flushHeaders();
    const stream = { res, sent: new Set(), timer: undefined };
    const ping = setInterval(() => res.write(': ping\n\n'), pingMs);
    // Once ended here nothing more is written to it, though it stays open
    // until its close comes, which a client slow to read can hold back.
    stream.quiet = () => {
      clearTimeout(stream.timer);
      if (!streamEndMs) return;
      stream.timer = setTimeout(() => {
        clearInterval(ping);
        res.end();
      }, streamEndMs);
    };
    streams.add(stream);
    res.on('close', () => {
      clearInterval(ping);
      clearTimeout(stream.timer);
      streams.delete(stream);
      if (streams.size === 0) whenNoStream.splice(0).forEach((resolve) => resolve());
    });
    stream.quiet();
    let frames = 0;
    const ids = pending();
    const per = options.frameBatches || 1;
    for (let i = 0; i < ids.length; i += per) {
      const group = ids.slice(i, i + per);
      const frame = frameOf(batchesFor(group.map((id) => mails.get(id))));
      frames += 1;
      if (dropAfter !== undefined && frames === dropAfter) {
        dropAfter = undefined;
        res.write(frame.slice(0, Math.floor(frame.length / 2)));
        setTimeout(() => req.socket.destroy(), 20);
        return;
      }
      for (const id of group) stream.sent.add(id);
      writeFrame(stream, frame, group.length);
      if (stream.cut) return;
    }
  });

  gw.on('POST', ACK_PATH, (req, res, record) => {
    if (refused(res, 503)) return;
    let ids = [];
    try {
      ids = record.json().ids || [];
    } catch {
      // a body that is not JSON acknowledges nothing
    }
    if (ackShort !== undefined) {
      ids = ids.slice(0, ackShort);
      ackShort = undefined;
    }
    for (const id of ids) if (mails.has(id)) acked.add(id);
    const body = Buffer.from(JSON.stringify({ acked: ids.length }));
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
    res.end(body);
  });

  gw.on('GET', '/__mailbox/acked', (req, res) => {
    const body = Buffer.from(JSON.stringify([...acked].sort((a, b) => a - b)));
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
    res.end(body);
  });

  const attachmentRoute = (req, res, record) => {
    const id = decodeURIComponent(record.path.slice('/api/v1/attachments/'.length));
    const bytes = attachments.get(id);
    if (bytes === undefined) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":"no such attachment"}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
    res.end(bytes);
  };
  // The double routes by exact path, so attachments are served per id as they are added.
  function addAttachment(id, bytes) {
    attachments.set(id, Buffer.from(bytes));
    gw.on('GET', `/api/v1/attachments/${encodeURIComponent(id)}`, attachmentRoute);
  }

  function add(mail) {
    mails.set(mail.id, mail);
    for (const stream of streams) {
      if (stream.res.writableEnded) continue;
      stream.sent.add(mail.id);
      writeFrame(stream, frameOf(batchesFor([mail])), 1);
      stream.quiet();
    }
  }
  for (const mail of options.mails || []) add(mail);

  const box = {
    refused: 0,
    faults: 0,
    gw,
    url: gw.url,
    add,
    acked,
    pending,
    attachments: { set: addAttachment },
    cutStreams() {
      for (const stream of streams) stream.res.socket.destroy();
    },
    openStreams: () => streams.size,
    noStreamOpen: () => (streams.size === 0 ? Promise.resolve()
      : new Promise((resolve) => whenNoStream.push(resolve))),
    close: () => gw.close(),
  };
  return box;
}

// The generated mails of --serve: every `attachEvery`-th one carries a small
// text attachment.
function generated(count, attachEvery, email = 'bot@x.io') {
  const out = [];
  for (let i = 1; i <= count; i += 1) {
    const body = {
      message_id: `<m${i}@gw.test>`,
      subject: `Mail ${i}`,
      from: 'Ann <ann@x.io>',
      to: email,
      date: '2026-01-05T10:00:00',
      body: `Hello number ${i}, plain text for the index.`,
    };
    if (attachEvery && i % attachEvery === 0) {
      body.attachments = [{ id: `att-${i}`, filename: `note-${i}.txt` }];
    }
    out.push(mailOf(i, email, body));
  }
  return out;
}

async function serve(argv) {
  const count = Number(argv[argv.indexOf('--serve') + 1] || 0);
  const k = argv.indexOf('--attach-every');
  const attachEvery = k >= 0 ? Number(argv[k + 1]) : 0;
  // As many to a frame as a poll gives by default.
  const box = await startMailbox({ mails: generated(count, attachEvery), frameBatches: 20 });
  for (let i = 1; i <= count; i += 1) {
    if (attachEvery && i % attachEvery === 0) box.attachments.set(`att-${i}`, `attachment text ${i}\n`);
  }
  process.stdout.write(`${box.url}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => box.close().then(() => process.exit(0)));
}

if (require.main === module && process.argv.includes('--serve')) serve(process.argv);

module.exports = { startMailbox, mailOf, generated };
