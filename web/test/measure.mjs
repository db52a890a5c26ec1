// The page's figures against the native command line on the same machine, in
// the same run: listing a large archive, compressing in the page against
// `korva +a`, and the size of the page's files. Not a test: it asserts only
// that both sides made the same archive.
//   node web/test/measure.mjs --korva build/korva --edits build-web/edits --site build-web/site
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith('--')) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const korva = path.resolve(args.korva);
const site = path.resolve(args.site);
const rounds = Number(args.rounds || 3);
// Beside the page's build, not in the shared temporary folder.
fs.mkdirSync(path.join(site, '..'), { recursive: true });
const scratch = fs.mkdtempSync(path.join(site, '..', 'measure-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function textOf(length, seed) {
  const words = ['alpha', 'beta', 'gamma', 'delta', 'archive', 'member', 'stream', 'offset', 'folder', 'name'];
  const parts = [];
  let n = 0;
  let x = seed;
  while (n < length) {
    x = (x * 1103515245 + 12345) >>> 0;
    const w = words[x % words.length] + (x % 7 ? ' ' : '\n');
    parts.push(w);
    n += w.length;
  }
  return parts.join('').slice(0, length);
}

// A 200 MB archive of 20,000 members, made by the command line from files.
const bigDir = path.join(scratch, 'big');
fs.mkdirSync(path.join(bigDir, 'd'), { recursive: true });
const member = Buffer.alloc(10 * 1024);
for (let i = 0; i < 20000; i++) {
  member.writeUInt32LE(i, 0);
  fs.writeFileSync(path.join(bigDir, 'd', `m${String(i).padStart(5, '0')}.dat`), member);
}
execFileSync(korva, ['-n', 'big.viv'], { cwd: bigDir, stdio: 'ignore' });
execFileSync(korva, ['-a', 'big.viv', 'd/*'], { cwd: bigDir, stdio: 'ignore' });
const bigFile = path.join(bigDir, 'big.viv');

// The input to compress: 8 text files of 2 MB.
const packDir = path.join(scratch, 'pack');
fs.mkdirSync(packDir);
const packFiles = [];
for (let i = 0; i < 8; i++) {
  const file = path.join(packDir, `t${i}.txt`);
  fs.writeFileSync(file, textOf(2 * 1024 * 1024, 100 + i));
  packFiles.push(file);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  let file = path.join(site, decodeURIComponent(new URL(req.url, 'http://here').pathname));
  if (file.endsWith('/')) file += 'index.html';
  fs.readFile(file, (err, body) => {
    if (err) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(body);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const browser = await chromium.launch({
  executablePath: process.env.KORVA_CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForSelector('body[data-state=ready]');
// New archives in the plain form, as `korva -n` makes them.
await page.selectOption('#new-form', 'plain');

async function opened(act) {
  const before = Number(await page.evaluate(() => document.body.dataset.opens || 0));
  await act();
  await page.waitForFunction((n) => Number(document.body.dataset.opens || 0) > n, before, { timeout: 600000 });
}

const listPage = [], listNative = [], packPage = [], packNative = [], packNative1 = [];
for (let r = 0; r < rounds; r++) {
  await opened(() => page.setInputFiles('#open-input', bigFile));
  listPage.push(Number(await page.evaluate(() => document.body.dataset.openMs)));
  let t = performance.now();
  spawnSync(korva, ['-l', 'big.viv'], { cwd: bigDir, stdio: 'ignore' });
  listNative.push(performance.now() - t);

  // The page: a new archive, the files added compressed, saved.
  await opened(() => page.click('#new-button'));
  const before = Number(await page.evaluate(() => document.body.dataset.edits || 0));
  await page.setInputFiles('#add-files', packFiles);
  await page.waitForFunction((n) => Number(document.body.dataset.edits || 0) > n, before);
  t = performance.now();
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 600000 }), page.click('#save-button')]);
  const saved = fs.readFileSync(await download.path());
  packPage.push(performance.now() - t);
  await page.waitForSelector('body:not([data-saving])');

  for (const [times, env] of [[packNative, {}], [packNative1, { KORVA_THREADS: '1' }]]) {
    fs.rmSync(path.join(packDir, 'n.viv'), { force: true });
    fs.rmSync(path.join(packDir, 'n.viv.bak'), { force: true });
    execFileSync(korva, ['-n', 'n.viv'], { cwd: packDir, stdio: 'ignore' });
    t = performance.now();
    execFileSync(korva, ['+a', 'n.viv', 't*.txt'], { cwd: packDir, stdio: 'ignore', env: { ...process.env, ...env } });
    times.push(performance.now() - t);
  }
  assert.ok(saved.equals(fs.readFileSync(path.join(packDir, 'n.viv'))), 'the page and korva made the same archive');
}

await browser.close();
server.close();

const inputMB = (8 * 2 * 1024 * 1024) / 1e6;
const sizes = fs.readdirSync(site).map((f) => [f, fs.statSync(path.join(site, f)).size]);
const fmt = (ms) => `${Math.round(ms)} ms`;
console.log(`list 200 MB / 20,000 members: page ${fmt(median(listPage))} (open to table), korva -l ${fmt(median(listNative))}`);
console.log(`compress ${inputMB.toFixed(1)} MB of text: page ${fmt(median(packPage))} (${(inputMB / (median(packPage) / 1000)).toFixed(1)} MB/s), ` +
  `korva +a ${fmt(median(packNative))}, with KORVA_THREADS=1 ${fmt(median(packNative1))}; ` +
  `page / native = ${(median(packPage) / median(packNative)).toFixed(2)}, page / one thread = ${(median(packPage) / median(packNative1)).toFixed(2)}`);
console.log(`page files: ${sizes.map(([f, s]) => `${f} ${s}`).join(', ')}; in all ${sizes.reduce((n, [, s]) => n + s, 0)} bytes`);
fs.rmSync(scratch, { recursive: true, force: true });
