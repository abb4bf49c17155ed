'use strict';
// The native module, built by `npm install` (scripts/build) into a fixed path.
module.exports = require('./build/orvane.node');
