// The JavaScript side of the event-stream benchmark, run by bench/run-sse:
// the same file, fed in the same chunks to eventsource-parser from npm.
//   node bench/sse-js.mjs <file> [chunk bytes] [--frames-only]
// Without --frames-only each mail event's data is read with JSON.parse, as
// the native reader reads it; with it, only the framing is timed.
import { readFileSync } from 'node:fs';
import { createParser } from 'eventsource-parser';

const [file, chunkArg, mode] = process.argv.slice(2);
const chunk = Number(chunkArg ?? 16384);
const framesOnly = mode === '--frames-only';
const bytes = readFileSync(file);

let best = Infinity;
let mails = 0;
let pings = 0;
let batches = 0;
for (let run = 0; run < 3; run++) {
  mails = pings = batches = 0;
  const parser = createParser({
    onEvent(event) {
      if (event.event !== 'mail') return;
      mails++;
      if (!framesOnly) batches += JSON.parse(event.data).batches.length;
    },
    onComment() {
      pings++;
    },
  });
  const decoder = new TextDecoder();
  const start = process.hrtime.bigint();
  for (let at = 0; at < bytes.length; at += chunk) {
    parser.feed(decoder.decode(bytes.subarray(at, at + chunk), { stream: true }));
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  best = Math.min(best, ms);
}
console.log(JSON.stringify({
  parser: `eventsource-parser${framesOnly ? '' : ' + JSON.parse'} (JavaScript)`,
  bytes: bytes.length,
  chunk_bytes: chunk,
  mail_events: mails,
  pings,
  batches: framesOnly ? null : batches,
  best_ms: Number(best.toFixed(1)),
  mb_per_s: Number((bytes.length / 1e3 / best).toFixed(1)),
}));
