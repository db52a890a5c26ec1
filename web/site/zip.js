// A .zip of stored (uncompressed) files: extracted members are handed out as
// one download where the browser cannot write into a folder. Stored entries
// need no compressor, and the parts stay Blobs, so a large extraction is
// never joined into one buffer here.
'use strict';

const Zip = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }
  function isUtf8(bytes) {
    try { new TextDecoder('utf-8', { fatal: true }).decode(bytes); return true; } catch (e) { return false; }
  }
  // The format's 32-bit fields hold every size and offset: past 4 GiB a zip
  // needs the ZIP64 records, which this writer does not make.
  const kLimit = 0xffffffff;

  // A time as the format's DOS date and time, in local time, to two seconds.
  // The format has no date before 1980 or after 2107: those are held at its ends.
  function dosTime(when) {
    let d = new Date(when);
    if (Number.isNaN(d.getTime()) || d.getFullYear() < 1980) d = new Date(1980, 0, 1);
    if (d.getFullYear() > 2107) d = new Date(2107, 11, 31, 23, 59, 58);
    return {
      date: ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
      time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    };
  }

  // entries: [{ name: Uint8Array, bytes: Uint8Array }], in order; every entry
  // is dated `when` (a Date or milliseconds). Returns a Blob.
  function build(entries, when) {
    const { date, time } = dosTime(when);
    const parts = [];
    const central = [];
    let offset = 0;
    for (const { name, bytes } of entries) {
      if (bytes.length > kLimit || offset > kLimit) throw new Error('the extraction is larger than a .zip holds (4 GiB)');
      const crc = crc32(bytes);
      const flags = isUtf8(name) ? 0x0800 : 0;
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 10, true);
      local.setUint16(6, flags, true);
      local.setUint16(8, 0, true);  // stored
      local.setUint16(10, time, true);
      local.setUint16(12, date, true);
      local.setUint32(14, crc, true);
      local.setUint32(18, bytes.length, true);
      local.setUint32(22, bytes.length, true);
      local.setUint16(26, name.length, true);
      parts.push(local, name, bytes);
      const entry = new DataView(new ArrayBuffer(46));
      entry.setUint32(0, 0x02014b50, true);
      entry.setUint16(4, 0x031e, true);  // made on Unix, version 3.0
      entry.setUint16(6, 10, true);
      entry.setUint16(8, flags, true);
      entry.setUint16(12, time, true);
      entry.setUint16(14, date, true);
      entry.setUint32(16, crc, true);
      entry.setUint32(20, bytes.length, true);
      entry.setUint32(24, bytes.length, true);
      entry.setUint16(28, name.length, true);
      entry.setUint32(38, 0o100644 << 16 >>> 0, true);
      entry.setUint32(42, offset, true);
      central.push(entry, name);
      offset += 30 + name.length + bytes.length;
    }
    if (entries.length > 0xffff) throw new Error('more files than a .zip holds (65,535)');
    let centralSize = 0;
    for (const p of central) centralSize += p.byteLength;
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, entries.length, true);
    end.setUint16(10, entries.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    return new Blob([...parts, ...central, end], { type: 'application/zip' });
  }

  return { build, crc32 };
})();
