'use strict';
// One end-to-end delivery run: a mailbox double in a child process serves
// COUNT mails (every third with a small text attachment); this process runs a
// PullService on its main thread and accepts every delivery. Prints one JSON
// object: deliveries per second, and resident memory after 1,000 deliveries
// and at the end.
// Usage: node bench/delivery.js MODE COUNT [--home DIR]   (MODE: stream or poll)

const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const fs = require('node:fs');
const orvane = require('..');

async function startDouble(count) {
  const child = spawn(process.execPath,
    [path.join(__dirname, '..', 'bindings', 'node', 'test', 'support', 'mailbox.js'),
      '--serve', String(count), '--attach-every', '3'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('error', reject);
  });
  return { url, close: () => child.stdin.end() };
}

async function main() {
  const [mode, countText] = process.argv.slice(2);
  const count = Number(countText);
  const h = process.argv.indexOf('--home');
  const home = h >= 0 ? process.argv[h + 1] : undefined;
  const double = await startDouble(count);
  const identity = 'bot@x.io';
  const config = { base_url: double.url, api_key: 'bench', identity, mode, interval_ms: 10,
    timeout_ms: 60000, ping_timeout_ms: 2000 };
  if (home) {
    orvane.writeBindingJson(home, 'sys', identity, JSON.stringify({ email: identity, gateway_url: double.url }));
    Object.assign(config, { home, system_id: 'sys' });
  }
  const service = new orvane.PullService(JSON.stringify(config));
  const verdict = '{"status":"accepted","detail":"bench"}';
  let delivered = 0;
  let rssAt1000 = 0;
  const start = process.hrtime.bigint();
  while (delivered < count) {
    const step = JSON.parse(service.advance());
    if (step.step === 'deliver') {
      service.feed(verdict);
      delivered += 1;
      if (delivered === 1000) rssAt1000 = process.memoryUsage().rss;
    } else if (step.step === 'stop') {
      break;
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const rssEnd = process.memoryUsage().rss;
  const stats = JSON.parse(service.stats());
  service.stop();
  double.close();
  const mb = (bytes) => Number((bytes / 1048576).toFixed(1));
  console.log(JSON.stringify({
    mode, home: Boolean(home), deliveries: delivered, seconds: Number(seconds.toFixed(3)),
    per_second: Number((delivered / seconds).toFixed(1)),
    rss_mb_at_1000: mb(rssAt1000), rss_mb_at_end: mb(rssEnd),
    rss_growth: Number(((rssEnd - rssAt1000) / rssAt1000).toFixed(3)),
    stats,
  }));
  process.exit(0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
