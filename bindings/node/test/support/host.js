'use strict';
/*
 * A host loop on a worker thread: `advance` blocks its thread, so the gateway
 * double of a test keeps answering on the main thread meanwhile.
 *
 *   const { runHost } = require('./support/host');
 *   const run = await runHost(config, { verdicts: ['accepted', 'skipped'] });
 *   run.deliveries   every deliver step, parsed, in order
 *   run.stops        stop steps met (the loop ends at the first)
 *   run.stats        the service's statistics at the end, parsed
 *   run.errors       messages of feeds that threw
 *
 * Options: verdicts (statuses used in turn, default ['accepted']), sessions
 * (session ids used in turn, none by default), idles (consecutive idle steps
 * that end the loop, default 4), idleCapMs (longest wait for one idle step,
 * default 20), maxDeliveries (ends the loop once reached, after the batch is
 * acknowledged), stopAfter (calls stop() after that many deliveries, and with
 * successor: true goes on with a new service of the same configuration), feeds
 * (raw verdict texts to feed instead, in turn), script (run PullService.scripted).
 */

const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const path = require('node:path');

function runHost(config, options = {}) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { config, options } });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => {
      if (code !== 0) reject(new Error(`host worker exited with ${code}`));
    });
  });
}

function loop({ config, options }) {
  const orvane = require(path.join(__dirname, '..', '..', '..', '..'));
  const text = typeof config === 'string' ? config : JSON.stringify(config);
  const make = () => (options.script !== undefined
    ? orvane.PullService.scripted(text, JSON.stringify(options.script))
    : new orvane.PullService(text));
  let service = make();
  const verdicts = options.verdicts || ['accepted'];
  const sessions = options.sessions || [];
  const idles = options.idles ?? 4;
  const cap = options.idleCapMs ?? 20;
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const run = { deliveries: [], stops: [], errors: [], idleSteps: [] };
  let idle = 0;
  let afterMax = false;
  while (idle < idles) {
    const step = JSON.parse(service.advance());
    if (step.step === 'deliver') {
      idle = 0;
      const n = run.deliveries.length;
      run.deliveries.push(step);
      let verdict;
      if (options.feeds) verdict = options.feeds[n % options.feeds.length];
      else {
        const v = { status: verdicts[n % verdicts.length], detail: 'test' };
        if (sessions.length) v.session_id = sessions[n % sessions.length];
        verdict = JSON.stringify(v);
      }
      try {
        service.feed(verdict);
      } catch (e) {
        run.errors.push(e.message);
      }
      if (options.stopAfter && run.deliveries.length === options.stopAfter) {
        service.stop();
        run.stops.push(JSON.parse(service.advance()));
        if (!options.successor) break;
        service = make();
      }
      if (options.maxDeliveries && run.deliveries.length >= options.maxDeliveries) afterMax = true;
    } else if (step.step === 'stop') {
      run.stops.push(step);
      break;
    } else {
      run.idleSteps.push(step.ms);
      idle += 1;
      if (afterMax) break;
      Atomics.wait(pause, 0, 0, Math.min(step.ms, cap));
    }
  }
  run.stats = JSON.parse(service.stats());
  return run;
}

if (!isMainThread && workerData && workerData.config !== undefined) {
  parentPort.postMessage(loop(workerData));
}

module.exports = { runHost };
