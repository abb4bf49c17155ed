'use strict';
// The exports over the mailbox store's files.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('../../..');
const { throwsFailure, throwsInvalidArg } = require('./support/errors');

const homes = [];
function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-store-js-'));
  homes.push(home);
  return home;
}
test.after(() => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

const modeOf = (p) => fs.statSync(p).mode & 0o777;

test('bindingPath names the address directory and writes nothing', () => {
  const home = tempHome();
  assert.equal(orvane.bindingPath(home, 's1', 'Al+i@X.io'),
    path.join(home, 'systems', 's1', 'Al_i_X.io', 'pelquorix.json'));
  assert.equal(orvane.bindingPath('/h', 's', '..'), '/h/systems/s/__/pelquorix.json');
  assert.equal(fs.existsSync(path.join(home, 'systems')), false);
  throwsInvalidArg(() => orvane.bindingPath('/h', 's'));
  throwsInvalidArg(() => orvane.bindingPath('/h', 1, 'a'));
});

test('writeBindingJson and readBindingJson keep key order and the final line feed', () => {
  const home = tempHome();
  const written = orvane.writeBindingJson(home, 's1', 'a@b.c', '{"b": 1, "a": {"x": [1, 2]}}');
  assert.equal(written, orvane.bindingPath(home, 's1', 'a@b.c'));
  const expected = '{\n  "b": 1,\n  "a": {\n    "x": [\n      1,\n      2\n    ]\n  }\n}\n';
  assert.equal(fs.readFileSync(written, 'utf8'), expected);
  assert.equal(modeOf(written), 0o600);
  assert.equal(modeOf(path.dirname(written)), 0o700);
  assert.equal(modeOf(path.join(home, 'systems')), 0o700);
  // Read gives the document re-rendered, not the raw text.
  fs.writeFileSync(written, '{"b":1,  "a":2, "b": 3}');
  assert.equal(orvane.readBindingJson(home, 's1', 'a@b.c'), '{\n  "b": 3,\n  "a": 2\n}\n');
  assert.equal(orvane.readBindingJson(home, 's1', 'none@b.c'), null);
});

test('writeBindingJson refuses what is not an object and writes nothing', () => {
  const home = tempHome();
  throwsFailure(() => orvane.writeBindingJson(home, 's', 'a@b', '[]'),
    'binding is not a JSON object: <binding>: binding body is array, not an object');
  throwsFailure(() => orvane.writeBindingJson(home, 's', 'a@b', '"x"'),
    'binding is not a JSON object: <binding>: binding body is string, not an object');
  throwsFailure(() => orvane.writeBindingJson(home, 's', 'a@b', '{'),
    /^binding is not a JSON object: <binding>: parse error at line 1, column 2/);
  assert.equal(fs.existsSync(path.join(home, 'systems')), false);
});

test('readBindingJson reports a bad file with the store error and leaves it alone', () => {
  const home = tempHome();
  const file = orvane.bindingPath(home, 's', 'a@b');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, '[1]');
  throwsFailure(() => orvane.readBindingJson(home, 's', 'a@b'),
    '<binding>: binding body is array, not an object');
  fs.writeFileSync(file, '');
  throwsFailure(() => orvane.readBindingJson(home, 's', 'a@b'), /^<binding>: parse error/);
  assert.equal(fs.readFileSync(file, 'utf8'), '');
  fs.rmSync(file);
  fs.mkdirSync(file);
  throwsFailure(() => orvane.readBindingJson(home, 's', 'a@b'),
    `${file}: Is a directory (os error 21)`);
});

test('scanBindingsJson lists usable bindings in order', () => {
  const home = tempHome();
  assert.equal(orvane.scanBindingsJson(home, ''), '[]');
  orvane.writeBindingJson(home, 'b', 'y@m', '{"email":"y@m","k":1}');
  orvane.writeBindingJson(home, 'a', 'x@m', '{"email":"x@m"}');
  orvane.writeBindingJson(home, 'a', 'w@m', '{"email":"  "}');
  fs.writeFileSync(path.join(home, 'systems', 'plain'), 'x');
  assert.equal(orvane.scanBindingsJson(home, ''), '[{"email":"x@m"},{"email":"y@m","k":1}]');
  assert.equal(orvane.scanBindingsJson(home, 'b'), '[{"email":"y@m","k":1}]');
  assert.equal(orvane.scanBindingsJson(home, 'zz'), '[]');
});

test('writePrivateText and ensurePrivateDir', () => {
  const home = tempHome();
  const deep = path.join(home, 'x', 'y', 'f.txt');
  assert.equal(orvane.writePrivateText(deep, 'héllo', true), undefined);
  assert.equal(fs.readFileSync(deep, 'utf8'), 'héllo');
  assert.equal(modeOf(deep), 0o600);
  assert.equal(modeOf(path.dirname(deep)), 0o700);
  assert.deepEqual(fs.readdirSync(path.dirname(deep)), ['f.txt']);
  const flat = path.join(home, 'absent', 'g.txt');
  throwsFailure(() => orvane.writePrivateText(flat, 'x', false),
    /^.*absent\/g\.txt\.\d+\.\d+\.tmp: No such file or directory \(os error 2\)$/);
  assert.equal(fs.existsSync(path.join(home, 'absent')), false);
  throwsInvalidArg(() => orvane.writePrivateText(flat, 'x', 1));

  const dir = path.join(home, 'p', 'q');
  fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
  assert.equal(orvane.ensurePrivateDir(dir), undefined);
  assert.equal(modeOf(dir), 0o700);
  throwsFailure(() => orvane.ensurePrivateDir(path.join(deep, 'sub')),
    `${path.join(deep, 'sub')}: Not a directory (os error 20)`);
});

test('pointerWriteJson and pointerReadJson', () => {
  const home = tempHome();
  const file = path.join(home, 'profile', '.pelquorix');
  assert.equal(orvane.pointerWriteJson(file, 's"1', 'a@b/c'), file);
  const text = '{\n  "system_id": "s\\"1",\n  "email": "a@b/c"\n}\n';
  assert.equal(fs.readFileSync(file, 'utf8'), text);
  assert.equal(modeOf(file), 0o600);
  assert.equal(modeOf(path.dirname(file)), 0o700);
  assert.equal(orvane.pointerReadJson(file), text);
  fs.writeFileSync(file, '{"email": 7, "x": 1}');
  assert.equal(orvane.pointerReadJson(file), '{\n  "system_id": "",\n  "email": ""\n}\n');
  fs.writeFileSync(file, '[]');
  assert.equal(orvane.pointerReadJson(file), null);
  assert.equal(orvane.pointerReadJson(path.join(home, 'missing')), null);
});

test('board credentials: path, upsert and token', () => {
  const home = tempHome();
  const file = orvane.boardCredsPath(home, 's', 'a@b');
  assert.equal(file, path.join(home, 'systems', 's', 'a_b', 'board_creds.json'));
  assert.equal(orvane.boardCredentialToken(home, 's', 'a@b', 'b1'), null);
  assert.equal(orvane.boardUpsertCredential(home, 's', 'a@b', 'b1', 'https://g', 't1'), file);
  assert.equal(orvane.boardUpsertCredential(home, 's', 'a@b', 'b2', 'https://h', 't2'), file);
  assert.equal(orvane.boardUpsertCredential(home, 's', 'a@b', 'b1', 'https://g', 't3'), file);
  assert.equal(fs.readFileSync(file, 'utf8'),
    '{\n  "b1": {\n    "gateway_url": "https://g",\n    "token": "t3"\n  },\n' +
    '  "b2": {\n    "gateway_url": "https://h",\n    "token": "t2"\n  }\n}\n');
  assert.equal(modeOf(file), 0o600);
  assert.equal(orvane.boardCredentialToken(home, 's', 'a@b', 'b1'), 't3');
  fs.writeFileSync(file, '{"b1": {"token": 5}}');
  assert.equal(orvane.boardCredentialToken(home, 's', 'a@b', 'b1'), null);
  fs.rmSync(file);
  fs.mkdirSync(file);
  throwsFailure(() => orvane.boardUpsertCredential(home, 's', 'a@b', 'b', 'g', 't'),
    `${file}: Is a directory (os error 21)`);
});

test('attachmentSaveBytes and attachmentCopyFrom', () => {
  const home = tempHome();
  const mail = path.join(home, 'mail');
  const bytes = Buffer.from([0, 1, 2, 255]);
  const saved = orvane.attachmentSaveBytes(mail, '202401', '<m1@x>', '../dir/r.bin', bytes);
  assert.equal(saved, path.join(mail, '202401', 'attch', 'm1_x', 'r.bin'));
  assert.deepEqual(fs.readFileSync(saved), bytes);
  assert.equal(modeOf(saved), 0o600);
  assert.equal(modeOf(path.dirname(saved)), 0o700);
  assert.equal(orvane.attachmentSaveBytes(mail, '202401', '', '', Buffer.alloc(0)),
    path.join(mail, '202401', 'attch', 'unknown', 'attachment'));
  throwsInvalidArg(() => orvane.attachmentSaveBytes(mail, '202401', 'm', 'f', 'not a buffer'));

  const copied = orvane.attachmentCopyFrom(mail, '202402', '..', 'c.bin', saved);
  assert.equal(copied, path.join(mail, '202402', 'attch', '__', 'c.bin'));
  assert.deepEqual(fs.readFileSync(copied), bytes);
  const missing = path.join(home, 'none.bin');
  throwsFailure(() => orvane.attachmentCopyFrom(mail, '202403', 'm', 'f', missing),
    `${missing}: No such file or directory (os error 2)`);
  assert.equal(fs.existsSync(path.join(mail, '202403')), false);

  // A name past the file system's limit is shortened, not refused.
  const long = orvane.attachmentSaveBytes(mail, '202401', 'm', 'n'.repeat(300) + '.txt', bytes);
  assert.ok(Buffer.byteLength(path.basename(long)) <= 255);
  assert.ok(long.endsWith('.txt'));
  assert.deepEqual(fs.readFileSync(long), bytes);
});

test('metaRelPath', () => {
  assert.equal(orvane.metaRelPath(' <ab/cd:ef> '), 'meta/ab/ab_cd_ef.json');
  assert.equal(orvane.metaRelPath('x'), 'meta/x/x.json');
  assert.equal(orvane.metaRelPath('..x'), 'meta/__/..x.json');
  assert.equal(orvane.metaRelPath('<>'), null);
  assert.equal(orvane.metaRelPath('   '), null);
  throwsInvalidArg(() => orvane.metaRelPath());
});

test('a FIFO or a link to /dev/zero where the store reads answers at once', () => {
  const { execFileSync } = require('node:child_process');
  for (const kind of ['fifo', 'zero']) {
    const home = tempHome();
    const place = (p) => {
      fs.mkdirSync(path.dirname(p), { recursive: true });
      if (kind === 'fifo') execFileSync('mkfifo', [p]);
      else fs.symlinkSync('/dev/zero', p);
    };
    const binding = orvane.bindingPath(home, 's', 'a@b');
    place(binding);
    throwsFailure(() => orvane.readBindingJson(home, 's', 'a@b'),
      `${binding}: Invalid argument (os error 22)`);
    assert.equal(orvane.scanBindingsJson(home, ''), '[]');
    const pointer = path.join(home, 'profile', '.pelquorix');
    place(pointer);
    assert.equal(orvane.pointerReadJson(pointer), null);
    place(orvane.boardCredsPath(home, 's', 'a@b'));
    assert.equal(orvane.boardCredentialToken(home, 's', 'a@b', 'b1'), null);
    orvane.boardUpsertCredential(home, 's', 'a@b', 'b1', 'https://gw', 't1');
    assert.equal(orvane.boardCredentialToken(home, 's', 'a@b', 'b1'), 't1');
    const source = path.join(home, 'source');
    place(source);
    const mail = path.join(home, 'mail');
    throwsFailure(() => orvane.attachmentCopyFrom(mail, '202405', 'm', 'f', source),
      `${source}: Invalid argument (os error 22)`);
    assert.equal(fs.existsSync(mail), false);
  }
});
