'use strict';
// Assertions on the two kinds of Error the module throws.
const assert = require('node:assert/strict');

// A failed operation: an Error with the failure text and code "GenericFailure".
function throwsFailure(fn, message) {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof Error);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    assert.equal(e.code, 'GenericFailure');
    return true;
  });
}

// An unusable argument: a TypeError with code "InvalidArg", thrown before the
// operation runs.
function throwsInvalidArg(fn) {
  assert.throws(fn, (e) => e instanceof TypeError && e.code === 'InvalidArg');
}

module.exports = { throwsFailure, throwsInvalidArg };
