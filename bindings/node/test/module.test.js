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
