// Browser tests of the embedded interface: Debian's chromium (from PATH),
// driven by playwright-core, loads every window route from the asset server
// (the program's real asset table and policy), with the fake shell injected
// before the page. Screenshots go to $TEST_ARTIFACTS/ui.
//   node e2e/run.mjs http://127.0.0.1:PORT
import { buildSync } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { until } from './until.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const base = process.argv[2];
if (!base) {
  console.error('usage: node e2e/run.mjs http://127.0.0.1:PORT');
  process.exit(2);
}
const artifacts = path.join(process.env.TEST_ARTIFACTS ?? path.join(here, '..', '..', 'test-artifacts'), 'ui');
mkdirSync(artifacts, { recursive: true });

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {}
  }
  throw new Error('chromium is not on PATH (scripts/setup.sh installs it)');
}

const fakeShell = buildSync({
  entryPoints: [path.join(here, 'fake-shell.ts')],
  bundle: true,
  write: false,
  format: 'iife',
  target: 'es2021',
}).outputFiles[0].text;

const user = { id: 'u-1', email: 'rina@contoh.id', nama: 'Rina Wulandari' };
const answers = (tema) => ({
  auth_state: { status: 'signed_in', user },
  net_online: true,
  app_info: { version: '0.4.2', os: 'linux', os_build: null, mica: false },
  theme_get: tema,
  recording_state: { status: 'idle', id: null, judul: null, aplikasi_id: null, platform: null, peserta_sumber: null, jatuh_ke_suara_pc: false, started_at: null, durasi_detik: 0 },
  settings_get: { selalu_live: false, onboarding_selesai: true, pintasan_rekam: 'Ctrl+Alt+N' },
  updater_state: { status: 'terbaru', versi_baru: null, catatan_rilis: null, wajib: false, progres_unduh: null, pesan_galat: null, bertanda_tangan_ov: false, tampilkan_dialog: false },
  live_state: { status: 'idle', live_on_resume: false, live_used_seconds: 0, quota_multiplier: 2.5, remaining_seconds: null },
});

// Window label, route and inner size of each window.
const WINDOWS = [
  ['main', '/beranda', 1200, 800, 'jendela-main'],
  ['onboarding', '/onboarding', 720, 560, 'jendela-onboarding'],
  ['live', '/panel', 400, 720, 'jendela-panel'],
  ['pil', '/pil', 420, 120, 'jendela-pil'],
  ['tray', '/tray', 360, 520, 'jendela-tray'],
];

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(e?.message ?? e).split('\n').join('\n  ')}`);
  }
}

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});

// Opens one window route. `options.answers` replaces default answers (JSON);
// `options.setup` runs in the page after the fake shell exists and before the
// interface starts, with `options.arg`: there a test sets answers as
// functions (window.__fakeShell.answers.x = (args) => ...), which may throw
// {code, message} as the shell's AppError. `options.beforeLoad` gets the
// page before it loads (to route its requests).
async function openWindow(label, route, width, height, tema, options = {}) {
  const context = await browser.newContext({
    viewport: { width, height },
    colorScheme: tema === 'gelap' ? 'dark' : 'light',
    deviceScaleFactor: 1,
    timezoneId: 'Asia/Jakarta',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  await page.addInitScript(
    ({ label, answers }) => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
      );
      window.__TALVORO_FAKE__ = { label, answers };
    },
    { label, answers: { ...answers(tema), ...(options.answers ?? {}) } },
  );
  await page.addInitScript(fakeShell);
  if (options.setup) await page.addInitScript(options.setup, options.arg);
  if (options.beforeLoad) await options.beforeLoad(page);
  const response = await page.goto(`${base}/index.html#${route}`, { waitUntil: 'load' });
  return { context, page, problems, response };
}

for (const [label, route, width, height, testid] of WINDOWS) {
  for (const tema of ['terang', 'gelap']) {
    await check(`${label} ${route} (${tema}) loads under the production policy`, async () => {
      const { context, page, problems, response } = await openWindow(label, route, width, height, tema);
      try {
        const csp = response.headers()['content-security-policy'] ?? '';
        assert(/script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/.test(csp), `page policy: ${csp}`);
        await page.waitForSelector(`[data-testid="${testid}"]`, { timeout: 10000 });
        await page.waitForFunction((t) => document.documentElement.dataset.tema === t, tema, { timeout: 5000 });
        await page.evaluate(() => document.fonts.ready);
        const fonts = await page.evaluate(() =>
          [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')),
        );
        assert(fonts.includes('Geist'), `fonts loaded: ${fonts.join(', ')}`);
        await page.screenshot({ path: path.join(artifacts, `${label}-${tema}.png`) });
        const violations = await page.evaluate(() => window.__violations);
        assert(violations.length === 0, `policy violations: ${violations.join('; ')}`);
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    });
  }
}

await check('an inline script injected into the page does not run', async () => {
  const { context, page } = await openWindow('main', '/beranda', 1200, 800, 'terang');
  try {
    await page.waitForSelector('[data-testid="jendela-main"]');
    // The image's own error listener runs after the handler its attribute
    // would have set: once it has run, the handler had its chance.
    await page.evaluate(
      () =>
        new Promise((failed) => {
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.body.appendChild(s);
          const img = document.createElement('img');
          img.setAttribute('onerror', 'window.__handlerRan = true');
          img.addEventListener('error', failed);
          img.src = 'data:,x';
          document.body.appendChild(img);
        }),
    );
    const ran = await page.evaluate(() => [window.__inlineRan === true, window.__handlerRan === true]);
    assert(!ran[0] && !ran[1], `inline script ran: ${ran}`);
    // The violation event is dispatched in a task of its own.
    await until(page, () => window.__violations.some((v) => v.startsWith('script-src')), null, 10000).catch(() => {});
    const violations = await page.evaluate(() => window.__violations);
    assert(violations.some((v) => v.startsWith('script-src')), `no script-src violation: ${violations}`);
  } finally {
    await context.close();
  }
});

await check('the page cannot fetch the backend or any other address', async () => {
  const { context, page } = await openWindow('main', '/beranda', 1200, 800, 'terang');
  try {
    await page.waitForSelector('[data-testid="jendela-main"]');
    const outcome = await page.evaluate(async () => {
      const results = [];
      for (const url of ['https://talvoro.id/api/health', 'http://127.0.0.2:9/x']) {
        try {
          await fetch(url);
          results.push(`${url} fetched`);
        } catch {
          results.push('refused');
        }
      }
      return results;
    });
    assert(outcome.every((r) => r === 'refused'), outcome.join(', '));
    // A refused fetch rejects without waiting for its violation event.
    await until(page, () => window.__violations.filter((v) => v.startsWith('connect-src')).length >= 2, null, 10000).catch(() => {});
    const violations = await page.evaluate(() => window.__violations);
    assert(violations.filter((v) => v.startsWith('connect-src')).length === 2, `violations: ${violations}`);
  } finally {
    await context.close();
  }
});

await check('a window without the grant keeps its start values (pil asks auth_state and is refused)', async () => {
  const { context, page, problems } = await openWindow('pil', '/pil', 420, 120, 'terang');
  try {
    await page.waitForSelector('[data-testid="jendela-pil"]');
    const refused = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.refused).map((c) => c.command).sort());
    assert(JSON.stringify(refused) === JSON.stringify(['auth_state', 'net_online', 'updater_state']), `refused: ${refused}`);
    assert(problems.length === 0, problems.join('; '));
  } finally {
    await context.close();
  }
});

await check('meeting audio plays only from the media origins, under a bucket path too', async () => {
  const { context, page, response } = await openWindow('main', '/beranda', 1200, 800, 'terang');
  try {
    await page.waitForSelector('[data-testid="jendela-main"]');
    const csp = response.headers()['content-security-policy'];
    const media = csp.split('; ').find((d) => d.startsWith('media-src ')).split(' ').slice(1);
    // A presigned address of an object under the production bucket's path.
    const allowed = `${media[1]}rekaman/rec-1/audio.ogg?X-Amz-Signature=abc`;
    const outside = 'https://bukan-kami.example/audio.ogg';
    // The allowed address passed the policy once the browser asks for it; the
    // other one's refusal comes as a violation event in a task of its own.
    const asked = page.waitForRequest((r) => r.url() === allowed, { timeout: 10000 });
    await page.evaluate(([a, b]) => {
      for (const src of [a, b]) {
        const audio = document.createElement('audio');
        audio.src = src;
        audio.load();
      }
    }, [allowed, outside]);
    await asked;
    await until(page, () => window.__violations.length > 0, null, 10000).catch(() => {});
    const violations = await page.evaluate(() => window.__violations);
    assert(violations.length === 1 && violations[0] === `media-src ${outside}`, `violations: ${violations}`);
  } finally {
    await context.close();
  }
});

await check('a path outside the asset table is not found', async () => {
  const r = await fetch(`${base}/assets/../../etc/passwd`);
  const r2 = await fetch(`${base}/tidak-ada.js`);
  assert(r.status === 404 && r2.status === 404, `status ${r.status}, ${r2.status}`);
});

// Further suites: every e2e/*.e2e.mjs exports a default async function that
// receives the harness.
const harness = { base, artifacts, openWindow, check, assert, user, answers };
for (const file of readdirSync(here).filter((f) => f.endsWith('.e2e.mjs')).sort()) {
  const suite = await import(pathToFileURL(path.join(here, file)).href);
  await suite.default(harness);
}
// The live, tray and onboarding suites give extra answers as a plain object.
const withAnswers = (label, route, width, height, tema, extra = {}) =>
  openWindow(label, route, width, height, tema, { answers: extra });
const { liveWindowSuite } = await import('./live-windows.mjs');
await liveWindowSuite({ openWindow: withAnswers, check, assert, artifacts });
const { trayWindowSuite } = await import('./tray-window.mjs');
await trayWindowSuite({ openWindow: withAnswers, check, assert, artifacts });
const { onboardingWindowSuite } = await import('./onboarding-window.mjs');
await onboardingWindowSuite({ openWindow: withAnswers, check, assert, artifacts });

await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
