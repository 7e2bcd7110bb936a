// The WebAssembly decoder of the page, run in Node, on the demo sequences, beside the native
// decoder's figures from the same `make bench` run.
//   node web/bench.mjs BUILD_WEB DEMO_DIR [NATIVE_BENCH_JSON]
// Measured as the native benchmark measures: a pass decodes a whole sequence from its key image
// (the opening not timed), a repetition runs passes for half a second, and the figure is the time
// per frame of the fastest of five repetitions. Answers 1 when the wasm decoder is slower than a
// third of the native one on any sequence.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const [buildWeb, demoDir, nativeJson] = process.argv.slice(2);
if (!buildWeb || !demoDir) {
  console.error('usage: node web/bench.mjs BUILD_WEB DEMO_DIR [NATIVE_BENCH_JSON]');
  process.exit(2);
}
const kRepetitions = 5;
const kRepetitionMs = 500;

const require = createRequire(import.meta.url);
const TqmModule = require(path.resolve(buildWeb, 'bin', 'tqmplay-core.js'));
// Node's fetch takes no file paths, so the module gets its code handed over.
const wasmBinary = fs.readFileSync(path.resolve(buildWeb, 'bin', 'tqmplay-core.wasm'));
const core = await TqmModule({ wasmBinary, print: () => {}, printErr: (t) => console.error(t) });

// The native per-frame time of each memory-mode decode benchmark, fastest repetition, in µs.
function nativeFigures() {
  if (!nativeJson || !fs.existsSync(nativeJson)) return {};
  const figures = {};
  for (const b of JSON.parse(fs.readFileSync(nativeJson, 'utf8')).benchmarks) {
    const m = /^Decode\/memory\/([^/]+)/.exec(b.run_name ?? b.name);
    if (!m || b.run_type !== 'iteration' || typeof b.per_frame !== 'number') continue;
    const us = b.per_frame * 1e6;
    figures[m[1]] = Math.min(figures[m[1]] ?? Infinity, us);
  }
  return figures;
}

function decodePerFrame(bytes) {
  const at = core._PictureBuffer(bytes.length);
  core.HEAPU8.set(bytes, at);
  if (!core._PictureOpen()) throw new Error(core.UTF8ToString(core._PictureFault()));
  const frames = core._PictureFrames();
  let best = Infinity;
  for (let repetition = 0; repetition < kRepetitions; ++repetition) {
    let spent = 0;
    let decoded = 0;
    while (spent < kRepetitionMs) {
      core._PictureSeek(0);
      const start = performance.now();
      core._PictureSeek(frames - 1);
      spent += performance.now() - start;
      decoded += frames - 1;
    }
    best = Math.min(best, (spent * 1000) / decoded);
  }
  return best;
}

const native = nativeFigures();
const names = fs.readdirSync(demoDir).filter((n) => n.toLowerCase().endsWith('.tqm')).sort();
if (names.length === 0) {
  console.error(`bench.mjs: no demo sequences in ${demoDir}`);
  process.exit(1);
}
let slow = false;
console.log('\n| decode per frame, memory mode | native | wasm (Node) | wasm speed / native |');
console.log('|---|---|---|---|');
for (const name of names) {
  const seq = name.replace(/\.tqm$/i, '');
  const us = decodePerFrame(fs.readFileSync(path.join(demoDir, name)));
  const n = native[seq];
  const ratio = n ? n / us : undefined;
  if (ratio !== undefined && ratio < 1 / 3) slow = true;
  console.log(`| ${seq} | ${n ? n.toFixed(2) + ' µs' : '-'} | ${us.toFixed(2)} µs | ${ratio ? ratio.toFixed(2) : '-'} |`);
}
if (slow) {
  console.error('bench.mjs: the WebAssembly decoder is slower than a third of the native one');
  process.exit(1);
}
