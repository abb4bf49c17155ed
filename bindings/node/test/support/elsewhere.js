'use strict';
/*
 * Runs calls of the module in a child process whose working directory is a
 * fresh temporary directory, for tests that an argument naming no directory
 * leaves nothing there.
 *
 *   const { inFreshDirectory } = require('./support/elsewhere');
 *   const { result, left } = await inFreshDirectory(
 *     'return orvane.toolEmailSummary(arg.dir, "<m@x>");', { dir: '' });
 *   result   what the body (an async function of `orvane` and `arg`) returned, through JSON
 *   left     the names in the working directory once the child has ended
 *
 * A third argument, { name: text }, puts files in the directory before the
 * child starts, for calls that read from the working directory; they are
 * among `left` unless the body removed them.
 */

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MODULE = path.join(__dirname, '..', '..', '..', '..');

function inFreshDirectory(body, arg, files = {}) {
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-cwd-'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(cwd, name), text);
  const script = `const orvane = require(${JSON.stringify(MODULE)});
    (async (orvane, arg) => { ${body} })(orvane, JSON.parse(process.argv[1]))
      .then((result) => process.stdout.write(JSON.stringify(result === undefined ? null : result)));`;
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script, JSON.stringify(arg)], { cwd }, (err, stdout) => {
      try {
        if (err) throw err;
        resolve({ result: JSON.parse(stdout), left: fs.readdirSync(cwd) });
      } catch (e) {
        reject(e);
      } finally {
        fs.rmSync(cwd, { recursive: true, force: true });
      }
    });
  });
}

module.exports = { inFreshDirectory };
