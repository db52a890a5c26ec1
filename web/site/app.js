// The page: what the user sees and does. Every archive operation is the
// library's, in a worker (worker.js); this file keeps the list of edits, the
// table and the downloads.
'use strict';

const $ = (id) => document.getElementById(id);
const ROW_HEIGHT = 28;
const LIST_PIECE = 4096;

// ---- the worker -----------------------------------------------------------

class Library {
  constructor() {
    this.worker = new Worker('worker.js');
    this.next = 1;
    this.pending = new Map();
    this.worker.onmessage = (event) => {
      const msg = event.data;
      const call = this.pending.get(msg.id);
      if (!call) return;
      if (!msg.done) { if (call.onEvent) call.onEvent(msg); return; }
      this.pending.delete(msg.id);
      if (msg.thrown) call.reject(new Error(msg.thrown)); else call.resolve(msg);
    };
    this.worker.onerror = (event) => {
      event.preventDefault();
      const err = new Error(`the library could not start: ${event.message || 'no WebAssembly?'}`);
      for (const call of this.pending.values()) call.reject(err);
      this.pending.clear();
    };
  }
  call(op, args = {}, onEvent = null) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onEvent });
      this.worker.postMessage({ id, op, ...args });
    });
  }
  // Ends the worker at once, whatever it is doing.
  end() {
    this.worker.terminate();
    const err = new Error('cancelled');
    err.cancelled = true;
    for (const call of this.pending.values()) call.reject(err);
    this.pending.clear();
  }
}

// ---- names ----------------------------------------------------------------

const utf8 = new TextDecoder('utf-8', { fatal: true });
const legacy = new TextDecoder('windows-1252');
const encoder = new TextEncoder();

// Names are bytes; old archives hold names that are not UTF-8.
function showName(bytes) {
  try { return utf8.decode(bytes); } catch (e) { return legacy.decode(bytes); }
}
function printable(text) {
  return text.replace(/[\x00-\x1f\x7f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);
}
function baseName(text) {
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return text.slice(cut + 1);
}

// The command line's member masks, in the library (a worker round trip).
async function maskIndices(mask) {
  const r = await state.lib.call('find', { mask });
  return new Set(r.result);
}

// ---- state ----------------------------------------------------------------

const state = {
  lib: null,
  base: null,            // { file } or { variant, form, name }
  fileName: '',
  edits: [],
  header: null,
  members: [],           // { index, name (bytes), text, offset, size, compressed, decoded }
  filtered: null,        // Set of indices that fit the mask, or null
  sort: { key: 'index', dir: 1 },
  folderView: false,
  folder: [],            // the parts of the open folder
  rows: [],              // what the table shows: { folder } or { member }
  selected: new Set(),
  cursor: 0,
  saving: null,
  checking: null,        // the worker that checks the file as opened
};

function say(text, kind = 'info') {
  const p = document.createElement('p');
  p.className = kind;
  p.textContent = text;
  const box = $('messages');
  box.prepend(p);
  while (box.children.length > 6) box.lastChild.remove();
}

// The library's reason for a failure, and the file it concerns when that is
// not the archive the sentence already names.
function failureText(f) {
  const path = f.path && f.path !== state.fileName ? ` [${f.path}]` : '';
  return `${f.reason || f.message}${path} (${f.name})`;
}

// ---- opening --------------------------------------------------------------

async function start(base, fileName) {
  if (state.lib) state.lib.end();
  state.lib = new Library();
  state.base = base;
  state.fileName = fileName;
  state.edits = [];
  state.selected.clear();
  state.folder = [];
  $('preview').hidden = true;
  const began = performance.now();
  let r;
  try {
    r = await state.lib.call('begin', { base, edits: [] });
  } catch (err) {
    say(`${fileName}: ${err.message}`, 'error');
    return false;
  }
  if (r.error) {
    $('archive').hidden = true;
    say(`${fileName} cannot be opened: ${failureText(r.error)}. It is not an archive KORVA reads, or it is damaged.`, 'error');
    document.body.dataset.state = 'failed';
    return false;
  }
  if (r.warning) say(`${fileName}: ${failureText(r.warning)}; the members are listed as the directory gives them.`, 'warning');
  await show(r);
  checkArchive(base);
  const ms = Math.round(performance.now() - began);
  document.body.dataset.openMs = String(ms);
  say(`${fileName}: ${state.members.length} member${state.members.length === 1 ? '' : 's'} listed in ${ms} ms.`);
  document.body.dataset.state = 'open';
  // Tells a watcher (the tests among them) that an archive is shown anew.
  document.body.dataset.opens = String(Number(document.body.dataset.opens || 0) + 1);
  return true;
}

// Edits not saved are lost when another archive takes this one's place: the
// user is asked first, and a "no" keeps the archive and its edits.
function mayLeave() {
  const n = state.edits.length;
  if (!n) return true;
  return window.confirm(`${state.fileName} has ${n} edit${n === 1 ? '' : 's'} not saved. ` +
    'Open another archive and lose them?');
}

async function openFile(file) {
  if (!mayLeave()) { say(`${file.name} not opened: ${state.fileName} keeps its edits.`); return false; }
  return start({ file }, file.name);
}

// Takes in what the worker says of the archive and lists it again.
async function show(r) {
  state.header = r.header;
  const h = r.header;
  $('archive').hidden = false;
  $('header-line').textContent =
    `${state.fileName}: ${h.variant}, ${h.form} form, ${r.count} member${r.count === 1 ? '' : 's'}` +
    (state.edits.length ? ` (${state.edits.length} edit${state.edits.length === 1 ? '' : 's'} not saved)` : '');
  $('variant-select').value = h.variant;
  offerForms($('form-select'), h.variant);
  $('form-select').value = h.form;
  const members = [];
  for (let first = 0; first < r.count; first += LIST_PIECE) {
    const { result } = await state.lib.call('list', { first, count: LIST_PIECE });
    const { numbers, names } = result;
    let at = 0;
    for (let k = 0; k * 5 < numbers.length; k++) {
      const length = numbers[k * 5 + 4];
      const name = names.slice(at, at + length);
      at += length;
      members.push({
        index: first + k, name, text: printable(showName(name)),
        offset: numbers[k * 5], size: numbers[k * 5 + 1], compressed: numbers[k * 5 + 2] === 1,
        decoded: numbers[k * 5 + 3],
      });
    }
  }
  state.members = members;
  if (!state.edits.length) {
    $('layout-text').textContent = '';
    showLayoutText();
  }
  $('layout-status').dataset.edited = state.edits.length ? 'yes' : 'no';
  await applyMask();
  document.body.dataset.edits = String(state.edits.length);
}

// ---- the check and the layout -----------------------------------------------

const MOST_PROBLEMS = 50;

// The library's check of the file as opened, in a worker of its own: the
// table is there at once, the verdict once every stream is decoded. Edits
// made since do not change it: it is of the file.
async function checkArchive(base) {
  const status = $('layout-status');
  status.className = 'checking';
  status.textContent = 'Check: reading the members…';
  $('layout-problems').textContent = '';
  if (state.checking) state.checking.end();
  const lib = new Library();
  state.checking = lib;
  let r;
  try {
    r = await lib.call('check', { base });
  } catch (err) {
    if (err.cancelled) return;
    r = { error: { reason: err.message, name: 'ERR_FAILURE' } };
  } finally {
    lib.end();
  }
  if (state.checking !== lib) return;
  state.checking = null;
  if (r.error) {
    status.className = 'problems';
    status.textContent = `Check: not made (${failureText(r.error)})`;
  } else {
    showProblems(r.problems);
  }
  document.body.dataset.checked = String(Number(document.body.dataset.checked || 0) + 1);
}

function problemText(p) {
  // The text names the other member of an overlap or a repeated name.
  const who = p.member < 0 ? '' : `member ${p.member} '${printable(showName(p.name))}': `;
  return `${p.kind}: ${who}${p.text}`;
}

function showProblems(problems) {
  const status = $('layout-status');
  status.className = problems.length ? 'problems' : 'sound';
  status.textContent = problems.length
    ? `Check: ${problems.length === 1 ? 'a problem' : `${problems.length} problems`} (see the listing below)`
    : 'Check: sound';
  const list = $('layout-problems');
  list.textContent = '';
  for (const p of problems.slice(0, MOST_PROBLEMS)) {
    const li = document.createElement('li');
    li.textContent = problemText(p);
    li.dataset.kind = p.kind;
    li.dataset.member = String(p.member);
    li.dataset.other = String(p.other);
    list.append(li);
  }
  if (problems.length > MOST_PROBLEMS) {
    const li = document.createElement('li');
    li.textContent = `and ${problems.length - MOST_PROBLEMS} more`;
    list.append(li);
  }
  if (problems.length) $('layout-details').open = true;
  showLayoutText();
}

// The layout listing, asked for when it is shown, of the file as opened.
async function showLayoutText() {
  const pre = $('layout-text');
  if (!$('layout-details').open || pre.textContent) return;
  if (state.edits.length) { pre.textContent = 'The listing is of a saved file: save the edits first.'; return; }
  pre.textContent = 'Reading…';
  try {
    const r = await state.lib.call('layout');
    pre.textContent = r.error ? `The listing could not be made: ${failureText(r.error)}` : layoutText(r.layout, state.fileName);
  } catch (err) {
    pre.textContent = `The listing could not be made: ${err.message}`;
  }
}

// Numbers as a 32-bit program prints them: signed, unsigned, right-aligned.
const s32 = (v) => String(v | 0);
const u32 = (v) => String(v >>> 0);
const right = (text, width) => text.padStart(width);
const left = (text, width) => text.padEnd(width);

// The bytes of a name as the command line's listings show them: as they
// are, or with the bytes a terminal would obey written as \xNN (C0 and C1
// controls, and the characters that reorder a line).
function shownBytes(bytes) {
  if (bytes.every((b) => b >= 0x20 && b < 0x7f)) return bytes;
  const out = [];
  const hex = (from, to) => {
    for (let k = from; k < to; k++) out.push(...encoder.encode(`\\x${bytes[k].toString(16).toUpperCase().padStart(2, '0')}`));
  };
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    if (b < 0x80) {
      if (b < 0x20 || b === 0x7f) hex(i, i + 1); else out.push(b);
      i++;
      continue;
    }
    let length = 0;
    let code = b;
    const lead = b >= 0xc2 && b <= 0xdf ? [2, b & 0x1f, 0x80] : b >= 0xe0 && b <= 0xef ? [3, b & 0x0f, 0x800]
      : b >= 0xf0 && b <= 0xf4 ? [4, b & 0x07, 0x10000] : null;
    if (lead && i + lead[0] <= bytes.length) {
      let value = lead[1];
      let whole = true;
      for (let k = 1; k < lead[0]; k++) {
        if ((bytes[i + k] & 0xc0) !== 0x80) { whole = false; break; }
        value = (value << 6) | (bytes[i + k] & 0x3f);
      }
      if (whole && value >= lead[2] && value <= 0x10ffff && !(value >= 0xd800 && value <= 0xdfff)) {
        length = lead[0];
        code = value;
      }
    }
    if (!length) length = 1;
    const hidden = (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
    if (hidden) hex(i, i + length); else out.push(...bytes.subarray(i, i + length));
    i += length;
  }
  return Uint8Array.from(out);
}

// The layout as the command line's +l prints it, from the library's
// figures: each member's size, name, offset (^ where it is off the 16-byte
// grid), where it ends and the gap behind it; then the sums against the
// size field.
function layoutText(l, shownPath) {
  const lines = [];
  const count = l.numbers.length / 4;
  if (l.variant !== 'BIGF') lines.push(`${l.variant} format detected.`);
  if (l.readForm === 'bigviv') lines.push('BIGVIV format detected.');
  if (l.readForm !== 'plain') lines.push('HdrPad detected.');
  lines.push(shownPath);
  lines.push(`vivsize=${u32(l.archiveSize)}, filesize = ${u32(l.fileLength)} diff=${s32(l.fileLength - l.archiveSize)}`);
  lines.push(`dataoff=${u32(l.dataOffset)}, start=${u32(l.start)}, pad=${s32(l.headerPad)} be=${l.sizeLittleEndian ? 1 : 0}`);
  lines.push(`nfiles=${u32(l.count)}`);
  if (l.variant !== 'BIGF' && l.trailer.length) lines.push(`tag=${showName(shownBytes(l.trailer))}`);
  let at = 0;
  for (let i = 0; i < count; i++) {
    const [offset, size, compressed, length] = l.numbers.subarray(i * 4, i * 4 + 4);
    const name = shownBytes(l.names.subarray(at, at + length));
    at += length;
    const end = (offset + size) >>> 0;
    let endColumn = 'KOK';
    let padColumn = '';
    if (i + 1 < count) {
      const next = l.numbers[(i + 1) * 4];
      if (end !== next) {
        endColumn = right(s32(end), 9);
        padColumn = left(`+${u32(next - end)}`, 4);
      }
    } else {
      endColumn = `EOF-${right(s32(end), 9)}`;
      padColumn = left(`+${u32(l.archiveSize - end)}`, 4);
    }
    // The name is padded to 16 bytes, as the command line pads it.
    const padded = ' '.repeat(Math.max(0, 16 - name.length)) + showName(name);
    lines.push(`${compressed ? '*' : ' '} ${right(s32(i), 3)}) ${right(u32(size), 9)} Bytes ${padded} ` +
      `${right(u32(offset), 9)} ${offset % 16 ? '^' : ' '}Offset ${right(endColumn, 9)} ${right(padColumn, 3)}`);
  }
  if (count) {
    const padding = (l.headerPad + l.dataPad) >>> 0;
    lines.push(`       ${right(u32(l.dataBytes), 9)} Data Bytes ${right(u32(l.dataPad), 9)} Data Pad ` +
      `${right(u32(l.headerPad), 3)} Hdr Pad ${u32(padding)} calc`);
    lines.push(`Sum ${s32(l.sum)}, Diff ${s32(l.archiveSize - l.sum)}, vsize ${s32(l.archiveSize)}, fsize ${s32(l.fileLength)}`);
  }
  return `${lines.join('\n')}\n`;
}

// ---- the table ------------------------------------------------------------

async function applyMask() {
  const mask = $('mask').value.trim();
  state.filtered = mask ? await maskIndices(mask) : null;
  buildRows();
}

function parts(text) { return text.split(/[\\/]/); }

function compareMembers(a, b) {
  const { key, dir } = state.sort;
  let c;
  if (key === 'name') c = a.text < b.text ? -1 : a.text > b.text ? 1 : 0;
  else if (key === 'compressed') c = Number(a.compressed) - Number(b.compressed);
  else c = a[key] - b[key];
  return (c || a.index - b.index) * dir;
}

function buildRows() {
  let members = state.members;
  if (state.filtered) members = members.filter((m) => state.filtered.has(m.index));
  const rows = [];
  if (state.folderView) {
    const depth = state.folder.length;
    const folders = new Map();
    const here = [];
    for (const m of members) {
      const p = parts(m.text);
      if (p.length - 1 < depth || !state.folder.every((f, i) => p[i] === f)) continue;
      if (p.length - 1 > depth) {
        const f = p[depth];
        folders.set(f, (folders.get(f) || 0) + 1);
      } else {
        here.push(m);
      }
    }
    const names = [...folders.keys()].sort();
    if (state.sort.key === 'name' && state.sort.dir < 0) names.reverse();
    for (const f of names) rows.push({ folder: f, count: folders.get(f) });
    here.sort(compareMembers);
    for (const m of here) rows.push({ member: m });
  } else {
    const sorted = members.slice().sort(compareMembers);
    for (const m of sorted) rows.push({ member: m });
  }
  state.rows = rows;
  state.cursor = Math.min(state.cursor, Math.max(0, rows.length - 1));
  $('shown-count').textContent = `${rows.length} shown of ${state.members.length}`;
  $('breadcrumb').textContent = state.folderView ? `in /${state.folder.map((f) => `${f}/`).join('')}` : '';
  for (const th of document.querySelectorAll('#members th')) {
    th.setAttribute('aria-sort', th.dataset.key === state.sort.key ? (state.sort.dir > 0 ? 'ascending' : 'descending') : 'none');
  }
  renderRows();
}

// Only the rows in view are in the page: tens of thousands stay quick.
function renderRows() {
  const box = $('table-box');
  const body = $('rows');
  const total = state.rows.length;
  const first = Math.max(0, Math.floor(box.scrollTop / ROW_HEIGHT) - 10);
  const last = Math.min(total, first + Math.ceil(box.clientHeight / ROW_HEIGHT) + 30);
  body.textContent = '';
  const spacer = (height) => {
    const tr = document.createElement('tr');
    tr.className = 'spacer';
    tr.style.height = `${height}px`;
    body.append(tr);
  };
  if (first > 0) spacer(first * ROW_HEIGHT);
  for (let i = first; i < last; i++) body.append(rowElement(state.rows[i], i));
  if (last < total) spacer((total - last) * ROW_HEIGHT);
}

function cell(tr, text, cls) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  tr.append(td);
}

function rowElement(row, i) {
  const tr = document.createElement('tr');
  tr.dataset.row = String(i);
  if (i === state.cursor) tr.classList.add('cursor');
  if (row.folder !== undefined) {
    tr.classList.add('folder');
    cell(tr, '', 'num');
    cell(tr, `${row.folder || '(root)'}/`, 'name');
    cell(tr, `${row.count} member${row.count === 1 ? '' : 's'}`, 'num');
    cell(tr, '');
    cell(tr, '', 'num');
    cell(tr, '', 'num wide');
    return tr;
  }
  const m = row.member;
  tr.dataset.index = String(m.index);
  if (state.selected.has(m.index)) tr.classList.add('selected');
  tr.setAttribute('aria-selected', state.selected.has(m.index) ? 'true' : 'false');
  cell(tr, String(m.index), 'num');
  cell(tr, state.folderView ? parts(m.text).pop() : m.text, 'name');
  cell(tr, String(m.size), 'num');
  cell(tr, m.compressed ? 'yes' : 'no');
  cell(tr, m.compressed ? String(m.decoded) : '', 'num');
  cell(tr, m.offset ? String(m.offset) : '(new)', 'num wide');
  return tr;
}

function moveCursor(to) {
  state.cursor = Math.max(0, Math.min(state.rows.length - 1, to));
  const box = $('table-box');
  const top = state.cursor * ROW_HEIGHT;
  const headHeight = box.querySelector('thead').offsetHeight;
  if (top < box.scrollTop) box.scrollTop = top;
  else if (top + ROW_HEIGHT > box.scrollTop + box.clientHeight - headHeight) {
    box.scrollTop = top + ROW_HEIGHT - box.clientHeight + headHeight;
  }
  renderRows();
}

function openRow(i) {
  const row = state.rows[i];
  if (!row) return;
  if (row.folder !== undefined) {
    state.folder.push(row.folder);
    state.cursor = 0;
    buildRows();
  } else {
    preview(row.member);
  }
}

function selectedMembers() {
  if (state.selected.size) return state.members.filter((m) => state.selected.has(m.index));
  const row = state.rows[state.cursor];
  return row && row.member ? [row.member] : [];
}

// ---- preview --------------------------------------------------------------

const PREVIEW_TEXT = 64 * 1024;
const PREVIEW_HEX = 512;

function looksLikeText(bytes) {
  if (!bytes.length) return true;
  let text;
  try { text = utf8.decode(bytes.length === PREVIEW_TEXT ? bytes.subarray(0, bytes.length - 4) : bytes); } catch (e) { return false; }
  return !/[\x00-\x08\x0e-\x1f\x7f]/.test(text);
}

function hexDump(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.subarray(at, at + 16);
    const hex = Array.from(row, (b) => b.toString(16).padStart(2, '0')).join(' ');
    const chars = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    lines.push(`${at.toString(16).padStart(8, '0')}  ${hex.padEnd(47)}  ${chars}`);
  }
  return lines.join('\n');
}

async function preview(m) {
  const r = await state.lib.call('read', { index: m.index, decode: true, limit: PREVIEW_TEXT });
  $('preview').hidden = false;
  const title = $('preview-title');
  const body = $('preview-body');
  if (r.error) {
    title.textContent = m.text;
    body.textContent = m.offset === 0
      ? 'This member is not in the file yet: its bytes are read when the archive is saved.'
      : `Cannot be read: ${failureText(r.error)}`;
    return;
  }
  const how = m.compressed ? `, decoded from RefPack (${m.size} bytes stored)` : '';
  if (looksLikeText(r.bytes)) {
    title.textContent = `${m.text}: text, ${r.size} bytes${how}`;
    body.textContent = utf8.decode(r.bytes.subarray(0, r.bytes.length)).replace(/\uFFFD$/, '') + (r.size > r.bytes.length ? '\n…' : '');
  } else {
    title.textContent = `${m.text}: ${r.size} bytes${how}, the first ${Math.min(PREVIEW_HEX, r.size)} in hex`;
    body.textContent = hexDump(r.bytes.subarray(0, PREVIEW_HEX));
  }
}

// ---- edits ----------------------------------------------------------------

async function edit(e) {
  state.edits.push(e);
  let r;
  try {
    r = await state.lib.call('edit', { edit: e });
  } catch (err) {
    say(`The edit failed: ${err.message}`, 'error');
    return null;
  }
  if (r.error) say(`Not every part of the edit was made: ${failureText(r.error)}`, 'warning');
  state.selected.clear();
  await show(r);
  return r;
}

// Members take the archive's own separator: '\' when its names use it, else '/'.
function separator() {
  let back = false;
  for (const m of state.members) {
    if (m.text.includes('/')) return '/';
    if (m.text.includes('\\')) back = true;
  }
  return back ? '\\' : '/';
}

// Each folder's files before its subfolders, names in byte order.
function comparePaths(a, b) {
  const pa = a.parts, pb = b.parts;
  const n = Math.min(pa.length, pb.length) - 1;
  for (let i = 0; i < n; i++) {
    if (pa[i] !== pb[i]) return compareBytes(pa[i], pb[i]);
  }
  if (pa.length !== pb.length) return pa.length - pb.length;
  return compareBytes(pa[pa.length - 1], pb[pb.length - 1]);
}
function compareBytes(a, b) {
  const x = encoder.encode(a), y = encoder.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

// files: [{ file, parts }] where parts are the folders and the file's name.
async function addFiles(files) {
  if (!files.length) return;
  const sep = separator();
  const compress = $('compress').checked;
  files.sort(comparePaths);
  const items = files.map(({ file, parts: p }) => ({ name: encoder.encode(p.join(sep)), file, compress }));
  const r = await edit({ op: 'add', items });
  if (r) say(`Added ${items.length} file${items.length === 1 ? '' : 's'}${compress ? ', compressed' : ''}; saved with the archive.`);
}

// Each member chosen goes, by its place: of several of one name, only those chosen.
async function deleteSelected() {
  const members = selectedMembers();
  if (!members.length) return;
  const indices = members.map((m) => m.index);
  const r = await edit({ op: 'remove', indices });
  if (r) say(`Deleted ${indices.length} member${indices.length === 1 ? '' : 's'}; saved with the archive.`);
}

async function replaceMember(index, file) {
  const m = state.members[index];
  const r = await edit({ op: 'replace', index, file, compress: $('compress').checked });
  if (r) say(`${m.text} now holds ${file.name}; saved with the archive.`);
}

// ---- extraction -----------------------------------------------------------

// A member name as a mask that fits it: a space would split it into two masks,
// '?' stands for it. Members it fits beside this one are left out by index.
function maskFor(m) {
  let s = '';
  for (const b of m.name) s += b === 0x20 ? '?' : String.fromCharCode(b);
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

async function extract(members, all) {
  if (!members.length && !all) { say('Select the members to extract first.', 'warning'); return; }
  const decode = $('decode').checked;
  let mask;
  let wanted = null;
  if (all) {
    mask = '*';
  } else {
    const pieces = members.map(maskFor);
    const length = pieces.reduce((n, p) => n + p.length + 1, 0);
    mask = new Uint8Array(Math.max(0, length - 1));
    let at = 0;
    pieces.forEach((p, i) => { if (i) mask[at++] = 0x20; mask.set(p, at); at += p.length; });
    wanted = members.map((m) => m.index);
  }
  // Into a folder the user picks, where the browser allows it.
  let folder = null;
  if ($('to-folder').checked && window.showDirectoryPicker) {
    try { folder = await window.showDirectoryPicker({ mode: 'readwrite' }); } catch (e) { return; }
  }
  const files = [];
  let r;
  try {
    r = await state.lib.call('extract', { mask, decode, wanted }, (msg) => {
      if (msg.file) files.push(msg.file);
    });
  } catch (err) {
    say(`Nothing extracted: ${err.message}`, 'error');
    return;
  }
  for (const s of r.skipped) say(`Not extracted '${printable(showName(s.name))}': ${s.reason}`, 'warning');
  if (r.error && !files.length) { say(`Nothing extracted: ${failureText(r.error)}`, 'error'); return; }
  const list = files;
  if (folder) {
    let written = 0;
    for (const f of list) {
      // The browser refuses some names a folder cannot hold (a backslash in a name).
      try {
        await writeInto(folder, showName(f.name), f.bytes);
        written++;
      } catch (err) {
        say(`Not written '${printable(showName(f.name))}': ${err.message}`, 'warning');
      }
    }
    say(`Extracted ${written} file${written === 1 ? '' : 's'} into ${folder.name}.`);
  } else if (list.length === 1 && !all) {
    download(new Blob([list[0].bytes]), baseName(showName(list[0].name)));
    say(`Extracted ${showName(list[0].name)}.`);
  } else if (list.length) {
    // Dated as the archive's file; an archive not read from a file is of now.
    const when = state.base.file ? state.base.file.lastModified : Date.now();
    download(Zip.build(list, when), `${state.fileName.replace(/\.[^.]*$/, '') || 'archive'}.zip`);
    say(`Extracted ${list.length} files as a .zip.`);
  }
}

async function writeInto(folder, path, bytes) {
  const p = path.split('/');
  let dir = folder;
  for (const part of p.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
  const handle = await dir.getFileHandle(p[p.length - 1], { create: true });
  const out = await handle.createWritable();
  await out.write(bytes);
  await out.close();
}

function download(blob, name) {
  // Counted as it is handed out: a watcher (the tests among them) sees that
  // a download began without waiting for one that may never come.
  document.body.dataset.downloads = String(Number(document.body.dataset.downloads || 0) + 1);
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---- saving ---------------------------------------------------------------

// The new archive is made by a worker of its own from the file and the edits;
// nothing is written anywhere until it is complete.
async function save(toHandle) {
  if (state.saving) return;
  const form = $('form-select').value;
  let handle = null;
  if (toHandle) {
    try { handle = await window.showSaveFilePicker({ suggestedName: state.fileName }); } catch (e) { return; }
  }
  const lib = new Library();
  state.saving = lib;
  const box = $('progress-box');
  box.hidden = false;
  $('progress').value = 0;
  $('progress-text').textContent = 'Saving…';
  document.body.dataset.saving = 'yes';
  try {
    const r = await lib.call('save', { base: state.base, edits: state.edits, form }, (msg) => {
      if (msg.writing) {
        // The library counts a member once it is written (compressed first):
        // until the first one is, the bar only says that work goes on.
        $('progress').removeAttribute('value');
        $('progress-text').textContent = 'Writing…';
        document.body.dataset.saving = 'writing';
      }
      if (msg.progress && msg.progress.total) {
        $('progress').value = msg.progress.done / msg.progress.total;
        $('progress-text').textContent = `${Math.round((100 * msg.progress.done) / msg.progress.total)} %`;
      }
    });
    if (r.error) { say(`Not saved: ${failureText(r.error)}`, 'error'); return; }
    const file = new File([r.bytes], state.fileName, { type: 'application/octet-stream' });
    if (handle) {
      const out = await handle.createWritable();
      await out.write(file);
      await out.close();
    } else {
      download(file, state.fileName);
    }
    say(`Saved ${state.fileName}: ${file.size} bytes.`);
    // The saved archive is the one shown from now on, with its true places.
    await start({ file }, state.fileName);
  } catch (err) {
    if (err.cancelled) say('Save cancelled: nothing was written.', 'warning');
    else say(`Not saved: ${err.message}`, 'error');
  } finally {
    lib.end();
    state.saving = null;
    box.hidden = true;
    delete document.body.dataset.saving;
  }
}

// ---- dropping -------------------------------------------------------------

async function entriesOf(dataTransfer) {
  const found = [];
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      found.push({ file, parts: [...prefix, entry.name] });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length) break;
        for (const e of batch) await walk(e, [...prefix, entry.name]);
      }
    }
  };
  const entries = [];
  for (const item of dataTransfer.items) {
    const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
    if (entry) entries.push(entry);
    else if (item.kind === 'file') found.push({ file: item.getAsFile(), parts: [item.getAsFile().name] });
  }
  for (const e of entries) await walk(e, []);
  return found;
}

function filesOfInput(input) {
  return Array.from(input.files, (file) => ({ file, parts: (file.webkitRelativePath || file.name).split('/') }));
}

// ---- wiring ---------------------------------------------------------------

function wire() {
  $('open-input').addEventListener('change', (e) => { if (e.target.files[0]) openFile(e.target.files[0]); e.target.value = ''; });
  $('new-button').addEventListener('click', () => {
    if (!mayLeave()) { say(`No new archive: ${state.fileName} keeps its edits.`); return; }
    start({ variant: $('new-variant').value, form: $('new-form').value, name: 'new.viv' }, 'new.viv');
  });
  $('add-files').addEventListener('change', (e) => { addFiles(filesOfInput(e.target)); e.target.value = ''; });
  $('add-folder').addEventListener('change', (e) => { addFiles(filesOfInput(e.target)); e.target.value = ''; });
  $('delete-button').addEventListener('click', deleteSelected);
  $('extract-selected').addEventListener('click', () => extract(selectedMembers(), false));
  $('extract-all').addEventListener('click', () => extract([], true));
  $('save-button').addEventListener('click', () => save(false));
  $('save-as-button').addEventListener('click', () => save(true));
  $('cancel-button').addEventListener('click', () => { if (state.saving) state.saving.end(); });
  $('form-select').addEventListener('change', async (e) => {
    const form = e.target.value;
    const r = await edit({ op: 'form', form });
    if (r && !r.error) say(`The archive will be saved in the ${form} form.`);
  });
  $('variant-select').addEventListener('change', async (e) => {
    const r = await edit({ op: 'variant', variant: e.target.value });
    if (r && !r.error) say(`The archive will be saved as ${state.header.variant}.`);
  });
  $('new-variant').addEventListener('change', (e) => offerForms($('new-form'), e.target.value));
  $('mask').addEventListener('input', () => { applyMask(); });
  $('layout-details').addEventListener('toggle', showLayoutText);
  $('folder-view').addEventListener('change', (e) => { state.folderView = e.target.checked; state.folder = []; state.cursor = 0; buildRows(); });
  if (window.showDirectoryPicker) $('to-folder-label').hidden = false;
  if (window.showSaveFilePicker) $('save-as-button').hidden = false;

  for (const th of document.querySelectorAll('#members th')) {
    th.tabIndex = 0;
    const sortBy = () => {
      const key = th.dataset.key;
      state.sort = { key, dir: state.sort.key === key ? -state.sort.dir : 1 };
      buildRows();
    };
    th.addEventListener('click', sortBy);
    th.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sortBy(); } });
  }

  const box = $('table-box');
  box.addEventListener('scroll', renderRows);
  window.addEventListener('resize', renderRows);
  box.addEventListener('click', (e) => {
    const tr = e.target.closest('tr[data-row]');
    if (!tr) return;
    const i = Number(tr.dataset.row);
    const row = state.rows[i];
    if (row.member) {
      const index = row.member.index;
      if (e.ctrlKey || e.metaKey) {
        if (state.selected.has(index)) state.selected.delete(index); else state.selected.add(index);
      } else if (e.shiftKey) {
        const [a, b] = [Math.min(i, state.cursor), Math.max(i, state.cursor)];
        for (let k = a; k <= b; k++) if (state.rows[k].member) state.selected.add(state.rows[k].member.index);
      } else {
        state.selected.clear();
        state.selected.add(index);
      }
    }
    state.cursor = i;
    renderRows();
  });
  box.addEventListener('dblclick', (e) => {
    const tr = e.target.closest('tr[data-row]');
    if (tr) openRow(Number(tr.dataset.row));
  });
  box.addEventListener('keydown', (e) => {
    const page = Math.max(1, Math.floor(box.clientHeight / ROW_HEIGHT) - 2);
    const keys = {
      ArrowDown: () => moveCursor(state.cursor + 1),
      ArrowUp: () => moveCursor(state.cursor - 1),
      PageDown: () => moveCursor(state.cursor + page),
      PageUp: () => moveCursor(state.cursor - page),
      Home: () => moveCursor(0),
      End: () => moveCursor(state.rows.length - 1),
      Enter: () => openRow(state.cursor),
      Backspace: () => { if (state.folderView && state.folder.length) { state.folder.pop(); state.cursor = 0; buildRows(); } },
      Delete: deleteSelected,
      ' ': () => {
        const row = state.rows[state.cursor];
        if (!row || !row.member) return;
        const index = row.member.index;
        if (state.selected.has(index)) state.selected.delete(index); else state.selected.add(index);
        renderRows();
      },
      a: () => {
        if (!(e.ctrlKey || e.metaKey)) return false;
        for (const row of state.rows) if (row.member) state.selected.add(row.member.index);
        renderRows();
        return true;
      },
    };
    const act = keys[e.key];
    if (act && act() !== false) e.preventDefault();
  });
  // Dropping a file on a member's row gives that member the file's bytes.
  box.addEventListener('dragover', (e) => { if (e.target.closest('tr[data-index]')) { e.preventDefault(); e.stopPropagation(); } });
  box.addEventListener('drop', (e) => {
    const tr = e.target.closest('tr[data-index]');
    if (!tr || e.dataTransfer.files.length !== 1) return;
    e.preventDefault();
    e.stopPropagation();
    replaceMember(Number(tr.dataset.index), e.dataTransfer.files[0]);
  });

  const overlay = $('drop-overlay');
  let depth = 0;
  document.addEventListener('dragenter', (e) => { if (e.dataTransfer.types.includes('Files')) { depth++; overlay.hidden = false; } });
  document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; overlay.hidden = true; } });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    depth = 0;
    overlay.hidden = true;
    const found = await entriesOf(e.dataTransfer);
    if (!found.length) return;
    // With no archive open, a single file is the archive to open.
    if (!state.lib || $('archive').hidden) {
      if (found.length === 1 && found[0].parts.length === 1) openFile(found[0].file);
      else say('Open an archive (or make a new one) before adding files to it.', 'warning');
      return;
    }
    addFiles(found);
  });
}

// ---- the menus -------------------------------------------------------------

// The variants and forms are the library's, by name: a variant it gains
// shows here with the forms it can be written in.
const kinds = { variants: [], forms: [] };

function options(select, names) {
  select.textContent = '';
  for (const name of names) {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = name;
    select.append(option);
  }
}

// Only the forms the variant can be written in are offered; a form it lacks
// gives way to the nearest one before it.
function offerForms(select, variant) {
  const v = kinds.variants.find((k) => k.name === variant);
  if (!v) return;
  let keep = null;
  for (const option of select.options) {
    option.disabled = !v.forms.includes(option.value);
    if (!option.disabled && (keep === null || option.index <= select.selectedIndex)) keep = option.index;
  }
  if (select.selectedOptions[0] && select.selectedOptions[0].disabled && keep !== null) select.selectedIndex = keep;
}

async function fillMenus() {
  const lib = new Library();
  try {
    const r = await lib.call('kinds');
    Object.assign(kinds, r.kinds);
    $('version').textContent = r.version;
  } catch (err) {
    say(err.message, 'error');
  } finally {
    lib.end();
  }
  const variants = kinds.variants.map((v) => v.name);
  options($('new-variant'), variants);
  options($('variant-select'), variants);
  options($('new-form'), kinds.forms);
  options($('form-select'), kinds.forms);
  // A new archive is by default of the first variant, in the last form it has.
  if (kinds.variants.length) {
    const first = kinds.variants[0];
    $('new-form').value = first.forms[first.forms.length - 1];
    offerForms($('new-form'), first.name);
  }
}

wire();
if ('serviceWorker' in navigator && location.protocol.startsWith('http')) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
fillMenus().then(() => { document.body.dataset.state = 'ready'; });
