// Reads an Ogg Opus file page by page: every page's capture pattern, CRC,
// serial and sequence number, the identification header's channel count and
// pre-skip, the last granule position and whether the stream has its end.
const table = new Uint32Array(256);
for (let i = 0; i < 256; i++) {
  let r = i << 24;
  for (let j = 0; j < 8; j++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
  table[i] = r >>> 0;
}
function crc(bytes) {
  let c = 0;
  for (const b of bytes) c = ((c << 8) ^ table[((c >>> 24) ^ b) & 0xff]) >>> 0;
  return c;
}

export function readOggOpus(buf) {
  let at = 0;
  let pages = 0;
  let serial = null;
  let granule = 0n;
  let ended = false;
  let channels = 0;
  let preSkip = 0;
  while (at < buf.length) {
    if (ended) return { ok: false, error: `bytes after the end-of-stream page at ${at}` };
    if (buf.length - at < 27 || buf.toString('latin1', at, at + 4) !== 'OggS') {
      return { ok: false, error: `no page at byte ${at} of ${buf.length} (page ${pages})` };
    }
    const segments = buf[at + 26];
    if (buf.length - at < 27 + segments) return { ok: false, error: `page ${pages} is cut in its header` };
    let body = 0;
    for (let i = 0; i < segments; i++) body += buf[at + 27 + i];
    const size = 27 + segments + body;
    if (buf.length - at < size) return { ok: false, error: `page ${pages} is cut: ${buf.length - at} of ${size} bytes` };
    const page = Buffer.from(buf.subarray(at, at + size));
    const stored = page.readUInt32LE(22);
    page.writeUInt32LE(0, 22);
    if (crc(page) !== stored) return { ok: false, error: `page ${pages} fails its CRC` };
    const s = page.readUInt32LE(14);
    if (serial === null) serial = s;
    else if (s !== serial) return { ok: false, error: `page ${pages} has another serial` };
    if (page.readUInt32LE(18) !== pages) return { ok: false, error: `page ${pages} has sequence ${page.readUInt32LE(18)}` };
    const g = page.readBigInt64LE(6);
    if (pages === 0) {
      const head = page.subarray(27 + segments);
      if (head.toString('latin1', 0, 8) !== 'OpusHead') return { ok: false, error: 'no OpusHead' };
      channels = head[9];
      preSkip = head.readUInt16LE(10);
    } else if (g !== -1n) {
      if (g < granule) return { ok: false, error: `page ${pages} goes back in time` };
      granule = g;
    }
    if (page[5] & 4) ended = true;
    pages++;
    at += size;
  }
  if (pages < 2) return { ok: false, error: `only ${pages} pages` };
  return { ok: true, pages, channels, ended, seconds: Math.max(0, Number(granule) - preSkip) / 48000 };
}
