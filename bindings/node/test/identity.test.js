'use strict';
// The exports over identity derivations, v1 signing and the shared contract.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const orvane = require('../../..');
const { throwsFailure, throwsInvalidArg } = require('./support/errors');

const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

test('abiVersion and capabilities', () => {
  assert.deepEqual(orvane.abiVersion(), [1, 19]);
  assert.deepEqual(orvane.capabilities(), ['did-sign', 'did-verify', 'sealed-v1', 'did-http-auth']);
});

test('anchorId and anchorHeader', () => {
  const id = sha256(Buffer.concat([Buffer.from('alice@example.com'), Buffer.from([0]), Buffer.from('/ws/a')]));
  assert.equal(orvane.anchorId(' Alice@Example.COM ', '/ws/a\u3000'), id);
  assert.equal(orvane.anchorId('alice@example.com', ' '), '');
  assert.equal(orvane.anchorHeader([]), '');
  // [A, W], [], [B]: the empty and anchor-less pairs add nothing.
  assert.equal(orvane.anchorHeader([['alice@example.com', '/ws/a', 'ignored'], [], ['b@x']]),
    `alice@example.com;${id}`);
  const k = orvane.anchorId('alice@example.com', 'k');
  assert.equal(orvane.anchorHeader([['ALICE@example.com', ''], ['alice@example.com', 'k'], ['b@x', 'w']]),
    `alice@example.com;${k},b@x;${orvane.anchorId('b@x', 'w')}`);
  throwsInvalidArg(() => orvane.anchorHeader('x'));
  throwsInvalidArg(() => orvane.anchorHeader([['a', 1]]));
  throwsInvalidArg(() => orvane.anchorHeader(['a']));
});

test('threadRoot', () => {
  assert.equal(orvane.threadRoot('{"references":"<r1@x> <r2@x>"}', '{}'), 'r1@x');
  assert.equal(orvane.threadRoot('{"references":[]}', '{"In-Reply-To":"<p@x>"}'), 'p@x');
  assert.equal(orvane.threadRoot('{"message_id":"<<m@x>>"}', 'null'), 'm@x');
  assert.equal(orvane.threadRoot('[1]', '"x"'), '');
  throwsFailure(() => orvane.threadRoot('{', '{'), /^payload is not valid JSON: /);
  throwsFailure(() => orvane.threadRoot('{}', ''), /^headers is not valid JSON: /);
  throwsFailure(() => orvane.threadRoot('['.repeat(100000), '{}'), /^payload is not valid JSON: .*nesting/);
  throwsInvalidArg(() => orvane.threadRoot('{}'));
});

test('deriveAgentSystemId', () => {
  const expected = 'asid_' + sha256(Buffer.concat([Buffer.from('orvane-agent-system-v1'), Buffer.from([0]),
    Buffer.from('/nonexistent-orvane/home'), Buffer.from([0]), Buffer.from('fp-1')])).slice(0, 32);
  assert.equal(orvane.deriveAgentSystemId(' /nonexistent-orvane//home/. ', ' fp-1'), expected);
  throwsFailure(() => orvane.deriveAgentSystemId('   ', ''), 'agent system id: empty agent home');
  throwsFailure(() => orvane.deriveAgentSystemId('/h', '\u00a0'), 'agent system id: empty hardware fingerprint');
  throwsInvalidArg(() => orvane.deriveAgentSystemId(null, 'x'));
});

test('chatId', () => {
  assert.equal(orvane.chatId('', ''), 'orvane:000000000000');
  assert.equal(orvane.chatId(' ', ' '), 'orvane:000000000000');
  assert.equal(orvane.chatId('', 'a'), 'orvane:' + sha256('|a').slice(0, 12));
  assert.equal(orvane.chatId(' r@x ', ''), 'orvane:' + sha256('r@x').slice(0, 12));
});

test('signV1 and signV1Bytes', () => {
  const sig = (key, method, path, body, ts) => {
    const k = sha256(key);
    const canonical = `${method.toUpperCase()}\n${path}\n${ts}\n${sha256(body)}`;
    return crypto.createHmac('sha256', k).update(canonical).digest('hex');
  };
  const ts = 1700000000000;
  assert.deepEqual(orvane.signV1('key', 'post', '/api/v1/send?x=1', '{}', ts),
    [String(ts), sig('key', 'post', '/api/v1/send?x=1', '{}', ts)]);
  assert.deepEqual(orvane.signV1('key', 'get', '/p', '', -5), ['-5', sig('key', 'GET', '/p', '', -5)]);
  const bytes = Buffer.from([0, 255, 10, 13]);
  assert.deepEqual(orvane.signV1Bytes('key', 'PUT', '/u', bytes, 7), ['7', sig('key', 'PUT', '/u', bytes, 7)]);
  assert.equal(orvane.signV1('', 'GET', '/p', 'x', 1), null);
  assert.equal(orvane.signV1Bytes('', 'GET', '/p', Buffer.alloc(0), 1), null);
  // Lone surrogates arrive as U+FFFD rather than failing.
  assert.equal(orvane.signV1('k', 'GET', '/\ud800', '', 1)[1], sig('k', 'GET', '/\ufffd', '', 1));
  throwsInvalidArg(() => orvane.signV1('key', 'GET', '/p', '', '5'));
  throwsInvalidArg(() => orvane.signV1Bytes('key', 'GET', '/p', 'text', 5));
  throwsInvalidArg(() => orvane.signV1('key', 'GET', '/p'));
});

test('toolSpecJson', () => {
  const text = orvane.toolSpecJson();
  assert.ok(text.endsWith(']\n'));
  const tools = JSON.parse(text);
  assert.deepEqual(tools.map((t) => t.name), ['send_mail', 'manage_contacts', 'contact_profile',
    'set_contact_profile', 'email_summary', 'set_email_summary', 'search_mail', 'board_status',
    'board_task_list', 'board_task_show', 'board_heartbeat', 'board_members', 'board_roles',
    'orvane_address', 'role_calibrator']);
  assert.equal(orvane.toolSpecJson(), text);
});

test('ledgerLine', () => {
  assert.equal(orvane.ledgerLine('pull.ack', '{"count":3,"gateway":"g","extra":[1]}'),
    '[orvane-pull] ack 3 id(s) gw=g');
  assert.equal(orvane.ledgerLine('pull.ack', '[1]'), '[orvane-pull] ack {count} id(s) gw={gateway}');
  assert.equal(orvane.ledgerLine('pull.skip', '{"email":false,"reason":"paused"}'),
    '[orvane-pull] skip false: paused (mail stays pending)');
  assert.equal(orvane.ledgerLine('pull.disabled', '{"asid":"a","gateway":"g","reason":"r"}'),
    '[orvane-pull] aggregate agent:a gw=g: pull disabled (r) \u2014 no stream');
  throwsFailure(() => orvane.ledgerLine('nope', '{}'), 'unknown ledger template "nope"');
  throwsFailure(() => orvane.ledgerLine('a"b', '{}'), 'unknown ledger template "a\\"b"');
  throwsFailure(() => orvane.ledgerLine('nope', '{x'), /^fields is not valid JSON: /);
  throwsInvalidArg(() => orvane.ledgerLine('pull.ack'));
});

test('huge and odd inputs do not crash', () => {
  const huge = 'x'.repeat(16 * 1024 * 1024);
  assert.equal(orvane.anchorId(huge, 'a').length, 64);
  assert.equal(orvane.chatId(huge, huge).length, 19);
  assert.equal(orvane.threadRoot(JSON.stringify({ message_id: `<${huge}>` }), '{}').length, huge.length);
  throwsInvalidArg(() => orvane.chatId(Symbol('s'), ''));
  throwsInvalidArg(() => orvane.chatId({}, ''));
});
