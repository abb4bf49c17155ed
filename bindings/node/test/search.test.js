'use strict';
// The exports over the mail index and mail search.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { inFreshDirectory } = require('./support/elsewhere');

function mailDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-search-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return path.join(dir, 'mail');
}

test('searchIndexRow writes rows that searchMailJson finds', (t) => {
  const dir = mailDir(t);
  const row = {
    mid: 'a1', dir: 'inbound', ts: '2024-05-01T10:00:00', subject: 'Quarterly budget',
    fromAddr: 'Bob@Example.org', toJson: '["me@example.org"]', body: 'Numbers\nfor the board',
    attText: '', threadId: 't1',
  };
  assert.equal(orvane.searchIndexRow(dir, JSON.stringify(row)), 1);
  assert.equal(orvane.searchIndexRow(dir, JSON.stringify(row)), 1);
  assert.equal(orvane.searchIndexRow(dir, '["b2","outbound","2024-04-01T00:00:00","Older"]'), 1);

  assert.equal(orvane.searchMailJson(dir, '{"query":"BOARD","from":"bob"}'),
    '{"success":true,"count":1,"results":[{"mid":"a1","dir":"inbound","ts":"2024-05-01T10:00:00",'
    + '"subject":"Quarterly budget","from":"Bob@Example.org","to":["me@example.org"],'
    + '"matched_in":"body","snippet":"Numbers for the board","thread_id":"t1"}]}');
  const listed = JSON.parse(orvane.searchMailJson(dir, '{}'));
  assert.deepEqual(listed.results.map((h) => h.mid), ['a1', 'b2']);
});

test('searchIndexRow throws the store error for a text that is no row', (t) => {
  const dir = mailDir(t);
  assert.throws(() => orvane.searchIndexRow(dir, '{"subject":"no mid"}'), (e) => {
    assert.equal(e.code, 'GenericFailure');
    assert.equal(e.message,
      `${path.join(dir, '.search', 'index.db')}: missing field \`mid\` at line 1, column 20`);
    return true;
  });
  assert.throws(() => orvane.searchIndexRow(dir, 5), (e) => e instanceof TypeError && e.code === 'InvalidArg');
});

test('searchMailJson answers every options text without throwing', (t) => {
  const dir = mailDir(t);
  for (const options of ['', 'null', '{"limit":7.5}', '{"query":null}', '[1,2,3,4,5,6,7]']) {
    assert.equal(JSON.parse(orvane.searchMailJson(dir, options)).error_code, 'INVALID_OPTIONS', options);
  }
  assert.equal(JSON.parse(orvane.searchMailJson(dir, '{"scope":"x"}')).error_code, 'INVALID_SCOPE');
  assert.equal(JSON.parse(orvane.searchMailJson(dir, '{"until":"2024-13-45x"}')).error_code, 'INVALID_DATE');
  assert.deepEqual(JSON.parse(orvane.searchMailJson(dir, '{"query":"\\"; DROP TABLE mail; --"}')), {
    success: true, count: 0, results: [],
    note: 'no local mail index yet \u2014 snapshots are saved from now on',
  });
});

test('searchMailJson refuses a blank mail directory and makes no index in the working directory', async () => {
  for (const dir of ['', '   ']) {
    const { result, left } = await inFreshDirectory(
      'return JSON.parse(orvane.searchMailJson(arg.dir, \'{"query":"mango"}\'));', { dir });
    assert.deepEqual(result, { success: false, error_code: 'MAIL_DIR_REQUIRED',
      error: 'mail_dir is required \u2014 the address\'s mail directory' }, JSON.stringify(dir));
    assert.deepEqual(left, [], JSON.stringify(dir));
  }
});

test('searchMailJson refuses queries past their limits and searches a repeated word once', (t) => {
  const dir = mailDir(t);
  assert.equal(orvane.searchIndexRow(dir, '{"mid":"r1","ts":"2024-05-01","body":"the weekly digest"}'), 1);
  const refused = (query) => JSON.parse(orvane.searchMailJson(dir, JSON.stringify({ query })));
  assert.deepEqual(refused('x'.repeat(16 * 1024 + 1)), {
    success: false, error_code: 'INVALID_OPTIONS',
    error: 'query must be at most 16 KiB (16384 bytes), got 16385 bytes',
  });
  const words = Array.from({ length: 65 }, (_, i) => `word${i}`).join(' ');
  assert.deepEqual(refused(words), {
    success: false, error_code: 'INVALID_OPTIONS',
    error: 'query must have at most 64 distinct words, got 65',
  });
  const once = orvane.searchMailJson(dir, '{"query":"digest"}');
  assert.equal(JSON.parse(once).count, 1);
  assert.equal(orvane.searchMailJson(dir, JSON.stringify({ query: 'digest '.repeat(2000) })), once);
});

test('searchIndexRow from processes side by side on a new index loses no row', async (t) => {
  const { execFile } = require('node:child_process');
  const root = path.resolve(__dirname, '../../..');
  const writer = `
    const orvane = require(${JSON.stringify(root)});
    const [dir, w] = process.argv.slice(1);
    const counts = [0, 1, 2].map((n) => orvane.searchIndexRow(dir,
      JSON.stringify({ mid: 'w' + w + '-' + n, ts: '2024-05-01', body: 'row of writer ' + w })));
    process.stdout.write(counts.join(','));`;
  for (let round = 0; round < 3; round++) {
    const dir = mailDir(t);
    const outputs = await Promise.all(Array.from({ length: 8 }, (_, w) => new Promise((resolve, reject) => {
      execFile(process.execPath, ['-e', writer, dir, String(w)], (err, stdout) => (err ? reject(err) : resolve(stdout)));
    })));
    assert.deepEqual(outputs, Array(8).fill('1,1,1'), `round ${round}`);
    const listed = JSON.parse(orvane.searchMailJson(dir, '{"limit":50}'));
    assert.equal(listed.count, 24, `round ${round}`);
    assert.equal(JSON.parse(orvane.searchMailJson(dir, '{"query":"writer","limit":50}')).count, 24);
  }
});
