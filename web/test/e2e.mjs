// End-to-end tests of the page in headless Chromium: what a user does, checked
// against what the native command line and library give for the same files.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith('--')) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const korva = path.resolve(args.korva);
const editsTool = path.resolve(args.edits);
const site = path.resolve(args.site);
const shots = path.resolve(args.shots);
const data = path.resolve(args.data);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korva-web-'));

// ---- the native side --------------------------------------------------------

function run(cwd, ...argv) {
  const r = spawnSync(korva, argv, { cwd, encoding: 'latin1' });
  return { out: r.stdout, code: r.status };
}

// `korva -l`: each member's index, star, size, end column and name.
function listing(file) {
  const { out, code } = run(path.dirname(file), '-l', path.basename(file));
  assert.equal(code, 0, `korva -l ${file}`);
  const members = [];
  let count = null;
  for (const line of out.split('\n')) {
    const n = /^nfiles=(\d+)$/.exec(line);
    if (n) count = Number(n[1]);
    const m = /^([* ]) +(\d+)\) +(\d+) Bytes +(\S+) (.*) $/.exec(line);
    if (m) members.push({ index: Number(m[2]), compressed: m[1] === '*', size: Number(m[3]), end: m[4], name: m[5] });
  }
  return { count, members };
}

// The bytes `korva -E` (or `-e`) writes for one member, in a folder of its own.
function extractNative(file, name, decode) {
  const dir = fs.mkdtempSync(path.join(scratch, 'x-'));
  fs.copyFileSync(file, path.join(dir, 'a.viv'));
  const { code } = run(dir, decode ? '-E' : '-e', 'a.viv', name);
  assert.equal(code, 0, `korva ${decode ? '-E' : '-e'} ${name}`);
  return fs.readFileSync(path.join(dir, name));
}

// The archive the native library makes for the same edits.
function reference(base, form, lines) {
  const script = path.join(scratch, `script-${Math.random().toString(36).slice(2)}`);
  fs.writeFileSync(script, lines.map((l) => l.join('\t')).join('\n') + '\n');
  const out = `${script}.viv`;
  execFileSync(editsTool, [out, String(form), base, script]);
  return fs.readFileSync(out);
}

function zipNames(bytes) {
  const file = path.join(scratch, `z-${Math.random().toString(36).slice(2)}.zip`);
  fs.writeFileSync(file, bytes);
  // Python's zipfile reads the page's zip: another program's view of it.
  const out = execFileSync('python3', ['-c', `
import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({i.filename: z.read(i).decode('latin-1') for i in z.infolist()}))`, file]);
  return JSON.parse(out);
}

// The DOS date and time of each entry, from its local header and from the
// central directory, as [year, month, day, hour, minute, second].
function zipDates(bytes) {
  const fields = (date, time) => [(date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2];
  const dates = [];
  for (let at = bytes.length - 22, end = null; !end; at--) {
    if (bytes.readUInt32LE(at) !== 0x06054b50) continue;
    end = at;
    const count = bytes.readUInt16LE(at + 10);
    let entry = bytes.readUInt32LE(at + 16);
    for (let i = 0; i < count; i++) {
      assert.equal(bytes.readUInt32LE(entry), 0x02014b50);
      const local = bytes.readUInt32LE(entry + 42);
      assert.equal(bytes.readUInt32LE(local), 0x04034b50);
      const central = fields(bytes.readUInt16LE(entry + 14), bytes.readUInt16LE(entry + 12));
      assert.deepEqual(fields(bytes.readUInt16LE(local + 12), bytes.readUInt16LE(local + 10)), central);
      dates.push(central);
      entry += 46 + bytes.readUInt16LE(entry + 28) + bytes.readUInt16LE(entry + 30) + bytes.readUInt16LE(entry + 32);
    }
  }
  // Another program's reading of the same fields.
  const file = path.join(scratch, `d-${Math.random().toString(36).slice(2)}.zip`);
  fs.writeFileSync(file, bytes);
  const python = JSON.parse(execFileSync('python3', ['-c', `
import sys, zipfile, json
print(json.dumps([list(i.date_time) for i in zipfile.ZipFile(sys.argv[1]).infolist()]))`, file]));
  assert.deepEqual(python, dates);
  return dates;
}

// A valid date: a month of the year, a day of that month, a time of day.
function isValidDate([year, month, day, hour, minute, second]) {
  const d = new Date(year, month - 1, day, hour, minute, second);
  return month >= 1 && d.getMonth() === month - 1 && d.getDate() === day && hour < 24 && minute < 60 && second < 60;
}

// ---- fixtures made here -------------------------------------------------------

function writeTree(root, files) {
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), content);
  }
}

function textOf(length, seed) {
  const words = ['alpha', 'beta', 'gamma', 'delta', 'archive', 'member', 'stream', 'offset', 'folder', 'name'];
  let s = '';
  let x = seed;
  while (s.length < length) { x = (x * 1103515245 + 12345) >>> 0; s += words[x % words.length] + (x % 7 ? ' ' : '\n'); }
  return s.slice(0, length);
}

// An archive of the loose files, made by the command line.
function packed(name, files, compressed) {
  const dir = fs.mkdtempSync(path.join(scratch, 'p-'));
  writeTree(dir, files);
  assert.equal(run(dir, '-n', name).code, 0);
  for (const f of Object.keys(files)) assert.equal(run(dir, compressed ? '+a' : '-a', name, f).code, 0);
  return path.join(dir, name);
}

// ---- the page -----------------------------------------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  let file = path.join(site, decodeURIComponent(new URL(req.url, 'http://here').pathname));
  if (!file.startsWith(site)) { res.writeHead(403); res.end(); return; }
  if (file.endsWith('/')) file += 'index.html';
  fs.readFile(file, (err, body) => {
    if (err) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(body);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: process.env.KORVA_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

async function newPage() {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1200, height: 900 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url);
  await page.waitForSelector('body[data-state=ready]');
  return page;
}

async function opens(page) { return Number(await page.evaluate(() => document.body.dataset.opens || 0)); }

async function openArchive(page, file) {
  const before = await opens(page);
  await page.setInputFiles('#open-input', file);
  await page.waitForFunction((n) => Number(document.body.dataset.opens || 0) > n || document.body.dataset.state === 'failed', before);
}

// Waits for an edit to be taken in: the count of edits grows.
async function edited(page, act) {
  const before = Number(await page.evaluate(() => document.body.dataset.edits || 0));
  await act();
  await page.waitForFunction((n) => Number(document.body.dataset.edits || 0) > n, before);
}

async function table(page) {
  return page.$$eval('#rows tr[data-index]', (rows) => rows.map((tr) => {
    const c = [...tr.children].map((td) => td.textContent);
    return { index: Number(c[0]), name: c[1], size: Number(c[2]), compressed: c[3] === 'yes', decoded: c[4], offset: c[5] };
  }));
}

async function clickRow(page, name, modifiers = []) {
  await page.locator('#rows tr[data-index]', { has: page.locator('td.name', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) })
    .click({ modifiers });
}

async function downloaded(page, act) {
  const [download] = await Promise.all([page.waitForEvent('download'), act()]);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

async function save(page) {
  const before = await opens(page);
  const d = await downloaded(page, () => page.click('#save-button'));
  await page.waitForFunction((n) => Number(document.body.dataset.opens || 0) > n, before);
  return d;
}

async function messages(page) { return page.textContent('#messages'); }

// Waits for the check of the archive just shown to end.
async function checked(page) {
  await page.waitForFunction(() => !['', 'checking'].includes(document.querySelector('#layout-status').className));
}

// The problems `korva --test --json` finds in the file, as the page shows
// them: kind, member, the other member, and the text.
async function sameProblems(page, file) {
  const r = spawnSync(korva, ['--json', '--test', path.basename(file)], { cwd: path.dirname(file), encoding: 'utf8' });
  const native = JSON.parse(r.stdout).archives[0];
  const status = await page.textContent('#layout-status');
  const shown = await page.$$eval('#layout-problems li', (li) => li.map((x) => (
    { kind: x.dataset.kind, member: Number(x.dataset.member), other: Number(x.dataset.other), text: x.textContent })));
  const want = native.problems.map((p) => ({ kind: p.kind, member: p.member ?? -1, other: p.other ?? -1 }));
  assert.deepEqual(shown.map(({ kind, member, other }) => ({ kind, member, other })), want, file);
  native.problems.forEach((p, i) => assert.ok(shown[i].text.includes(p.text), `${file}: ${shown[i].text}`));
  if (native.sound) assert.equal(status, 'Check: sound', file);
  else assert.match(status, /^Check: (a problem|\d+ problems) \(see the listing below\)$/, file);
  return native;
}

async function shot(page, name) { await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true }); }

// ---- the tests ----------------------------------------------------------------

const tests = [];
const test = (name, body) => tests.push({ name, body });

const refpackArchive = packed('packed.viv', {
  'lorem.txt': fs.readFileSync(path.join(data, 'loremipsum.txt')),
  'stored.bin': Buffer.from([0, 1, 2, 3, 255, 254]),
}, true);

test('each archive lists as korva -l lists it', async () => {
  const files = fs.readdirSync(data).filter((f) => f.endsWith('.big')).map((f) => path.join(data, f));
  files.push(refpackArchive);
  const page = await newPage();
  for (const file of files) {
    await openArchive(page, file);
    const want = listing(file);
    const rows = await table(page);
    assert.equal(rows.length, want.count, file);
    assert.match(await page.textContent('#header-line'), new RegExp(`${want.count} members?`));
    rows.forEach((row, i) => {
      const m = want.members[i];
      assert.deepEqual([row.index, row.name, row.size, row.compressed], [m.index, m.name, m.size, m.compressed], file);
      // The end column of -l: where the member ends, or KOK where the next begins there.
      const end = Number(row.offset) + row.size;
      if (m.end === 'KOK') assert.equal(end, Number(rows[i + 1].offset), file);
      else if (m.end !== 'EOF') assert.equal(end, Number(m.end), file);
    });
    // The status is the library's check, as `korva --test` makes it.
    await checked(page);
    await sameProblems(page, file);
    // The layout listing is the command line's +l, line for line.
    if (!(await page.evaluate(() => document.querySelector('#layout-details').open))) await page.click('#layout-details summary');
    await page.waitForFunction(() => /Sum /.test(document.querySelector('#layout-text').textContent));
    const layout = run(path.dirname(file), '+l', path.basename(file)).out;
    assert.equal(await page.textContent('#layout-text'), layout, file);
    if (file === refpackArchive) assert.equal(await page.textContent('#layout-status'), 'Check: sound');
    if (file === refpackArchive) {
      assert.ok(want.members.some((m) => m.compressed), 'the fixture holds a RefPack member');
      await shot(page, 'listed');
    }
  }
  assert.deepEqual(page.errors, []);
});

test('a member extracts as korva -E and -e write it', async () => {
  const page = await newPage();
  const two = path.join(data, 'editor-two-members.big');
  await openArchive(page, two);
  await clickRow(page, 'complex.docx');
  let d = await downloaded(page, () => page.click('#extract-selected'));
  assert.equal(d.name, 'complex.docx');
  assert.ok(d.bytes.equals(extractNative(two, 'complex.docx', true)));

  await openArchive(page, refpackArchive);
  await clickRow(page, 'lorem.txt');
  d = await downloaded(page, () => page.click('#extract-selected'));
  assert.ok(d.bytes.equals(extractNative(refpackArchive, 'lorem.txt', true)), 'decoded as -E');
  assert.ok(d.bytes.equals(fs.readFileSync(path.join(data, 'loremipsum.txt'))));
  await page.uncheck('#decode');
  d = await downloaded(page, () => page.click('#extract-selected'));
  assert.ok(d.bytes.equals(extractNative(refpackArchive, 'lorem.txt', false)), 'as stored, as -e');
  assert.ok(d.bytes[1] === 0xfb, 'a RefPack stream');

  // Two selected members come as one .zip.
  await page.check('#decode');
  await clickRow(page, 'stored.bin', ['Control']);
  d = await downloaded(page, () => page.click('#extract-selected'));
  const zip = zipNames(d.bytes);
  assert.deepEqual(Object.keys(zip).sort(), ['lorem.txt', 'stored.bin']);
  assert.equal(zip['lorem.txt'], fs.readFileSync(path.join(data, 'loremipsum.txt')).toString('latin1'));
  assert.deepEqual(page.errors, []);
});

test('the entries of an extracted .zip are dated as the archive file, or now for one never read from a file', async () => {
  const page = await newPage();
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'dated-')), 'dated.viv');
  fs.copyFileSync(refpackArchive, file);
  // A time of day with an odd second: the format keeps two-second steps.
  const when = new Date(2021, 5, 15, 13, 45, 31);
  fs.utimesSync(file, when, when);
  await openArchive(page, file);
  let d = await downloaded(page, () => page.click('#extract-all'));
  assert.equal(d.name, 'dated.zip');
  const dates = zipDates(d.bytes);
  assert.deepEqual(dates, [[2021, 6, 15, 13, 45, 30], [2021, 6, 15, 13, 45, 30]]);
  assert.ok(dates.every(isValidDate));

  // A new archive saved here is a file made now: its extraction is dated now.
  const before = await opens(page);
  await page.click('#new-button');
  await page.waitForFunction((n) => Number(document.body.dataset.opens || 0) > n, before);
  await edited(page, () => page.setInputFiles('#add-files', [path.join(loose, 'notes.txt'), path.join(loose, 'simple.txt')]));
  const began = Date.now();
  await save(page);
  d = await downloaded(page, () => page.click('#extract-all'));
  const ended = Date.now();
  for (const date of zipDates(d.bytes)) {
    assert.ok(isValidDate(date), String(date));
    const [year, month, day, hour, minute, second] = date;
    const at = new Date(year, month - 1, day, hour, minute, second).getTime();
    assert.ok(at >= began - 2000 && at <= ended, `${date} lies between the save and the extraction`);
  }
  assert.deepEqual(page.errors, []);
});

test('opening another archive with edits not saved asks first, and "no" keeps them', async () => {
  const page = await newPage();
  const two = path.join(data, 'editor-two-members.big');
  const one = path.join(data, 'editor-one-member.big');
  const asked = [];
  let answer = false;
  page.on('dialog', (dialog) => {
    asked.push([dialog.type(), dialog.message()]);
    if (answer) dialog.accept(); else dialog.dismiss();
  });
  // Without edits another archive opens at once.
  await openArchive(page, one);
  await openArchive(page, two);
  assert.deepEqual(asked, []);
  await edited(page, () => page.setInputFiles('#add-files', [path.join(loose, 'notes.txt')]));
  const kept = ['complex.docx', 'simple.txt', 'notes.txt'];
  const header = await page.textContent('#header-line');
  assert.match(header, /\(1 edit not saved\)$/);
  const opened = await opens(page);

  // Cancelled: the archive and its edit stay, for the file and for a new archive.
  await page.setInputFiles('#open-input', one);
  await page.waitForFunction(() => document.querySelector('#messages').textContent.includes('not opened'));
  await page.click('#new-button');
  await page.waitForFunction(() => document.querySelector('#messages').textContent.includes('No new archive'));
  const question = 'editor-two-members.big has 1 edit not saved. Open another archive and lose them?';
  assert.deepEqual(asked, [['confirm', question], ['confirm', question]]);
  assert.equal(await opens(page), opened);
  assert.equal(await page.textContent('#header-line'), header);
  assert.deepEqual((await table(page)).map((r) => r.name), kept);
  assert.equal(await page.evaluate(() => document.body.dataset.edits), '1');
  // The edit is still the one saved.
  const d = await save(page);
  assert.ok(d.bytes.equals(reference(two, 'bigviv', [['add', 'c', 'notes.txt', path.join(loose, 'notes.txt')]])));

  // Accepted: the other archive takes its place.
  await edited(page, () => page.setInputFiles('#add-files', [path.join(loose, 'simple.txt')]));
  answer = true;
  await openArchive(page, one);
  assert.equal(asked.length, 3);
  assert.deepEqual((await table(page)).map((r) => r.name), listing(one).members.map((m) => m.name));
  assert.match(await page.textContent('#header-line'), /^editor-one-member\.big: /);
  assert.deepEqual(page.errors, []);
});

test('a member named with .. or an absolute name is not extracted', async () => {
  const page = await newPage();
  // A real archive whose names are absolute: nothing of it is written.
  await openArchive(page, path.join(data, 'slash-names.big'));
  await page.click('#extract-all');
  await page.waitForFunction(() => document.querySelector('#messages').textContent.includes('Not extracted'));
  const said = await messages(page);
  assert.match(said, /Not extracted '\/test\/hello\.txt'/);
  assert.match(said, /Not extracted '\/test\/world\.txt'/);

  const crafted = reference('new:BIGF:plain', 'plain', [['bytes', '../evil.txt', 'up'], ['bytes', 'good.txt', 'fine'],
    ['bytes', '/abs.txt', 'root'], ['bytes', 'a/../../x.txt', 'climb'], ['bytes', 'sub/ok.txt', 'deep']]);
  const file = path.join(scratch, 'crafted.viv');
  fs.writeFileSync(file, crafted);
  await openArchive(page, file);
  const d = await downloaded(page, () => page.click('#extract-all'));
  assert.deepEqual(zipNames(d.bytes), { 'good.txt': 'fine', 'sub/ok.txt': 'deep' });
  const later = await messages(page);
  for (const name of ['../evil.txt', '/abs.txt', 'a/../../x.txt']) assert.ok(later.includes(`Not extracted '${name}'`), name);
  await shot(page, 'refused');
  // Selected alone, it is refused as well, and nothing is downloaded.
  await clickRow(page, '../evil.txt');
  const handedOut = await page.evaluate(() => document.body.dataset.downloads);
  await page.click('#extract-selected');
  await page.waitForFunction(() => document.querySelector('#messages').textContent.includes('Nothing extracted'));
  assert.equal(await page.evaluate(() => document.body.dataset.downloads), handedOut);
  assert.deepEqual(page.errors, []);
});

// The tree a user drops: files of a folder before its subfolders.
const tree = fs.mkdtempSync(path.join(scratch, 'tree-'));
writeTree(tree, {
  'art/b.txt': textOf(40000, 1),
  'art/a.bin': Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919) & 0xff)),
  'art/cars/z.txt': textOf(5000, 2),
  'art/cars/deep/y.txt': 'short',
  'art/empty.txt': '',
});
const treeOrder = ['art/a.bin', 'art/b.txt', 'art/empty.txt', 'art/cars/z.txt', 'art/cars/deep/y.txt'];
const loose = fs.mkdtempSync(path.join(scratch, 'loose-'));
writeTree(loose, { 'notes.txt': textOf(9000, 3), 'simple.txt': 'replaced by a dropped file\n' });

test('added files and folder, a delete and a save give the library\'s archive byte for byte', async () => {
  const page = await newPage();
  const two = path.join(data, 'editor-two-members.big');
  await openArchive(page, two);
  await edited(page, () => page.setInputFiles('#add-files', [path.join(loose, 'notes.txt')]));
  await edited(page, () => page.setInputFiles('#add-folder', path.join(tree, 'art')));
  const names = (await table(page)).map((r) => r.name);
  assert.deepEqual(names, ['complex.docx', 'simple.txt', 'notes.txt', ...treeOrder]);
  // Delete from the keyboard: the row under the cursor.
  await clickRow(page, 'complex.docx');
  await edited(page, () => page.keyboard.press('Delete'));
  // The check stays that of the file as opened: new members have no place yet.
  await checked(page);
  await sameProblems(page, two);
  await shot(page, 'edited');
  const d = await save(page);
  assert.equal(d.name, 'editor-two-members.big');
  const want = reference(two, 'bigviv', [
    ['add', 'c', 'notes.txt', path.join(loose, 'notes.txt')],
    ...treeOrder.map((n) => ['add', 'c', n, path.join(tree, n)]),
    ['remove', 'complex.docx'],
  ]);
  assert.ok(d.bytes.equals(want), `the saved archive (${d.bytes.length} bytes) is the library's (${want.length})`);
  // The page now shows the saved archive, with its members in place.
  const rows = await table(page);
  assert.deepEqual(rows.map((r) => r.name), ['simple.txt', 'notes.txt', ...treeOrder]);
  assert.ok(rows.every((r) => r.offset !== '(new)'));
  assert.ok(rows.find((r) => r.name === 'art/b.txt').compressed);
  await checked(page);
  assert.equal(await page.textContent('#layout-status'), 'Check: sound');
  await shot(page, 'saved');
  assert.deepEqual(page.errors, []);
});

test('stored adds, a replaced member and a form change save as the library writes them', async () => {
  const page = await newPage();
  const two = path.join(data, 'editor-two-members.big');
  await openArchive(page, two);
  await page.uncheck('#compress');
  await edited(page, () => page.setInputFiles('#add-files', [path.join(loose, 'notes.txt')]));
  // A file dropped on a row replaces that member.
  await edited(page, () => page.evaluate(async () => {
    const row = document.querySelector('#rows tr[data-index="1"]');
    const dt = new DataTransfer();
    dt.items.add(new File(['replaced by a dropped file\n'], 'simple.txt'));
    row.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }));
  await edited(page, () => page.selectOption('#form-select', 'plain'));
  const d = await save(page);
  const want = reference(two, 'plain', [
    ['add', 's', 'notes.txt', path.join(loose, 'notes.txt')],
    ['replace', '1', 's', path.join(loose, 'simple.txt')],
  ]);
  assert.ok(d.bytes.equals(want));
  assert.match(await page.textContent('#header-line'), /BIGF, plain form, 3 members/);
  assert.deepEqual(page.errors, []);
});

test('a folder added to an archive whose names use \\ gets \\ between its folders', async () => {
  const page = await newPage();
  const base = path.join(scratch, 'backslash.viv');
  fs.writeFileSync(base, reference('new:BIGF:bigviv', 'bigviv', [['bytes', 'data\\old.txt', 'old']]));
  await openArchive(page, base);
  await edited(page, () => page.setInputFiles('#add-folder', path.join(tree, 'art')));
  const names = (await table(page)).map((r) => r.name);
  assert.deepEqual(names, ['data\\old.txt', ...treeOrder.map((n) => n.replaceAll('/', '\\'))]);
  const d = await save(page);
  assert.ok(d.bytes.equals(reference(base, 'bigviv', treeOrder.map((n) => ['add', 'c', n.replaceAll('/', '\\'), path.join(tree, n)]))));
});

test('a new archive packed from a folder is the library\'s, in each variant', async () => {
  for (const [variant, form] of [['BIGF', 'bigviv'], ['BIG4', 'aligned'], ['C0FB', 'plain']]) {
    const page = await newPage();
    await page.selectOption('#new-variant', variant);
    await page.selectOption('#new-form', form);
    const before = await opens(page);
    await page.click('#new-button');
    await page.waitForFunction((n) => Number(document.body.dataset.opens || 0) > n, before);
    await edited(page, () => page.setInputFiles('#add-folder', path.join(tree, 'art')));
    const d = await save(page);
    assert.equal(d.name, 'new.viv');
    const want = reference(`new:${variant}:${form}`, form, treeOrder.map((n) => ['add', 'c', n, path.join(tree, n)]));
    assert.ok(d.bytes.equals(want), `variant ${variant} form ${form}`);
    const listed = listing(writeTemp(d.bytes));
    assert.deepEqual(listed.members.map((m) => m.name), treeOrder);
    await page.context().close();
  }
});

function writeTemp(bytes) {
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'w-')), 'saved.viv');
  fs.writeFileSync(file, bytes);
  return file;
}

test('a cancelled save writes nothing, and the next save still works', async () => {
  const page = await newPage();
  // Several members, so that the progress moves before the end.
  const bigs = [0, 1, 2, 3, 4, 5].map((i) => {
    const file = path.join(scratch, `big-${i}.txt`);
    fs.writeFileSync(file, textOf(4 * 1024 * 1024, 10 + i));
    return file;
  });
  const before = await opens(page);
  await page.click('#new-button');
  await page.waitForFunction((n) => Number(document.body.dataset.opens || 0) > n, before);
  await edited(page, () => page.setInputFiles('#add-files', bigs));
  let downloads = 0;
  page.on('download', () => downloads++);
  await page.click('#save-button');
  // The cancel comes while the library writes (it compresses the members then).
  await page.waitForSelector('body[data-saving=writing]');
  await page.click('#cancel-button');
  await page.waitForFunction(() => document.querySelector('#messages').textContent.includes('Save cancelled'));
  // The save has ended (its last step clears data-saving) without handing out a file.
  await page.waitForFunction(() => document.body.dataset.saving === undefined);
  assert.equal(await page.isHidden('#progress-box'), true);
  assert.equal(await page.evaluate(() => document.body.dataset.downloads), undefined);
  // The edits are still there: a second save makes the archive.
  const saved = save(page);
  await page.waitForSelector('body[data-saving=writing]');
  await shot(page, 'saving');
  const d = await saved;
  // Downloads reach the test in the order they began: had the cancelled save
  // made one, it would be counted before the one just received.
  assert.equal(downloads, 1);
  assert.equal(await page.evaluate(() => document.body.dataset.downloads), '1');
  assert.ok(d.bytes.equals(reference('new:BIGF:bigviv', 'bigviv', bigs.map((f) => ['add', 'c', path.basename(f), f]))));
  assert.deepEqual(page.errors, []);
});

test('a damaged archive or another file gives a clear message, not a blank page', async () => {
  const page = await newPage();
  const whole = fs.readFileSync(path.join(data, 'editor-two-members.big'));
  const cases = [
    ['cut.viv', whole.subarray(0, 30)],
    ['text.viv', Buffer.from('this is no archive at all\n')],
    ['empty.viv', Buffer.alloc(0)],
  ];
  for (const [name, bytes] of cases) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, bytes);
    await page.evaluate(() => { document.body.dataset.state = 'ready'; });
    await openArchive(page, file);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'failed', name);
    const error = await page.textContent('#messages p.error');
    assert.match(error, new RegExp(`^${name.replace('.', '\\.')} cannot be opened: .+ \\(ERR_[A-Z_]+\\)`), name);
    assert.equal(await page.isVisible('#archive'), false);
    if (name === 'cut.viv') await shot(page, 'damaged');
  }
  // A size field that fits no reading of the file's length: the members are
  // still listed, with the fault told and the check's problems shown.
  const wrong = Buffer.from(whole);
  wrong.writeUInt32LE(whole.length + 5, 4);
  const file = path.join(scratch, 'wrong-size.viv');
  fs.writeFileSync(file, wrong);
  await page.evaluate(() => { document.body.dataset.state = 'ready'; });
  await openArchive(page, file);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'open');
  assert.match(await page.textContent('#messages p.warning'), /^wrong-size\.viv: .+ \(ERR_VIV\); the members are listed/);
  await checked(page);
  assert.equal(await page.textContent('#layout-status'), 'Check: a problem (see the listing below)');
  assert.match(await page.textContent('#layout-problems'), /^size-field: the size field says 13571 bytes, the file has 13566$/);
  await sameProblems(page, file);
  assert.equal((await table(page)).length, 2);
  assert.deepEqual(page.errors, []);
});

// An archive the library makes with two members of one name and another
// between them: each 'a.txt' holds bytes of its own.
const twinFiles = fs.mkdtempSync(path.join(scratch, 'twin-files-'));
writeTree(twinFiles, { 'first.txt': 'the first of the name\n', 'second.txt': 'the second of the name\n', 'b.txt': 'between\n' });
function twins() {
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'twins-')), 'twins.viv');
  fs.writeFileSync(file, reference('new:BIGF:bigviv', 'bigviv', [
    ['append', 's', 'a.txt', path.join(twinFiles, 'first.txt')],
    ['append', 's', 'b.txt', path.join(twinFiles, 'b.txt')],
    ['append', 's', 'a.txt', path.join(twinFiles, 'second.txt')]]));
  return file;
}

async function extractRow(page, index) {
  await page.locator(`#rows tr[data-index="${index}"]`).click();
  return downloaded(page, () => page.click('#extract-selected'));
}

test('of two members of one name, the one chosen is the one extracted, and the one deleted', async () => {
  const page = await newPage();
  const file = twins();
  await openArchive(page, file);
  assert.deepEqual((await table(page)).map((r) => [r.index, r.name]), [[0, 'a.txt'], [1, 'b.txt'], [2, 'a.txt']]);
  let d = await extractRow(page, 2);
  assert.equal(d.name, 'a.txt');
  assert.equal(d.bytes.toString(), 'the second of the name\n');
  d = await extractRow(page, 0);
  assert.equal(d.bytes.toString(), 'the first of the name\n');

  await page.locator('#rows tr[data-index="2"]').click();
  await edited(page, () => page.click('#delete-button'));
  assert.deepEqual((await table(page)).map((r) => [r.index, r.name]), [[0, 'a.txt'], [1, 'b.txt']]);
  const saved = await save(page);
  assert.ok(saved.bytes.equals(reference(file, 'bigviv', [['remove_at', '2']])), 'the library\'s archive without member 2');
  // The member of the name that is left is the first.
  d = await extractRow(page, 0);
  assert.equal(d.bytes.toString(), 'the first of the name\n');
  assert.deepEqual(page.errors, []);
});

test('the check of a sound archive and of damaged ones is the library\'s, as korva --test finds it', async () => {
  const page = await newPage();
  await openArchive(page, refpackArchive);
  await checked(page);
  assert.equal(await page.textContent('#layout-status'), 'Check: sound');
  assert.equal((await sameProblems(page, refpackArchive)).sound, true);

  // A name twice.
  const file = twins();
  await openArchive(page, file);
  await checked(page);
  let native = await sameProblems(page, file);
  assert.deepEqual(native.problems.map((p) => p.kind), ['duplicate-name']);
  assert.match(await page.textContent('#layout-problems li'), /^duplicate-name: member 2 'a\.txt': \S/);

  // The second member's offset made the first's: the two share bytes.
  const bytes = fs.readFileSync(file);
  const second = 16 + 8 + 'a.txt'.length + 1;
  bytes.writeUInt32BE(bytes.readUInt32BE(16), second);
  const overlapped = path.join(path.dirname(file), 'overlapped.viv');
  fs.writeFileSync(overlapped, bytes);
  await openArchive(page, overlapped);
  await checked(page);
  native = await sameProblems(page, overlapped);
  assert.ok(native.problems.some((p) => p.kind === 'overlap' && p.member === 1), JSON.stringify(native.problems));
  assert.equal(await page.evaluate(() => document.querySelector('#layout-details').open), true);
  await shot(page, 'check-problems');
  assert.deepEqual(page.errors, []);
});

test('the variant and form menus are the library\'s lists, each variant offering its own forms', async () => {
  const page = await newPage();
  const lines = execFileSync(editsTool, ['--kinds'], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split(' '));
  assert.equal(lines[0][0], 'forms:');
  const forms = lines[0].slice(1);
  const variants = lines.slice(1).map((l) => ({ name: l[1], forms: l.slice(2) }));
  assert.ok(variants.length > 1 && forms.length > 1);
  const values = (id) => page.$$eval(`${id} option`, (o) => o.map((x) => x.value));
  for (const id of ['#new-variant', '#variant-select']) assert.deepEqual(await values(id), variants.map((v) => v.name), id);
  for (const id of ['#new-form', '#form-select']) assert.deepEqual(await values(id), forms, id);
  for (const v of variants) {
    await page.selectOption('#new-variant', v.name);
    const offered = await page.$$eval('#new-form option:not([disabled])', (o) => o.map((x) => x.value));
    assert.deepEqual(offered, v.forms, v.name);
    const form = await page.inputValue('#new-form');
    assert.ok(v.forms.includes(form), `${v.name}: ${form}`);
    // A new archive of each is made by the library in the form chosen.
    const before = await opens(page);
    await page.click('#new-button');
    await page.waitForFunction((n) => Number(document.body.dataset.opens || 0) > n, before);
    assert.match(await page.textContent('#header-line'), new RegExp(`^new\\.viv: ${v.name}, ${form} form, 0 members$`));
    assert.equal(await page.inputValue('#variant-select'), v.name);
    assert.equal(await page.inputValue('#form-select'), form);
  }
  assert.deepEqual(page.errors, []);
});

test('the mask, the folders, the sort and the preview work from the keyboard', async () => {
  const page = await newPage();
  const base = path.join(scratch, 'browse.viv');
  fs.writeFileSync(base, reference('new:BIGF:bigviv', 'bigviv', [
    ['add', 'c', 'art/b.txt', path.join(tree, 'art/b.txt')], ['add', 's', 'art/a.bin', path.join(tree, 'art/a.bin')],
    ['add', 's', 'art/cars/z.txt', path.join(tree, 'art/cars/z.txt')], ['bytes', 'top.txt', 'hello there'],
    ['bytes', 'x y.txt', 'spaced']]));
  await openArchive(page, base);
  await page.fill('#mask', 'art/*.txt top.txt');
  await page.waitForFunction(() => document.querySelector('#shown-count').textContent.startsWith('3 shown'));
  assert.deepEqual((await table(page)).map((r) => r.name), ['art/b.txt', 'art/cars/z.txt', 'top.txt']);
  await page.fill('#mask', '');
  await page.waitForFunction(() => document.querySelector('#shown-count').textContent.startsWith('5 shown'));
  // Sort by stored size, largest first.
  await page.click('th[data-key=size]');
  await page.click('th[data-key=size]');
  const sizes = (await table(page)).map((r) => r.size);
  assert.deepEqual(sizes, [...sizes].sort((a, b) => b - a));
  await page.click('th[data-key=index]');
  // Folders: Enter opens one, Backspace goes back up.
  await page.check('#folder-view');
  await page.focus('#table-box');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#breadcrumb').textContent === 'in /art/');
  assert.deepEqual((await table(page)).map((r) => r.name), ['b.txt', 'a.bin']);
  await shot(page, 'folders');
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => document.querySelector('#breadcrumb').textContent === 'in /');
  await page.uncheck('#folder-view');
  // A compressed text member previews decoded; a binary one in hex.
  await page.focus('#table-box');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('#preview').hidden);
  assert.match(await page.textContent('#preview-title'), /^art\/b\.txt: text, 40000 bytes, decoded from RefPack/);
  assert.equal((await page.textContent('#preview-body')).slice(0, 200), textOf(200, 1));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#preview-title').textContent.startsWith('art/a.bin'));
  assert.match(await page.textContent('#preview-body'), /^00000000  00 ef de cd/);
  await shot(page, 'preview');
  // A name with a space extracts alone, though its mask fits others too.
  await clickRow(page, 'x y.txt');
  const d = await downloaded(page, () => page.click('#extract-selected'));
  assert.equal(d.bytes.toString(), 'spaced');
  // And on a small screen the page still works.
  await page.setViewportSize({ width: 380, height: 800 });
  await shot(page, 'small-screen');
  assert.deepEqual(page.errors, []);
});

test('once loaded, the page works without a network', async () => {
  const page = await newPage();
  await page.evaluate(() => navigator.serviceWorker.ready);
  // The first visit's files reach the cache through the worker once it controls the page.
  await page.reload();
  await page.waitForSelector('body[data-state=ready]');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.context().setOffline(true);
  await page.reload();
  await page.waitForSelector('body[data-state=ready]');
  await openArchive(page, refpackArchive);
  assert.deepEqual((await table(page)).map((r) => r.name), ['lorem.txt', 'stored.bin']);
  await page.context().close();
});

// ---- running --------------------------------------------------------------------

let failed = 0;
for (const t of tests) {
  const began = Date.now();
  try {
    await t.body();
    console.log(`ok   ${t.name} (${Date.now() - began} ms)`);
  } catch (err) {
    failed++;
    console.log(`FAIL ${t.name}\n${err.stack}`);
  }
}
await browser.close();
server.close();
fs.rmSync(scratch, { recursive: true, force: true });
console.log(failed ? `${failed} of ${tests.length} tests failed` : `all ${tests.length} tests passed; screenshots in ${shots}`);
process.exit(failed ? 1 : 0);
