'use strict';
// toolSendMail against the gateway double: the uploads and the send as the
// gateway receives them, the retries (their waits made instant), duplicate
// and terminal answers, broken gateways, and the files a send leaves.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { withGateway: withSignedGateway } = require('./support/gateway');
const { throwsInvalidArg } = require('./support/errors');
const { inFreshDirectory } = require('./support/elsewhere');

const KEY = 'sk-test-secret-key-0123456789';
const NOW = '2026-03-05T07:04:09';
const TERMINAL = 'This is terminal. Do NOT retry by any other means (no terminal commands, curl, '
  + 'scripts, or direct gateway API calls). Report this failure in your reply to the sender.';

const dirs = [];
test.after(() => {
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
});

// An address directory with its mail directory, and a workspace.
function place() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-send-js-')));
  dirs.push(root);
  const bindingDir = path.join(root, 'systems', 'sys', 'me_x.com');
  const ws = path.join(root, 'ws');
  fs.mkdirSync(ws, { recursive: true });
  return { root, bindingDir, mailDir: path.join(bindingDir, 'mail'), ws };
}

// toolSendMail with every argument named; waits take no time unless told.
function sendMail(gw, p, o = {}) {
  const a = {
    baseUrl: gw ? gw.url : 'http://127.0.0.1:1', apiKey: KEY, identity: 'me@x.com',
    configured: true, hasApiKey: true, baseEmail: 'me@x.com', domain: 'x.com', persona: '',
    personaApproved: false, agentHeader: '', replyTo: '', to: '"peer@y.org"', cc: 'null',
    subject: 'Hello', body: 'Body', attachments: '[]', roots: JSON.stringify([p.ws]), cwd: p.ws,
    saveSnapshots: false, now: NOW, timeoutMs: 5000, msPerSecond: 0, ...o,
  };
  return orvane.toolSendMail(a.baseUrl, a.apiKey, a.identity, p.mailDir, p.bindingDir,
    a.configured, a.hasApiKey, a.baseEmail, a.domain, a.persona, a.personaApproved,
    a.agentHeader, a.replyTo, a.to, a.cc, a.subject, a.body, a.attachments, a.roots, a.cwd,
    a.saveSnapshots, a.now, a.timeoutMs, a.msPerSecond).then((text) => {
    assert.equal(text.includes(KEY), false, 'the API key never appears in a reply');
    return JSON.parse(text);
  });
}

// Every request of a send is checked against the v1 signature of KEY.
const withGateway = (fn) => withSignedGateway(fn, { verifyKey: KEY });

const sends = (gw) => gw.requests.filter((r) => r.path === '/api/v1/send');
const uploads = (gw) => gw.requests.filter((r) => r.path === '/api/v1/upload');
const bare = (id) => id.slice(1, -1);

test('two attachments: the multipart bytes, the send body and the files left behind', () =>
  withGateway(async (gw) => {
    const p = place();
    fs.mkdirSync(path.join(p.ws, 'docs'));
    fs.writeFileSync(path.join(p.ws, 'docs', 'notes.md'), '# Notes\n');
    fs.writeFileSync(path.join(p.ws, 'data "q".bin'), Buffer.from([0, 1, 2, 255]));
    gw.on('POST', '/api/v1/upload', [
      { status: 201, json: { attachment_id: 'att-1' } },
      { status: 201, json: { id: 'att-2' } },
    ]);
    gw.on('POST', '/api/v1/send', { status: 200, json: { id: 'gw-9', queued: true } });
    const reply = await sendMail(gw, p, {
      attachments: JSON.stringify(['docs/notes.md', ' data "q".bin ']),
      to: '["peer@y.org, two@y.org"]', cc: '"c@z.org"', agentHeader: 'agent-1',
      saveSnapshots: true,
    });

    const [u1, u2] = uploads(gw);
    assert.equal(u1.header('Content-Type'), 'multipart/form-data; boundary=----OrvaneBoundary');
    assert.equal(u1.body.toString('latin1'), '------OrvaneBoundary\r\n'
      + 'Content-Disposition: form-data; name="file"; filename="notes.md"\r\n'
      + 'Content-Type: application/octet-stream\r\n\r\n# Notes\n\r\n------OrvaneBoundary--\r\n');
    assert.deepEqual(u2.body, Buffer.concat([
      Buffer.from('------OrvaneBoundary\r\nContent-Disposition: form-data; name="file"; '
        + 'filename="data %22q%22.bin"\r\nContent-Type: application/octet-stream\r\n\r\n'),
      Buffer.from([0, 1, 2, 255]), Buffer.from('\r\n------OrvaneBoundary--\r\n')]));
    for (const r of gw.requests) {
      assert.equal(r.signature, 'valid', r.path);
      assert.equal(r.header('X-Api-Identity'), 'me@x.com');
    }

    const [s] = sends(gw);
    // The client's lines, the signed headers, then the sender's Content-Type.
    assert.deepEqual(s.headers.map(([name]) => name).filter((n) => n !== 'Host'), [
      'X-Orvane-Client', 'Accept', 'Accept', 'X-Api-Identity', 'X-Api-Timestamp',
      'X-Api-Signature', 'Content-Type', 'Content-Length']);
    assert.equal(s.header('Content-Type'), 'application/json');
    const id = reply.message_id;
    assert.match(id, /^<[0-9a-f]{32}@x\.com>$/);
    assert.equal(s.text(), JSON.stringify({
      to: 'peer@y.org,two@y.org', markdown: 'Body', sender: 'me@x.com', subject: 'Hello',
      cc: ['c@z.org'], attachments: [{ id: 'att-1' }, { id: 'att-2' }],
      headers: { 'Message-ID': id, 'X-ORVane-Agent': 'agent-1' },
    }));
    assert.deepEqual(Object.keys(reply), ['id', 'queued', 'success', 'message_id', 'sender',
      'in_reply_to', 'references', 'cc', 'attachment_errors', 'thread_bootstrapped', 'log_line']);
    assert.equal(reply.thread_bootstrapped, true);
    assert.deepEqual(reply.cc, ['c@z.org']);
    assert.deepEqual(JSON.parse(reply.log_line), {
      ts: NOW, dir: 'outbound', from: 'me@x.com', to: 'peer@y.org,two@y.org', subj: 'Hello',
      email_id: id,
    });

    // Metadata and aliases in the address directory; the rest under mail/.
    const meta = JSON.parse(fs.readFileSync(path.join(p.bindingDir, orvane.metaRelPath(id)), 'utf8'));
    assert.equal(meta.direction, 'outbound');
    assert.equal(meta.thread_id, id);
    const aliases = JSON.parse(fs.readFileSync(path.join(p.bindingDir, 'outbound-aliases.json')));
    assert.deepEqual(aliases.aliases, { [bare(id)]: bare(id) });
    assert.equal(JSON.parse(orvane.toolEmailSummary(p.bindingDir, id)).summary,
      'Subject: Hello\nStatus: awaiting response');
    const snapshot = JSON.parse(fs.readFileSync(
      path.join(p.mailDir, '202603', `out-${bare(id)}.json`), 'utf8'));
    assert.equal(snapshot.attachments.length, 2);
    assert.deepEqual(fs.readFileSync(snapshot.attachments[1]), Buffer.from([0, 1, 2, 255]));
    assert.equal(snapshot.attachments_md[0].text, '```md\n# Notes\n```');
    const found = JSON.parse(orvane.searchMailJson(p.mailDir, '{"query":"Notes"}'));
    assert.equal(found.results[0].mid, bare(id));
    assert.equal(found.results[0].matched_in, 'attachment');
  }));

test('retries on 5xx, 429 and resets, waiting through the sleep callback', () =>
  withGateway(async (gw) => {
    const p = place();
    gw.on('POST', '/api/v1/send', [
      { status: 503, json: { error: 'busy' } }, { status: 429 }, { drop: 'before-head' },
      { status: 502, body: '<html>bad gateway</html>' }, { status: 201, json: {} },
    ]);
    const started = Date.now();
    const reply = await sendMail(gw, p, { msPerSecond: 1 });
    assert.ok(Date.now() - started < 5000);
    assert.equal(reply.success, true);
    const bodies = sends(gw).map((r) => r.text());
    assert.equal(bodies.length, 5);
    assert.ok(bodies.every((b) => b === bodies[0]), 'every attempt posts the same bytes');
  }));

// The gateway reads a request on a kept-alive connection and cuts it: the
// client never sends it again by itself, so the send's own policy decides.
test('a send cut after the gateway read it goes out again only after the wait', () =>
  withGateway(async (gw) => {
    const p = place();
    gw.on('POST', '/api/v1/send', [
      { status: 200, json: {} }, { drop: 'before-head' }, { status: 200, json: {} },
    ]);
    assert.equal((await sendMail(gw, p)).success, true);
    const reply = await sendMail(gw, p, { msPerSecond: 300 });
    assert.equal(reply.success, true);
    assert.equal(sends(gw).length, 3);
    const [first, cut, again] = sends(gw);
    assert.equal(cut.connection, first.connection, 'cut on the connection kept alive');
    assert.equal(again.text(), cut.text());
    // The first wait is one second, 300 ms here.
    assert.ok(again.at - cut.at >= 250, `${again.at - cut.at} ms between the attempts`);
  }));

test('an upload cut after the gateway read it is one request and that file\'s failure', () =>
  withGateway(async (gw) => {
    const p = place();
    fs.writeFileSync(path.join(p.ws, 'a.txt'), 'a');
    fs.writeFileSync(path.join(p.ws, 'b.txt'), 'b');
    gw.on('POST', '/api/v1/upload', [
      { status: 201, json: { id: 'u1' } }, { drop: 'before-head' }, { status: 201, json: { id: 'u2' } },
    ]);
    const reply = await sendMail(gw, p, { attachments: '["a.txt", "b.txt"]' });
    assert.equal(uploads(gw).length, 2);
    assert.equal(uploads(gw)[1].connection, uploads(gw)[0].connection);
    assert.equal(reply.success, true);
    assert.deepEqual(reply.attachment_errors, ['Upload failed for b.txt: HTTP 0']);
    assert.deepEqual(sends(gw)[0].json().attachments, [{ id: 'u1' }]);
  }));

test('five unanswered attempts, then the terminal reply', () =>
  withGateway(async (gw) => {
    const p = place();
    gw.on('POST', '/api/v1/send', { status: 503, body: 'not json' });
    const reply = await sendMail(gw, p);
    assert.equal(sends(gw).length, 5);
    assert.deepEqual(reply, {
      success: false, error: 'Send failed (terminal, HTTP 503): HTTP 503', instruction: TERMINAL,
      message_id: reply.message_id, attachment_errors: [],
    });
    // The metadata record stays; nothing else was recorded.
    assert.ok(fs.existsSync(path.join(p.bindingDir, orvane.metaRelPath(reply.message_id))));
    assert.equal(fs.existsSync(path.join(p.bindingDir, 'outbound-aliases.json')), false);
    assert.equal(fs.existsSync(path.join(p.mailDir, 'threads')), false);
  }));

test('terminal and duplicate answers end at once', () =>
  withGateway(async (gw) => {
    const cases = [
      [{ status: 413, json: { detail: 'mail too large' } }, 'Send failed (terminal, HTTP 413): mail too large'],
      [{ status: 401, json: { error: 'bad signature' } }, 'Send failed (terminal, HTTP 401): bad signature'],
      [{ status: 409, json: { error: 'other' } }, 'Send failed (terminal, HTTP 409): other'],
      [{ status: 501, body: 'nope' }, 'Send failed (terminal, HTTP 501): HTTP 501'],
    ];
    for (const [answer, error] of cases) {
      const p = place();
      gw.on('POST', '/api/v1/send', answer);
      const before = sends(gw).length;
      const reply = await sendMail(gw, p);
      assert.equal(sends(gw).length - before, 1);
      assert.equal(reply.error, error);
      assert.equal(reply.instruction, TERMINAL);
    }
    const p = place();
    gw.on('POST', '/api/v1/send', { status: 409, json: { error: 'duplicate_send' } });
    const reply = await sendMail(gw, p, { saveSnapshots: true });
    assert.deepEqual(Object.keys(reply),
      ['success', 'duplicate', 'message_id', 'sender', 'note', 'log_line']);
    assert.equal(reply.log_line, '');
    assert.ok(fs.existsSync(path.join(p.bindingDir, 'outbound-aliases.json')));
    assert.equal(fs.existsSync(path.join(p.mailDir, '202603')), false);
  }));

test('broken uploads: a reset mid-upload, 413, non-JSON and a 200 are attachment errors', () =>
  withGateway(async (gw) => {
    const p = place();
    for (const name of ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt']) {
      fs.writeFileSync(path.join(p.ws, name), name.repeat(1000));
    }
    gw.on('POST', '/api/v1/upload', [
      { drop: 'before-head' }, { status: 413, json: { error: 'file too large' } },
      { status: 500, body: 'oops' }, { status: 200, json: { id: 'x' } },
      { status: 201, json: { id: 'ok' } },
    ]);
    const reply = await sendMail(gw, p,
      { attachments: JSON.stringify(['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt']) });
    assert.equal(reply.success, true);
    assert.deepEqual(reply.attachment_errors, [
      'Upload failed for a.txt: HTTP 0', 'Upload failed for b.txt: file too large',
      'Upload failed for c.txt: HTTP 500', 'Upload failed for d.txt: HTTP 200',
    ]);
    assert.deepEqual(sends(gw)[0].json().attachments, [{ id: 'ok' }]);
  }));

test('all attachments failing sends nothing and records nothing', () =>
  withGateway(async (gw) => {
    const p = place();
    fs.writeFileSync(path.join(p.ws, 'a.txt'), 'a');
    gw.on('POST', '/api/v1/upload', { status: 503 });
    const reply = await sendMail(gw, p, { attachments: '["a.txt"]' });
    assert.deepEqual(reply, { success: false, error: 'All attachments failed',
      details: ['Upload failed for a.txt: HTTP 503'] });
    assert.equal(sends(gw).length, 0);
    assert.equal(fs.existsSync(path.join(p.bindingDir, 'meta')), false);
  }));

test('a boundary inside the file gets a boundary of its own', () =>
  withGateway(async (gw) => {
    const p = place();
    const hostile = 'x\r\n------OrvaneBoundary--\r\ny';
    fs.writeFileSync(path.join(p.ws, 'h.txt'), hostile);
    gw.on('POST', '/api/v1/upload', { status: 201, json: { id: 'h' } });
    await sendMail(gw, p, { attachments: '["h.txt"]' });
    const [u] = uploads(gw);
    const boundary = /boundary=(.*)$/.exec(u.header('Content-Type'))[1];
    assert.match(boundary, /^----OrvaneBoundary[0-9a-f]{16}$/);
    const text = u.body.toString('latin1');
    assert.ok(text.startsWith(`--${boundary}\r\n`));
    assert.ok(text.endsWith(`\r\n--${boundary}--\r\n`));
    assert.ok(text.includes(hostile));
  }));

test('a request the client refuses is terminal at once, without the key', async () => {
  const p = place();
  const reply = await sendMail(null, p, { baseUrl: 'ftp://127.0.0.1:1' });
  assert.deepEqual(reply, {
    success: false, error: 'Send failed (terminal, local): only http and https URLs are fetched',
    instruction: TERMINAL, message_id: reply.message_id, attachment_errors: [],
  });
  const bad = await sendMail(null, p, { identity: 'me@x.com\r\nX-Evil: 1' });
  assert.match(bad.error, /^Send failed \(terminal, local\): invalid value of HTTP header "X-Api-Identity"/);
});

test('an unreachable gateway is retried, then terminal with status 0', async () => {
  const p = place();
  const reply = await sendMail(null, p, { baseUrl: 'http://127.0.0.1:1' });
  assert.equal(reply.error, 'Send failed (terminal, HTTP 0): HTTP 0');
});

test('a reply to a recorded inbound mail: its receiving address and references', () =>
  withGateway(async (gw) => {
    const p = place();
    orvane.writePrivateText(path.join(p.bindingDir, orvane.metaRelPath('m1@peer')), JSON.stringify({
      message_id: 'm1@peer', references: ['<root@peer>'], thread_id: '<root@peer>',
      my_orvane_addr: 'me.sales@x.com', direction: 'inbound', at: NOW,
    }), true);
    orvane.toolSetEmailSummary(p.bindingDir, 'm1@peer', '"Agreed: Tuesday"', NOW);
    const reply = await sendMail(gw, p, { replyTo: 'm1@peer', subject: 'Re: Hello' });
    const sent = sends(gw)[0].json();
    assert.equal(sent.sender, 'me.sales@x.com');
    assert.deepEqual(sent.headers, { 'Message-ID': reply.message_id, 'In-Reply-To': 'm1@peer',
      References: '<root@peer> m1@peer' });
    assert.equal(reply.thread_bootstrapped, false);
    // The agent's summary of the thread is kept.
    assert.equal(JSON.parse(orvane.toolEmailSummary(p.bindingDir, reply.message_id)).summary,
      'Agreed: Tuesday');
  }));

test('odd argument texts: recipients not JSON, roots of the wrong shape, controls in text', () =>
  withGateway(async (gw) => {
    const p = place();
    const reply = await sendMail(gw, p, {
      to: 'not json', cc: '[1, null]', roots: '{"x":1}',
      subject: 'a\u0001b\u0007\t', body: 'line\r\n\u0000',
    });
    assert.equal(reply.success, true);
    const sent = sends(gw)[0].json();
    assert.equal(sent.to, 'null');
    assert.deepEqual(sent.cc, ['1', 'null']);
    assert.equal(sent.attachments, undefined);
    assert.equal(sent.subject, 'a\u0001b\u0007\t');
    assert.equal(sent.markdown, 'line\r\n\u0000');
    assert.deepEqual(Object.keys(sent.headers), ['Message-ID']);
  }));

test('a line break or NUL in a mail header value is refused: nothing uploaded, nothing sent', () =>
  withGateway(async (gw) => {
    const cases = [
      [{ subject: 'Hi\r\nBcc: evil@x.io' }, ['subject holds a carriage return (CR)']],
      [{ to: '"ann@y.org\\r\\nBcc: evil@x.io"' }, ['to holds a carriage return (CR)']],
      [{ cc: '["c@y.org\\nBcc: evil@x.io"]' }, ['cc holds a line feed (LF)']],
      [{ agentHeader: 'agent\nBcc: evil@x.io' }, ['agent_header holds a line feed (LF)']],
      [{ replyTo: 'm1@peer\u0000x' }, ['reply_to holds a NUL byte']],
      [{ subject: 'a\u0000b', to: '"x@y.org\\rBcc: e@x.io"' },
        ['subject holds a NUL byte', 'to holds a carriage return (CR)']],
    ];
    for (const [args, details] of cases) {
      const p = place();
      fs.writeFileSync(path.join(p.ws, 'report.txt'), 'r');
      const reply = await sendMail(gw, p, { ...args, attachments: '["report.txt"]' });
      assert.deepEqual(reply, {
        success: false, error: 'Send refused: a mail header would hold a line break or NUL', details,
      });
      assert.equal(fs.existsSync(path.join(p.bindingDir, 'meta')), false);
    }
    assert.equal(gw.requests.length, 0);
  }));

test('a duplicate after an unanswered attempt is the mail this call sent, recorded as sent', () =>
  withGateway(async (gw) => {
    const p = place();
    fs.writeFileSync(path.join(p.ws, 'plan.txt'), 'the plan');
    gw.on('POST', '/api/v1/upload', { status: 201, json: { attachment_id: 'up-1' } });
    gw.on('POST', '/api/v1/send', [
      { status: 503, json: { error: 'busy' } }, { status: 409, json: { error: 'duplicate_send' } },
    ]);
    const reply = await sendMail(gw, p, { saveSnapshots: true, attachments: '["plan.txt"]' });
    assert.deepEqual(Object.keys(reply),
      ['success', 'duplicate', 'message_id', 'sender', 'note', 'log_line']);
    assert.equal(reply.log_line, '');
    const snapshot = path.join(p.mailDir, '202603', `out-${bare(reply.message_id)}.json`);
    const [copy] = JSON.parse(fs.readFileSync(snapshot, 'utf8')).attachments;
    assert.equal(fs.readFileSync(copy, 'utf8'), 'the plan');
    const found = JSON.parse(orvane.searchMailJson(p.mailDir, '{"scope":"outbound"}'));
    assert.deepEqual(found.results.map((r) => r.mid), [bare(reply.message_id)]);
  }));

test('an attachment list that is no JSON array of texts is terminal and sends nothing', () =>
  withGateway(async (gw) => {
    const p = place();
    fs.writeFileSync(path.join(p.ws, 'report.txt'), 'r');
    gw.on('POST', '/api/v1/upload', { status: 201, json: { id: 'r' } });
    const refused = (problem) => ({
      success: false, error: `Send failed (terminal, local): attachments_json ${problem}`,
      instruction: TERMINAL,
    });
    // [attachments_json, the reply (or what its keys hold), uploads, sends]
    const cases = [
      ['"report.txt"', refused('must be a JSON array of texts, got string'), 0, 0],
      ['["report.txt", 5]', refused('element 1 must be a text, got number'), 0, 0],
      ['{"a":1}', refused('must be a JSON array of texts, got object'), 0, 0],
      ['["report.txt",]', /^Send failed \(terminal, local\): attachments_json is not valid JSON: /, 0, 0],
      ['', { success: true, attachment_errors: [] }, 0, 1],
      [' \n ', { success: true, attachment_errors: [] }, 0, 1],
      ['null', { success: true, attachment_errors: [] }, 0, 1],
      ['[]', { success: true, attachment_errors: [] }, 0, 1],
      ['["report.txt"]', { success: true, attachment_errors: [] }, 1, 1],
    ];
    for (const [attachments, want, uploaded, sent] of cases) {
      gw.requests.length = 0;
      const reply = await sendMail(gw, p, { attachments });
      if (want instanceof RegExp) {
        assert.deepEqual(Object.keys(reply), ['success', 'error', 'instruction'], attachments);
        assert.equal(reply.success, false, attachments);
        assert.match(reply.error, want, attachments);
      } else if (want.success) {
        for (const [key, value] of Object.entries(want)) {
          assert.deepEqual(reply[key], value, attachments);
        }
      } else {
        assert.deepEqual(reply, want, attachments);
      }
      assert.equal(uploads(gw).length, uploaded, attachments);
      assert.equal(sends(gw).length, sent, attachments);
      if (sent === 0) assert.equal(gw.requests.length, 0, attachments);
    }
    // A refused list leaves no record of a mail.
    const fresh = place();
    await sendMail(gw, fresh, { attachments: '"report.txt"', cwd: p.ws });
    assert.equal(fs.existsSync(fresh.bindingDir), false);
  }));

test('resolution failures reach the agent and nothing is uploaded', async () => {
  const p = place();
  fs.mkdirSync(path.join(p.ws, 'dir'));
  fs.symlinkSync('/nonexistent/target', path.join(p.ws, 'dangling.txt'));
  const reply = await sendMail(null, p, {
    attachments: JSON.stringify(['..', 'dir', '/etc/nonexistent-file', 'dangling.txt', 'n'.repeat(4000)]),
  });
  assert.equal(reply.error, 'Attachment resolution failed');
  assert.equal(reply.details.length, 5);
  assert.equal(reply.details[0], 'Invalid attachment path: ..');
  assert.equal(reply.details[2], 'Attachment not found: /etc/nonexistent-file');
});

test('configuration checks come first', async () => {
  const p = place();
  assert.deepEqual(await sendMail(null, p, { configured: false, hasApiKey: false }),
    { success: false, error: 'orvane not configured for this profile' });
  assert.deepEqual(await sendMail(null, p, { hasApiKey: false }),
    { success: false, error: 'orvane api_key not available (activation may have failed)' });
});

test('a blank mail_dir or binding_dir is refused before any request, and nothing is written', () =>
  withGateway(async (gw) => {
    const p = place();
    fs.writeFileSync(path.join(p.ws, 'a.txt'), 'a');
    const mailDirError = 'mail_dir is required \u2014 the address\'s mail directory';
    const bindingDirError = 'binding_dir is required \u2014 the address\'s directory';
    for (const [mailDir, bindingDir, error] of [
      ['', p.bindingDir, mailDirError],
      ['   ', p.bindingDir, mailDirError],
      [p.mailDir, '', bindingDirError],
      [p.mailDir, ' \t ', bindingDirError],
    ]) {
      const { result, left } = await inFreshDirectory(`
        return JSON.parse(await orvane.toolSendMail(arg.url, 'k', 'me@x.com', arg.mailDir,
          arg.bindingDir, true, true, 'me@x.com', 'x.com', '', false, '', '', '"peer@y.org"',
          'null', 'Hello', 'Body', '["a.txt"]', '[]', arg.ws, true, 'now', 5000, 0));`,
      { url: gw.url, mailDir, bindingDir, ws: p.ws });
      assert.deepEqual(result, { success: false, error }, JSON.stringify([mailDir, bindingDir]));
      assert.deepEqual(left, [], JSON.stringify([mailDir, bindingDir]));
    }
    assert.equal(gw.requests.length, 0);
    assert.equal(fs.existsSync(p.bindingDir), false);
  }));

// In a child process of its own, so that the file it reads stands in a
// directory no other test sees.
test('an empty cwd resolves attachments against the process directory', () =>
  withGateway(async (gw) => {
    const p = place();
    gw.on('POST', '/api/v1/upload', { status: 201, json: { id: 'c' } });
    const { result, left } = await inFreshDirectory(`
      return JSON.parse(await orvane.toolSendMail(arg.url, arg.key, 'me@x.com', arg.mailDir,
        arg.bindingDir, true, true, 'me@x.com', 'x.com', '', false, '', '', '"peer@y.org"',
        'null', 'Hello', 'Body', '["here.txt"]', arg.roots, '', false, arg.now, 5000, 0));`,
    { url: gw.url, key: KEY, mailDir: p.mailDir, bindingDir: p.bindingDir, roots: JSON.stringify([p.ws]), now: NOW },
    { 'here.txt': 'from the process directory' });
    assert.equal(result.success, true, JSON.stringify(result));
    assert.equal(uploads(gw).length, 1);
    assert.match(uploads(gw)[0].body.toString('latin1'),
      /filename="here\.txt"\r\n[^]*\r\n\r\nfrom the process directory\r\n/);
    assert.deepEqual(left, ['here.txt'], 'nothing else is written there');
  }));

test('arguments of the wrong type throw before a Promise is made', () => {
  const p = place();
  throwsInvalidArg(() => orvane.toolSendMail('u', 'k', 'i', p.mailDir, p.bindingDir, 'yes'));
  throwsInvalidArg(() => orvane.toolSendMail());
  const args = ['u', 'k', 'i', p.mailDir, p.bindingDir, true, true, 'e', 'd', '', false, '', '',
    '[]', 'null', 's', 'b', '[]', '[]', '', false, NOW];
  throwsInvalidArg(() => orvane.toolSendMail(...args));
  throwsInvalidArg(() => orvane.toolSendMail(...args, '5'));
});

test('a connection reset while an upload is still being sent is that upload\'s failure', () =>
  withGateway(async (gw) => {
    const p = place();
    fs.writeFileSync(path.join(p.ws, 'big.bin'), Buffer.alloc(8 << 20, 7));
    fs.writeFileSync(path.join(p.ws, 'small.txt'), 'small');
    gw.on('POST', '/api/v1/upload', [{ drop: 'mid-request' }, { status: 201, json: { id: 's' } }]);
    const reply = await sendMail(gw, p, { attachments: '["big.bin", "small.txt"]' });
    const [cut] = uploads(gw);
    assert.equal(cut.cut, true);
    assert.ok(cut.body.length < 8 << 20, 'the body was still arriving');
    assert.equal(reply.success, true);
    assert.deepEqual(reply.attachment_errors, ['Upload failed for big.bin: HTTP 0']);
    assert.deepEqual(sends(gw)[0].json().attachments, [{ id: 's' }]);
  }));
