// Frame cost of the live panel in Debian's chromium with long transcripts:
// while segments stream in at a busy meeting's rate and while the user
// scrolls, it records every frame's interval and the time each batched render
// takes, for a short transcript (the reference, measured in the same run) and
// for 2,000 segments.
//   node e2e/bench-live.mjs http://127.0.0.1:PORT
import { buildSync } from 'esbuild';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { liveState } from './live-windows.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const base = process.argv[2];
if (!base) {
  console.error('usage: node e2e/bench-live.mjs http://127.0.0.1:PORT');
  process.exit(2);
}
const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
const fakeShell = buildSync({ entryPoints: [path.join(here, 'fake-shell.ts')], bundle: true, write: false, format: 'iife', target: 'es2021' })
  .outputFiles[0].text;

const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });

async function openPanel(tema) {
  const context = await browser.newContext({ viewport: { width: 400, height: 720 }, colorScheme: tema === 'gelap' ? 'dark' : 'light' });
  const page = await context.newPage();
  const answers = {
    theme_get: tema,
    net_online: true,
    recording_state: { status: 'recording', id: 'rec-1', judul: 'Rapat', aplikasi_id: 'zoom', platform: 'zoom', peserta_sumber: 'aplikasi', jatuh_ke_suara_pc: false, started_at: null, durasi_detik: 0 },
    live_state: liveState(),
    settings_get: { ingatkan_peserta: false },
    detector_state: { meetings: [], izin: 'diizinkan', dijeda: false },
  };
  await page.addInitScript((a) => (window.__TALVORO_FAKE__ = { label: 'live', answers: a }), answers);
  await page.addInitScript(fakeShell);
  await page.goto(`${base}/index.html#/panel`, { waitUntil: 'load' });
  await page.waitForSelector('[data-testid="transkrip"]');
  return { context, page };
}

// Loads n final segments quickly, 50 per task.
async function preload(page, n) {
  await page.evaluate(async (n) => {
    const speakers = ['Anda', 'Budi Santoso', 'Sari', 'Dewi Lestari'];
    for (let i = 0; i < n; i++) {
      window.__fakeShell.emit('transcript:segment', {
        id: `peserta-${i}`, channel: 'peserta', speaker: speakers[i % 4],
        text: `Kalimat ${i}: kita sepakat rilis versi baru hari Jumat setelah uji coba selesai.`,
        t0: i * 3000, t1: i * 3000 + 2500, final: true, is_endpoint: true,
        ...(i % 40 === 7 ? { highlight: { kind: 'aksi', phrase: 'rilis versi baru', kandidat: true } } : {}),
      });
      if (i % 50 === 49) await new Promise((r) => setTimeout(r, 0));
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, n);
}

// Runs `mode` for `ms` and returns the frame intervals and the render times
// (from a frame's start to the commit of the transcript that followed it).
function measure(page, mode, ms, n) {
  return page.evaluate(
    ({ mode, ms, n }) =>
      new Promise((resolve) => {
        const list = document.querySelector('[data-testid="transkrip"]');
        const intervals = [];
        const renders = [];
        let frameStart = 0;
        let pendingRender = false;
        const mo = new MutationObserver(() => {
          if (pendingRender) {
            renders.push(performance.now() - frameStart);
            pendingRender = false;
          }
        });
        mo.observe(list, { subtree: true, childList: true, characterData: true });
        let last = 0;
        let next = n;
        let words = 0;
        const t0 = performance.now();
        const speak = setInterval(() => {
          if (mode !== 'stream') return;
          // An interim update every 50 ms; every 20th closes the segment.
          words++;
          const fin = words % 20 === 0;
          window.__fakeShell.emit('transcript:segment', {
            id: `peserta-${next}`, channel: 'peserta', speaker: 'Budi Santoso',
            text: `${'kata '.repeat(words % 20)}akhir`, t0: next * 3000, t1: next * 3000 + 2000, final: fin, is_endpoint: fin,
          });
          if (fin) next++;
        }, 50);
        const frame = (t) => {
          if (last) intervals.push(t - last);
          last = t;
          frameStart = performance.now();
          pendingRender = true;
          if (mode === 'scroll') list.scrollTop = Math.max(0, list.scrollTop - 60);
          if (performance.now() - t0 < ms) requestAnimationFrame(frame);
          else {
            clearInterval(speak);
            mo.disconnect();
            resolve({ intervals, renders, rows: list.querySelectorAll('[data-segmen]').length });
          }
        };
        requestAnimationFrame(frame);
      }),
    { mode, ms, n },
  );
}

const q = (xs, p) => {
  if (xs.length === 0) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};
const f = (x) => (Number.isFinite(x) ? x.toFixed(1).padStart(6) : '     –');

console.log('live panel frames (ms): interval p50/p95/max, frames over 16.7 ms, render p50/p95/max, rows rendered');
const results = {};
for (const tema of ['terang', 'gelap']) {
  for (const n of [100, 2000]) {
    for (const mode of ['stream', 'scroll']) {
      const { context, page } = await openPanel(tema);
      await preload(page, n);
      if (mode === 'scroll') await page.evaluate(() => { const l = document.querySelector('[data-testid="transkrip"]'); l.scrollTop = l.scrollHeight; });
      await measure(page, mode, 500, n); // warm-up
      const r = await measure(page, mode, 4000, n);
      await context.close();
      const over = r.intervals.filter((x) => x > 16.7 * 1.5).length;
      const key = `${tema} ${mode} ${n}`;
      results[key] = q(r.renders, 0.95);
      console.log(
        `  ${key.padEnd(20)} ${f(q(r.intervals, 0.5))} ${f(q(r.intervals, 0.95))} ${f(Math.max(...r.intervals))}  ${String(over).padStart(3)}/${String(r.intervals.length).padEnd(4)}` +
          ` ${f(q(r.renders, 0.5))} ${f(q(r.renders, 0.95))} ${f(Math.max(...r.renders, 0))}  ${r.rows}`,
      );
    }
  }
}
// A short list renders nothing while scrolling (no window moves), so both
// long-list cases compare with the short list's streaming renders.
console.log('render p95 at 2,000 segments as a multiple of the 100-segment streaming reference:');
for (const tema of ['terang', 'gelap'])
  for (const mode of ['stream', 'scroll'])
    console.log(`  ${tema} ${mode}: ${(results[`${tema} ${mode} 2000`] / results[`${tema} stream 100`]).toFixed(2)}×`);
await browser.close();
