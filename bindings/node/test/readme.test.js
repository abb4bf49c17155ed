'use strict';
// The README kept true. Its JavaScript examples, run as written: each ```js
// block in a child process whose working directory stands for the package's
// (a fresh directory with a link to each of its entries), with
// require('orvane') giving this package. A one-line statement followed by
// "// → value" must give that value (deep equality; a RegExp value matches a
// text), and every such check must have run when the block ends. Every shown
// value of the README is such a check, and every block has one. A block must
// end by itself and leave nothing in its working directory. Then what
// it says beside its examples of the pull service's modes, counters, routing
// and worker, and of a cut request.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const README = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');

// The fenced blocks, each with its info text ("js", "sh", ...), the README
// line its code starts on and its lines; the README lines outside them.
function fenced(text) {
  const blocks = [];
  const prose = [];
  let open = null;
  text.split('\n').forEach((line, i) => {
    if (open) {
      if (/^```\s*$/.test(line)) {
        blocks.push({ ...open, code: open.lines.join('\n') + '\n' });
        open = null;
      } else {
        open.lines.push(line);
      }
    } else if (line.startsWith('```')) {
      open = { info: line.slice(3).trim(), line: i + 2, lines: [] };
    } else {
      prose.push({ line: i + 1, text: line });
    }
  });
  if (open) throw new Error(`README line ${open.line - 1}: a fence that is never closed`);
  return { blocks, prose };
}

const SHOWN = /^(\s*)(.*\S)\s*;\s*\/\/ → (.+)$/;
// A value shown after an arrow comment, in any spacing; the notation named
// in prose as `// →` shows none.
const ARROW = /\/\/\s*→/;
const NAMED = /`\/\/ →`/g;
const DECLARATION = /^(const|let|var|function|class|if|for|while|return)\b/;

// The block with each shown value turned into a check of its statement.
function checked(code, line) {
  let count = 0;
  const lines = code.split('\n').map((text, i) => {
    const m = SHOWN.exec(text);
    if (!m) return text;
    const where = `README line ${line + i}`;
    if (DECLARATION.test(m[2])) throw new Error(`${where}: a shown value must follow an expression`);
    count += 1;
    return `${m[1]}__shown((${m[2]}), (${m[3]}), ${JSON.stringify(where)});`;
  });
  return { code: lines.join('\n'), count };
}

// Defined before the block; its own names start with two underscores.
const PREAMBLE = `
const __assert = require('node:assert/strict');
let __checks = 0;
function __shown(actual, expected, where) {
  if (expected instanceof RegExp && typeof actual === 'string') __assert.match(actual, expected, where);
  else __assert.deepStrictEqual(actual, expected, where);
  __checks += 1;
}
process.on('exit', (code) => { if (code === 0) process.stdout.write('\\n__checks ' + __checks + '\\n'); });
`;

// What a block leaves behind is collected before its process ends.
const COLLECTED = ['--expose-gc', '--require', path.join(__dirname, 'support', 'collected.js')];

// The package's directory as a block sees it: a fresh one holding a link to
// each of the package's entries, so that "./bindings/..." is found there and
// require('orvane') is the package itself, through its "exports", as from
// any file of its directory; what the block writes there is its own, neither
// in the checkout nor seen by another test.
function lookalike() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-cwd-'));
  for (const name of fs.readdirSync(ROOT)) fs.symlinkSync(path.join(ROOT, name), path.join(dir, name));
  return dir;
}

function run(code, cwd) {
  return new Promise((resolve) => {
    execFile(process.execPath, [...COLLECTED, '-e', PREAMBLE + code], { cwd, timeout: 60_000 },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

const { blocks: fences, prose } = fenced(README);
const blocks = fences.filter((b) => b.info === 'js');

test('every value the README shows is checked, and every js block checks one', () => {
  const unchecked = [];
  for (const b of fences) {
    b.lines.forEach((text, i) => {
      if (ARROW.test(text) && (b.info !== 'js' || !SHOWN.test(text))) {
        unchecked.push(`README line ${b.line + i} (a ${b.info || 'plain'} block): ${text}`);
      }
    });
  }
  for (const { line, text } of prose) {
    if (ARROW.test(text.replace(NAMED, ''))) unchecked.push(`README line ${line} (prose): ${text}`);
  }
  assert.deepEqual(unchecked, [], 'a shown value that no check reads');
  const silent = blocks.filter((b) => !b.lines.some((text) => SHOWN.test(text))).map((b) => b.line);
  assert.deepEqual(silent, [], 'js blocks at these lines show no value');
  assert.ok(blocks.some((b) => b.code.includes('PullService.scripted(')));
});

for (const block of blocks) {
  test(`the README example at line ${block.line} runs as written`, async (t) => {
    const { code, count } = checked(block.code, block.line);
    const cwd = lookalike();
    t.after(() => fs.rmSync(cwd, { recursive: true, force: true }));
    const before = fs.readdirSync(cwd).sort();
    const { error, stdout, stderr } = await run(code, cwd);
    assert.equal(error, null, stderr);
    assert.match(stdout, new RegExp(`\\n__checks ${count}\\n$`), `every shown value checked\n${stdout}`);
    assert.deepEqual(fs.readdirSync(cwd).sort(), before, 'nothing left in its working directory');
  });
}

// What the README says beside its examples, checked over scripts and against
// the doubles of support/ on 127.0.0.1.
const orvane = require('../../..');
const { startGateway } = require('./support/gateway');
const { startMailbox, mailOf } = require('./support/mailbox');
const { runHost } = require('./support/host');
// The scripted services made here are collected before the process ends.
require('./support/collected');

const BOT = 'bot@example.org';
const delivery = (id) => ({ id, email: BOT, headers: {}, body: { message_id: `<m${id}@example.org>`, subject: `Mail ${id}` } });

// The steps of a scripted service, each as "deliver <id>", its wait or its
// stop reason, up to a stop or `n` steps; every delivery is accepted.
function steps(config, script, n) {
  const service = orvane.PullService.scripted(JSON.stringify(config), JSON.stringify(script));
  const out = [];
  while (out.length < n) {
    const step = JSON.parse(service.advance());
    if (step.step === 'deliver') {
      out.push(`deliver ${step.delivery_id}`);
      service.feed('{"status":"accepted"}');
    } else if (step.step === 'idle') {
      out.push(step.ms);
    } else {
      out.push(step.reason);
      break;
    }
  }
  return out;
}

test('the modes: what a refused probe, a lost stream and a refused poll do', () => {
  const refusedPoll = (reason) => ({ kind: 'failed', reason, auth: true });
  const cases = [
    // [name, config, script, steps]
    ['a configured stream retries a refused probe without end and never polls',
      { mode: 'stream' }, { probes: ['no', 'no', 'no', 'no', 'no', 'no'], polls: [refusedPoll('bad key')] },
      [1000, 2000, 4000, 4000, 4000, 4000]],
    ['a configured stream reads the stream once a probe is accepted',
      { mode: 'stream' }, { probes: ['no', 'stream'], opens: ['opened'], frames: [{ kind: 'mail', deliveries: [delivery(1)] }] },
      [1000, 'deliver 1']],
    ['a configured poll moves to the stream once a probe is accepted, and stays there',
      { mode: 'poll', interval_ms: 10 }, { probes: ['stream'], opens: ['opened'], frames: [{ kind: 'mail', deliveries: [delivery(2)] }] },
      [10, 'deliver 2', 1000, 2000, 4000, 4000, 4000]],
    ['a configured poll stops for a refused key', { mode: 'poll' }, { polls: [refusedPoll('bad key')] }, ['auth-fatal']],
    ['a refused anchor', { mode: 'poll' }, { polls: [refusedPoll('anchor mismatch')] }, ['anchor-refused']],
    ['auto polls after a refused probe', { interval_ms: 10 }, { probes: ['no'], polls: [{ kind: 'mail', deliveries: [delivery(3)] }] },
      ['deliver 3', 10]],
    ['auto polls after the third loss of the stream', { interval_ms: 10 },
      { probes: ['stream'], opens: ['opened'], polls: [refusedPoll('bad key')] }, [1000, 2000, 'auth-fatal']],
  ];
  for (const [name, config, script, want] of cases) {
    assert.deepEqual(steps(config, script, want.length), want, name);
  }
});

test('stats: every accepted or unconfirmed feed counts, and acked counts the ping mails', () => {
  const ping = { id: 9, email: BOT, headers: {}, body: { subject: '__orvane_ping__: p', from: 'gw@probe' } };
  const service = orvane.PullService.scripted('{"mode":"poll"}',
    JSON.stringify({ polls: [{ kind: 'mail', deliveries: [ping, delivery(1)] }] }));
  assert.equal(JSON.parse(service.advance()).step, 'deliver');
  service.feed('{"status":"unconfirmed"}');
  service.feed('{"status":"accepted"}');   // nothing in flight
  service.feed('{"status":"skipped"}');    // nothing in flight
  service.advance();
  assert.deepEqual(JSON.parse(service.stats()),
    { delivered: 2, acked: 2, skipped: 1, failed: 0, intercepted: 1, round_errors: 0 });
});

test('routing: a mail the router cannot route is skipped silently and comes again', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-home-'));
  try {
    for (const [name, binding] of [['no binding', null], ['another gateway', { email: BOT, gateway_url: 'https://elsewhere.example' }],
      ['paused', { email: BOT, paused: true }]]) {
      const box = await startMailbox({ mails: [mailOf(1, BOT, { message_id: '<m1@example.org>', subject: 'Hi', from: 'ann@example.org' })] });
      try {
        fs.rmSync(path.join(home, 'systems'), { recursive: true, force: true });
        if (binding) {
          orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ gateway_url: `${box.url}/`, ...binding }));
        }
        const config = { base_url: box.url, identity: BOT, home, system_id: 'sys', mode: 'poll', interval_ms: 50, timeout_ms: 5000 };
        const run = await runHost(config, { idles: 3, idleCapMs: 1 });
        assert.deepEqual(run.deliveries, [], name);
        assert.deepEqual(run.idleSteps, [1000, 50, 1000], name);
        assert.equal(run.stats.skipped, 2, name);
        assert.deepEqual(box.pending(), [1], name);
        assert.equal(fs.existsSync(path.join(home, 'systems', 'sys', 'bot_example.org', 'pelquorix.log')), false, name);
      } finally {
        await box.close();
      }
    }
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('a request cut on a fresh connection gives libcurl\'s text, on a kept one the module\'s', async () => {
  const gw = await startGateway();
  try {
    gw.on('POST', '/cut', { drop: 'before-head' });
    const cut = () => orvane.httpRequest(gw.url, 'POST', '/cut', Buffer.from('{}'), '{}', 5000);
    assert.equal(await cut(), '{"status":0,"error":"Empty reply from server"}');
    await orvane.httpRequest(gw.url, 'GET', '/api/v1/contacts', null, '{}', 5000);
    assert.equal(await cut(), '{"status":0,"error":"the connection was closed before the answer arrived"}');
    assert.equal(gw.requests.filter((r) => r.path === '/cut').length, 2, 'neither is sent again');
  } finally {
    await gw.close();
  }
});

// A child process's environment: under the leak checker, the one leak of a
// Promise left pending by a terminated worker passes, as in worker.test.js.
function childEnv(dir) {
  const options = process.env.LSAN_OPTIONS;
  const named = options && /suppressions=([^:]+)/.exec(options);
  if (!named) return process.env;
  const file = path.join(dir, 'leaks.supp');
  fs.writeFileSync(file, `${fs.readFileSync(named[1], 'utf8')}\nleak:napi_create_promise\n`);
  return { ...process.env, LSAN_OPTIONS: options.replace(named[0], `suppressions=${file}`) };
}

// In a child: a send refused with 503 on a worker, terminated once its
// first attempt arrived; prints the attempts the gateway had by then.
const TERMINATED_SEND = `
  const { Worker } = require('node:worker_threads');
  const { startGateway } = require(${JSON.stringify(path.join(__dirname, 'support', 'gateway'))});
  (async () => {
    const [dir] = process.argv.slice(1);
    const gw = await startGateway();
    gw.on('POST', '/api/v1/send', { status: 503, json: { error: 'busy' } });
    const worker = new Worker(\`
      const { workerData: w } = require('node:worker_threads');
      require(w.module).toolSendMail(w.url, 'k', 'me@x.io', w.dir + '/mail', w.dir, true, true,
        'me@x.io', 'x.io', '', false, '', '', '"a@b.c"', 'null', 's', 'b', '[]', '[]', '', false,
        'now', 5000, 50);\`, { eval: true, workerData: { module: ${JSON.stringify(ROOT)}, url: gw.url, dir } });
    await gw.waitForRequests(1);
    await worker.terminate();
    process.stdout.write(String(gw.requests.filter((r) => r.path === '/api/v1/send').length));
    await gw.close();
  })();`;

test('terminating a worker waits for its send, whose attempts all go out, and for its advance', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-worker-'));
  try {
    const sends = await new Promise((resolve, reject) => {
      execFile(process.execPath, ['-e', TERMINATED_SEND, dir], { env: childEnv(dir), timeout: 30_000 },
        (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(stdout)));
    });
    assert.equal(sends, '5');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }

  // The double's stream stays silent; the advance ends after a second of it.
  const { Worker } = require('node:worker_threads');
  const { performance } = require('node:perf_hooks');
  const gw = await startGateway();
  try {
    const silence = 1000;
    const config = JSON.stringify({ base_url: gw.url, mode: 'stream', ping_timeout_ms: silence });
    const pull = new Worker(`
      const { workerData: w } = require('node:worker_threads');
      new (require(w.module).PullService)(w.config).advance();`,
    { eval: true, workerData: { module: ROOT, config } });
    await gw.waitForRequests(2);   // the probe, then the stream opened
    await pull.terminate();
    // The silence is counted from the stream's head, which the double sent
    // after the request had arrived: an advance that ran on to its step ended
    // that long after it, however late terminate was called.
    const after = performance.now() - gw.requests[1].at;
    assert.ok(after >= silence, `terminated ${Math.round(after)} ms after the stream was asked for`);
  } finally {
    await gw.close();
  }
});

// What the README says each tool reads of the gateway's answers, and what the
// address tool and sending do with the host's texts.
async function withHomeAndGateway(fn) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-tools-'));
  const gw = await startGateway();
  try {
    await fn(home, gw);
  } finally {
    await gw.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

test('the contact tool reads whitelisted and direction of a 200 check, and only a 204 removes', () =>
  withHomeAndGateway(async (home, gw) => {
    const contacts = async (action, direction = '') => JSON.parse(await orvane.toolManageContacts(gw.url, 'k', BOT,
      'boss@example.org', action, 'ann@example.org', direction, '', true, 5000));
    const cases = [
      // [path's answer, action, what the reply holds]
      [{ json: { whitelisted: true, direction: 'inbound' } }, 'check', { in_contacts: true, direction: 'inbound' }],
      [{ json: { whitelisted: 'yes', direction: 'inbound' } }, 'check', { in_contacts: false, direction: 'all' }],
      [{ json: { whitelisted: true } }, 'check', { in_contacts: true, direction: 'all' }],
      [{ status: 201, json: { whitelisted: true } }, 'check', { success: false, error: 'Failed to check ann@example.org: HTTP 201' }],
      [{ status: 204 }, 'remove', { success: true }],
      [{ status: 200, json: { ok: true } }, 'remove', { success: false, error: 'Failed to remove ann@example.org: HTTP 200' }],
      [{ status: 404, json: {} }, 'remove', { success: false, error: 'ann@example.org not found in whitelist' }],
    ];
    for (const [answer, action, want] of cases) {
      gw.on(action === 'check' ? 'GET' : 'DELETE', action === 'check' ? '/api/v1/whitelists/check' : '/api/v1/whitelists', answer);
      const reply = await contacts(action, 'all');
      for (const [key, value] of Object.entries(want)) assert.deepEqual(reply[key], value, `${action} ${JSON.stringify(answer)}`);
    }
  }));

test('sending: the upload\'s id, the duplicate answer, the recipient of a null to_json and the month of now', () =>
  withHomeAndGateway(async (home, gw) => {
    const dir = path.join(home, 'systems', 'sys', 'bot_example.org');
    const mailDir = path.join(dir, 'mail');
    const workspace = path.join(home, 'workspace');
    fs.mkdirSync(workspace, { recursive: true });
    fs.writeFileSync(path.join(workspace, 'plan.txt'), 'the plan\n');
    const send = async ({ to = '"ann@example.org"', files = '[]', now = '2026-01-05T09:00:00' } = {}) =>
      JSON.parse(await orvane.toolSendMail(gw.url, 'k', BOT, mailDir, dir, true, true, BOT, 'example.org', '',
        false, '', '', to, 'null', 'Hi', 'Body', files, JSON.stringify([workspace]), workspace, true, now, 5000, 0));
    const sentBody = () => gw.requests.filter((r) => r.path === '/api/v1/send').at(-1).json();

    for (const [answer, id] of [[{ status: 201, json: { attachment_id: 'a-1', id: 'x-1' } }, 'a-1'],
      [{ status: 201, json: { attachment_id: '', id: 'x-2' } }, 'x-2']]) {
      gw.on('POST', '/api/v1/upload', answer);
      assert.equal((await send({ files: '["plan.txt"]' })).success, true);
      assert.deepEqual(sentBody().attachments, [{ id }]);
    }
    gw.on('POST', '/api/v1/upload', { status: 200, json: { id: 'x-3' } });
    assert.deepEqual(await send({ files: '["plan.txt"]' }),
      { success: false, error: 'All attachments failed', details: ['Upload failed for plan.txt: HTTP 200'] });

    gw.on('POST', '/api/v1/send', { status: 409, json: { error: 'duplicate_send' } });
    assert.equal((await send()).duplicate, true);
    gw.on('POST', '/api/v1/send', { status: 409, json: { error: 'conflict' } });
    assert.equal((await send()).error, 'Send failed (terminal, HTTP 409): conflict');

    gw.on('POST', '/api/v1/send', { json: { ok: true } });
    for (const to of ['null', 'not json']) {
      assert.equal((await send({ to })).success, true);
      assert.equal(sentBody().to, 'null', to);
    }
    for (const [now, month] of [['2026-01-05T09:00:00', '202601'], ['', '000000'], ['05/01/2026', '000000']]) {
      const { message_id: id } = await send({ now });
      const snapshots = fs.readdirSync(path.join(mailDir, month)).filter((name) => name.startsWith('out'));
      assert.ok(snapshots.some((name) => name.includes(id.slice(1, 33))), `${now}: ${snapshots}`);
    }
  }));

test('the address tool: pause hands the host neither binding, resume the one receiving again', () =>
  withHomeAndGateway(async (home, gw) => {
    gw.on('POST', '/api/v1/activate-address-code', { json: { raw_key: 'key-1', system_id: 'sys' } });
    const address = async (action, code = '') => JSON.parse(await orvane.toolOrvaneAddress(action, BOT, code,
      gw.url, home, '', '', '', '', '', '2026-01-05T09:00:00', 5000));
    assert.equal((await address('bind', 'CODE-1')).added.api_key, 'key-1');
    const paused = await address('pause');
    assert.deepEqual([paused.value.reason, paused.added, paused.removed], ['paused', null, null]);
    const resumed = await address('resume');
    assert.deepEqual([resumed.value.reason, resumed.added.api_key, resumed.removed], ['resumed', 'key-1', null]);
  }));

test('search: count is the hits returned, limit is held to 1..50, pulled mail has no thread_id', () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-search-'));
  try {
    orvane.writeBindingJson(home, 'sys', BOT, JSON.stringify({ email: BOT }));
    const mails = [1, 2, 3].map((id) => ({ id, email: BOT, headers: {},
      body: { message_id: `<m${id}@example.org>`, subject: `Launch ${id}`, from: 'ann@example.org', to: BOT,
        references: '<root@example.org>' } }));
    const config = { mode: 'poll', identity: BOT, home, system_id: 'sys' };
    assert.deepEqual(steps(config, { polls: [{ kind: 'mail', deliveries: mails }] }, 3), ['deliver 1', 'deliver 2', 'deliver 3']);
    const mailDir = path.join(home, 'systems', 'sys', 'bot_example.org', 'mail');
    const search = (limit) => JSON.parse(orvane.searchMailJson(mailDir, JSON.stringify({ query: 'launch', limit })));
    for (const [limit, count] of [[2, 2], [0, 1], [-5, 1], [99, 3], [undefined, 3]]) {
      const found = search(limit);
      assert.deepEqual([found.count, found.results.length], [count, count], String(limit));
    }
    assert.deepEqual(search(50).results.map((hit) => hit.thread_id), ['', '', '']);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('the poll back-off doubles at most eight times', () => {
  const failed = Array(11).fill({ kind: 'failed', reason: 'busy' });
  const waits = steps({ mode: 'poll', interval_ms: 1 }, { polls: failed }, 11);
  assert.deepEqual(waits, [2, 4, 8, 16, 32, 64, 128, 256, 256, 256, 256]);
});

test('store failures: the temporary file, <binding> and the body\'s JSON type are named', () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-store-'));
  const failure = (fn) => {
    try {
      fn();
    } catch (e) {
      return e.message;
    }
    return undefined;
  };
  try {
    const missing = path.join(home, 'no', 'file.txt');
    assert.match(failure(() => orvane.writePrivateText(missing, 'x', false)),
      new RegExp(`^${missing.replace(/[.]/g, '\\.')}\\.${process.pid}\\.\\d+\\.tmp: No such file or directory \\(os error 2\\)$`));
    for (const [body, kind] of [['null', 'null'], ['true', 'bool'], ['7', 'number'], ['"x"', 'string'], ['[]', 'array']]) {
      assert.equal(failure(() => orvane.writeBindingJson(home, 'sys', BOT, body)),
        `binding is not a JSON object: <binding>: binding body is ${kind}, not an object`);
    }
    const file = orvane.writeBindingJson(home, 'sys', BOT, '{"email":"x"}');
    fs.writeFileSync(file, '{broken');
    assert.match(failure(() => orvane.readBindingJson(home, 'sys', BOT)), /^<binding>: parse error at line 1, column 2: /);

    // A credentials file that does not read as a JSON object is replaced whole.
    const creds = orvane.boardCredsPath(home, 'sys', BOT);
    orvane.boardUpsertCredential(home, 'sys', BOT, 'b1', 'https://gw.example', 't1');
    fs.appendFileSync(creds, 'x');
    orvane.boardUpsertCredential(home, 'sys', BOT, 'b2', 'https://gw.example', 't2');
    assert.deepEqual(JSON.parse(fs.readFileSync(creds, 'utf8')), { b2: { gateway_url: 'https://gw.example', token: 't2' } });
    assert.equal(orvane.boardCredentialToken(home, 'sys', BOT, 'b1'), null);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('leniencies: typed arrays for Buffers, and a configuration that is JSON but no object', () => {
  const signed = (body) => orvane.signV1Bytes('k', 'POST', '/p', body, 1);
  const bytes = Buffer.from('hi');
  for (const view of [new Uint8Array(bytes), new Uint16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + 2))]) {
    assert.deepEqual(signed(view), signed(bytes), view.constructor.name);
  }
  for (const view of [new DataView(new ArrayBuffer(2)), new ArrayBuffer(2)]) {
    assert.throws(() => signed(view), { name: 'TypeError', code: 'InvalidArg', message: 'argument 4 (body) must be a Buffer' });
  }
  for (const config of ['[]', 'null', '42', '"x"']) {
    assert.equal(orvane.PullService.scripted(config, '{}').advance(), '{"step":"idle","ms":30000}', config);
  }
});

test('httpRequest: a non-2xx answer with an empty body gives an empty error', () =>
  withHomeAndGateway(async (home, gw) => {
    gw.on('GET', '/empty', { status: 404, body: '' });
    assert.equal(await orvane.httpRequest(gw.url, 'GET', '/empty', null, '{}', 5000), '{"status":404,"error":"","body":""}');
  }));

test('the system log: a file under the home, standard error without one', () =>
  withHomeAndGateway(async (home, gw) => {
    gw.on('POST', '/api/v1/agent-system/pending', { status: 409, json: { error: 'busy' } });
    const line = '{"src":"kernel","event":"slot-occupied","transport":"poll","wait_ms":120000}\n';
    const poll = (config) => new Promise((resolve, reject) => {
      execFile(process.execPath, ['-e', `process.stdout.write(new (require(${JSON.stringify(ROOT)}).PullService)(process.argv[1]).advance())`,
        JSON.stringify({ base_url: gw.url, mode: 'poll', timeout_ms: 5000, ...config })], { timeout: 30_000 },
      (error, stdout, stderr) => (error ? reject(error) : resolve({ stdout, stderr })));
    });
    const withHome = await poll({ home, agent_system_id: ' as/1 ' });
    assert.equal(withHome.stdout, '{"step":"idle","ms":120000}');
    assert.equal(withHome.stderr, '');
    assert.equal(fs.readFileSync(path.join(home, 'logs', 'orvane-as_1.log'), 'utf8'), line);
    await poll({ home });
    assert.equal(fs.readFileSync(path.join(home, 'logs', 'orvane-unknown.log'), 'utf8'), line);
    assert.equal((await poll({})).stderr, `[orvane-system] ${line}`);
  }));

test('a gateway double on the thread that blocks in advance answers nothing meanwhile', () =>
  withHomeAndGateway(async (home, gw) => {
    // The probe waits out ping_timeout_ms and counts as refused: the back-off.
    const service = new orvane.PullService(JSON.stringify({ base_url: gw.url, mode: 'stream', ping_timeout_ms: 300 }));
    assert.equal(service.advance(), '{"step":"idle","ms":1000}');
    assert.equal(gw.requests.length, 0);
    await gw.waitForRequests(1);
    service.stop();
  }));
