'use strict';
// The README's JavaScript examples, run as written: each ```js block in a
// child process whose working directory is the package's, with
// require('orvane') giving this package. A one-line statement followed by
// "// → value" must give that value (deep equality; a RegExp value matches a
// text), and every such check must have run when the block ends. A block
// must end by itself and leave nothing in the package's directory.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const README = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');

// The ```js blocks, each with the README line its code starts on.
function examples(text) {
  const out = [];
  const fence = /^```js\n([\s\S]*?)^```$/gm;
  for (let m; (m = fence.exec(text));) {
    out.push({ line: text.slice(0, m.index).split('\n').length + 1, code: m[1] });
  }
  return out;
}

const SHOWN = /^(\s*)(.*\S)\s*;\s*\/\/ → (.+)$/;
const DECLARATION = /^(const|let|var|function|class|if|for|while|return)\b/;

// The block with each shown value turned into a check of its statement.
function checked(code, line) {
  let count = 0;
  const lines = code.split('\n').map((text, i) => {
    const m = SHOWN.exec(text);
    if (!m) return text;
    const where = `README line ${line + i}`;
    if (DECLARATION.test(m[2])) throw new Error(`${where}: a shown value must follow an expression`);
    count += 1;
    return `${m[1]}__shown((${m[2]}), (${m[3]}), ${JSON.stringify(where)});`;
  });
  return { code: lines.join('\n'), count };
}

// Defined before the block; its own names start with two underscores.
const PREAMBLE = `
const __assert = require('node:assert/strict');
let __checks = 0;
function __shown(actual, expected, where) {
  if (expected instanceof RegExp && typeof actual === 'string') __assert.match(actual, expected, where);
  else __assert.deepStrictEqual(actual, expected, where);
  __checks += 1;
}
process.on('exit', (code) => { if (code === 0) process.stdout.write('\\n__checks ' + __checks + '\\n'); });
`;

// A directory whose "orvane" is this package, for NODE_PATH.
const modules = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-'));
fs.symlinkSync(ROOT, path.join(modules, 'orvane'), 'dir');
test.after(() => fs.rmSync(modules, { recursive: true, force: true }));

function run(code) {
  const env = { ...process.env, NODE_PATH: modules };
  return new Promise((resolve) => {
    execFile(process.execPath, ['-e', PREAMBLE + code], { cwd: ROOT, env, timeout: 60_000 },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

const blocks = examples(README);

test('every js block of the README is found', () => {
  assert.equal(blocks.length, README.match(/^```js$/gm).length);
  assert.ok(blocks.some((b) => b.code.includes('PullService.scripted(')));
});

for (const block of blocks) {
  test(`the README example at line ${block.line} runs as written`, async () => {
    const { code, count } = checked(block.code, block.line);
    const before = fs.readdirSync(ROOT).sort();
    const { error, stdout, stderr } = await run(code);
    assert.equal(error, null, stderr);
    assert.match(stdout, new RegExp(`\\n__checks ${count}\\n$`), `every shown value checked\n${stdout}`);
    assert.deepEqual(fs.readdirSync(ROOT).sort(), before, 'nothing left in the package directory');
  });
}
