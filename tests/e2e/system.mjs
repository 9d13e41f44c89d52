// What the scenario needs of the machine beside the program's pages: the
// stand-in backend process, the X display (screenshots), the sound server,
// the keyring and the tray host, all through their own command-line tools.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { waitFor } from './webdriver.mjs';

const run = promisify(execFile);

export async function sh(cmd, args, options = {}) {
  const { stdout } = await run(cmd, args, { maxBuffer: 16 << 20, ...options });
  return stdout;
}

// The end-to-end program's build (TALVORO_BUILD_DIR for the test tree, or
// TALVORO_PROGRAM_BUILD for a Release one): the program, the stand-in
// server, the meeting program, and the backend and storage ports the program
// was built with (exported by scripts/lib/test-run.sh's e2e_ports).
export function programBuild(build) {
  return {
    program: path.join(build, 'talvoro-desktop-e2e'),
    standin: path.join(build, 'tests/tools/standin_server/talvoro_standin_server'),
    meetingProgram: path.join(build, 'tests/tools/meeting_program/rapat-uji'),
    backendPort: Number(process.env.TALVORO_E2E_BACKEND_PORT ?? 47801),
    storagePort: Number(process.env.TALVORO_E2E_STORAGE_PORT ?? 47802),
  };
}

// The stand-in backend on its fixed port; down() and up() are the signals
// it follows. `script` is the file that scripts its storage and its
// speech-to-text provider (tests/tools/standin_server/main.cpp).
export class Backend {
  static async start({ binary, port, log, requestLog, script }) {
    const args = [String(port), requestLog, ...(script ? [script] : [])];
    const child = spawn(binary, args, { stdio: ['ignore', 'pipe', log] });
    await new Promise((resolve, reject) => {
      child.once('exit', (code) => reject(new Error(`stand-in backend ended (${code})`)));
      child.stdout.on('data', (d) => {
        if (String(d).includes('siap')) resolve();
      });
    });
    return new Backend(child, port, requestLog);
  }
  constructor(child, port, requestLog) {
    this.child = child;
    this.url = `http://127.0.0.1:${port}`;
    this.requestLog = requestLog;
  }
  async reachable() {
    try {
      // A connection taken but never answered counts as down too.
      await fetch(`${this.url}/api/health`, { signal: AbortSignal.timeout(2000) });
      return true;
    } catch {
      return false;
    }
  }
  async down() {
    this.child.kill('SIGUSR1');
    await waitFor('the stand-in backend to refuse connections', async () => !(await this.reachable()));
  }
  async up() {
    this.child.kill('SIGUSR2');
    await waitFor('the stand-in backend to answer', () => this.reachable());
  }
  // Ends the signed-in user's sessions on the backend.
  endSessions() {
    this.child.kill('SIGALRM');
  }
  // The requests received so far, as "METHOD PATH" lines.
  requests() {
    return readFileSync(this.requestLog, 'utf8').split('\n').filter(Boolean);
  }
  stop() {
    if (this.child.exitCode === null) this.child.kill('SIGTERM');
  }
}

// A picture of the whole X screen: what a user sees of every window.
export async function screenshot(file) {
  await sh('import', ['-window', 'root', file]);
}

// The session entry the program keeps in the Secret Service, if any.
export async function keyringEntries(service) {
  try {
    return (await sh('secret-tool', ['search', '--all', 'service', service], { encoding: 'utf8' }))
      .split('\n')
      .filter((l) => l.startsWith('label = '));
  } catch {
    return [];  // nothing found
  }
}

// The processes whose parent is `pid`.
export function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// A tray host on the session bus the program uses (the keyring's), unless
// one is there already; gives what stops it.
export async function startTrayHost(log) {
  const there = async () => {
    try {
      await sh('gdbus', ['wait', '--session', '--timeout', '1', 'org.kde.StatusNotifierWatcher']);
      return true;
    } catch {
      return false;
    }
  };
  if (await there()) return () => {};
  const child = spawn('status-notifier-watcher', [], { stdio: ['ignore', log, log] });
  await waitFor('the tray host', there, { timeoutMs: 10000 });
  return () => child.kill('SIGTERM');
}

// A notification server (dunst, answering every notification) on the
// program's bus unless one is there, and a monitor that reads every
// notification sent to it: texts() gives their summaries and bodies.
export async function startNotificationServer(log) {
  const monitor = spawn('dbus-monitor', ['--session',
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ['ignore', 'pipe', log] });
  let seen = '';
  // It hears the calls only once the bus made it a monitor, which takes its
  // own name away: a notification sent before that would be missed.
  await new Promise((resolve, reject) => {
    const late = setTimeout(() => reject(new Error('dbus-monitor did not become a monitor within 10 s')), 10000);
    monitor.once('exit', (code) => {
      clearTimeout(late);
      reject(new Error(`dbus-monitor ended (${code})`));
    });
    monitor.stdout.on('data', (d) => {
      seen += String(d);
      if (/member=NameLost\b/.test(seen)) {
        clearTimeout(late);
        resolve();
      }
    });
  });
  let dunst = null;
  try {
    await sh('gdbus', ['wait', '--session', '--timeout', '1', 'org.freedesktop.Notifications']);
  } catch {
    dunst = spawn('dunst', ['-config', '/dev/null'], { stdio: ['ignore', log, log] });
    await waitFor('the notification server', async () => {
      await sh('gdbus', ['wait', '--session', '--timeout', '1', 'org.freedesktop.Notifications']);
      return true;
    }, { timeoutMs: 10000 });
  }
  return {
    texts: () => [...seen.matchAll(/string "((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]),
    stop: () => {
      monitor.kill('SIGTERM');
      if (dunst) dunst.kill('SIGTERM');
    },
  };
}

// The tray host's items: "busname/object/path" of each.
async function trayItems() {
  const out = await sh('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
    '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems'], { encoding: 'utf8' });
  return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]);
}

const itemPath = '/StatusNotifierItem';

// The tray item of the process `pid`, as the tray host lists it.
export async function trayItemOf(pid) {
  return waitFor(`the tray item of process ${pid}`, async () => {
    for (const entry of await trayItems()) {
      const slash = entry.indexOf('/');
      // An item given by its bus name alone is at /StatusNotifierItem.
      const [bus, path] = slash < 0 ? [entry, itemPath] : [entry.slice(0, slash), entry.slice(slash)];
      const owner = await sh('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
        '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', bus], { encoding: 'utf8' });
      if (Number(/(\d+)/.exec(owner.replace('uint32', ''))?.[1]) === pid) return { bus, path };
    }
    return null;
  });
}

// Chooses the tray menu's entry with that label, as the tray host does when
// the user picks it.
export async function chooseTrayMenu(pid, label) {
  const { bus, path } = await trayItemOf(pid);
  const menuProp = await sh('gdbus', ['call', '--session', '--dest', bus, '--object-path', path, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'], { encoding: 'utf8' });
  const menu = /objectpath '([^']+)'/.exec(menuProp)?.[1];
  if (!menu) throw new Error(`the tray item has no menu: ${menuProp}`);
  const layout = await sh('gdbus', ['call', '--session', '--dest', bus, '--object-path', menu, '--method',
    'com.canonical.dbusmenu.GetLayout', '0', '5', '[]'], { encoding: 'utf8' });
  const at = layout.indexOf(`'label': <'${label}'>`);
  if (at < 0) throw new Error(`no "${label}" in the tray menu: ${layout}`);
  const id = [...layout.slice(0, at).matchAll(/\((\d+), \{/g)].pop()?.[1];
  await sh('gdbus', ['call', '--session', '--dest', bus, '--object-path', menu, '--method',
    'com.canonical.dbusmenu.Event', id, 'clicked', '<0>', '0']);
}

// Plays a sound file into a sink again and again until stopped.
export function playLoop(file, device) {
  let stopped = false;
  let child = null;
  const next = () => {
    if (stopped) return;
    child = spawn('paplay', [`--device=${device}`, file], { stdio: 'ignore' });
    child.once('exit', next);
  };
  next();
  return () => {
    stopped = true;
    if (child && child.exitCode === null) child.kill('SIGTERM');
  };
}

// A click on the program's tray icon, as the tray host passes it on
// (StatusNotifierItem.Activate at a point of the screen).
export async function activateTray(pid, x = 1500, y = 1040) {
  const { bus, path } = await trayItemOf(pid);
  await sh('gdbus', ['call', '--session', '--dest', bus, '--object-path', path, '--method',
    'org.kde.StatusNotifierItem.Activate', String(x), String(y)]);
}

// The process `pid` and every process below it.
export function processTree(pid) {
  const out = [pid];
  for (const child of childrenOf(pid)) out.push(...processTree(child));
  return out;
}

// CPU time a process has used so far (user + system, in clock ticks), 0 once
// it is gone.
export function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// The name of the process's executable (its command name is cut at 15
// characters).
export function processName(pid) {
  try {
    return path.basename(readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return '?';
  }
}

// A fresh folder `work` with an empty HOME, a private runtime folder and a
// `bin` for stand-in desktop tools.
export function freshHome(work) {
  rmSync(work, { recursive: true, force: true });
  const dirs = { home: path.join(work, 'home'), runtime: path.join(work, 'runtime'), bin: path.join(work, 'bin') };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  return dirs;
}

// The environment of the program under test in a fresh HOME from `freshHome`:
// the XDG folders follow HOME and `bin` comes first on the PATH. The program's
// leaks at exit are GTK's and WebKit's own caches, so they are not reported.
export function programEnv({ home, runtime, bin }) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    PATH: `${bin}:${process.env.PATH}`,
    ASAN_OPTIONS: 'detect_leaks=0',
  };
  for (const v of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[v];
  return env;
}

// Starts `program` through `driver`'s automation session and finds its
// process among the driver's children.
export async function startProgram(driver, program) {
  const before = new Set(childrenOf(driver.child.pid));
  const session = await driver.session({ binary: program, args: ['--automation'] });
  const pid = await waitFor('the program process', () =>
    childrenOf(driver.child.pid).find((p) => !before.has(p) && readlinkSync(`/proc/${p}/exe`) === program));
  return { s: session, pid };
}

// Route, visibility and handle of every window the program has, as its pages see them.
export async function windows(s) {
  const list = [];
  for (const h of await s.handles()) {
    await s.switchTo(h);
    const [route, visibility] = await s.script('return [location.hash, document.visibilityState]');
    list.push({ route: route.replace(/^#\/?/, '').split(/[/?]/)[0], visibility, h });
  }
  return list;
}

// The tray menu may be laid out anew between reading it and the click (its
// entries follow the recording): read it again then.
export function choose(pid, label) {
  return waitFor(`"${label}" chosen in the tray menu`, () => chooseTrayMenu(pid, label).then(() => true));
}

// A button that hides its own window is clicked from the page: a WebDriver
// click waits for the page to paint after it, which a hidden page never does.
export async function clickLabel(s, label) {
  await waitFor(`the button "${label}"`, () => s.script(
    `const b = [...document.querySelectorAll('[aria-label]')].find((e) => e.getAttribute('aria-label') === arguments[0]);
     if (!b) return false;
     setTimeout(() => b.click(), 0);
     return true;`, [label]));
}

// What the desktop's browser of `installBrowser` did with the sign-in page,
// once it is done: the page's address, the link it sent back and the second
// start's exit status. The window may move on as soon as the running copy
// took the link, before the second start has ended and the browser noted it.
export async function signInBrowsing(opened) {
  return waitFor('the browser to note the second start', () => {
    const lines = existsSync(opened) ? readFileSync(opened, 'utf8').split('\n') : [];
    return lines.length > 2 && lines[2].startsWith('second start:') ? lines : null;
  }, { timeoutMs: 30000 });
}

// The desktop's browser for a fresh HOME: `bin`/xdg-open notes every address
// it is given in `opened`; the stand-in's sign-in page it follows, and the
// talvoro: link the page sends back goes to a second start of `program`, as a
// browser gives a link of a registered scheme to the desktop.
export function installBrowser({ bin, opened, program, backendPort }) {
  const file = `${bin}/xdg-open`;
  writeFileSync(file, `#!/usr/bin/env node
const { appendFileSync } = require('node:fs');
const { spawnSync } = require('node:child_process');
const url = process.argv[2];
appendFileSync(${JSON.stringify(opened)}, url + '\\n');
if (!url.startsWith('http://localhost:${backendPort}/desktop/masuk')) process.exit(0);
fetch(url, { redirect: 'manual' }).then((res) => {
  const link = res.headers.get('location') ?? '';
  appendFileSync(${JSON.stringify(opened)}, link + '\\n');
  const env = { ...process.env };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const second = spawnSync(${JSON.stringify(program)}, [link], { env, stdio: 'ignore' });
  appendFileSync(${JSON.stringify(opened)}, 'second start: ' + second.status + '\\n');
});
`);
  chmodSync(file, 0o755);
}
