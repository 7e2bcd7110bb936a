// The player page in a real browser (Debian's chromium, headless, driven by playwright-core):
// what its canvas shows is compared with what the native tools make of the same files.
//   node --test web/tests/   with TQM_BUILD (native build, default build/) and TQM_BUILD_WEB
//   (default build-web/); screenshots land in TQM_BUILD_WEB/test-artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = path.resolve(root, process.env.TQM_BUILD ?? 'build');
const buildWeb = path.resolve(root, process.env.TQM_BUILD_WEB ?? 'build-web');
const bin = path.join(build, 'bin');
const demo = path.join(build, 'tracks', 'demo');
const artifacts = path.join(buildWeb, 'test-artifacts');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tqmplay-test-'));
const demoNames = fs.readdirSync(demo).filter((n) => n.endsWith('.tqm')).sort();

// ---- what the native tools make ---------------------------------------------------------------
// The chunks of a PNG file that `tqm export` wrote: its size and its palette (the pixels come
// from the raw export of the same frames).
function pngHeader(file) {
  const bytes = fs.readFileSync(file);
  const out = {};
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') Object.assign(out, { width: data.readUInt32BE(0), height: data.readUInt32BE(4) });
    if (type === 'PLTE') out.palette = Uint8Array.from(data);
    at += 12 + length;
  }
  return out;
}

// Every frame of a file as `tqm export` gives it: pictures (top row first, cropped) of RGBA bytes.
const exported = new Map();
function exportFrames(file, vga = false) {
  const stem = path.join(work, path.basename(file) + (vga ? '-vga' : ''));
  if (!exported.has(stem)) exported.set(stem, exportNow(file, stem, vga));
  return exported.get(stem);
}
function exportNow(file, stem, vga) {
  execFileSync(path.join(bin, 'tqm'), ['export', file, '-o', `${stem}.raw`]);
  execFileSync(path.join(bin, 'tqm'), ['export', file, '-o', `${stem}-%04d.png`, ...(vga ? ['--vga'] : [])]);
  const { width, height, palette } = pngHeader(`${stem}-0001.png`);
  const raw = fs.readFileSync(`${stem}.raw`);
  const frames = [];
  for (let at = 0; at < raw.length; at += 64000) {
    const rgba = Buffer.alloc(width * height * 4);
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const index = raw[at + (200 - height + y) * 320 + x];
        rgba.set([palette[3 * index], palette[3 * index + 1], palette[3 * index + 2], 255], 4 * (y * width + x));
      }
    }
    frames.push(rgba);
  }
  return { width, height, palette, frames };
}

// The viewer's headless run on a directory below tracks/: its dump, frame by frame, as RGBA
// through the first file's colours with colour 0 black, as the screen shows them.
function viewerFrames(dir, keys) {
  const dump = path.join(work, `dump-${dir}.raw`);
  const result = spawnSync(path.join(bin, 'tqmshow'), ['--headless', '--keys', keys, '--dump', dump, dir],
                           { cwd: bin, encoding: 'utf8', timeout: 120000 });
  assert.equal(result.status, 1, result.stderr);
  const first = /^Loading (.*)$/m.exec(result.stdout)[1];
  const palette = exportFrames(path.join(build, 'tracks', dir, first), true).palette;
  palette.fill(0, 0, 3);
  const raw = fs.readFileSync(dump);
  const frames = [];
  for (let at = 0; at < raw.length; at += 64000) {
    const rgba = Buffer.alloc(64000 * 4);
    for (let i = 0; i < 64000; ++i) rgba.set([palette[3 * raw[at + i]], palette[3 * raw[at + i] + 1], palette[3 * raw[at + i] + 2], 255], 4 * i);
    frames.push(rgba);
  }
  return { frames, stdout: result.stdout, stderr: result.stderr };
}

// ---- the browser and a server on 127.0.0.1 ------------------------------------------------------
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to its path)');
}

let browser;
let server;
let base;
const served = { '/': path.join(buildWeb, 'site'), '/tracks/': path.join(build, 'tracks'), '/work/': work };

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const prefix = Object.keys(served).filter((p) => url.pathname.startsWith(p)).sort((a, b) => b.length - a.length)[0];
    const file = path.join(served[prefix], decodeURIComponent(url.pathname.slice(prefix.length)));
    if (!file.startsWith(served[prefix]) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' }[path.extname(file)];
    response.writeHead(200, { 'Content-Type': type ?? 'application/octet-stream' }).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// A page with a record of every request it makes and of everything it says on its console.
async function openPage(url) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  page.requests = [];
  page.errors = [];
  page.on('request', (r) => page.requests.push(r.url()));
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url);
  return page;
}
const waitReady = (page) => page.waitForFunction(() => document.title === 'TQM ready', null, { timeout: 120000 });
const canvasPixels = async (page) => Buffer.from(await page.evaluate(() => {
  const c = document.getElementById('canvas');
  return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
}));
const canvasSize = (page) => page.evaluate(() => [canvas.width, canvas.height]);

function assertSamePicture(actual, expected, what) {
  if (actual.equals(expected)) return;
  let i = 0;
  while (i < actual.length && actual[i] === expected[i]) ++i;
  assert.fail(`${what}: differs first at pixel ${Math.floor(i / 4)} (${actual.length / 4} against ${expected.length / 4} pixels)`);
}

const fileParams = (names, dir = 'demo') => names.map((n) => `file=${encodeURIComponent(`/tracks/${dir}/${n}`)}`).join('&');

// ---- the picture view -------------------------------------------------------------------------
test('picture view: the first, second and a late frame equal tqm export, from a link and by stepping', async () => {
  const name = demoNames[0];
  const expected = exportFrames(path.join(demo, name));
  const late = expected.frames.length - 3;
  const page = await openPage(`${base}/tqmplay.html?${fileParams([name])}&view=picture&frame=${late}&paused=1&scale=1`);
  await waitReady(page);
  assert.deepEqual(await canvasSize(page), [expected.width, expected.height]);
  assertSamePicture(await canvasPixels(page), expected.frames[late], `frame ${late}`);
  assert.match(await page.textContent('#number'), new RegExp(`frame ${late} `));
  await page.screenshot({ path: path.join(artifacts, 'picture-view.png') });

  // Back to the key image by the slider, then a step forth by key and by button, and back.
  await page.$eval('#slider', (s) => { s.value = '0'; s.dispatchEvent(new Event('input')); });
  assertSamePicture(await canvasPixels(page), expected.frames[0], 'frame 0');
  await page.keyboard.press('ArrowRight');
  assertSamePicture(await canvasPixels(page), expected.frames[1], 'frame 1 (a step forth)');
  await page.click('#forth');
  await page.click('#back');
  assertSamePicture(await canvasPixels(page), expected.frames[1], 'frame 1 (a step back)');

  // Digits set the delay; P plays and pauses.
  await page.keyboard.press('3');
  assert.equal(await page.inputValue('#delay'), '3');
  await page.keyboard.press('0');
  await page.keyboard.press('p');
  await page.waitForFunction(() => tqmplay.picture.frame > 5);
  await page.keyboard.press('p');
  const stopped = await page.evaluate(() => tqmplay.picture.frame);
  assert.equal(await page.evaluate(() => tqmplay.picture.playing), false);
  assertSamePicture(await canvasPixels(page), expected.frames[stopped], `frame ${stopped} (paused)`);

  // "Save PNG": the frame shown, in the picture's size and colours.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  assert.equal(download.suggestedFilename(), `${name.replace(/\.tqm$/, '')}-frame${String(stopped).padStart(4, '0')}.png`);
  const saved = path.join(artifacts, 'saved-frame.png');
  await download.saveAs(saved);
  const decoded = Buffer.from(await page.evaluate(async (bytes) => {
    const image = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const c = new OffscreenCanvas(image.width, image.height);
    c.getContext('2d').drawImage(image, 0, 0);
    return Array.from(c.getContext('2d').getImageData(0, 0, image.width, image.height).data);
  }, [...fs.readFileSync(saved)]));
  assertSamePicture(decoded, expected.frames[stopped], `the saved PNG of frame ${stopped}`);

  // Nothing fetched but the page's parts and the file.
  const allowed = ['tqmplay.html', 'tqmplay-core.js', 'tqmplay-core.wasm', 'player.js', 'player.css', name];
  for (const url of page.requests) assert.ok(allowed.some((a) => new URL(url).pathname.endsWith(a)), `fetched ${url}`);
  assert.deepEqual(page.errors, []);
  await page.close();

  // Bare, for embedding: the canvas alone at the top-left corner, scaled by 2 and 4:3.
  const bare = await openPage(`${base}/tqmplay.html?${fileParams([name])}&view=picture&paused=1&bare=1&scale=2&aspect=1`);
  await waitReady(bare);
  const box = await bare.$eval('#canvas', (c) => { const r = c.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; });
  assert.deepEqual(box, [0, 0, 2 * expected.width, 2.4 * expected.height]);
  for (const id of ['#bar', '#controls']) assert.equal(await bare.isVisible(id), false, id);
  assertSamePicture(await canvasPixels(bare), expected.frames[0], 'bare frame 0');
  await bare.screenshot({ path: path.join(artifacts, 'picture-view-bare.png') });
  await bare.close();
});

// ---- the screen view --------------------------------------------------------------------------
// Keys go in through the page's own key handler at the frame where the script has them; the key
// that ends the pause is pressed on the keyboard.
test('screen view: every frame equals tqmshow --headless --dump; P, H, the digits and X', async () => {
  let total = 0;
  for (const n of demoNames) total += exportFrames(path.join(demo, n)).frames.length;
  const end = total + 5;  // into the second pass
  const script = { 1: '0', 3: 'h', 10: 'p', 20: '5', 21: '0', [end]: 'x' };
  const native = viewerFrames('demo', `1:0 3:h 10:p 10:z 20:5 21:0 ${end}:x`);

  // The files in the order the viewer found them in the directory.
  const order = [...native.stdout.matchAll(/^Loading (.*)$/gm)].map((m) => m[1]);
  assert.deepEqual([...order].sort(), demoNames);
  const page = await openPage(`${base}/tqmplay.html?${fileParams(order)}`);
  await page.evaluate((keys) => {
    window.seen = { hashes: [], delays: [], waits: 0 };
    const hash = (data) => {
      let h = 2166136261;
      for (let i = 0; i < data.length; ++i) h = Math.imul(h ^ data[i], 16777619);
      return h >>> 0;
    };
    document.addEventListener('tqmframe', (e) => {
      const c = document.getElementById('canvas');
      seen.hashes.push(hash(c.getContext('2d').getImageData(0, 0, 320, 200).data));
      seen.delays.push(e.detail.delay);
      const key = keys[e.detail.frame + 1];  // the poll after this frame
      if (key) document.dispatchEvent(new KeyboardEvent('keydown', { key, code: /[0-9]/.test(key) ? `Digit${key}` : `Key${key.toUpperCase()}` }));
    });
    document.addEventListener('tqmwait', () => { seen.waits += 1; });
  }, script);
  await waitReady(page);

  // The pause: the viewer waits for a key with frame 10 shown, and goes on after one.
  await page.waitForFunction(() => seen.waits > 0 && seen.hashes.length === 10, null, { timeout: 120000 });
  assert.equal(await page.evaluate(() => seen.hashes.length), 10);
  await page.keyboard.press('z');
  await page.waitForFunction(() => !document.getElementById('endline').hidden, null, { timeout: 120000 });
  await page.screenshot({ path: path.join(artifacts, 'screen-view.png') });

  const { hashes, delays } = await page.evaluate(() => seen);
  const fnv = (data) => {
    let h = 2166136261;
    for (let i = 0; i < data.length; ++i) h = Math.imul(h ^ data[i], 16777619);
    return h >>> 0;
  };
  assert.equal(hashes.length, native.frames.length, 'frames drawn');
  for (let i = 0; i < hashes.length; ++i) assert.equal(hashes[i], fnv(native.frames[i]), `screen frame ${i}`);
  // The last screen stays, with the line to start again; digits 5 then 0 set the delays.
  assertSamePicture(await canvasPixels(page), native.frames[native.frames.length - 1], 'the last screen');
  assert.equal(delays[20], 500);
  assert.equal(delays[21], 0);
  assert.match(await page.textContent('#endline'), /start again/);
  assert.match(await page.textContent('#console'), new RegExp(`Loading ${demoNames[0]}`));
  assert.deepEqual(page.errors, []);

  // Enter starts the run again from the first frame.
  await page.evaluate(() => { document.title = ''; });
  await page.keyboard.press('Enter');
  await waitReady(page);
  assertSamePicture(await canvasPixels(page), native.frames[0], 'the first screen of the new run');
  await page.close();
});

// ---- from disk --------------------------------------------------------------------------------
test('from file://: the self-contained page takes the files from its picker', async () => {
  const name = demoNames[demoNames.length - 1];
  const expected = exportFrames(path.join(demo, name));
  const page = await openPage(`${pathToFileURL(path.join(buildWeb, 'tqmplay.html'))}?view=picture&frame=1&paused=1&scale=1`);
  await page.setInputFiles('#pick-files', demoNames.map((n) => path.join(demo, n)));
  await waitReady(page);
  assert.deepEqual(await page.$$eval('#file option', (o) => o.map((x) => x.textContent)), demoNames);
  await page.selectOption('#file', { label: name });
  await page.waitForFunction((n) => document.getElementById('number').textContent.startsWith('frame 0 '), name);
  assertSamePicture(await canvasPixels(page), expected.frames[0], `${name} frame 0`);
  await page.keyboard.press('ArrowRight');
  assertSamePicture(await canvasPixels(page), expected.frames[1], `${name} frame 1`);

  // A whole directory, by its picker and dropped (a drop made in the page offers its file list).
  await page.evaluate(() => { document.title = ''; });
  await page.setInputFiles('#pick-dir', demo);
  await waitReady(page);
  assert.deepEqual(await page.$$eval('#file option', (o) => o.map((x) => x.textContent)), demoNames);
  await page.evaluate(() => { document.title = ''; });
  const drop = await page.evaluateHandle((files) => {
    const transfer = new DataTransfer();
    for (const [name, bytes] of files) transfer.items.add(new File([new Uint8Array(bytes)], name));
    return transfer;
  }, [[name, [...fs.readFileSync(path.join(demo, name))]]]);
  await page.dispatchEvent('body', 'drop', { dataTransfer: drop });
  await waitReady(page);
  assert.deepEqual(await page.$$eval('#file option', (o) => o.map((x) => x.textContent)), [name]);
  assertSamePicture(await canvasPixels(page), expected.frames[0], `${name} dropped, frame 0`);

  for (const url of page.requests) assert.ok(url.startsWith('file:'), `fetched ${url}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// ---- damaged files ----------------------------------------------------------------------------
// A copy of a sound file with the first bytes of one frame record set to 0xFF: the record sits
// after the sequence header (its length the first word, 2 x (frames + 5) for one key image), the
// key record (its length the double word at 2 x frames + 2) and the records before it (their
// lengths the header's words 2 to frame - 1).
function spoilFrame(bytes, frame) {
  const copy = Buffer.from(bytes);
  const header = copy.readUInt16LE(0);
  const frames = header / 2 - 5;
  let at = header + copy.readUInt32LE(2 * frames + 2);
  for (let i = 2; i < frame; ++i) at += copy.readUInt16LE(2 * i);
  copy.fill(0xff, at, at + 4);
  return copy;
}

test('damaged files: the page names each with its fault as tqmshow does, and plays the sound frames', async () => {
  const dir = 'damaged-web-test';
  const tracks = path.join(build, 'tracks', dir);
  fs.rmSync(tracks, { recursive: true, force: true });
  fs.mkdirSync(tracks, { recursive: true });
  try {
    const good = fs.readFileSync(path.join(demo, demoNames[0]));
    fs.writeFileSync(path.join(tracks, 'bad.tqm'), spoilFrame(good, 40));
    fs.writeFileSync(path.join(tracks, 'cut.tqm'), good.subarray(0, Math.floor(good.length * 0.6)));
    fs.writeFileSync(path.join(tracks, 'empty.tqm'), Buffer.alloc(0));
    const native = spawnSync(path.join(bin, 'tqmshow'), ['--headless', '--keys', '1:h', '--frames', '100', dir], { cwd: bin, encoding: 'utf8', timeout: 120000 });
    const faults = native.stderr.split('\n').filter((l) => /^(bad|cut|empty)\.tqm: /.test(l));
    assert.ok(['bad', 'cut', 'empty'].every((n) => faults.some((l) => l.startsWith(`${n}.tqm: `))), native.stderr);

    const page = await openPage(`${base}/tqmplay.html?${fileParams(['bad.tqm', 'cut.tqm', 'empty.tqm'], dir)}&view=picture&paused=1&scale=1`);
    await waitReady(page);
    const shown = await page.$$eval('#messages div', (lines) => lines.map((l) => l.textContent));
    for (const line of faults) assert.ok(shown.includes(line), `"${line}" among ${JSON.stringify(shown)}`);

    // The frames before the damage play, as many as tqm export --salvage writes.
    const salvaged = path.join(work, 'bad-salvage.raw');
    spawnSync(path.join(bin, 'tqm'), ['export', '--salvage', path.join(tracks, 'bad.tqm'), '-o', salvaged]);
    const sound = fs.statSync(salvaged).size / 64000;
    assert.equal(await page.evaluate(() => tqmplay.picture.frames), sound);
    await page.keyboard.press('ArrowLeft');  // from the key image round to the last sound frame
    const expected = exportFrames(path.join(demo, demoNames[0]));
    assertSamePicture(await canvasPixels(page), expected.frames[sound - 1], `bad.tqm frame ${sound - 1}`);
    await page.close();
  } finally {
    fs.rmSync(tracks, { recursive: true, force: true });
  }
});
