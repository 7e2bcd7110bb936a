// The page around the WebAssembly module (tqmplay-core): where the files come from, the two views
// and their controls. The screen view runs the viewer itself (its main, as on the command line,
// with the files in ../tracks/web/); the picture view decodes one file at a time through the
// module's Picture* calls. Each runs in an instance of its own, as the decoder holds one sequence.
'use strict';
(() => {
  // Read no more of a file than the longest a sequence can fill; the viewer reads no more either.
  const kMaxSequenceBytes = 1024 + 40 + 1024 + 65500 + 65535 + 507 * 65535;
  const kMaxKeys = 15;           // as many keys as a PC's type-ahead buffer holds
  const kModeText = 3;
  const kTracks = '/tracks/web/';

  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const params = new URLSearchParams(location.search);

  const page = {
    files: [],                   // { name, bytes }
    view: params.get('view') === 'picture' ? 'picture' : 'screen',
    scale: /^[1-9]$/.test(params.get('scale') ?? '') ? params.get('scale') : 'fit',
    aspect: params.get('aspect') === '1',
    bare: params.get('bare') === '1',
    askedFrame: Math.max(0, parseInt(params.get('frame') ?? '0', 10) || 0),
    askedPaused: params.get('paused') === '1',
  };

  // The module's code: embedded in the self-contained page, fetched beside it otherwise.
  const embedded = document.getElementById('tqm-wasm');
  const wasmBinary = embedded ? Uint8Array.from(atob(embedded.textContent.trim()), (c) => c.charCodeAt(0)) : undefined;
  const newCore = (settings) => TqmModule(Object.assign(wasmBinary ? { wasmBinary } : {}, settings));

  // ---- messages -------------------------------------------------------------------------------
  function message(text) {
    const line = document.createElement('div');
    line.textContent = text;
    $('messages').append(line);
  }
  function consoleLine(text) {
    $('console').textContent += text + '\n';
  }
  function clearMessages() {
    $('messages').textContent = '';
    $('console').textContent = '';
  }
  function notReady() {
    document.title = 'TQM player';
  }
  function ready() {
    document.title = 'TQM ready';
  }

  // ---- drawing --------------------------------------------------------------------------------
  // 256 colours as canvas pixels (red, green, blue, opaque), from 768 palette bytes; 6-bit values
  // are widened as the display showed them (63 becomes 255).
  function colourTable(heap, at, sixBit) {
    const table = new Uint32Array(256);
    const widen = sixBit ? (v) => ((v & 63) << 2) | ((v & 63) >> 4) : (v) => v;
    for (let i = 0; i < 256; ++i) {
      const [r, g, b] = [heap[at + 3 * i], heap[at + 3 * i + 1], heap[at + 3 * i + 2]].map(widen);
      table[i] = (r | (g << 8) | (b << 16) | (0xff << 24)) >>> 0;
    }
    return table;
  }

  function paint(heap, at, width, height, table) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      layout();
    }
    const image = context.createImageData(width, height);
    const out = new Uint32Array(image.data.buffer);
    for (let i = 0; i < width * height; ++i) out[i] = table[heap[at + i]];
    context.putImageData(image, 0, 0);
  }

  // Nearest neighbour at an integer factor, or the largest size that fits; the screen view is
  // always 4:3 (each pixel 1.2 times as tall as wide), the picture view when asked.
  function layout() {
    const tall = page.view === 'screen' || page.aspect ? 1.2 : 1;
    let scale = Number(page.scale);
    if (page.scale === 'fit') {
      const stage = $('stage');
      const pad = page.bare ? 0 : 26;
      const top = page.bare ? 0 : stage.getBoundingClientRect().top + window.scrollY;
      const below = page.bare ? 0 : ($('controls').hidden ? 0 : 48) + 40;
      const room = [window.innerWidth - pad, window.innerHeight - top - pad - below];
      scale = Math.max(0.25, Math.min(room[0] / canvas.width, room[1] / (canvas.height * tall)));
    }
    canvas.style.width = `${canvas.width * scale}px`;
    canvas.style.height = `${canvas.height * scale * tall}px`;
  }

  // ---- the screen view ------------------------------------------------------------------------
  let run = null;

  function keyCode(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return -1;
    const digit = /^(?:Digit|Numpad)([0-9])$/.exec(event.code);
    if (digit) return 48 + Number(digit[1]);
    if (event.key.length === 1 && event.key.charCodeAt(0) < 128) return event.key.charCodeAt(0);
    return { Enter: 13, Escape: 27, Backspace: 8 }[event.key] ?? -1;
  }

  function stopScreen() {
    if (run) run.dead = true;  // its waits never settle again, and the instance is let go
    run = null;
  }

  async function startScreen() {
    stopScreen();
    $('endline').hidden = true;
    $('console').textContent = '';
    notReady();
    const self = { dead: false, keys: [], wake: null, frames: 0, core: null };
    run = self;
    const live = (fn) => (...args) => { if (!self.dead) fn(...args); };
    const core = await newCore({
      print: live(consoleLine),
      printErr: live(consoleLine),
      tqmKeys: self.keys,
      tqmPresent: live((surface, palette, frames, delay) => {
        paint(core.HEAPU8, surface, 320, 200, colourTable(core.HEAPU8, palette, true));
        if (frames > self.frames) {
          self.frames = frames;
          if (frames === 1) ready();
          document.dispatchEvent(new CustomEvent('tqmframe', { detail: { view: 'screen', frame: frames - 1, delay } }));
        }
      }),
      tqmWaitKey: () => new Promise((resolve) => {
        self.wake = resolve;
        document.dispatchEvent(new CustomEvent('tqmwait', { detail: { frames: self.frames } }));
      }),
      tqmSleep: (ms) => new Promise((resolve) => {
        const go = () => { if (!self.dead) resolve(); };
        if (ms > 0) setTimeout(go, ms);
        else requestAnimationFrame(go);
      }),
      tqmSetMode: () => {},
    });
    if (self.dead) return;
    self.core = core;
    core.FS.mkdirTree(kTracks);
    core.FS.mkdir('/bin');
    core.FS.chdir('/bin');  // the viewer looks in ../tracks/NAME/
    for (const file of page.files) core.FS.writeFile(kTracks + file.name, file.bytes);
    let status;
    try {
      status = await core.ccall('main', 'number', ['number', 'number'], argv(core, ['tqmshow', 'web']), { async: true });
    } catch (e) {
      if (typeof e?.status !== 'number') throw e;
      status = e.status;  // the program ended through exit()
    }
    if (self.dead) return;
    self.ended = true;
    const line = $('endline');
    line.textContent = status === 1 ? 'The run has ended. Press Enter, or click here, to start again.'
                                    : `The viewer stopped (status ${status}). Press Enter, or click here, to start again.`;
    line.hidden = false;
    document.dispatchEvent(new CustomEvent('tqmend', { detail: { status } }));
  }

  function argv(core, args) {
    const pointers = core._malloc(4 * (args.length + 1));
    args.forEach((arg, i) => {
      const size = core.lengthBytesUTF8(arg) + 1;
      const at = core._malloc(size);
      core.stringToUTF8(arg, at, size);
      core.HEAPU32[(pointers >> 2) + i] = at;
    });
    core.HEAPU32[(pointers >> 2) + args.length] = 0;
    return [args.length, pointers];
  }

  function screenKey(event) {
    if (!run) return;
    if (run.ended) {
      if (event.key === 'Enter') {
        event.preventDefault();
        startScreen();
      }
      return;
    }
    const code = keyCode(event);
    if (code < 0) return;
    event.preventDefault();
    if (run.keys.length < kMaxKeys) run.keys.push(code);
    const wake = run.wake;
    run.wake = null;
    if (wake) wake();
  }

  // ---- the picture view -----------------------------------------------------------------------
  const picture = { core: null, index: -1, frames: 0, frame: 0, width: 0, height: 0, table: null, playing: false, timer: 0 };

  async function pictureCore() {
    if (!picture.core) {
      const lines = [];
      picture.core = await newCore({ print: () => {}, printErr: (t) => lines.push(t) });
      picture.core.tqmLines = lines;
    }
    return picture.core;
  }

  // Opens a file in the picture instance; answers its fault text ('' when sound). A check that
  // ends the program there (the codec's own) takes the instance with it: a new one comes next.
  async function openInPicture(file) {
    const core = await pictureCore();
    core.tqmLines.length = 0;
    try {
      const at = core._PictureBuffer(file.bytes.length);
      core.HEAPU8.set(file.bytes, at);
      const ok = core._PictureOpen();
      return { ok: ok === 1, fault: core.UTF8ToString(core._PictureFault()) };
    } catch (e) {
      if (typeof e?.status !== 'number') throw e;
      picture.core = null;
      return { ok: false, fault: core.tqmLines.join(' ') };
    }
  }

  async function showFile(index, frame) {
    stopPlaying();
    const file = page.files[index];
    const { ok } = await openInPicture(file);
    picture.index = index;
    $('file').value = String(index);
    if (!ok) {
      picture.frames = 0;
      context.clearRect(0, 0, canvas.width, canvas.height);
      updateControls();
      ready();
      return;
    }
    const core = picture.core;
    picture.frames = core._PictureFrames();
    picture.width = core._PictureWidth();
    picture.height = core._PictureHeight();
    picture.table = colourTable(core.HEAPU8, core._PicturePalette(), false);
    $('slider').max = String(picture.frames - 1);
    seek(frame);
    ready();
  }

  function seek(frame) {
    const core = picture.core;
    if (!core || picture.frames === 0) return;
    picture.frame = core._PictureSeek(frame);
    paint(core.HEAPU8, core._PicturePixels(), picture.width, picture.height, picture.table);
    updateControls();
    document.dispatchEvent(new CustomEvent('tqmframe', { detail: { view: 'picture', frame: picture.frame } }));
  }

  function updateControls() {
    $('slider').value = String(picture.frame);
    $('number').textContent = picture.frames ? `frame ${picture.frame} (0–${picture.frames - 1})` : 'no frames';
    $('play').textContent = picture.playing ? '❚❚' : '▶︎';
  }

  function step(by) {
    stopPlaying();
    if (picture.frames) seek((picture.frame + by + picture.frames) % picture.frames);
  }

  function delayMs() {
    return Number($('delay').value) * 100;
  }

  function tick() {
    picture.timer = 0;
    if (!picture.playing) return;
    if (picture.frame + 1 < picture.frames) seek(picture.frame + 1);
    else if ($('loop').checked) seek(0);
    else return stopPlaying();
    schedule();
  }
  function schedule() {
    const ms = delayMs();
    picture.timer = ms > 0 ? setTimeout(tick, ms) : requestAnimationFrame(tick);
  }
  function startPlaying() {
    if (picture.playing || picture.frames < 2) return;
    picture.playing = true;
    updateControls();
    schedule();
  }
  function stopPlaying() {
    if (picture.timer) {
      clearTimeout(picture.timer);
      cancelAnimationFrame(picture.timer);
    }
    picture.timer = 0;
    picture.playing = false;
    updateControls();
  }

  function pictureKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const digit = /^(?:Digit|Numpad)([0-9])$/.exec(event.code);
    if (digit) {
      $('delay').value = digit[1];
    } else if (event.key === 'p' || event.key === 'P' || event.key === ' ') {
      picture.playing ? stopPlaying() : startPlaying();
    } else if (event.key === 'ArrowLeft' || event.key === ',') {
      step(-1);
    } else if (event.key === 'ArrowRight' || event.key === '.') {
      step(1);
    } else {
      return;
    }
    event.preventDefault();
  }

  function savePng() {
    if (!picture.frames) return;
    const file = page.files[picture.index];
    const base = file.name.replace(/\.tqm$/i, '');
    canvas.toBlob((blob) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = `${base}-frame${String(picture.frame).padStart(4, '0')}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    }, 'image/png');
  }

  // ---- views and files ------------------------------------------------------------------------
  async function show() {
    notReady();
    $('controls').hidden = page.view !== 'picture' || page.files.length === 0;
    $('hint').hidden = page.files.length > 0;
    $('endline').hidden = true;
    stopPlaying();
    stopScreen();
    if (page.files.length === 0) return;
    if (page.view === 'screen') {
      startScreen();
    } else {
      const index = Math.max(0, picture.index);
      await showFile(index, page.askedFrame);
      page.askedFrame = 0;
      if (!page.askedPaused) startPlaying();
      page.askedPaused = false;
    }
    layout();
  }

  // Each file is checked once as it arrives: a damaged one is named with its fault, as the
  // viewer words it, and still plays up to the frame before the damage.
  // Files from links keep the links' order; picked and dropped ones are taken in name order.
  async function takeFiles(incoming, byNameOrder) {
    const byName = new Map();
    for (const file of incoming) {
      if (byName.has(file.name)) message(`${file.name}: a file of the same name is already open; left out`);
      else byName.set(file.name, file);
    }
    page.files = [...byName.values()];
    if (byNameOrder) page.files.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    picture.index = -1;
    const select = $('file');
    select.textContent = '';
    for (const [i, file] of page.files.entries()) {
      select.append(new Option(file.name, String(i)));
      const { fault } = await openInPicture(file);
      if (fault) message(`${file.name}: ${fault}`);
      if (page.view === 'screen' && !/\.tqm$/i.test(file.name)) message(`${file.name}: the screen view plays only *.tqm files`);
    }
    await show();
  }

  async function readFile(file) {
    if (file.size > kMaxSequenceBytes) message(`${file.name}: longer than any sequence; only its first ${kMaxSequenceBytes} bytes are read`);
    return { name: file.name, bytes: new Uint8Array(await file.slice(0, kMaxSequenceBytes).arrayBuffer()) };
  }

  async function fetchFile(url) {
    const name = safeName(decodeURIComponent(new URL(url, location.href).pathname.split('/').pop() || '')) || 'file.tqm';
    const response = await fetch(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const parts = [];
    let length = 0;
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value.subarray(0, kMaxSequenceBytes - length));
      length += parts[parts.length - 1].length;
      if (length >= kMaxSequenceBytes) {
        reader.cancel();
        break;
      }
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    return { name, bytes };
  }

  // A name for the in-memory directory: no path separators, no control characters.
  function safeName(name) {
    return name.replace(/[\/\\\x00-\x1f\x7f]/g, '_').replace(/^\.+$/, '_');
  }

  async function fromUrls(urls) {
    const files = [];
    for (const url of urls) {
      try {
        files.push(await fetchFile(url));
      } catch (e) {
        message(`${url}: cannot be fetched (${e.message})`);
      }
    }
    return files;
  }

  async function fromList(list, onlyTqm) {
    const files = [];
    for (const file of list) {
      if (onlyTqm && !/\.tqm$/i.test(file.name)) continue;
      files.push(await readFile(file));
    }
    return files;
  }

  // A dropped directory is walked whole; from directories only *.tqm files are taken. A drop
  // that offers no entries (made by a script, say) gives its plain file list.
  async function fromDrop(transfer) {
    const items = transfer.items;
    const files = [];
    const walk = async (entry, inDirectory) => {
      if (entry.isFile) {
        if (inDirectory && !/\.tqm$/i.test(entry.name)) return;
        files.push(await readFile(await new Promise((ok, fail) => entry.file(ok, fail))));
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
          if (batch.length === 0) break;
          for (const child of batch) await walk(child, true);
        }
      }
    };
    const entries = [...items].map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
    for (const entry of entries) await walk(entry, false);
    return entries.length ? files : fromList(transfer.files, false);
  }

  async function load(source, byNameOrder) {
    clearMessages();
    await takeFiles(await source, byNameOrder);
  }

  // ---- wiring ---------------------------------------------------------------------------------
  document.body.classList.toggle('bare', page.bare);
  document.querySelector(`input[name=view][value=${page.view}]`).checked = true;
  $('scale').value = page.scale;
  $('aspect').checked = page.aspect;
  $('pick-files').addEventListener('change', (e) => load(fromList(e.target.files, false), true));
  $('pick-dir').addEventListener('change', (e) => load(fromList(e.target.files, true), true));
  for (const radio of document.querySelectorAll('input[name=view]')) {
    radio.addEventListener('change', () => {
      page.view = radio.value;
      show();
    });
  }
  $('scale').addEventListener('change', () => { page.scale = $('scale').value; layout(); });
  $('aspect').addEventListener('change', () => { page.aspect = $('aspect').checked; layout(); });
  $('file').addEventListener('change', () => showFile(Number($('file').value), 0));
  $('back').addEventListener('click', () => step(-1));
  $('forth').addEventListener('click', () => step(1));
  $('play').addEventListener('click', () => (picture.playing ? stopPlaying() : startPlaying()));
  $('slider').addEventListener('input', () => seek(Number($('slider').value)));
  $('save').addEventListener('click', savePng);
  $('endline').addEventListener('click', () => startScreen());
  window.addEventListener('resize', layout);
  document.addEventListener('keydown', (event) => {
    const target = event.target;
    if (target instanceof HTMLSelectElement || (target instanceof HTMLInputElement && target.type !== 'checkbox' && target.type !== 'radio')) return;
    if (page.view === 'screen') screenKey(event);
    else pictureKey(event);
  });
  const stage = document.body;
  stage.addEventListener('dragover', (e) => { e.preventDefault(); $('stage').classList.add('dragging'); });
  stage.addEventListener('dragleave', () => $('stage').classList.remove('dragging'));
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    $('stage').classList.remove('dragging');
    load(fromDrop(e.dataTransfer), true);
  });

  layout();
  const urls = params.getAll('file');
  if (urls.length) load(fromUrls(urls), false);

  // For scripts that drive the page (and its tests).
  window.tqmplay = { page, picture };
})();
