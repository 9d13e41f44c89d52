// What a recording costs the whole real program: its own process, its web
// processes and the sound server, per hour of recording, with every window
// hidden and again with the live panel shown; then the memory of the program
// and its web processes with all five windows opened. The program is driven
// as in the end-to-end scenario (WebDriver, the tray host, the stand-in
// backend); while CPU is counted nothing talks to it.
//
// Run by scripts/run-program-bench.sh inside a private network namespace,
// with the display, sound server, session bus and keyring of
// scripts/test-env/ running and two streams playing into the sound server.
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, waitFor } from './webdriver.mjs';
import {
  Backend, activateTray, alive, cpuTicks, freshHome, installBrowser, processName, processTree, sh,
  choose, clickLabel, signInBrowsing, startNotificationServer, startProgram, startTrayHost, windows, programBuild,
} from './system.mjs';

const build = process.env.TALVORO_PROGRAM_BUILD;
const { program, standin, meetingProgram, backendPort } = programBuild(build);
const seconds = Number(process.env.BENCH_RECORD_SECONDS ?? 60);
// The floor as fast as it runs (BM_Floor_LibopusEncode, measured before), and
// the floor paced like a recording (talvoro_paced_floor: plain libopus, the
// same settings and the played signal, 100 ms every 100 ms), run beside each
// span so it meets the same machine: the ratios are to that one.
const fastFloor = Number(process.env.BENCH_FLOOR ?? 0);
const pacedFloor = process.env.BENCH_PACED_FLOOR;
const floorSignal = (process.env.BENCH_FLOOR_SIGNAL ?? '').split(' ');
const soundServer = Number(process.env.TALVORO_SOUND_SERVER_PID);
const tck = Number(process.env.CLK_TCK ?? 100);
// What the pages ran just before (WebDriver scripts among it) leaves work the
// web process does seconds later: its garbage collection. A span starts after it.
const settleMs = 20000;

const work = path.join(process.env.TEST_RUN_DIR, 'cost');
const { home, runtime, bin } = freshHome(work);
const logs = path.join(work, 'logs');
mkdirSync(logs);
const log = (name) => openSync(path.join(logs, name), 'a');
const opened = path.join(work, 'opened.txt');
installBrowser({ bin, opened, program, backendPort });

const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, PATH: `${bin}:${process.env.PATH}` };
for (const v of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[v];

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// --- the program's windows -------------------------------------------------

async function waitShown(s, route) {
  return waitFor(`the window #/${route} shown`, async () =>
    (await windows(s)).some((w) => w.route === route && w.visibility === 'visible'));
}

async function waitAllHidden(s) {
  return waitFor('every window hidden', async () => (await windows(s)).every((w) => w.visibility === 'hidden'));
}

// With BENCH_DEBUG set: what each page does while it is counted (events
// delivered, timers and animation frames run, animations running).
const watchPages = `if (!window.__cost) {
  const c = window.__cost = { events: {}, timeouts: 0, frames: 0 };
  const t = window.__TALVORO__;
  const emit = t.__emit;
  t.__emit = function (e, p) { c.events[e] = (c.events[e] ?? 0) + 1; return emit.call(this, e, p); };
  const st = window.setTimeout;
  window.setTimeout = (f, ms, ...a) => st(() => { c.timeouts++; if (typeof f === 'function') f(...a); }, ms);
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = (f) => raf((ts) => { c.frames++; f(ts); });
}
const c = window.__cost;
const out = JSON.stringify({ ...c, animations: document.getAnimations().filter((a) => a.playState === 'running').length });
c.events = {}; c.timeouts = 0; c.frames = 0;
return out;`;

async function pageActivity(s) {
  if (!process.env.BENCH_DEBUG) return;
  for (const h of await s.handles()) {
    await s.switchTo(h);
    console.log(`   ${await s.script('return location.hash')}: ${await s.script(watchPages).catch((e) => e.message)}`);
  }
}

// --- what is counted ---------------------------------------------------------

// CPU ticks of each thread of `pid`, summed by thread name.
function threadTicks(pid) {
  const out = new Map();
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(name, (out.get(name) ?? 0) + Number(fields[11]) + Number(fields[12]));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

function sample(pid) {
  const web = new Map();
  for (const p of processTree(pid).slice(1)) web.set(p, cpuTicks(p));
  return { program: cpuTicks(pid), threads: threadTicks(pid), web, server: cpuTicks(soundServer) };
}

// The paced floor over `secs`: its CPU seconds per hour of audio.
function runPacedFloor(secs) {
  return new Promise((resolve, reject) => {
    const child = spawn(pacedFloor, [String(secs), ...floorSignal], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('exit', (code) => {
      const m = /cpu_s=([0-9.]+)/.exec(out);
      if (code !== 0 || !m) reject(new Error(`the paced floor failed (${code}): ${out}`));
      else resolve((Number(m[1]) * 3600) / secs);
    });
  });
}

// CPU seconds per hour of recording over one span of `seconds`, nothing
// driving the program meanwhile.
async function measureSpan(pid) {
  await sleep(settleMs);
  const floorRun = runPacedFloor(seconds);
  const a = sample(pid);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const b = sample(pid);
  const floor = await floorRun;
  const span = Number(process.hrtime.bigint() - t0) / 1e9;
  const perHour = (ticks) => (ticks / tck) * (3600 / span);
  let web = 0;
  const names = [];
  const each = [];
  for (const [p, t] of b.web) {
    if (!a.web.has(p)) continue;
    web += t - a.web.get(p);
    names.push(processName(p));
    each.push(`${processName(p)} ${perHour(t - a.web.get(p)).toFixed(1)} s`);
  }
  if (process.env.BENCH_DEBUG) console.log(`   web processes: ${each.join(', ')}`);
  const threads = [];
  for (const [name, t] of b.threads) {
    const v = perHour(t - (a.threads.get(name) ?? 0));
    if (v >= 0.5) threads.push(`${name} ${v.toFixed(1)} s`);
  }
  return {
    floor, program: perHour(b.program - a.program), threads: threads.join(', '), web: perHour(web),
    server: perHour(b.server - a.server), names,
  };
}

async function measureServerAlone() {
  const a = cpuTicks(soundServer);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const span = Number(process.hrtime.bigint() - t0) / 1e9;
  return ((cpuTicks(soundServer) - a) / tck) * (3600 / span);
}

function memory(pid) {
  const rows = [];
  for (const p of processTree(pid)) {
    try {
      const rss = Number(/VmRSS:\s*(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
      const pss = Number(/^Pss:\s*(\d+)/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]);
      rows.push({ name: processName(p), rss, pss });
    } catch {
      // gone meanwhile, or a process without memory of its own
    }
  }
  return rows;
}

// --- the run -----------------------------------------------------------------

async function signIn(s) {
  await s.window('/onboarding');
  await s.waitBody('Masuk ke talvoro');
  await s.clickText('Masuk lewat peramban');
  await s.waitBody('Periksa suara Anda', 30000);
  const browser = await signInBrowsing(opened);
  check(browser[2] === 'second start: 0', `the sign-in link was handed over: ${browser.join(' | ')}`);
}

// The pill, opened as a meeting program starts; it hides again when the
// meeting ends, and its page stays loaded.
async function openPill(s) {
  const meeting = spawn(meetingProgram, ['Rapat Uji - Rapat berlangsung', voice],
    { stdio: ['ignore', 'ignore', log('meeting-program.log')] });
  try {
    await s.window('/pil', 40000);
    await s.waitBody('terdeteksi', 20000);
  } finally {
    meeting.kill('SIGTERM');
  }
  await waitFor('the pill to hide', async () =>
    (await windows(s)).some((w) => w.route === 'pil' && w.visibility === 'hidden'), { timeoutMs: 40000 });
}

// All five windows opened, after the recording: the pill (opened earlier),
// the live panel (it stays with the recording's end), the main window from
// the tray menu, the onboarding after signing out in the main window's
// settings (it opens only signed out or before it is done, the pill only
// signed in after it), and the tray popup. Gives the windows as their pages
// see them and the memory of every process.
async function allFiveWindows(app) {
  const { s, pid } = app;
  await choose(pid, 'Buka talvoro');
  await waitShown(s, 'beranda');
  await s.window('/beranda');
  await s.clickText('Pengaturan', 'a');
  await s.clickText('Keluar akun');
  await s.window('/onboarding');
  await s.waitBody('Masuk ke talvoro');
  await activateTray(pid);
  await waitShown(s, 'tray');
  await sleep(5000);
  return { shown: await windows(s), rows: memory(pid) };
}

async function finishOnboarding(s) {
  await s.window('/onboarding');
  await s.clickText('Lanjut', undefined, 30000);
  await s.waitBody('Saat rapat dimulai');
  await s.clickText('Tanya setiap rapat (disarankan)', 'label, [role="radio"], button');
  await s.clickText('Selesai');
  await s.waitBody('Siap. talvoro menunggu di tray');
  await s.clickText('Tutup');
  await s.window('/beranda');
}

async function hideEverything(app) {
  const { s, pid } = app;
  for (const w of await windows(s)) {
    if (w.visibility !== 'visible') continue;
    if (w.route === 'tray') {
      // A click on the tray icon hides its open popup.
      await sleep(400);
      await activateTray(pid);
    } else if (w.route === 'panel') {
      await s.window('/panel');
      await clickLabel(s, 'Sembunyikan panel. Rekaman tetap berjalan');
    } else {
      await s.window(`/${w.route}`);
      await clickLabel(s, 'Tutup ke tray');
    }
  }
  await waitAllHidden(s);
}

const voice = path.join(work, 'suara.wav');
await sh('espeak-ng', ['-v', 'id', '-s', '150', '-w', voice, 'Selamat pagi semua. Mari kita mulai rapat.']);
const backend = await Backend.start({
  binary: standin, port: backendPort, log: log('standin-backend.log'), requestLog: path.join(logs, 'standin-requests.log'),
});
const stopTrayHost = await startTrayHost(log('tray-host.log'));
const notices = await startNotificationServer(log('notifications.log'));  // the program's notices are answered
const driver = await Driver.start({ port: 4444, env, log: log('program.log') });
let app = null;
let status = 0;
try {
  // The sound server's own cost with the two players alone, before the
  // program connects to it.
  const players = await measureServerAlone();
  app = await startProgram(driver, program);
  await signIn(app.s);
  await finishOnboarding(app.s);
  await openPill(app.s);
  await hideEverything(app);

  // The recording, started from the tray menu; its live panel hidden.
  await choose(app.pid, 'Mulai catat');
  await waitShown(app.s, 'panel');
  await hideEverything(app);
  await pageActivity(app.s);
  const hidden = await measureSpan(app.pid);
  await pageActivity(app.s);

  await choose(app.pid, 'Tampilkan panel live');
  await waitShown(app.s, 'panel');
  await pageActivity(app.s);
  const panel = await measureSpan(app.pid);
  await pageActivity(app.s);
  await choose(app.pid, 'Berhenti mencatat');
  reportCpu({ hidden, panel, players });

  reportMemory(await allFiveWindows(app));
  await choose(app.pid, 'Keluar');
  await waitFor('the program to end', () => !alive(app.pid), { timeoutMs: 30000 });
  await app.s.end().catch(() => {});
} catch (e) {
  status = 1;
  console.error(`program bench FAILED: ${e.stack ?? e}`);
  if (app) console.error(`windows: ${JSON.stringify(await windows(app.s).catch((w) => String(w)))}`);
  const programLog = path.join(logs, 'program.log');
  if (existsSync(programLog)) console.error(readFileSync(programLog, 'utf8').split('\n').slice(-30).join('\n'));
} finally {
  if (app && alive(app.pid)) process.kill(app.pid, 'SIGKILL');
  driver.stop();
  backend.stop();
  stopTrayHost();
  notices.stop();
}
process.exit(status);

function reportCpu({ hidden, panel, players }) {
  const ratio = (v, m) => (m.floor > 0 ? v / m.floor : 0);
  const share = (m) => Math.max(0, m.server - players);
  const whole = (m) => m.program + m.web + share(m);
  const row = (name, a, b) => console.log(`  ${name.padEnd(52)} ${a.toFixed(1).padStart(8)} s ${b.toFixed(1).padStart(8)} s`);
  const counts = {};
  for (const n of hidden.names) counts[n] = (counts[n] ?? 0) + 1;
  console.log();
  console.log(`The whole program recording, ${seconds} s per column, from a private PulseAudio with two streams playing`);
  console.log(`(CPU seconds per hour of recording; Release build; ${availableParallelism()} cores):`);
  console.log(`  ${''.padEnd(52)} ${'windows hidden'.padStart(10)} ${'panel shown'.padStart(10)}`);
  row('floor: plain libopus, same signal and settings, paced beside', hidden.floor, panel.floor);
  row('  the same as fast as it runs (BM_Floor_LibopusEncode)', fastFloor, fastFloor);
  row('the program process', hidden.program, panel.program);
  row(`its web processes (${Object.entries(counts).map(([n, c]) => `${c} ${n}`).join(', ')})`, hidden.web, panel.web);
  row('sound server: its share beyond the players alone', share(hidden), share(panel));
  row('whole recording', whole(hidden), whole(panel));
  console.log(`  sound server with the two players alone (not counted): ${players.toFixed(1)} s`);
  console.log(`  the program process, windows hidden, by thread: ${hidden.threads}`);
  console.log(`  the program process, live panel shown, by thread: ${panel.threads}`);
  const webOk = hidden.web <= 5;
  const wholeOk = ratio(whole(hidden), hidden) <= 1.3;
  console.log(`  goals: web processes, windows hidden ${hidden.web.toFixed(1)} s (<= 5): ${webOk ? 'ok' : 'MISSED'};` +
    ` whole recording, windows hidden ${ratio(whole(hidden), hidden).toFixed(2)} x floor (<= 1.3): ${wholeOk ? 'ok' : 'MISSED'}` +
    ` (${fastFloor > 0 ? (whole(hidden) / fastFloor).toFixed(2) : '?'} x the floor as fast as it runs)`);
  console.log(`whole recording (program + web processes + sound server), windows hidden: ${ratio(whole(hidden), hidden).toFixed(2)} x floor`);
  console.log(`whole recording (program + web processes + sound server), live panel shown: ${ratio(whole(panel), panel).toFixed(2)} x floor`);

}

function reportMemory(mem) {
  console.log();
  const shown = mem.shown.map((w) => `${w.route}${w.visibility === 'visible' ? '' : ' (hidden)'}`).join(', ');
  console.log(`Memory with all five windows opened (${shown}), after ${2 * seconds} s of recording:`);
  console.log(`  ${'process'.padEnd(28)} ${'RSS MB'.padStart(8)} ${'PSS MB'.padStart(8)}`);
  let rss = 0;
  let pss = 0;
  for (const r of mem.rows) {
    rss += r.rss;
    pss += r.pss;
    console.log(`  ${r.name.padEnd(28)} ${(r.rss / 1024).toFixed(0).padStart(8)} ${(r.pss / 1024).toFixed(0).padStart(8)}`);
  }
  console.log(`  ${'total'.padEnd(28)} ${(rss / 1024).toFixed(0).padStart(8)} ${(pss / 1024).toFixed(0).padStart(8)}`);
}
