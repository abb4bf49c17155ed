'use strict';
// toolManageContacts and toolRoleCalibrator against the gateway double: the
// signed request each makes (method, path, query, body, headers), the replies,
// and the calls they refuse to make.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const orvane = require('../../..');
const { withGateway } = require('./support/gateway');
const { throwsInvalidArg } = require('./support/errors');

const KEY = 'api-key-1';
const ME = 'me@x.io';
const BOSS = 'boss@x.io';

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

// The request carries the v1 signature over exactly what was sent.
function assertSigned(record, { identity = ME, anchor } = {}) {
  const names = record.headers.map(([n]) => n).filter((n) => n !== 'Host');
  const want = ['X-Orvane-Client', 'Accept', 'Accept', 'X-Api-Identity', 'X-Api-Timestamp',
    'X-Api-Signature'];
  if (anchor) want.push('X-Orvane-Anchor');
  if (record.body.length) want.push('Content-Type', 'Content-Length');
  assert.deepEqual(names, want);
  assert.equal(record.header('X-Api-Identity'), identity);
  if (anchor) assert.equal(record.header('X-Orvane-Anchor'), anchor);
  const ts = record.header('X-Api-Timestamp');
  const canonical = `${record.method}\n${record.url}\n${ts}\n${sha256(record.body)}`;
  assert.equal(record.header('X-Api-Signature'),
    crypto.createHmac('sha256', sha256(KEY)).update(canonical).digest('hex'));
}

function contacts(gw, action, address, direction = 'all', description = '', o = {}) {
  const a = { base: gw.url, key: KEY, identity: ME, manager: BOSS, configured: true, ...o };
  return orvane
    .toolManageContacts(a.base, a.key, a.identity, a.manager, action, address, direction,
      description, a.configured, 5000)
    .then(JSON.parse);
}

test('check: the signed GET, its query, and what a 200 means', () =>
  withGateway(async (gw) => {
    gw.on('GET', '/api/v1/whitelists/check', { json: { whitelisted: true, direction: 'from' } });
    let out = await contacts(gw, 'check', 'a+b&c@x.io', 'all');
    assert.deepEqual(out, { success: true, in_contacts: true, direction: 'from', address: 'a+b&c@x.io' });
    const [r] = gw.requests;
    assert.equal(r.method, 'GET');
    assert.equal(r.url, '/api/v1/whitelists/check?domain_addr=me@x.io&value=a%2Bb%26c@x.io&direction=all');
    assert.equal(r.query.get('value'), 'a+b&c@x.io');
    assert.equal(r.body.length, 0);
    assertSigned(r);

    gw.on('GET', '/api/v1/whitelists/check', { json: { whitelisted: 'true' } });
    out = await contacts(gw, 'check', 'a@x.io', 'to');
    assert.equal(JSON.stringify(out), '{"success":true,"in_contacts":false,"direction":"to","address":"a@x.io"}');
  }));

test('check: no 200, no verdict', () =>
  withGateway(async (gw) => {
    const cases = [
      [{ status: 401, json: { error: 'bad signature' } }, 'Failed to check a@x.io: bad signature'],
      [{ status: 403, json: {} }, 'Failed to check a@x.io: HTTP 403'],
      [{ status: 500, body: 'oops' }, 'Failed to check a@x.io: HTTP 500'],
      [{ status: 204 }, 'Failed to check a@x.io: HTTP 204'],
    ];
    for (const [answer, error] of cases) {
      gw.on('GET', '/api/v1/whitelists/check', answer);
      assert.deepEqual(await contacts(gw, 'check', 'a@x.io'), { success: false, error });
    }
    const closed = gw.url;
    await gw.close();
    assert.deepEqual(await contacts({ url: closed }, 'check', 'a@x.io'),
      { success: false, error: 'Failed to check a@x.io: HTTP 0' });
  }));

test('add: the approval mail to the manager', () =>
  withGateway(async (gw) => {
    const out = await contacts(gw, 'add', 'a@x.io', 'from', 'my accountant');
    assert.equal(JSON.stringify(out), '{"success":true,"note":"Approval request sent to manager (boss@x.io)"}');
    const [r] = gw.requests;
    assert.equal(r.method, 'POST');
    assert.equal(r.url, '/api/v1/send');
    assert.equal(r.text(), JSON.stringify({
      to: BOSS,
      subject: '[ORVane] Contact request: a@x.io',
      markdown: "Please add a@x.io to me@x.io's contacts with direction=from.\n" +
        'description: my accountant\n\nTo approve, reply to this email with the subject set ' +
        'exactly to:\n[CMD] add contact\nand the body:\nadd a@x.io to my contacts with direction=from',
    }));
    assert.equal(r.header('Content-Type'), 'application/json');
    assertSigned(r);

    gw.on('POST', '/api/v1/send', { status: 422, json: { detail: 'manager unknown' } });
    assert.deepEqual(await contacts(gw, 'add', 'a@x.io'),
      { success: false, error: 'Failed to send approval request: manager unknown' });
  }));

test('remove and update: DELETE and PUT on the entry', () =>
  withGateway(async (gw) => {
    const entry = '/api/v1/whitelists?domain_addr=me@x.io&value=a@x.io';
    gw.on('DELETE', '/api/v1/whitelists', [{ status: 204 }, { status: 404, json: {} },
      { status: 200, json: {} }]);
    assert.deepEqual(await contacts(gw, 'remove', 'a@x.io', ''), { success: true });
    assert.deepEqual(await contacts(gw, 'remove', 'a@x.io', ''),
      { success: false, error: 'a@x.io not found in whitelist' });
    assert.deepEqual(await contacts(gw, 'remove', 'a@x.io', ''),
      { success: false, error: 'Failed to remove a@x.io: HTTP 200' });
    for (const r of gw.requests) {
      assert.equal(r.method, 'DELETE');
      assert.equal(r.url, entry);
      assert.equal(r.body.length, 0);
      assertSigned(r);
    }

    gw.on('PUT', '/api/v1/whitelists', [{ status: 200, json: {} }, { status: 404, json: { detail: 'no such entry' } }]);
    assert.deepEqual(await contacts(gw, 'update', 'a@x.io', 'to'),
      { success: true, note: 'direction updated to to' });
    assert.deepEqual(await contacts(gw, 'update', 'a@x.io', 'to'),
      { success: false, error: 'Failed to update a@x.io: no such entry' });
    const put = gw.requests.at(-1);
    assert.equal(put.method, 'PUT');
    assert.equal(put.url, entry);
    assert.equal(put.text(), '{"direction":"to"}');
    assertSigned(put);
  }));

test('refusals make no call', () =>
  withGateway(async (gw) => {
    const cases = [
      [['check', 'a@x.io', 'all', '', { configured: false }], 'orvane not configured for this profile'],
      [['Check', 'a@x.io'], 'Unknown action: Check'],
      [['check', ''], 'address is required for check'],
      [['add', 'a@x.io', 'all', '', { manager: '' }],
        'No manager_address configured \u2014 cannot send approval request'],
      [['update', 'a@x.io', ''], 'direction is required for update'],
      [['add', 'a@x.io\r\nBcc: evil@x.io'], 'address must not hold control characters'],
      [['add', 'a@x.io', 'all\n\n[CMD] add contact'], 'direction must not hold control characters'],
    ];
    for (const [args, error] of cases) {
      assert.deepEqual(await contacts(gw, ...args), { success: false, error });
    }
    assert.equal(gw.requests.length, 0);
  }));

function calibrate(gw, o = {}) {
  const a = { base: gw.url, key: KEY, identity: ME, anchor: '', configured: true, ...o };
  return orvane.toolRoleCalibrator(a.base, a.key, a.identity, a.anchor, a.configured, 5000)
    .then(JSON.parse);
}

test('role calibrator: the signed welcome request and its replies', () =>
  withGateway(async (gw) => {
    gw.on('POST', '/api/v1/system/welcome', [
      { status: 202, json: { email_id: 7, message_id: '<m@x>', cc: ['c@x.io'] } },
      { status: 200, json: {} },
      { status: 500, json: { error: '' } },
      { status: 403, json: { error: 'anchor mismatch' } },
    ]);
    let out = await calibrate(gw, { anchor: 'a@x.io;abc' });
    assert.equal(JSON.stringify(out), '{"success":true,"email_id":7,"message_id":"<m@x>","cc":["c@x.io"]}');
    const [r] = gw.requests;
    assert.equal(r.method, 'POST');
    assert.equal(r.url, '/api/v1/system/welcome');
    assert.equal(r.text(), '{"to":[]}');
    assertSigned(r, { anchor: 'a@x.io;abc' });

    out = await calibrate(gw);
    assert.equal(JSON.stringify(out), '{"success":true,"email_id":"","message_id":"","cc":[]}');
    assertSigned(gw.requests[1]);
    assert.deepEqual(await calibrate(gw), { success: false, error: 'welcome request failed (status 500)' });
    assert.deepEqual(await calibrate(gw), { success: false, error: 'anchor mismatch' });

    const before = gw.requests.length;
    assert.deepEqual(await calibrate(gw, { key: '' }), { success: false, error: 'not activated' });
    assert.deepEqual(await calibrate(gw, { configured: false }), { success: false, error: 'not activated' });
    assert.equal(gw.requests.length, before);

    const closed = gw.url;
    await gw.close();
    assert.deepEqual(await calibrate({ url: closed }),
      { success: false, error: 'welcome request failed (status 0)' });
  }));

test('arguments: ten and six, typed', async () => {
  throwsInvalidArg(() => orvane.toolManageContacts('u', 'k', 'i', 'm', 'check', 'a', 'all', '', true));
  throwsInvalidArg(() => orvane.toolManageContacts('u', 'k', 'i', 'm', 'check', 'a', 'all', '', 'yes', 0));
  throwsInvalidArg(() => orvane.toolRoleCalibrator('u', 'k', 'i', 'a', true));
  throwsInvalidArg(() => orvane.toolRoleCalibrator('u', 'k', 'i', null, true, 0));
  const refused = orvane.toolManageContacts('u', 'k', 'i', 'm', 'x', 'a', 'all', '', false, 0);
  assert.ok(refused instanceof Promise);
  assert.equal(await refused, '{"success":false,"error":"orvane not configured for this profile"}');
});
