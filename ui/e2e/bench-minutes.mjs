// Cost of the minutes page and the meeting list with a long meeting, in
// Debian's chromium: the main thread's busy share while only the player runs
// (the preview advances the position four times a second), the time one
// search keystroke in the transcript and in the meeting list takes (in the
// transcript until the field shows it and until the turns are marked, and the
// field's worst lag and the marks' wait while typing eight keys a second), each for
// the small fixture (the reference, in the same run) and for a three-hour
// meeting (3,000 turns of 8 speakers, 200 action items, 50 agenda points), and
// for a list of 50 meetings (the most the list command returns) beside one of
// a thousand over two years.
//   node e2e/bench-minutes.mjs http://127.0.0.1:PORT
import { buildSync } from 'esbuild';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { WORDS, bigMeeting, small } from './big-meeting.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const base = process.argv[2];
if (!base) {
  console.error('usage: node e2e/bench-minutes.mjs http://127.0.0.1:PORT');
  process.exit(2);
}
const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
const fakeShell = buildSync({ entryPoints: [path.join(here, 'fake-shell.ts')], bundle: true, write: false, format: 'iife', target: 'es2021' })
  .outputFiles[0].text;

function meetingList(n) {
  const now = Date.UTC(2026, 11, 20, 10);
  const statuses = ['completed', 'completed', 'completed', 'processing', 'failed'];
  return Array.from({ length: n }, (_, i) => ({
    id: `m-${i}`, title: `Rapat ${WORDS[i % WORDS.length]} ${i}`, platform: ['zoom', 'meet', 'teams'][i % 3], source: 'record',
    status: statuses[i % 5], processing_stage: 'transcribing', processing_progress: 40, error_code: null, retry_count: 0, max_retries: 3,
    duration_seconds: 1800 + i, created_at: new Date(now - i * 17 * 3600_000).toISOString(), started_at: null,
  }));
}

const cached = (data) => ({ data, from_cache: false, fetched_at: new Date().toISOString() });
const user = { id: 'u-1', email: 'rina@contoh.id', nama: 'Rina Wulandari' };
const answers = (extra) => ({
  auth_state: { status: 'signed_in', user },
  net_online: true,
  app_info: { version: '0.4.2', os: 'linux', os_build: null, mica: false },
  theme_get: 'terang',
  recording_state: { status: 'idle', id: null, judul: null, aplikasi_id: null, platform: null, peserta_sumber: null, jatuh_ke_suara_pc: false, started_at: null, durasi_detik: 0 },
  settings_get: { selalu_live: false, onboarding_selesai: true, pintasan_rekam: 'Ctrl+Alt+N' },
  updater_state: { status: 'terbaru', versi_baru: null, catatan_rilis: null, wajib: false, progres_unduh: null, pesan_galat: null, bertanda_tangan_ov: false, tampilkan_dialog: false },
  live_state: { status: 'idle', live_on_resume: false, live_used_seconds: 0, quota_multiplier: 2.5, remaining_seconds: null },
  me: { id: 'u-1', nama: 'Rina Wulandari', plan: 'tim', quota_seconds: 36000, used_seconds: 100, live_available: true },
  upload_queue_list: [],
  ...extra,
});

const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });

async function open(route, extra) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript((a) => (window.__TALVORO_FAKE__ = { label: 'main', answers: a }), answers(extra));
  await page.addInitScript(fakeShell);
  await page.goto(`${base}/index.html#${route}`, { waitUntil: 'load' });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  return { context, page, cdp };
}

const busy = async (cdp) => {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
};

// Busy milliseconds of the main thread per second and per position update
// while the preview plays.
async function playing(page, cdp, ms) {
  const ticks = () => page.evaluate(() => document.querySelector('[data-testid="waktu-putar"]')?.textContent ?? '');
  const before = await busy(cdp);
  const t0 = await ticks();
  const start = Date.now();
  await page.waitForTimeout(ms);
  const spent = (await busy(cdp)) - before;
  const wall = Date.now() - start;
  return { perSecond: (spent / wall) * 1000, perUpdate: spent / (wall / 250), moved: `${t0} → ${await ticks()}` };
}

// Milliseconds from one keystroke in a field to the frame after its render.
async function keystrokes(page, selector, texts) {
  return page.evaluate(
    async ({ selector, texts }) => {
      const field = document.querySelector(selector);
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const out = [];
      for (const t of texts) {
        const t0 = performance.now();
        set.call(field, t);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        out.push(performance.now() - t0);
      }
      return out;
    },
    { selector, texts },
  );
}

// The transcript's turns marked for what the field holds, or all shown
// unmarked when it is empty.
function transcriptSettled(query) {
  const q = query.trim().toLowerCase();
  const panel = document.querySelector('[data-testid="panel-transkrip"]');
  const marks = [...panel.querySelectorAll('mark')];
  if (q === '') return marks.length === 0 && !panel.querySelector('[data-testid="jumlah-hasil"]');
  if (panel.textContent.includes(`Tidak ada “${query.trim()}” di transkrip.`)) return true;
  return marks.length > 0 && marks.every((m) => m.textContent.toLowerCase() === q);
}

// Per keystroke in the transcript search, each once the previous one is
// marked: milliseconds to the frame after the field's render and to the frame
// after the turns are marked.
async function transcriptKeystrokes(page, texts) {
  return page.evaluate(
    async ({ texts, settledSource }) => {
      const settled = new Function(`return (${settledSource})`)();
      const field = document.querySelector('#cari-transkrip');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const out = [];
      for (const t of texts) {
        const t0 = performance.now();
        set.call(field, t);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await frame();
        const shown = performance.now() - t0;
        while (!settled(t)) await new Promise((r) => requestAnimationFrame(r));
        await frame();
        out.push({ field: shown, marks: performance.now() - t0 });
      }
      return out;
    },
    { texts, settledSource: transcriptSettled.toString() },
  );
}

// Keys typed at a steady pace: the worst wait from a key's time to the frame
// that shows it in the field, and from the last key to the marked turns.
async function transcriptTypedAtPace(page, texts, gapMs) {
  return page.evaluate(
    async ({ texts, gapMs, settledSource }) => {
      const settled = new Function(`return (${settledSource})`)();
      const field = document.querySelector('#cari-transkrip');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const start = performance.now();
      let worst = 0;
      let due = start;
      for (let k = 0; k < texts.length; k++) {
        due = start + k * gapMs;
        await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now())));
        set.call(field, texts[k]);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await frame();
        worst = Math.max(worst, performance.now() - due);
      }
      while (!settled(texts[texts.length - 1])) await new Promise((r) => requestAnimationFrame(r));
      await frame();
      return { worst, marks: performance.now() - due };
    },
    { texts, gapMs, settledSource: transcriptSettled.toString() },
  );
}

// A dash where nothing was measured (every speaker already named: no field to name).
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : '–').padStart(7);
const typing = ['v', 've', 'ven', 'vend', 'vendo', 'vendor', 'vendo', 'vend', 'ven', 've', 'v', ''];

console.log('minutes page while only the player runs: busy ms per second (share of a core), per position update');
for (const [name, meeting] of [
  ['small fixture', { ...small, audio_url: 'mock:rapat' }],
  ['3,000 turns, no names', bigMeeting(false)],
  ['3,000 turns, 8 named', bigMeeting(true)],
]) {
  const opened = Date.now();
  const { context, page, cdp } = await open(`/notulen/${meeting.id}?state=diputar`, { meeting: cached(meeting) });
  await page.waitForSelector('[data-testid="waktu-putar"]');
  const loadMs = Date.now() - opened;
  await page.waitForTimeout(1000);
  const r = await playing(page, cdp, 4000);
  await page.locator('[aria-label="Cari di transkrip"]').first().click();
  const keys = await transcriptKeystrokes(page, typing);
  const paced = await transcriptTypedAtPace(page, ['a', 'an', 'ang', 'angg', 'angga', 'anggar', 'anggara', 'anggaran'], 125);
  await transcriptKeystrokes(page, ['']);
  const naming = await page.evaluate(async () => {
    window.__fakeShell.answers.meeting_patch_speakers = (args) => ({ speaker_map: { 'Pembicara 3': 'Pembicara 3', ...args.speakers } });
    const field = document.querySelector('[data-testid="sp-input-Pembicara 1"]');
    if (!field) return NaN;
    field.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'Dewi Anggraini');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const t0 = performance.now();
    field.blur();
    while (!document.querySelector('[data-testid="panel-transkrip"]').textContent.includes('Dewi Anggraini')) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - t0;
  });
  console.log(
    `  ${name.padEnd(24)} ${f(r.perSecond)} ms/s (${((r.perSecond / 1000) * 100).toFixed(0)} %) ${f(r.perUpdate)} ms/update   ` +
      `search keystroke field max ${f(Math.max(...keys.map((k) => k.field)))} ms, mean ${f(mean(keys.map((k) => k.field)))} ms, ` +
      `marks max ${f(Math.max(...keys.map((k) => k.marks)))} ms, mean ${f(mean(keys.map((k) => k.marks)))} ms   ` +
      `8 keys/s: field lag max ${f(paced.worst)} ms, marks ${f(paced.marks)} ms after the last   ` +
      `open ${f(loadMs)} ms, one naming ${f(naming)} ms   (${r.moved})`,
  );
  await context.close();
}

console.log('meeting list: one keystroke in the title search, ms (max, mean)');
for (const n of [50, 1000]) {
  const { context, page } = await open('/beranda', { meetings: cached(meetingList(n)) });
  await page.waitForSelector('[data-testid="daftar-rapat"]');
  const keys = await keystrokes(page, 'input[placeholder="Cari judul rapat"]', ['r', 'ra', 'rap', 'rapa', 'rapat', 'rapat ', 'rapat v', 'rapat', 'rap', 'r', '']);
  console.log(`  ${String(n).padStart(5)} meetings ${f(Math.max(...keys))} ${f(keys.reduce((a, b) => a + b, 0) / keys.length)}`);
  await context.close();
}
await browser.close();
