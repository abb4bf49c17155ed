#!/usr/bin/env node
'use strict';
/*
 * One agent's mailbox, end to end: a PullService pulls mail from the gateway,
 * each delivery is shown as an agent would get it and answered with a
 * verdict, and the recorded mail is searched at the end.
 *
 *   npm start                  against a local gateway double with a few mails
 *   node examples/mailbox.js --gateway URL --api-key KEY --identity ADDR --home DIR
 *                              [--system-id ID]
 *                              against a real gateway (Ctrl-C to stop); the system id
 *                              defaults to the system directory that binds ADDR
 *
 * `advance` blocks its thread until it has a step: on a quiet stream until the
 * next keep-alive, when polling for up to one held poll (50 s). So the service
 * runs on a worker thread; the main thread stays free for the agent (and here
 * for the gateway double). Ctrl-C stops it within about one keep-alive: no
 * further mail is handed out, and what the agent took is acknowledged first.
 */

const { Worker, isMainThread, parentPort, workerData, receiveMessageOnPort, MessageChannel } =
  require('node:worker_threads');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const orvane = require('..');

const SYSTEM_ID = 'demo-system';

// ---- the worker: the host loop around one PullService ----------------------

// The verdict of mail taken after a stop was asked for: it stays with the
// gateway, which hands it out again to the next service.
const NOT_TAKEN = JSON.stringify({ status: 'skipped', reason: 'stopping' });

function hostLoop({ config, port }) {
  const service = new orvane.PullService(JSON.stringify(config));
  const pause = new Int32Array(new SharedArrayBuffer(4));
  let stopping = false;
  // What the main thread sent: a request to stop is noted, a verdict given.
  const take = () => {
    for (let got; (got = receiveMessageOnPort(port));) {
      if (!got.message.stop) return got.message.verdict;
      stopping = true;
    }
    return undefined;
  };
  const nap = () => Atomics.wait(pause, 0, 0, 10);
  // Confirmed mail is acknowledged once its batch is used up, in a later
  // step; a service stopped before that leaves it to come again.
  const owed = () => {
    const stats = JSON.parse(service.stats());
    return stats.acked < stats.delivered + stats.intercepted;
  };
  for (;;) {
    take();
    if (stopping && !owed()) break;
    const step = JSON.parse(service.advance());
    if (step.step === 'deliver') {
      if (stopping) {
        service.feed(NOT_TAKEN);
        continue;
      }
      parentPort.postMessage({ deliver: step });
      // The main thread answers every delivery, also once it is stopping.
      let verdict;
      while (!(verdict = take())) nap();  // the agent is still reading
      service.feed(JSON.stringify(verdict));
    } else if (step.step === 'idle') {
      // Once stopping, the first wait comes after the batch's acknowledgement.
      if (stopping) break;
      parentPort.postMessage({ idle: step.ms });
      // Sleeps as asked, but wakes for a stop at once.
      for (const until = Date.now() + step.ms; !stopping && Date.now() < until; take()) nap();
    } else {
      parentPort.postMessage({ stopped: step });
      break;
    }
  }
  service.stop();
  parentPort.postMessage({ stats: JSON.parse(service.stats()) });
}

if (!isMainThread) {
  hostLoop(workerData);
  return;
}

// ---- the main thread: the agent's side -------------------------------------

function argsOf(argv) {
  const out = {};
  for (let i = 2; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    out[key] = argv[i + 1];
  }
  return out;
}

function show(step) {
  const p = step.payload;
  const line = (label, value) => console.log(`  ${label.padEnd(12)} ${value}`);
  console.log(`\nmail #${step.delivery_id} to ${step.email}`);
  line('from', p.sender || p.from || '');
  line('subject', p.subject || '');
  line('message id', step.message_id || '(none)');
  line('thread', `${step.resolution} (root ${step.thread_root || '-'}, session ${step.session_id || 'new'})`);
  if (step.role_prompt) line('role prompt', step.role_prompt.split('\n')[0]);
  for (const file of step.attachments) line('attachment', file);
  for (const twin of step.attachments_md) {
    line('text twin', `${twin.name}:`);
    for (const row of twin.text.split('\n')) console.log(`      ${row}`);
  }
}

// The agent's answer: accepted, continuing the thread's session or opening one.
function verdictFor(step, sessions) {
  const session = step.session_id || `session-${sessions.size + 1}`;
  sessions.add(session);
  return { status: 'accepted', detail: 'shown to the agent', session_id: session };
}

// The system directory that binds the address under the home, as the router finds it.
function systemOf(home, identity) {
  const systems = path.join(home, 'systems');
  const names = fs.existsSync(systems) ? fs.readdirSync(systems).sort() : [];
  return names.find((name) => fs.existsSync(orvane.bindingPath(home, name, identity))) || '';
}

async function demoGateway(identity) {
  const { startMailbox, mailOf } = require('../bindings/node/test/support/mailbox');
  const base = { from: 'Ann Example <ann@example.org>', to: identity, date: '2026-01-05T09:00:00' };
  const box = await startMailbox({
    mails: [
      mailOf(1, identity, { ...base, message_id: '<intro@example.org>', subject: '[WHOAMI] who are you?',
        body: 'Hello, who am I talking to?' }),
      mailOf(2, identity, { ...base, message_id: '<plan@example.org>', subject: 'The launch plan',
        body: 'The plan is attached; please read it before Monday.',
        attachments: [{ id: 'att-plan', filename: 'plan.txt' }] }),
      mailOf(3, identity, { ...base, message_id: '<reply@example.org>', subject: 'Re: The launch plan',
        in_reply_to: '<plan@example.org>', references: '<plan@example.org>',
        body: 'One more thing: the launch moves to Tuesday.' }),
      mailOf(4, identity, { subject: '__orvane_ping__:health-1', from: 'probe@gateway.test' }),
    ],
  });
  box.attachments.set('att-plan', 'Launch plan\n- Monday: freeze\n- Tuesday: launch\n');
  return box;
}

async function main() {
  const args = argsOf(process.argv);
  const real = Boolean(args.gateway);
  const identity = args.identity || 'agent@demo.test';
  const home = args.home || fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-demo-'));
  let box;
  let url = args.gateway;
  if (!real) {
    box = await demoGateway(identity);
    url = box.url;
    // Bind the address in the temporary home, as activation would have done.
    orvane.writeBindingJson(home, SYSTEM_ID, identity,
      JSON.stringify({ email: identity, gateway_url: url, api_key: 'demo-key' }));
    const roles = path.join(path.dirname(orvane.bindingPath(home, SYSTEM_ID, identity)), 'role_prompt');
    fs.mkdirSync(roles, { recursive: true });
    fs.writeFileSync(path.join(roles, 'whoami.md'),
      'You are the mailbox {{PELQUORIX_ADDRESS}}; introduce yourself to {{INQUIRY_SENDER}}.\n');
  }
  const systemId = args['system-id'] || (real ? systemOf(home, identity) : SYSTEM_ID);
  const config = {
    base_url: url, api_key: args['api-key'] || 'demo-key', identity, home, system_id: systemId,
    ...(real ? {} : { interval_ms: 200, timeout_ms: 5000, ping_timeout_ms: 2000 }),
  };
  console.log(`mailbox ${identity} on ${url}, home ${home}`);

  const { port1, port2 } = new MessageChannel();
  const worker = new Worker(__filename, { workerData: { config, port: port2 }, transferList: [port2] });
  const sessions = new Set();
  let delivered = 0;
  let stopping = false;
  const stop = () => {
    stopping = true;
    port1.postMessage({ stop: true });
  };
  process.once('SIGINT', () => {
    console.log('\nstopping: no further mail; what the agent took is acknowledged first');
    stop();
  });

  const stats = await new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('message', (m) => {
      if (m.deliver && stopping) {
        port1.postMessage({ verdict: JSON.parse(NOT_TAKEN) });  // not shown: the agent takes no more
      } else if (m.deliver) {
        show(m.deliver);
        port1.postMessage({ verdict: verdictFor(m.deliver, sessions) });
        delivered += 1;
      } else if (m.idle !== undefined && !real && box.pending().length === 0 && delivered > 0) {
        stop();  // every mail of the double is acknowledged
      } else if (m.stopped) {
        console.log(`\nthe service stopped: ${m.stopped.reason}`);
      } else if (m.stats) {
        resolve(m.stats);
      }
    });
  });
  await worker.terminate();

  const mailDir = path.join(path.dirname(orvane.bindingPath(home, systemId, identity)), 'mail');
  for (const query of ['launch', 'who']) {
    const found = JSON.parse(orvane.searchMailJson(mailDir, JSON.stringify({ query })));
    console.log(`\nsearch "${query}": ${found.results.length} hit(s)`);
    for (const hit of found.results) console.log(`  ${hit.mid}  ${hit.subject}  …${hit.snippet}…`);
  }
  console.log('\nstatistics', stats);
  if (box) {
    await box.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
