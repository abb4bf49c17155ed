'use strict';
// toolOrvaneAddress against the gateway double: the activation request on the
// wire, the files each action leaves, every reply shape, and bad input.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { startGateway, withGateway: withFreshGateway } = require('./support/gateway');
const { throwsInvalidArg } = require('./support/errors');
const { inFreshDirectory } = require('./support/elsewhere');

const ACTIVATE = '/api/v1/activate-address-code';
const NOW = '2026-03-05T07:04:09';

async function withGateway(fn) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-address-'));
  try {
    await withFreshGateway((gw) => fn(gw, dir));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The twelve arguments, with defaults a test overrides by name.
function call(o) {
  const a = {
    action: 'bind', email: 'a@x.io', code: '', gateway_url: '', home: '', profile_dir: '',
    address_model: '', agent_system_id: '', workspace_path: '', env_gateway_url: '', now: NOW,
    timeout_ms: 5000, ...o,
  };
  return orvane
    .toolOrvaneAddress(a.action, a.email, a.code, a.gateway_url, a.home, a.profile_dir,
      a.address_model, a.agent_system_id, a.workspace_path, a.env_gateway_url, a.now, a.timeout_ms)
    .then((text) => {
      assert.equal(typeof text, 'string');
      return JSON.parse(text);
    });
}

const modeOf = (p) => fs.lstatSync(p).mode & 0o777;
const readJson = (p) => JSON.parse(fs.readFileSync(p, 'utf8'));
const sent = (record) => record.headers.filter(([name]) => name !== 'Host');
const bindingFile = (home, system, dir) =>
  path.join(home, 'systems', system, dir, 'pelquorix.json');

function plant(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, typeof value === 'string' ? value : JSON.stringify(value, null, 2) + '\n');
}

test('bind with a code: the request, the three files and the reply', () =>
  withGateway(async (gw, dir) => {
    const home = path.join(dir, 'home');
    const profile = path.join(dir, 'profile');
    gw.on('POST', ACTIVATE, {
      json: { raw_key: ' key-1 ', system_id: 's1', email_address: 'A@X.io', expires_at: null,
        manager_address: 'boss@x.io', status: 'ignored' },
    });
    const out = await call({
      email: '  A@X.IO ', code: ' code-1 ', gateway_url: ` ${gw.url}/ `, home, profile_dir: profile,
      agent_system_id: ' asid_1 ', workspace_path: ' /ws ',
    });

    assert.equal(gw.requests.length, 1);
    const [r] = gw.requests;
    assert.equal(r.method, 'POST');
    assert.equal(r.url, ACTIVATE);
    assert.equal(r.text(), JSON.stringify({
      code: 'code-1', email_address: 'a@x.io', anchor_id: orvane.anchorId('a@x.io', '/ws'),
    }));
    // No key yet: nothing is signed.
    assert.deepEqual(sent(r).map(([n]) => n),
      ['X-Orvane-Client', 'Accept', 'Accept', 'X-Agent-System-Id', 'Content-Type', 'Content-Length']);
    assert.equal(r.header('X-Agent-System-Id'), 'asid_1');
    assert.equal(r.header('Content-Type'), 'application/json');

    const file = bindingFile(home, 's1', 'a_x.io');
    const binding = {
      // The URL as given, trimmed: the binding records where the code went.
      agent_id: 'a', email: 'a@x.io', gateway_url: `${gw.url}/`, domain: 'x.io', system_id: 's1',
      api_key: 'key-1', agent_system_id: 'asid_1', workspace_path: '/ws',
      binding_source: 'activate-address-code', activated_at: NOW, manager_address: 'boss@x.io',
    };
    assert.equal(fs.readFileSync(file, 'utf8'), JSON.stringify(binding, null, 2) + '\n');
    assert.equal(modeOf(file), 0o600);
    assert.equal(modeOf(path.dirname(file)), 0o700);
    const record = path.join(home, 'systems', 's1', 'orvane_gateway.json');
    assert.equal(fs.readFileSync(record, 'utf8'), JSON.stringify(
      { gateway_url: `${gw.url}/`, system_id: 's1', domain: 'x.io', scope: 'agent' }, null, 2) + '\n');
    assert.equal(modeOf(record), 0o600);
    const pointer = path.join(profile, '.pelquorix');
    assert.equal(fs.readFileSync(pointer, 'utf8'),
      '{\n  "system_id": "s1",\n  "email": "a@x.io"\n}\n');
    assert.equal(modeOf(pointer), 0o600);

    assert.deepEqual(Object.keys(out), ['value', 'added', 'removed']);
    assert.deepEqual(out.value, {
      success: true, action: 'bind', reason: 'activated', email_address: 'a@x.io',
      email: 'a@x.io', system_id: 's1', expires_at: null, manager_address: 'boss@x.io',
      config_path: file, gateway_calls: 1, pointer_written: true, pointer_path: pointer,
    });
    assert.deepEqual(Object.keys(out.value), Object.keys({
      success: 0, action: 0, reason: 0, email_address: 0, email: 0, system_id: 0, expires_at: 0,
      manager_address: 0, config_path: 0, gateway_calls: 0, pointer_written: 0, pointer_path: 0,
    }));
    assert.deepEqual(out.added, binding);
    assert.equal(out.removed, null);
    assert.ok(!JSON.stringify(out.value).includes('key-1'));
    assert.ok(!JSON.stringify(out.value).includes('code-1'));
  }));

test('the environment URL when the request names none; a bare body without a workspace', () =>
  withGateway(async (gw, dir) => {
    gw.on('POST', ACTIVATE, { json: { raw_key: 'k', system_id: 's1' } });
    const out = await call({ code: 'C', env_gateway_url: `  ${gw.url}  `, home: dir });
    assert.equal(out.value.reason, 'activated');
    assert.equal(out.added.gateway_url, gw.url);
    assert.equal(gw.requests[0].text(), '{"code":"C","email_address":"a@x.io"}');
    assert.equal(gw.requests[0].header('X-Agent-System-Id'), undefined);
    assert.equal(out.value.pointer_written, false);
    assert.equal(out.value.pointer_path, '');
  }));

test('gateway refusals: the failure reply, nothing written', () =>
  withGateway(async (gw, dir) => {
    const cases = [
      [{ status: 400, json: { error: 'code expired' } }, 'CODE_INVALID', 'code expired', 400],
      [{ status: 401, json: {} }, 'GATEWAY_ERROR', 'activation failed (status 401)', 401],
      [{ status: 403, json: {} }, 'CODE_ADDRESS_MISMATCH', 'activation failed (status 403)', 403],
      [{ status: 404, body: 'no such page' }, 'ADDRESS_CODE_UNAVAILABLE',
        'activation failed (status 404)', 404],
      // A "status" member of the answer is not the HTTP status.
      [{ status: 409, json: { status: 200, error: 'already active' } }, 'ADDRESS_ACTIVE',
        'already active', 409],
      [{ status: 503, json: { detail: 'down' } }, 'GATEWAY_ERROR', 'activation failed (status 503)',
        503],
      [{ status: 200, body: 'not json {' }, 'GATEWAY_ERROR', 'activation failed (status 200)', 200],
      [{ status: 200, json: { raw_key: '   ' } }, 'GATEWAY_ERROR', 'activation failed (status 200)',
        200],
    ];
    for (const [answer, code, error, status] of cases) {
      gw.on('POST', ACTIVATE, answer);
      const out = await call({ code: 'C', gateway_url: gw.url, home: dir, profile_dir: dir });
      assert.deepEqual(Object.keys(out.value),
        ['success', 'error_code', 'error', 'hint', 'retryable', 'status']);
      assert.equal(out.value.success, false);
      assert.equal(out.value.error_code, code, JSON.stringify(answer));
      assert.equal(out.value.error, error);
      assert.equal(out.value.retryable, false);
      assert.equal(out.value.status, status);
      assert.equal(out.added, null);
    }
    assert.deepEqual(fs.readdirSync(dir), []);
  }));

test('no answer is retryable; a URL the client refuses is not, and nothing is sent', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-address-'));
  try {
    const gw = await startGateway();
    const closed = gw.url;
    await gw.close();
    let out = await call({ code: 'C', gateway_url: closed, home: dir });
    assert.equal(out.value.error_code, 'NETWORK');
    assert.equal(out.value.retryable, true);
    assert.equal(out.value.error, 'activation failed (status 0)');
    for (const [url, error] of [
      ['ftp://127.0.0.1/', 'only http and https URLs are fetched'],
      ['http://127.0.0.1:1/a b', 'URL using bad/illegal format or missing URL'],
      ['http://127.0.0.1:99999', 'URL using bad/illegal format or missing URL'],
    ]) {
      out = await call({ code: 'C', gateway_url: url, home: dir });
      assert.equal(out.value.success, false);
      assert.equal(out.value.error, error, url);
      assert.equal(out.value.retryable, false);
      assert.equal(out.value.status, 0);
    }
    // A header the client refuses: the agent-system id with a line break inside.
    const gw2 = await startGateway();
    out = await call({ code: 'C', gateway_url: gw2.url, home: dir, agent_system_id: 'as\nid' });
    await gw2.close();
    assert.equal(out.value.error,
      'invalid value of HTTP header "X-Agent-System-Id": it holds CR, LF, NUL or another control');
    assert.equal(out.value.retryable, false);
    assert.equal(gw2.requests.length, 0);
    assert.deepEqual(fs.readdirSync(dir), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('an activation cut after the gateway read it is posted once and counts as no answer', () =>
  withGateway(async (gw, dir) => {
    // An exchange of the same client first, so the post reuses its connection.
    await orvane.httpRequest(gw.url, 'GET', '/api/v1/contacts', null, '{}', 5000);
    gw.on('POST', ACTIVATE, [
      { drop: 'before-head' }, { status: 400, json: { error: 'code already redeemed' } },
    ]);
    const out = await call({ code: 'once', gateway_url: gw.url, home: dir });
    const posts = gw.requests.filter((r) => r.path === ACTIVATE);
    assert.equal(posts.length, 1);
    assert.equal(posts[0].connection, gw.requests[0].connection);
    assert.equal(out.value.error_code, 'NETWORK');
    assert.equal(out.value.retryable, true);
    assert.equal(out.added, null);
    assert.deepEqual(fs.readdirSync(dir), []);
  }));

test('an answer for another address binds that address, but never over its neighbour\'s key', () =>
  withGateway(async (gw, dir) => {
    gw.on('POST', ACTIVATE, { json: { raw_key: 'k-2', system_id: 's1', email_address: ' B@X.io' } });
    let out = await call({ code: 'C', gateway_url: gw.url, home: dir });
    assert.equal(out.value.email, 'b@x.io');
    assert.ok(fs.existsSync(bindingFile(dir, 's1', 'b_x.io')));
    assert.ok(!fs.existsSync(bindingFile(dir, 's1', 'a_x.io')));

    // "b+x.io" shares the directory name of "b_x.io", which holds a key.
    plant(bindingFile(dir, 's1', 'b_x.io'), { email: 'b+x.io', api_key: 'theirs' });
    gw.on('POST', ACTIVATE, { json: { raw_key: 'k-3', system_id: 's1', email_address: 'b_x.io' } });
    out = await call({ code: 'C', gateway_url: gw.url, home: dir });
    assert.deepEqual(out.value, {
      success: false, action: 'bind', reason: 'persist-failed',
      error: 'the activation succeeded but the binding could not be written', email: 'b_x.io',
    });
    assert.deepEqual(Object.keys(out), ['value', 'added', 'removed', 'unsaved']);
    assert.equal(out.unsaved.api_key, 'k-3');
    assert.equal(readJson(bindingFile(dir, 's1', 'b_x.io')).api_key, 'theirs');

    // A system id that would leave the home.
    gw.on('POST', ACTIVATE, { json: { raw_key: 'k-4', system_id: '../..' } });
    out = await call({ code: 'C', gateway_url: gw.url, home: path.join(dir, 'h2') });
    assert.equal(out.value.reason, 'persist-failed');
    assert.equal(out.unsaved.api_key, 'k-4');
    assert.ok(!fs.existsSync(path.join(dir, 'h2')));
  }));

test('pause, resume, unbind, code-less bind and move make no gateway call', () =>
  withGateway(async (gw, dir) => {
    const home = path.join(dir, 'home');
    const profile = path.join(dir, 'profile');
    gw.on('POST', ACTIVATE, { json: { raw_key: 'k', system_id: 's1', email_address: 'a@x.io' } });
    const base = { home, profile_dir: profile, gateway_url: gw.url };
    const first = await call({ ...base, code: 'C' });
    const file = first.value.config_path;
    const pointer = path.join(profile, '.pelquorix');

    let out = await call({ ...base, action: ' Pause ' });
    assert.deepEqual(Object.keys(out.value), ['success', 'reason', 'path', 'action', 'email', 'note']);
    assert.equal(out.value.reason, 'paused');
    assert.equal(readJson(file).paused, true);
    assert.equal(modeOf(file), 0o600);
    assert.equal((await call({ ...base, action: 'pause' })).value.reason, 'already-paused');

    out = await call({ ...base, action: 'resume', email: 'A@x.io' });
    assert.equal(out.value.reason, 'resumed');
    assert.deepEqual(out.added, readJson(file));
    assert.equal('paused' in out.added, false);

    out = await call({ ...base, action: 'bind', code: 'ignored' });
    assert.equal(out.value.reason, 'already_bound');
    assert.equal(out.value.gateway_calls, 0);

    out = await call({ ...base, action: 'move' });
    assert.equal(out.value.reason, 're-activation-required');
    assert.equal(out.value.system_id, 's1');

    out = await call({ ...base, action: 'unbind' });
    assert.deepEqual(Object.keys(out.value), ['success', 'reason', 'path', 'archived', 'action',
      'email', 'pointer_cleared', 'pointer_path', 'note']);
    assert.equal(out.value.archived, `${file}.unbound`);
    assert.equal(out.value.pointer_cleared, true);
    assert.ok(!fs.existsSync(file));
    assert.ok(!fs.existsSync(pointer));
    assert.equal(out.removed.api_key, 'k');
    assert.equal(modeOf(`${file}.unbound`), 0o600);

    out = await call({ ...base, action: 'resume' });
    assert.equal(out.value.reason, 'not-bound');
    assert.match(out.value.error, /an archived binding exists/);

    out = await call({ ...base, action: 'bind' });
    assert.equal(out.value.reason, 'restored');
    assert.equal(out.added.api_key, 'k');
    assert.ok(fs.existsSync(file));
    assert.ok(fs.existsSync(pointer));
    assert.equal(gw.requests.length, 1);
  }));

test('dispatcher refusals', () =>
  withGateway(async (gw, dir) => {
    const cases = [
      [{ action: 'Delete' }, { success: false, action: 'delete', reason: 'bad-action',
        error: 'action must be one of bind|pause|resume|unbind|move' }],
      [{ action: 'unbind', email: '  ' }, { success: false, action: 'unbind',
        reason: 'missing-email', error: 'email is required \u2014 the mailbox this acts on' }],
      [{}, { success: false, action: 'bind', reason: 'not-bound',
        error_code: 'NO_ACTIVATION_CONTEXT',
        error: 'no local binding (active or archived) for this address and no activation code given',
        hint: 'binding happens during install; nothing to do in this conversation',
        retryable: false, email: 'a@x.io' }],
      [{ code: 'C' }, { success: false, action: 'bind', reason: 'gateway-url-required',
        error: 'gateway_url is required for cloud activation (or set ORVANE_GW_URL)',
        email: 'a@x.io' }],
      [{ action: 'move' }, { success: false, action: 'move', reason: 'not-bound',
        error: 'no active local binding for a@x.io', email: 'a@x.io' }],
    ];
    for (const [args, value] of cases) {
      const out = await call({ home: dir, ...args });
      assert.deepEqual(out, { value, added: null, removed: null });
      assert.equal(JSON.stringify(out.value), JSON.stringify(value));
    }
    assert.equal(gw.requests.length, 0);
  }));

test('a blank home is refused before any request, and nothing lands in the working directory', () =>
  withGateway(async (gw) => {
    gw.on('POST', ACTIVATE, { json: { raw_key: 'key-1', system_id: 's1' } });
    for (const home of ['', '   ']) {
      const { result, left } = await inFreshDirectory(`
        const out = [];
        for (const action of ['bind', 'pause', 'resume', 'unbind', 'move']) {
          out.push(JSON.parse(await orvane.toolOrvaneAddress(action, ' A@x.io', 'code-1', arg.url,
            arg.home, '', 'single', 'asid', '/ws', '', 'now', 5000)));
        }
        return out;`, { url: gw.url, home });
      assert.deepEqual(result, ['bind', 'pause', 'resume', 'unbind', 'move'].map((action) => ({
        value: { success: false, action, reason: 'missing-home',
          error: 'home is required \u2014 the agent home that holds the bindings', email: 'a@x.io' },
        added: null, removed: null,
      })), JSON.stringify(home));
      assert.deepEqual(left, [], JSON.stringify(home));
    }
    assert.equal(gw.requests.length, 0);
  }));

test('a single-address host refuses a second address and logs it', () =>
  withGateway(async (gw, dir) => {
    plant(bindingFile(dir, 's1', 'b_x.io'), { email: 'b@x.io', api_key: 'k' });
    const out = await call({ code: 'secret', gateway_url: gw.url, home: dir,
      address_model: 'single', agent_system_id: 'asid 1' });
    assert.equal(out.value.reason, 'second-address');
    assert.equal(out.value.existing_email, 'b@x.io');
    assert.deepEqual(out.value.existing_emails, ['b@x.io']);
    assert.equal(gw.requests.length, 0);
    const log = fs.readFileSync(path.join(dir, 'logs', 'orvane-asid_1.log'), 'utf8');
    assert.equal(log, JSON.stringify({
      ts: NOW, src: 'kernel', success: false, event: 'orvane-address-refused', action: 'bind',
      reason: 'second-address', error_code: 'SINGLE_ADDRESS_HOST', failed: 'wake',
      retryable: false, email: 'a@x.io', existing_email: 'b@x.io', address_model: 'single',
    }) + '\n');
    assert.ok(!log.includes('secret'));
  }));

test('two binds of one address at once redeem one code', () =>
  withGateway(async (gw, dir) => {
    gw.on('POST', ACTIVATE, { delayMs: 50, json: { raw_key: 'k', system_id: 's1' } });
    const both = await Promise.all([
      call({ code: 'C1', gateway_url: gw.url, home: dir }),
      call({ code: 'C2', gateway_url: gw.url, home: dir }),
    ]);
    assert.deepEqual(both.map((o) => o.value.reason).sort(), ['activated', 'already_bound']);
    assert.equal(gw.requests.length, 1);
  }));

test('hostile addresses and codes stay inside the home', () =>
  withGateway(async (gw, dir) => {
    const home = path.join(dir, 'home');
    gw.on('POST', ACTIVATE, { json: { raw_key: 'key-zz', system_id: 's1' } });
    for (const email of ['..', '../../etc/x', 'a/b@x.io', 'n\u0000ul@x.io', 'x'.repeat(4000)]) {
      const out = await call({ email, code: 'c\r\n\u0000'.repeat(1000), gateway_url: gw.url, home });
      assert.equal(out.value.reason, 'activated', email.slice(0, 20));
      assert.ok(!JSON.stringify(out.value).includes('key-zz'));
      const body = gw.requests.at(-1).json();
      assert.equal(body.code, 'c\r\n\u0000'.repeat(1000));
      for (const action of ['pause', 'resume', 'unbind']) {
        assert.equal((await call({ action, email, home })).value.success, true, action);
      }
    }
    assert.deepEqual(fs.readdirSync(dir), ['home']);
    assert.deepEqual(fs.readdirSync(home), ['systems']);
    for (const name of fs.readdirSync(path.join(home, 'systems', 's1'))) {
      assert.ok(Buffer.byteLength(name) <= 255);
    }
  }));

test('arguments: twelve, typed', async () => {
  const args = ['bind', 'a@x.io', '', '', '', '', '', '', '', '', NOW, 0];
  throwsInvalidArg(() => orvane.toolOrvaneAddress(...args.slice(0, 11)));
  throwsInvalidArg(() => orvane.toolOrvaneAddress(...args.slice(0, 10), 5, 0));
  throwsInvalidArg(() => orvane.toolOrvaneAddress(1, ...args.slice(1)));
  const promise = orvane.toolOrvaneAddress(...args);
  assert.ok(promise instanceof Promise);
  assert.equal(JSON.parse(await promise).value.reason, 'missing-home');
});
