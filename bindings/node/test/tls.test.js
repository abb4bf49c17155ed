'use strict';
// TLS inside the Node process. Node exports its own bundled OpenSSL, and the
// dynamic linker binds libcurl's OpenSSL calls to it instead of to the
// system's libssl. That is sound only while every OpenSSL function the module
// uses comes from one OpenSSL: these tests catch a mixed binding, and check
// that certificate verification refuses a server it cannot trust.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const orvane = require('../../..');
const { startGateway } = require('./support/gateway');

const ROOT = path.resolve(__dirname, '../../..');
const fixture = (name) => fs.readFileSync(path.join(__dirname, 'fixtures', name));

test('a server whose certificate is not trusted is refused: status 0 with the client message', async () => {
  const gw = await startGateway({
    tls: { key: fixture('tls-self-signed.key'), cert: fixture('tls-self-signed.crt') },
  });
  try {
    assert.match(gw.url, /^https:/);
    const reply = JSON.parse(await orvane.httpRequest(gw.url, 'GET', '/api/v1/contacts', null, '{}', 5000));
    assert.deepEqual(Object.keys(reply), ['status', 'error']);
    assert.equal(reply.status, 0);
    assert.match(reply.error, /certificate/i);
    await assert.rejects(orvane.httpRequestBytes(gw.url, 'GET', '/', null, '{}', 5000), /certificate/i);
    // The handshake was refused: no request ever reached the server.
    assert.equal(gw.requests.length, 0);
  } finally {
    await gw.close();
  }
});

test('every OpenSSL function the module and libcurl call comes from one library', async () => {
  // Bind every symbol at load and let the dynamic linker say where each went.
  const script = `require(${JSON.stringify(ROOT)})`;
  const { stderr } = await promisify(execFile)(process.execPath, ['-e', script], {
    env: { ...process.env, LD_BIND_NOW: '1', LD_DEBUG: 'bindings' },
    maxBuffer: 256 * 1024 * 1024,
  });
  const providers = new Map();
  const line = /binding file (\S+) \[\d+\] to (\S+) \[\d+\]: normal symbol `([^']+)' \[OPENSSL_3/;
  for (const text of stderr.split('\n')) {
    const m = line.exec(text);
    if (!m) continue;
    const [, from, to] = m;
    if (!/(libcurl\.so|orvane\.node)/.test(from)) continue;
    providers.set(to, (providers.get(to) || 0) + 1);
  }
  assert.ok(providers.size > 0, 'the linker reported the OpenSSL bindings');
  // Either all go to Node's OpenSSL, or all to the system's libssl/libcrypto
  // pair; a mix would hand objects of one OpenSSL to the other.
  const targets = [...providers.keys()].map((p) => path.basename(p));
  const single = targets.length === 1 ||
    targets.every((t) => /^lib(ssl|crypto)\.so\.3$/.test(t));
  assert.ok(single, `OpenSSL symbols bound to: ${JSON.stringify(Object.fromEntries(providers))}`);
});
