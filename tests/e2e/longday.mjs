// A long day in the real program, measured: many short recordings with live
// on (each finished, uploaded and processed), the live connection cut again
// and again, every window opened and closed many times, sign-out and sign-in,
// the detection offer shown and dismissed. After each cycle the program's
// resident memory, open descriptors, threads, sound-server streams, D-Bus
// names and match rules, temporary files and its web processes' memory are
// written as one JSON line to $LONGDAY_OUT.
//
// Run by scripts/run-longday.sh inside a private network namespace, with the
// display, sound server, session bus and keyring of scripts/test-env/.
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, openSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, waitFor } from './webdriver.mjs';
import {
  Backend, activateTray, alive, childrenOf, freshHome, installBrowser, processName, processTree, sh,
  choose, clickLabel, startNotificationServer, startProgram, startTrayHost, windows, programBuild,
} from './system.mjs';

const build = process.env.TALVORO_PROGRAM_BUILD;
const { program, standin, meetingProgram, backendPort, storagePort } = programBuild(build);
const out = process.env.LONGDAY_OUT;
const n = (name, dflt) => Number(process.env[`LONGDAY_${name}`] ?? dflt);
const counts = {
  recordings: n('RECORDINGS', 30), cuts: n('CUTS', 40), windows: n('WINDOWS', 200), signins: n('SIGNINS', 20),
  offers: n('OFFERS', 100),
};
const phases = (process.env.LONGDAY_PHASES ?? 'recordings,cuts,windows,signins,offers').split(',');

const work = path.join(process.env.TEST_RUN_DIR, 'longday');
const { home, runtime, bin } = freshHome(work);
const dataFolder = path.join(home, '.local/share', 'id.talvoro.desktop');
const logs = path.join(work, 'logs');
mkdirSync(logs);
const log = (name) => openSync(path.join(logs, name), 'a');
const opened = path.join(work, 'opened.txt');
installBrowser({ bin, opened, program, backendPort });
const tmp = path.join(work, 'tmp');
mkdirSync(tmp);
const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, TMPDIR: tmp, PATH: `${bin}:${process.env.PATH}` };
for (const v of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[v];

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// --- what is counted ---------------------------------------------------------

function safe(f, dflt) {
  try {
    return f();
  } catch {
    return dflt;
  }
}

function rssKb(pid) {
  return safe(() => Number(/VmRSS:\s*(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]), 0);
}

function fds(pid) {
  const kinds = {};
  let total = 0;
  for (const fd of safe(() => readdirSync(`/proc/${pid}/fd`), [])) {
    const target = safe(() => readlinkSync(`/proc/${pid}/fd/${fd}`), '?');
    const kind = /^(socket|pipe|anon_inode:[^\]]+\]?)/.exec(target)?.[1]
      ?? (target.startsWith('/dev/') ? target : target.startsWith('/memfd:') ? 'memfd' : 'file');
    kinds[kind] = (kinds[kind] ?? 0) + 1;
    total += 1;
  }
  return { total, kinds };
}

function threads(pid) {
  const names = {};
  const list = safe(() => readdirSync(`/proc/${pid}/task`), []);
  for (const t of list) {
    const name = safe(() => readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(), '?');
    names[name] = (names[name] ?? 0) + 1;
  }
  return { total: list.length, names };
}

function pactl(what) {
  return safe(() => execFileSync('pactl', ['list', 'short', what], { encoding: 'utf8' }).split('\n').filter(Boolean), []);
}

// The bus connections of the processes in `pids`, each with its names and
// match rules as the bus daemon counts them.
function dbus(pids) {
  const bus = (args) => execFileSync('busctl', ['--user', '--no-pager', ...args], { encoding: 'utf8' });
  const rows = safe(() => bus(['list', '--no-legend']).split('\n').filter(Boolean), []);
  const mine = [];
  for (const row of rows) {
    const [name, pid] = row.split(/\s+/);
    if (name.startsWith(':') && pids.includes(Number(pid))) mine.push({ name, pid: Number(pid) });
  }
  let names = 0;
  let rules = 0;
  const per = [];
  for (const c of mine) {
    const stats = safe(() => bus(['call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.Debug.Stats',
      'GetConnectionStats', 's', c.name]), '');
    const m = /"MatchRules" u (\d+)/.exec(stats);
    const b = /"BusNames" u (\d+)/.exec(stats);
    rules += Number(m?.[1] ?? 0);
    names += Number(b?.[1] ?? 0);
    per.push(`${c.name}@${c.pid}:${m?.[1] ?? '?'}r/${b?.[1] ?? '?'}n`);
  }
  return { connections: mine.length, names, rules, per };
}

function filesUnder(dir) {
  let count = 0;
  const walk = (d) => {
    for (const e of safe(() => readdirSync(d, { withFileTypes: true }), [])) {
      if (e.isDirectory()) walk(path.join(d, e.name));
      else count += 1;
    }
  };
  walk(dir);
  return count;
}

function duKb(dir) {
  return safe(() => Number(execFileSync('du', ['-sk', dir], { encoding: 'utf8' }).split('\t')[0]), 0);
}

let cycle = 0;
function measure(app, phase, extra = {}) {
  const pid = app.pid;
  const tree = processTree(pid);
  const web = tree.slice(1).map((p) => `${processName(p)}:${Math.round(rssKb(p) / 1024)}`);
  const row = {
    t: Date.now(), phase, cycle: ++cycle, ...extra,
    rss_mb: Math.round(rssKb(pid) / 1024), fds: fds(pid), threads: threads(pid),
    source_outputs: pactl('source-outputs').length, sink_inputs: pactl('sink-inputs').length, clients: pactl('clients').length,
    dbus: dbus(tree), web, web_rss_mb: tree.slice(1).reduce((s, p) => s + Math.round(rssKb(p) / 1024), 0),
    tmp: filesUnder(tmp), runtime: filesUnder(runtime), data_files: filesUnder(dataFolder),
    cache_kb: existsSync(path.join(home, '.cache')) ? duKb(path.join(home, '.cache')) : 0, data_kb: duKb(path.join(home, '.local')),
  };
  if (process.env.LONGDAY_MALLOC_STATS && cycle % 5 === 1) {
    // glibc's own count of the bytes in use, against the resident size.
    safe(() => execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'call (int)malloc_info(0, (void*)stdout)',
      '-ex', 'call (int)fflush((void*)stdout)'], { stdio: 'ignore' }), '');
    // The totals follow the last heap of the last report.
    const info = safe(() => readFileSync(path.join(logs, 'program.log'), 'utf8'), '');
    const totals = info.slice(Math.max(info.lastIndexOf('</heap>'), info.lastIndexOf('<malloc version')));
    const size = (re) => Number(re.exec(totals)?.[1] ?? 0);
    const system = size(/<system type="current" size="(\d+)"\/>/);
    const free = size(/<total type="fast" count="\d+" size="(\d+)"\/>/) + size(/<total type="rest" count="\d+" size="(\d+)"\/>/);
    row.malloc_mb = { system: +(system / 1048576).toFixed(1), in_use: +((system - free) / 1048576).toFixed(1) };
  }
  appendFileSync(out, `${JSON.stringify(row)}\n`);
  console.log(`${phase} #${row.cycle}: rss ${row.rss_mb} MB, fds ${row.fds.total}, threads ${row.threads.total}, `
    + `so ${row.source_outputs}, cl ${row.clients}, dbus ${row.dbus.connections}c/${row.dbus.rules}r/${row.dbus.names}n, `
    + `web ${row.web.join(' ')}, tmp ${row.tmp}, run ${row.runtime}, data ${row.data_files}f/${row.data_kb}k, cache ${row.cache_kb}k`);
  return row;
}

// --- the program's windows -------------------------------------------------

const others = ['onboarding', 'panel', 'pil', 'tray'];
const isRoute = (w, route) => (route === 'main' ? !others.includes(w.route) : w.route === route);

// `route` "main": the main window, on whichever page it shows.
async function waitShown(s, route, timeoutMs = 20000) {
  return waitFor(`the window #/${route} shown`, async () =>
    (await windows(s)).find((w) => isRoute(w, route) && w.visibility === 'visible')?.route, { timeoutMs });
}

async function waitHidden(s, route, timeoutMs = 20000) {
  return waitFor(`the window #/${route} hidden`, async () =>
    (await windows(s)).every((w) => !isRoute(w, route) || w.visibility === 'hidden'), { timeoutMs });
}

// The elements of each page, by its route.
async function domNodes(s) {
  const nodes = {};
  for (const h of await s.handles()) {
    await s.switchTo(h);
    const [route, n] = await s.script("return [location.hash.replace(/^#\\/?/, '').split(/[/?]/)[0], document.getElementsByTagName('*').length]");
    nodes[route] = n;
  }
  return nodes;
}

async function hide(app, route) {
  const { s, pid } = app;
  if (route === 'tray') {
    await sleep(300);
    await activateTray(pid);
  } else {
    await s.window(`/${route}`);
    await clickLabel(s, route === 'panel' ? 'Sembunyikan panel. Rekaman tetap berjalan' : 'Tutup ke tray');
  }
  await waitHidden(s, route);
}

async function hideEverything(app) {
  for (const w of await windows(app.s)) if (w.visibility === 'visible' && w.route !== 'pil') await hide(app, w.route);
}

// --- the run -----------------------------------------------------------------

// The settings page of the main window, clicked again until it shows.
async function openSettings(s) {
  await waitFor('the settings page', async () => {
    if ((await s.script('return location.hash')).startsWith('#/pengaturan')) return true;
    await s.clickText('Pengaturan', 'a');
    await sleep(500);
    return (await s.script('return location.hash')).startsWith('#/pengaturan');
  }, { timeoutMs: 30000 });
}

const settings = () => JSON.parse(readFileSync(path.join(dataFolder, 'settings.json'), 'utf8'));

async function firstStart(app) {
  const { s } = app;
  await s.window('/onboarding');
  await s.waitBody('Masuk ke talvoro');
  await s.clickText('Masuk lewat peramban');
  await s.waitBody('Periksa suara Anda', 30000);
  await s.clickText('Lanjut', undefined, 30000);
  await s.waitBody('Saat rapat dimulai');
  await s.clickText('Tanya setiap rapat (disarankan)', 'label, [role="radio"], button');
  await s.clickText('Selesai');
  await s.waitBody('Siap. talvoro menunggu di tray');
  await s.clickText('Tutup');
  await s.window('/beranda');
  await openSettings(s);
  const liveSwitch = await s.waitText('button[role="switch"][aria-label="Selalu mulai dengan Live"]', '');
  await s.click(liveSwitch);
  await waitFor('the live setting to be stored', () => settings().selalu_live === true);
  await s.clickText('Rapat', 'a[href="#/beranda"]');
  await hideEverything(app);
}

const readyNotices = () => notices.texts().filter((t) => /^Notulen .* siap$/.test(t)).length;

function queue() {
  return safe(() => JSON.parse(readFileSync(path.join(dataFolder, 'recordings', 'upload-queue.json'), 'utf8')).items ?? [], []);
}

// The program's TCP connections to the stand-in provider: to the ports the
// stand-in backend's child processes listen on.
function sttPorts(pid) {
  const listening = new Set();
  const children = childrenOf(backend.child.pid);
  for (const line of execFileSync('ss', ['-tlnpH'], { encoding: 'utf8' }).split('\n')) {
    if (!children.some((c) => line.includes(`pid=${c},`))) continue;
    listening.add(Number(line.trim().split(/\s+/)[3]?.split(':').pop()));
  }
  const ports = new Set();
  for (const line of execFileSync('ss', ['-tnpH', 'state', 'established'], { encoding: 'utf8' }).split('\n')) {
    if (!line.includes(`pid=${pid},`)) continue;
    const port = Number(line.trim().split(/\s+/)[3]?.split(':').pop());
    if (listening.has(port)) ports.add(port);
  }
  return [...ports];
}

// Connections of the program to the provider, by local port.
function sttSockets(pid) {
  const ports = new Set(sttPorts(pid));
  const list = [];
  for (const line of execFileSync('ss', ['-tnpH', 'state', 'established'], { encoding: 'utf8' }).split('\n')) {
    if (!line.includes(`pid=${pid},`)) continue;
    const [, , local, peer] = line.trim().split(/\s+/);
    if (ports.has(Number(peer?.split(':').pop()))) list.push(Number(local.split(':').pop()));
  }
  return list.sort();
}

async function liveConnected(s) {
  await s.window('/panel');
  await s.waitBody('Tersambung', 30000);
}

async function oneRecording(app, { cuts = 0 } = {}) {
  const { s, pid } = app;
  const before = readyNotices();
  const done = queue().filter((i) => i.status === 'selesai').length;
  await choose(pid, 'Mulai catat');
  await waitShown(s, 'panel');
  await liveConnected(s);
  await sleep(3000);
  for (let i = 0; i < cuts; i += 1) {
    const socks = sttSockets(pid);
    check(socks.length > 0, 'the live connections are open');
    for (const port of sttPorts(pid)) execFileSync('ss', ['-K', 'dst', '127.0.0.1', 'dport', '=', String(port)], { stdio: 'ignore' });
    await waitFor('the live connection again', async () => {
      const now = sttSockets(pid);
      return now.length >= socks.length && now.every((p) => !socks.includes(p)) && (await s.bodyText()).includes('Tersambung');
    }, { timeoutMs: 60000 });
    measure(app, 'cut', { cut: cutsDone += 1, stt: sttSockets(pid).length });
    await sleep(1500);
  }
  await choose(pid, 'Berhenti mencatat');
  await waitFor('the minutes-ready notice', () => readyNotices() > before, { timeoutMs: 120000 });
  await waitFor('the upload done in the queue', () => queue().filter((i) => i.status === 'selesai').length > done, { timeoutMs: 30000 });
  await hideEverything(app);
}

let cutsDone = 0;

async function signOutAndIn(app) {
  const { s } = app;
  await choose(app.pid, 'Buka talvoro');
  await s.window(`/${await waitShown(s, 'main')}`);
  await openSettings(s);
  await s.clickText('Keluar akun');
  await waitShown(s, 'onboarding');
  await s.window('/onboarding');
  await s.waitBody('Masuk ke talvoro');
  await s.clickText('Masuk lewat peramban');
  // Onboarding was done before: a sign-in closes it and shows the main window.
  await waitHidden(s, 'onboarding', 30000);
  await waitShown(s, 'main');
  await hideEverything(app);
}

async function offerDismissed(app) {
  const { s } = app;
  const meeting = spawn(meetingProgram, ['Rapat Uji - Rapat berlangsung', voice],
    { stdio: ['ignore', 'ignore', log('meeting-program.log')] });
  try {
    await waitShown(s, 'pil', 40000);
    await s.window('/pil');
    await s.waitBody('terdeteksi', 20000);
    await waitFor('the pill\'s close button', () => s.script(
      `const b = document.querySelector('button.pil-tutup');
       if (!b) return false;
       setTimeout(() => b.click(), 0);
       return true;`));
    await waitHidden(s, 'pil');
  } finally {
    meeting.kill('SIGTERM');
    await waitFor('the meeting program to end', () => meeting.exitCode !== null || meeting.signalCode !== null);
  }
}

async function windowsCycle(app) {
  const { s, pid } = app;
  await choose(pid, 'Buka talvoro');
  await hide(app, await waitShown(s, 'main'));
  await activateTray(pid);
  await waitShown(s, 'tray');
  await hide(app, 'tray');
  // The live panel exists only while recording.
  if (recordingForWindows) {
    await choose(pid, 'Tampilkan panel live');
    await waitShown(s, 'panel');
    await hide(app, 'panel');
  }
}
let recordingForWindows = false;

const voice = path.join(work, 'suara.wav');
await sh('espeak-ng', ['-v', 'id', '-s', '150', '-w', voice, 'Selamat pagi semua. Mari kita mulai rapat.']);
const script = path.join(work, 'standin-script.json');
writeFileSync(script, JSON.stringify({ storage_port: storagePort }));
const backend = await Backend.start({
  binary: standin, port: backendPort, log: log('standin-backend.log'), requestLog: path.join(logs, 'standin-requests.log'), script,
});
const stopTrayHost = await startTrayHost(log('tray-host.log'));
const notices = await startNotificationServer(log('notifications.log'));
const driver = await Driver.start({ port: 4444, env, log: log('program.log') });
let app = null;
let status = 0;
try {
  app = await startProgram(driver, program);
  await firstStart(app);
  await sleep(5000);
  measure(app, 'start');
  for (const phase of phases) {
    const t0 = Date.now();
    if (phase === 'recordings') {
      for (let i = 0; i < counts.recordings; i += 1) {
        if (i === 2 && process.env.LONGDAY_HEAPTRACK) {
          // What the heap holds from here on, by where it was allocated.
          spawn('heaptrack', ['-o', process.env.LONGDAY_HEAPTRACK, '-p', String(app.pid)], { stdio: ['ignore', log('heaptrack.log'), log('heaptrack.log')] });
          await sleep(8000);
        }
        await oneRecording(app);
        measure(app, 'recording');
      }
    } else if (phase === 'cuts') {
      const perRecording = 4;
      while (cutsDone < counts.cuts) {
        await oneRecording(app, { cuts: Math.min(perRecording, counts.cuts - cutsDone) });
        measure(app, 'cut-recording');
      }
    } else if (phase === 'windows') {
      await choose(app.pid, 'Mulai catat');
      recordingForWindows = true;
      await waitShown(app.s, 'panel');
      await hideEverything(app);
      for (let i = 0; i < counts.windows; i += 1) {
        await windowsCycle(app);
        if (i % 10 === 9) measure(app, 'windows', { opened: i + 1, nodes: await domNodes(app.s) });
      }
      const before = readyNotices();
      await choose(app.pid, 'Berhenti mencatat');
      recordingForWindows = false;
      await waitFor('the minutes-ready notice', () => readyNotices() > before, { timeoutMs: 120000 });
      await hideEverything(app);
      measure(app, 'windows-end');
    } else if (phase === 'signins') {
      for (let i = 0; i < counts.signins; i += 1) {
        await signOutAndIn(app);
        measure(app, 'signin');
      }
    } else if (phase === 'offers') {
      for (let i = 0; i < counts.offers; i += 1) {
        await offerDismissed(app);
        if (i % 5 === 4) measure(app, 'offer', { offers: i + 1 });
      }
    }
    console.log(`phase ${phase}: ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    await sleep(5000);
    measure(app, `${phase}-settled`);
  }
  await sleep(20000);
  measure(app, 'end');
  if (process.env.LONGDAY_HEAPTRACK) {
    process.kill(app.pid, 'SIGKILL');
    await sleep(3000);
    throw new Error('ended by SIGKILL for the heap profile');
  }
  await choose(app.pid, 'Keluar');
  await waitFor('the program to end', () => !alive(app.pid), { timeoutMs: 30000 });
  await app.s.end().catch(() => {});
} catch (e) {
  status = 1;
  console.error(`long day FAILED: ${e.stack ?? e}`);
  if (app) {
    console.error(`windows: ${JSON.stringify(await windows(app.s).catch((w) => String(w)))}`);
    console.error(`page: ${(await app.s.bodyText().catch(() => '?')).slice(0, 400)}`);
    measure(app, 'failed');
  }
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
