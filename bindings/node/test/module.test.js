'use strict';
// The module's surface: the 35 functions in their declared order, then the
// two classes, and nothing else.
const test = require('node:test');
const assert = require('node:assert/strict');
const orvane = require('../../..');

const FUNCTIONS = [
  'abiVersion', 'capabilities', 'anchorId', 'anchorHeader', 'threadRoot', 'deriveAgentSystemId',
  'chatId', 'signV1', 'signV1Bytes', 'writeBindingJson', 'bindingPath', 'readBindingJson',
  'scanBindingsJson', 'writePrivateText', 'ensurePrivateDir', 'pointerReadJson', 'pointerWriteJson',
  'boardCredsPath', 'boardCredentialToken', 'boardUpsertCredential', 'searchIndexRow',
  'searchMailJson', 'attachmentSaveBytes', 'attachmentCopyFrom', 'metaRelPath', 'toolSpecJson',
  'httpRequest', 'httpRequestBytes', 'toolRoleCalibrator', 'toolManageContacts', 'toolSendMail',
  'toolOrvaneAddress', 'toolEmailSummary', 'toolSetEmailSummary', 'ledgerLine',
];

test('every export in its declared order, then the classes', () => {
  assert.equal(FUNCTIONS.length, 35);
  assert.deepEqual(Object.keys(orvane), [...FUNCTIONS, 'PullService', 'PullRegistry']);
  for (const name of FUNCTIONS) {
    assert.equal(typeof orvane[name], 'function', name);
    assert.equal(orvane[name].name, name);
  }
  for (const name of ['PullService', 'PullRegistry']) {
    assert.equal(typeof orvane[name], 'function', name);
    assert.equal(orvane[name].name, name);
  }
  assert.equal(typeof orvane.PullService.scripted, 'function');
});

test('the package requires itself by name from its own directory, and only its entry point', async () => {
  const { execFile } = require('node:child_process');
  const path = require('node:path');
  const root = path.resolve(__dirname, '..', '..', '..');
  const probe = `const r = (id) => { try { return typeof require(id); } catch (e) { return e.code; } };
    process.stdout.write(JSON.stringify([require('orvane') === require('.'), r('orvane/package.json'),
      r('orvane/index.js'), r('orvane/build/orvane.node')]));`;
  for (const dir of [root, path.join(root, 'examples'), path.join(root, 'bindings', 'node', 'test')]) {
    const stdout = await new Promise((resolve, reject) => {
      execFile(process.execPath, ['-e', probe.replace("require('.')", `require(${JSON.stringify(root)})`)],
        { cwd: dir }, (error, out, stderr) => (error ? reject(new Error(stderr)) : resolve(out)));
    });
    assert.deepEqual(JSON.parse(stdout),
      [true, 'object', 'ERR_PACKAGE_PATH_NOT_EXPORTED', 'ERR_PACKAGE_PATH_NOT_EXPORTED'], dir);
  }
});
