'use strict';
// toolEmailSummary and toolSetEmailSummary over an address directory: the
// thread found from its metadata records, the file kept in its mail directory.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { throwsInvalidArg } = require('./support/errors');
const { inFreshDirectory } = require('./support/elsewhere');

const dirs = [];
function addressDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-summary-js-'));
  dirs.push(dir);
  return dir;
}
test.after(() => {
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
});

const AT = '2026-03-05T07:04:09';
const read = (dir, id) => JSON.parse(orvane.toolEmailSummary(dir, id));
const set = (dir, id, json) => JSON.parse(orvane.toolSetEmailSummary(dir, id, json, AT));

// A metadata record as the store writes one for an inbound mail.
function record(dir, id, threadId) {
  const rel = orvane.metaRelPath(id);
  orvane.writePrivateText(path.join(dir, rel), JSON.stringify({
    message_id: id, references: [threadId], thread_id: threadId,
    my_orvane_addr: 'me@x.com', direction: 'inbound', at: AT,
  }), true);
}

test('a summary set through one message is read through another of the thread', () => {
  const dir = addressDir();
  record(dir, '<m1@peer>', '<root@peer>');
  record(dir, '<m2@peer>', '<root@peer>');
  assert.equal(orvane.toolSetEmailSummary(dir, '<m1@peer>', '"Invoice asked for"', AT),
    '{"success":true}');
  assert.equal(orvane.toolEmailSummary(dir, '<m2@peer>'),
    '{"success":true,"thread_id":"<root@peer>","summary":"Invoice asked for","found":true}');
  const file = path.join(dir, 'mail', 'threads', 'ro', 'root_peer.json');
  assert.equal(fs.readFileSync(file, 'utf8'), '{\n  "success": true,\n  "thread_id": "<root@peer>",'
    + '\n  "summary": "Invoice asked for",\n  "updated_at": "2026-03-05T07:04:09"\n}');
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
});

test('unknown and blank ids', () => {
  const dir = addressDir();
  assert.deepEqual(read(dir, ' <new@x> '),
    { success: true, thread_id: '<new@x>', summary: '', found: true });
  assert.deepEqual(read(dir, '  '), { success: true, thread_id: '', summary: '', found: false });
  assert.deepEqual(set(dir, '  ', '"x"'), { success: false, error_code: 'MESSAGE_ID_REQUIRED' });
});

test('summary texts that are not strings, not JSON or too long are refused', () => {
  const dir = addressDir();
  const mustBeString = { success: false, error_code: 'SUMMARY_MUST_BE_STRING' };
  for (const json of ['5', 'null', '{"a":1}', '["x"]', 'not json', '', '"unterminated']) {
    assert.deepEqual(set(dir, '<m@x>', json), mustBeString, json);
  }
  assert.deepEqual(set(dir, '<m@x>', JSON.stringify('é'.repeat(2001))),
    { success: false, error_code: 'SUMMARY_TOO_LONG', max_length: 2000 });
  assert.deepEqual(set(dir, '<m@x>', JSON.stringify('é'.repeat(2000))), { success: true });
  assert.equal(read(dir, '<m@x>').summary, 'é'.repeat(2000));
});

test('control characters and NUL are stored as JSON text and read back whole', () => {
  const dir = addressDir();
  const text = 'a\u0000b\u0001\r\n\u2028 \u007f';
  assert.deepEqual(set(dir, '<m@x>', JSON.stringify(text)), { success: true });
  assert.equal(read(dir, '<m@x>').summary, text);
  // A message id with controls still names one safe file.
  assert.deepEqual(set(dir, '<a\r\nb@x>', '"s"'), { success: true });
  assert.equal(read(dir, '<a\r\nb@x>').summary, 's');
});

test('a blank summary deletes, also when nothing is stored', () => {
  const dir = addressDir();
  assert.deepEqual(set(dir, '<m@x>', '"kept"'), { success: true });
  const file = path.join(dir, 'mail', 'threads', 'm_', 'm_x.json');
  assert.ok(fs.existsSync(file));
  assert.deepEqual(set(dir, '<m@x>', '"   "'), { success: true });
  assert.equal(fs.existsSync(file), false);
  assert.deepEqual(set(dir, '<m@x>', '""'), { success: true });
});

test('an id that names no file', () => {
  const dir = addressDir();
  assert.deepEqual(set(dir, '<>', '"x"'),
    { success: false, error: 'Failed to store summary: no thread path' });
  assert.deepEqual(set(dir, '<>', '" "'), { success: true });
});

test('a blank address directory is refused by both tools, and nothing lands in the working directory', async () => {
  for (const dir of ['', '   ']) {
    const { result, left } = await inFreshDirectory(`return [
      orvane.toolSetEmailSummary(arg.dir, '<m@x>', '"gist"', 'now'),
      orvane.toolSetEmailSummary(arg.dir, '<m@x>', '" "', 'now'),
      orvane.toolEmailSummary(arg.dir, '<m@x>')].map((text) => JSON.parse(text));`, { dir });
    const refused = { success: false, error_code: 'ADDRESS_DIR_REQUIRED' };
    assert.deepEqual(result, [refused, refused, refused], JSON.stringify(dir));
    assert.deepEqual(left, [], JSON.stringify(dir));
  }
});

test('arguments of the wrong type throw before anything runs', () => {
  throwsInvalidArg(() => orvane.toolEmailSummary('/tmp'));
  throwsInvalidArg(() => orvane.toolSetEmailSummary('/tmp', '<m@x>', 5, AT));
  throwsInvalidArg(() => orvane.toolSetEmailSummary('/tmp', '<m@x>', '"x"'));
});
