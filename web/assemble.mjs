// Puts the page together from page.html, player.css, player.js and the module emscripten made:
//   OUT/site/     tqmplay.html with its parts beside it, for a web server
//   OUT/tqmplay.html  everything in one file, the WebAssembly as base64, so that it works from disk
//   node web/assemble.mjs WEB_SOURCE_DIR MODULE_DIR OUT_DIR
import fs from 'node:fs';
import path from 'node:path';

const [source, moduleDir, out] = process.argv.slice(2);
if (!source || !moduleDir || !out) {
  console.error('usage: node assemble.mjs WEB_SOURCE_DIR MODULE_DIR OUT_DIR');
  process.exit(2);
}
const read = (dir, name) => fs.readFileSync(path.join(dir, name));
const page = read(source, 'page.html').toString();
const css = read(source, 'player.css').toString();
const player = read(source, 'player.js').toString();
const core = read(moduleDir, 'tqmplay-core.js').toString();
const wasm = read(moduleDir, 'tqmplay-core.wasm');

// Written whole under a temporary name first, so that no half-written page is left behind.
function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(`${file}.part`, text);
  fs.renameSync(`${file}.part`, file);
}
function fill(styles, scripts) {
  if (!page.includes('<!--STYLE-->') || !page.includes('<!--SCRIPTS-->')) throw new Error('page.html lacks its placeholders');
  return page.replace('<!--STYLE-->', () => styles).replace('<!--SCRIPTS-->', () => scripts);
}
// Inline code must not end its own element early.
function inline(tag, text, attributes = '') {
  if (/<\/(script|style)/i.test(text)) throw new Error(`code to be inlined contains </${tag}`);
  return `<${tag}${attributes}>\n${text}\n</${tag}>`;
}

const site = path.join(out, 'site');
fs.mkdirSync(site, { recursive: true });
for (const [name, bytes] of [['tqmplay-core.js', core], ['tqmplay-core.wasm', wasm], ['player.js', player], ['player.css', css]])
  write(path.join(site, name), bytes);
write(path.join(site, 'tqmplay.html'),
      fill('<link rel="stylesheet" href="player.css">',
           '<script src="tqmplay-core.js"></script>\n<script src="player.js"></script>'));

write(path.join(out, 'tqmplay.html'),
      fill(inline('style', css),
           [inline('script', wasm.toString('base64'), ' type="application/octet-stream" id="tqm-wasm"'),
            inline('script', core), inline('script', player)].join('\n')));
