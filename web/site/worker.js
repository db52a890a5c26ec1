// The library runs here, never on the page's thread. A worker holds one
// archive: the page's browsing worker keeps it open while the user looks and
// edits; a save starts a worker of its own that opens the same file, makes
// the same edits and writes the result, so that cancelling is ending that
// worker, and the page's archive is never touched by a save.
'use strict';
importScripts('korva.js');

let M = null;
let session = null;
let archivePath = '';
let mounts = 0;
// The user's names for the paths the library is given here, so that a failure
// names the file the user chose rather than its place in this worker.
const shownPaths = new Map();

const ready = createKorva().then((module) => {
  M = module;
  cacheReads(M.WORKERFS.stream_ops);
});

// Each read of a user's file is a slice read through the browser, which costs
// milliseconds however small it is; the library reads a few bytes at the head
// of every member to tell RefPack streams. Small reads are served from blocks
// of the file kept here, so that listing 20,000 members of 10 KB reads the
// file in 100 slices rather than 20,000. Large reads go to the file directly.
const BLOCK = 2 * 1024 * 1024;
const BLOCKS_KEPT = 8;
function cacheReads(ops) {
  const direct = ops.read;
  const kept = new Map();  // "node id:block" -> bytes, oldest first
  const blockOf = (node, index) => {
    const key = `${node.id}:${index}`;
    let bytes = kept.get(key);
    if (bytes) {
      kept.delete(key);
    } else {
      bytes = new Uint8Array(M.WORKERFS.reader.readAsArrayBuffer(node.contents.slice(index * BLOCK, (index + 1) * BLOCK)));
      if (kept.size >= BLOCKS_KEPT) kept.delete(kept.keys().next().value);
    }
    kept.set(key, bytes);
    return bytes;
  };
  ops.read = function (stream, buffer, offset, length, position) {
    const node = stream.node;
    if (length >= BLOCK || position >= node.size) return direct.call(this, stream, buffer, offset, length, position);
    let done = 0;
    while (done < length && position + done < node.size) {
      const at = position + done;
      const block = blockOf(node, Math.floor(at / BLOCK));
      const from = at % BLOCK;
      const n = Math.min(length - done, block.length - from);
      if (n <= 0) break;
      buffer.set(block.subarray(from, from + n), offset + done);
      done += n;
    }
    return done;
  };
}

// Files the user gave are not copied: the library reads them through the
// worker file system, a slice at a time, when it needs their bytes.
function mountFiles(files, names) {
  const dir = `/in/${mounts++}`;
  M.FS.mkdirTree(dir);
  M.FS.mount(M.WORKERFS, { blobs: files.map((data, i) => ({ name: names ? names[i] : String(i), data })) }, dir);
  files.forEach((file, i) => shownPaths.set(`${dir}/${names ? names[i] : String(i)}`, file.name || ''));
  return dir;
}

// A failed call: its code, and what the library kept of it (the step, the
// file by the user's name, the system's reason) when it is that call's.
function failure(code) {
  const out = { code, name: M.errorName(code), message: M.errorMessage(code) };
  const detail = session ? session.lastError() : null;
  if (detail && detail.code === code) {
    out.step = detail.step;
    out.reason = detail.reason;
    out.path = shownPaths.has(detail.path) ? shownPaths.get(detail.path) : '';
  }
  return out;
}

function summary() {
  return { header: session.header(), count: session.memberCount() };
}

function begin(base) {
  if (session) session.delete();
  session = new M.Session();
  if (base.file) {
    archivePath = `${mountFiles([base.file], [base.file.name || 'archive'])}/${base.file.name || 'archive'}`;
    return session.open(archivePath);
  }
  const dir = `/new/${mounts++}`;
  M.FS.mkdirTree(dir);
  archivePath = `${dir}/${base.name || 'new.viv'}`;
  shownPaths.set(archivePath, base.name || 'new.viv');
  return session.create(archivePath, base.variant, base.form);
}

// One edit as the page recorded it. The same list of edits on the same file
// gives the same archive, in this worker and in a save's.
function applyEdit(edit) {
  switch (edit.op) {
    case 'add': {
      const dir = mountFiles(edit.items.map((item) => item.file));
      let first = 0;
      edit.items.forEach((item, i) => {
        const code = session.addFile(item.name, `${dir}/${i}`, item.compress);
        if (code !== 0 && first === 0) first = code;
      });
      return first;
    }
    case 'replace': {
      const dir = mountFiles([edit.file]);
      return session.replaceFile(edit.index, `${dir}/0`, edit.compress);
    }
    case 'remove': {
      // From the last: the members behind one removed move up a place.
      let first = 0;
      for (const index of [...edit.indices].sort((a, b) => b - a)) {
        const code = session.removeAt(index);
        if (code !== 0 && first === 0) first = code;
      }
      return first;
    }
    case 'form': return session.setForm(edit.form);
    case 'variant': return session.setVariant(edit.variant);
    default: throw new Error(`unknown edit ${edit.op}`);
  }
}

const handlers = {
  version() { return { version: M.version() }; },

  // The variants and forms the library knows, for the page's menus.
  kinds() { return { version: M.version(), kinds: M.kinds() }; },

  // Opens the archive (or makes a new one), then makes the edits so far.
  begin({ base, edits }) {
    const code = begin(base);
    if (code !== 0 && !session.isOpen()) return { error: failure(code) };
    for (const edit of edits || []) applyEdit(edit);
    return { warning: code !== 0 ? failure(code) : null, ...summary() };
  },

  edit({ edit }) {
    const code = applyEdit(edit);
    return { error: code !== 0 ? failure(code) : null, ...summary() };
  },

  // Where the archive's bytes lie, for the page's layout listing.
  layout() {
    const r = session.layout();
    if (r.error !== 0) return { error: failure(r.error) };
    return { layout: r, transfer: [r.numbers.buffer, r.names.buffer] };
  },

  // The library's check of the archive as its file holds it: a worker of its
  // own opens the file for it, so that browsing goes on while it decodes.
  check({ base }) {
    const code = begin(base);
    if (code !== 0 && !session.isOpen()) return { error: failure(code) };
    const r = session.check();
    return { error: r.error !== 0 ? failure(r.error) : null, problems: r.problems };
  },

  list({ first, count }) {
    const piece = session.members(first, count);
    return { result: piece, transfer: [piece.numbers.buffer, piece.names.buffer] };
  },

  find({ mask }) {
    const found = session.find(mask);
    return { result: found, transfer: [found.buffer] };
  },

  read({ index, decode, limit }) {
    const r = session.read(index, decode, limit);
    return { error: r.error !== 0 ? failure(r.error) : null, size: r.size, bytes: r.bytes };
  },

  // Each member goes to the page once its last piece has come from the
  // library; nothing is written to a file system. `wanted`: the indices the
  // user chose, of all the members the mask fits.
  extract({ id, mask, decode, wanted }) {
    const skipped = [];
    let current = null;
    const hand = () => {
      if (!current) return;
      const { pieces } = current;
      let bytes = pieces[0] || new Uint8Array(0);
      if (pieces.length > 1) {
        bytes = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
        let at = 0;
        for (const p of pieces) { bytes.set(p, at); at += p.length; }
      }
      postMessage({ id, file: { index: current.index, name: current.name, bytes } }, [current.name.buffer, bytes.buffer]);
      current = null;
    };
    const code = session.extract(mask, decode, wanted || null, (index, name) => {
      hand();
      current = { index, name, pieces: [] };
    }, (bytes) => {
      current.pieces.push(bytes);
    }, (name, reason) => {
      skipped.push({ name, reason });
    });
    hand();
    return { error: code !== 0 ? failure(code) : null, skipped };
  },

  // A save's worker: the archive, the edits, then the new file, which stays in
  // this worker's memory until it is complete and handed to the page whole.
  save({ id, base, edits, form }) {
    const code = begin(base);
    if (code !== 0 && !session.isOpen()) return { error: failure(code) };
    // An edit that failed in the browsing worker failed there the same way
    // and was shown then; its part that worked is part of the archive.
    for (const edit of edits) applyEdit(edit);
    postMessage({ id, writing: true });
    M.FS.mkdirTree('/save');
    const path = '/save/archive';
    let last = 0;
    const result = session.write(path, form, (done, total) => {
      const now = Date.now();
      if (now - last > 50 || done === total) {
        last = now;
        postMessage({ id, progress: { done, total } });
      }
      return true;
    });
    if (result !== 0) return { error: failure(result) };
    const bytes = M.FS.readFile(path);
    M.FS.unlink(path);
    return { bytes, transfer: [bytes.buffer] };
  },
};

onmessage = async (event) => {
  await ready;
  const { id, op } = event.data;
  try {
    const { transfer, ...reply } = handlers[op](event.data) || {};
    postMessage({ id, done: true, ...reply }, transfer || []);
  } catch (err) {
    postMessage({ id, done: true, thrown: String(err && err.stack || err) });
  }
};
