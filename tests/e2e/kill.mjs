// The real program killed (SIGKILL) at many moments and started again each
// time: while it records (running, paused, live on), within its start (also
// with the backend gone), during the finish, between the finish and the
// upload, during the upload and the processing poll, while it saves its
// settings, during a speaker naming and just after it starts. After every
// kill the next start is checked: it comes up, every stored file reads, the
// cut recording holds only whole, checked Ogg pages of both channels, as long
// as what was recorded but its last unfinished second, and is repaired and
// queued once (or removed when neither audio nor a backend meeting was made
// for it yet), every recording is uploaded and processed once in the end,
// and no lock, socket or temporary file stands in the way (each round's
// start comes up, and a second start at the end hands over at once).
//
// Run by hand through scripts/kill-loop.sh, which starts the services of
// scripts/test-env/ and a private network namespace:
//   KILL_ROUNDS=40 KILL_SEED=7 scripts/kill-loop.sh build/test
// KILL_KINDS (a comma-separated list of the actions below) chooses the kills.
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, rmSync, readFileSync, readdirSync, statSync, writeFileSync, openSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, waitFor } from './webdriver.mjs';
import { Backend, alive, childrenOf, freshHome, installBrowser, keyringEntries, playLoop, programEnv, sh, startNotificationServer, startTrayHost, programBuild } from './system.mjs';
import { readOggOpus } from './ogg.mjs';

const build = process.env.TALVORO_BUILD_DIR;
const { program, standin, backendPort, storagePort } = programBuild(build);
const rounds = Number(process.env.KILL_ROUNDS ?? 24);
let seed = Number(process.env.KILL_SEED ?? Date.now() % 100000);
const appId = 'id.talvoro.desktop';

const artifacts = path.join(process.env.TEST_ARTIFACTS, 'kill');
rmSync(artifacts, { recursive: true, force: true });
mkdirSync(artifacts, { recursive: true });
const work = path.join(process.env.TEST_RUN_DIR, 'kill');
const { home, runtime, bin } = freshHome(work);
const dataFolder = path.join(home, '.local/share', appId);
const recordings = path.join(dataFolder, 'recordings');
const log = (name) => openSync(path.join(artifacts, name), 'a');
const opened = path.join(work, 'opened.txt');
installBrowser({ bin, opened, program, backendPort });

const env = programEnv({ home, runtime, bin });

// A small seeded generator, so a failing run can be repeated.
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const between = (lo, hi) => lo + random() * (hi - lo);

const faults = [];
function check(condition, what) {
  if (!condition) {
    faults.push(what);
    console.log(`   FAULT: ${what}`);
  }
  return condition;
}
const started = Date.now();
const note = (what) => console.log(`   ${((Date.now() - started) / 1000).toFixed(1)} s: ${what}`);

// --- the program -----------------------------------------------------------

let driver = null;
const startDriver = () => Driver.start({ port: 4444, env, log: log('program.log') });

class Program {
  // WebKitWebDriver itself can end after many killed sessions; it is
  // started again then.
  static async start() {
    try {
      return await Program.startWith(driver);
    } catch (e) {
      if (!/fetch failed/.test(String(e))) throw e;
      await waitFor('WebKitWebDriver to end', () => driver.child.exitCode !== null || driver.child.signalCode !== null,
        { timeoutMs: 3000 }).catch(() => driver.child.kill('SIGKILL'));
      console.log(`   WebKitWebDriver ended (${driver.child.exitCode ?? driver.child.signalCode}); started again`);
      driver = await startDriver();
      return Program.startWith(driver);
    }
  }
  static async startWith(driver) {
    const before = new Set(childrenOf(driver.child.pid));
    const session = await driver.session({ binary: program, args: ['--automation'] });
    const pid = await waitFor('the program process', () =>
      childrenOf(driver.child.pid).find((p) => !before.has(p) && alive(p)));
    return new Program(session, pid);
  }
  constructor(session, pid) {
    this.s = session;
    this.pid = pid;
  }
  // Calls a command from the current window's page and waits for its answer.
  async invoke(name, args = {}) {
    return this.s.scriptAsync(
      `const [name, args] = arguments; const done = arguments[arguments.length - 1];
       window.__TALVORO__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`, [name, args]);
  }
  // Calls a command without waiting for its answer.
  fire(name, args = {}) {
    return this.s.script('const [name, args] = arguments; window.__TALVORO__.invoke(name, args).catch(() => {}); return true;',
      [name, args]);
  }
  async kill() {
    process.kill(this.pid, 'SIGKILL');
    await waitFor('the killed program to go', () => !alive(this.pid), { timeoutMs: 10000 });
    await this.s.end().catch(() => {});
  }
}

// --- the stored files --------------------------------------------------------

const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));
const index = () => (existsSync(path.join(recordings, 'index.json')) ? readJson(path.join(recordings, 'index.json')).entri : []);
const queue = () => (existsSync(path.join(recordings, 'upload-queue.json')) ? readJson(path.join(recordings, 'upload-queue.json')).items : []);

function filesUnder(dir) {
  const out = [];
  if (!existsSync(dir)) return out;
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const st = statSync(full, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) out.push(...filesUnder(full));
    else out.push(full);
  }
  return out;
}

// Every file the program stores whole (JSON) reads as JSON; drafts are
// appended line by line and read line by line.
function storedFilesRead(when) {
  const names = [];
  for (const file of filesUnder(dataFolder)) {
    const rel = path.relative(dataFolder, file);
    if (rel.startsWith('webkit') || rel.includes('/webkit')) continue;
    if (file.endsWith('.json')) {
      names.push(rel);
      try {
        JSON.parse(readFileSync(file, 'utf8'));
      } catch (e) {
        check(false, `${when}: ${rel} does not read: ${e.message}`);
      }
    }
  }
  return names;
}

// The expected length of each recording killed while it ran: what the
// harness saw recorded until the kill.
const expectedSeconds = new Map();
// The meeting of each recording, once the queue names one.
const meetingOf = new Map();

async function settled(app) {
  // Until nothing waits or uploads any more, and nothing is being processed.
  return waitFor('the uploads to settle', () => {
    const q = queue();
    return q.length > 0 && q.every((i) => i.status === 'selesai' || i.status === 'gagal_unggah' || i.status === 'gagal_proses');
  }, { timeoutMs: 120000, intervalMs: 500 }).catch(() => null);
}

function checkRecordings(when, { final = false } = {}) {
  const entries = index();
  const items = queue();
  for (const id of withoutAudio) {
    check(!entries.some((e) => e.id === id) && !items.some((i) => i.rec_id === id) &&
      !existsSync(path.join(recordings, `${id}.ogg`)),
      `${when}: ${id}, killed before any audio or meeting, is still kept or queued`);
  }
  withoutAudio.clear();
  const ids = items.map((i) => i.rec_id);
  check(new Set(ids).size === ids.length, `${when}: a recording is queued more than once: ${ids.join(' ')}`);
  for (const e of entries) {
    check(e.status !== 'merekam', `${when}: ${e.id} is still "merekam" after the start-up repair`);
    const inQueue = items.filter((i) => i.rec_id === e.id);
    if (e.status === 'selesai' || e.status === 'menunggu_unggah' || e.status === 'terunggah') {
      check(inQueue.length === 1, `${when}: ${e.id} (${e.status}) has ${inQueue.length} queue items`);
    }
    for (const i of inQueue) {
      if (i.meeting_id) {
        const known = meetingOf.get(e.id);
        check(!known || known === i.meeting_id, `${when}: ${e.id}'s meeting changed from ${known} to ${i.meeting_id}`);
        meetingOf.set(e.id, i.meeting_id);
      }
      if (final) check(i.status === 'selesai', `${when}: ${e.id} ended "${i.status}" (${i.error_code}: ${i.error_message})`);
    }
    const cut = cutFiles.get(e.id);
    if (cut) {
      check(Math.abs(e.durasi_detik - cut.seconds) <= 1,
        `${when}: ${e.id}'s index length ${e.durasi_detik} s against ${cut.seconds.toFixed(2)} s of audio in its file`);
      cutFiles.delete(e.id);
    }
  }
}

// The recording file a kill cut, as the kill left it: every page whole and
// checked, both channels, as long as what ran before the kill; it plays.
const cutFiles = new Map();
// Recordings a kill cut before any audio reached their file, and before
// their backend meeting was made.
const withoutAudio = new Set();
function inspectCutRecordings(when) {
  for (const e of index()) {
    if (e.status !== 'merekam') continue;
    const audio = path.join(recordings, e.berkas ?? `${e.id}.ogg`);
    const expected = expectedSeconds.get(e.id);
    expectedSeconds.delete(e.id);
    if (!existsSync(audio)) {
      check(expected === undefined || expected < 1.5, `${when}: ${e.id}.ogg is missing after ${expected} s of recording`);
      continue;
    }
    const ogg = readOggOpus(readFileSync(audio));
    if (!check(ogg.ok, `${when}: ${e.id}.ogg: ${ogg.error}`)) continue;
    check(ogg.channels === 2, `${when}: ${e.id}.ogg has ${ogg.channels} channels`);
    // A kill before the first second of audio leaves the two header pages
    // alone: a file with no audio to play. The start-up repair removes it
    // with its entry when no backend meeting was made for it, and otherwise
    // still queues it, so that meeting is concluded by the backend.
    if (ogg.pages <= 2) {
      console.log(`   ${e.id}.ogg: only its headers (killed ${expected?.toFixed(2) ?? '?'} s into the recording` +
        `${e.meeting_id ? '' : ', no meeting'})`);
      check(expected === undefined || expected < 1.5, `${when}: ${e.id}.ogg holds no audio after ${expected} s of recording`);
      if (!e.meeting_id) {
        withoutAudio.add(e.id);
        continue;
      }
    } else {
      const dec = spawnSync('opusdec', ['--quiet', audio, '/dev/null']);
      check(dec.status === 0, `${when}: opusdec refuses ${e.id}.ogg: ${String(dec.stderr).slice(0, 200)}`);
    }
    cutFiles.set(e.id, ogg);
    if (expected !== undefined) {
      console.log(`   ${e.id}.ogg: ${ogg.seconds.toFixed(2)} s in ${ogg.pages} pages, ${expected.toFixed(2)} s recorded before the kill`);
      // Pages hold a second each; the last one before the kill is lost, with
      // what the capture still held.
      check(Math.abs(ogg.seconds - expected) <= 1.5,
        `${when}: ${e.id}.ogg holds ${ogg.seconds.toFixed(2)} s where ${expected.toFixed(2)} s were recorded before the kill`);
    }
  }
}

// The temporary files of saves a kill cut short.
function leftovers() {
  return filesUnder(dataFolder).filter((f) => /\.tmp$|\.tmp\./.test(f) && !f.includes('webkit')).map((f) => path.relative(dataFolder, f));
}

// --- the moments to kill at ----------------------------------------------------

async function mainWindow(app) {
  await app.s.window('/beranda', 60000);
  await waitFor('the page bridge', () => app.s.script('return !!window.__TALVORO__'));
}

async function startRecording(app, { live, title }) {
  const answer = await app.invoke('recording_start', { appid: null, title, pid: null, live });
  const at = Date.now();
  if (!check(answer.ok !== undefined, `recording_start failed: ${JSON.stringify(answer.err)}`)) return null;
  const entry = await waitFor('the running recording in the index', () => index().find((e) => e.status === 'merekam'),
    { timeoutMs: 10000 });
  return { id: entry.id, at };
}

const actions = {
  async recording(app) {
    const live = random() < 0.5;
    const rec = await startRecording(app, { live, title: 'Rapat dibunuh' });
    if (!rec) return 'recording (not started)';
    let paused = 0;
    let recordedUntil = rec.at;
    const shape = [];
    if (random() < 0.4) {
      await sleep(between(1000, 3000));
      const p = await app.invoke('recording_pause');
      const pauseAt = Date.now();
      shape.push('paused');
      const hold = between(500, 3000);
      if (random() < 0.5) {
        await sleep(hold);
        recordedUntil = pauseAt;
        expectedSeconds.set(rec.id, (recordedUntil - rec.at - paused) / 1000);
        await app.kill();
        return `recording${live ? ' live' : ''}, killed while paused (${JSON.stringify(p).slice(0, 40)})`;
      }
      await sleep(hold);
      await app.invoke('recording_resume');
      paused += Date.now() - pauseAt;
      shape.push('resumed');
    }
    await sleep(between(500, 8000));
    const killAt = Date.now();
    await app.kill();
    expectedSeconds.set(rec.id, (killAt - rec.at - paused) / 1000);
    return `recording${live ? ' live' : ''} ${shape.join(' ')} killed after ${((killAt - rec.at) / 1000).toFixed(1)} s`;
  },
  async finish(app) {
    const live = random() < 0.5;
    const rec = await startRecording(app, { live, title: 'Rapat diakhiri' });
    if (!rec) return 'finish (not started)';
    await sleep(between(1500, 5000));
    await app.fire('recording_stop');
    // Half of them within the finish itself, the rest in the upload after it.
    const delay = random() < 0.5 ? between(0, 150) : between(0, 3000);
    await sleep(delay);
    await app.kill();
    return `finish${live ? ' live' : ''}: killed ${delay.toFixed(0)} ms after the stop`;
  },
  // The kill lands within the start: the index entry, the new file, the
  // links and (with live) the backend meeting and session.
  async recordingStart(app) {
    const live = random() < 0.5;
    await app.fire('recording_start', { appid: null, title: 'Rapat baru mulai', pid: null, live });
    const delay = between(0, 800);
    await sleep(delay);
    await app.kill();
    return `killed ${delay.toFixed(0)} ms into a recording's start${live ? ' with live' : ''}`;
  },
  // The same with the backend gone: the recording starts without a meeting,
  // so one cut before its first page of audio is removed at the next start.
  async offlineStart(app) {
    await backend.down();
    try {
      await app.fire('recording_start', { appid: null, title: 'Rapat luring baru mulai', pid: null, live: false });
      const delay = between(0, 1200);
      await sleep(delay);
      await app.kill();
      return `killed ${delay.toFixed(0)} ms into a recording's start with the backend gone`;
    } finally {
      await backend.up();
    }
  },
  // With the backend gone the finished recording waits for it; the kill
  // lands in that wait, and the backend is back for the next start.
  async offline(app) {
    await backend.down();
    try {
      const rec = await startRecording(app, { live: false, title: 'Rapat luring' });
      if (!rec) return 'offline (not started)';
      await sleep(between(1500, 4000));
      await app.invoke('recording_stop');
      const delay = between(0, 4000);
      await sleep(delay);
      await app.kill();
      return `killed ${delay.toFixed(0)} ms after a finish with the backend gone`;
    } finally {
      await backend.up();
    }
  },
  // The storage refuses two uploads and stalls the third midway (the
  // stand-in's SIGHUP): the kill lands while the audio is being sent.
  async stalledUpload(app) {
    // Nothing else is being uploaded, so the faults meet this recording.
    await waitFor('the other uploads to end', () => queue().every((i) => i.status !== 'menunggu_unggah' && i.status !== 'mengunggah'),
      { timeoutMs: 60000, intervalMs: 200 });
    backend.child.kill('SIGHUP');
    const rec = await startRecording(app, { live: false, title: 'Rapat unggahan macet' });
    if (!rec) return 'stalled upload (not started)';
    // The storage stalls an upload past its first 64 KiB.
    const audio = path.join(recordings, `${rec.id}.ogg`);
    await waitFor('a recording past 70 KiB', () => existsSync(audio) && statSync(audio).size > 70 * 1024,
      { timeoutMs: 90000, intervalMs: 500 });
    await app.invoke('recording_stop');
    await waitFor('the third upload to stall', () => {
      const item = queue().find((i) => i.rec_id === rec.id);
      return item && item.percobaan === 2 && item.status === 'mengunggah';
    }, { timeoutMs: 60000, intervalMs: 200 });
    const delay = between(200, 3000);
    await sleep(delay);
    await app.kill();
    return `killed ${delay.toFixed(0)} ms into the third upload of ${rec.id}, which the storage stalls`;
  },
  async startup(app, { afterStartMs }) {
    return `killed ${afterStartMs.toFixed(0)} ms after the start (uploads and polls of what was queued)`;
  },
  async settings(app) {
    for (let i = 0; i < 30; i++) {
      app.fire('settings_update', { patch: { simpan_lokal_7_hari: i % 2 === 0, selalu_live: i % 3 === 0 } }).catch(() => {});
    }
    await sleep(between(0, 60));
    // A change the program has answered is on disk, whatever comes after it.
    const keep = random() < 0.5;
    const answered = await app.invoke('settings_update', { patch: { ingatkan_peserta: keep } });
    app.fire('settings_update', { patch: { selalu_live: true } }).catch(() => {});
    await app.kill();
    if (check(answered.ok !== undefined, `settings_update failed: ${JSON.stringify(answered.err)}`)) {
      const saved = readJson(path.join(dataFolder, 'settings.json'));
      check(saved.ingatkan_peserta === keep, `an answered settings change is not on disk: ${JSON.stringify(saved)}`);
    }
    return 'killed among settings saves';
  },
  async speakers(app) {
    const done = queue().find((i) => i.status === 'selesai' && i.meeting_id);
    if (!done) return 'speakers (no finished meeting yet)';
    await app.invoke('meeting_get', { id: done.meeting_id }).catch(() => {});
    app.fire('meeting_patch_speakers', { id: done.meeting_id, speakers: { 'Pembicara 1': `Rina ${Date.now()}` } }).catch(() => {});
    await sleep(between(0, 400));
    await app.kill();
    return `killed during a speaker naming of ${done.meeting_id}`;
  },
};

// --- run -------------------------------------------------------------------------

const voiceSample = path.join(work, 'suara.wav');
await sh('espeak-ng', ['-v', 'id', '-s', '150', '-w', voiceSample, 'Selamat pagi semua. Mari kita mulai rapat perencanaan sprint minggu ini.']);
const scriptFile = path.join(work, 'standin-script.json');
writeFileSync(scriptFile, JSON.stringify({ storage_port: storagePort, objects_dir: '', stt: [] }));
const backend = await Backend.start({
  binary: standin, port: backendPort, log: log('standin-backend.log'), requestLog: path.join(artifacts, 'standin-requests.log'),
  script: scriptFile,
});
const stopTrayHost = await startTrayHost(log('tray-host.log'));
const notices = await startNotificationServer(log('notifications.log'));
driver = await startDriver();
const stopVoice = playLoop(voiceSample, process.env.TALVORO_TEST_PULSE_MIC_FEED);
console.log(`seed ${seed}, ${rounds} rounds`);

let app = null;
try {
  // Signed in through the browser; the onboarding is then taken as done.
  app = await Program.start();
  await app.s.window('/onboarding', 60000);
  await waitFor('the page bridge', () => app.s.script('return !!window.__TALVORO__'));
  await app.invoke('auth_sign_in');
  await waitFor('the session in the keyring', async () => (await keyringEntries(appId)).length === 1, { timeoutMs: 30000 });
  await sleep(500);
  await app.kill();
  const settingsFile = path.join(dataFolder, 'settings.json');
  const current = existsSync(settingsFile) ? readJson(settingsFile) : {};
  writeFileSync(settingsFile, JSON.stringify({ ...current, onboarding_selesai: true }));

  const kinds = (process.env.KILL_KINDS ?? 'recording,recording,recordingStart,offlineStart,finish,finish,startup,settings,speakers,stalledUpload,offline').split(',');
  for (let round = 1; round <= rounds; round++) {
    const kind = kinds[Math.floor(random() * kinds.length)];
    storedFilesRead(`round ${round}, before the start`);
    inspectCutRecordings(`round ${round}, before the start`);
    const t0 = Date.now();
    appendFileSync(backend.requestLog, `-- round ${round} starts\n`);
    app = await Program.start();
    if (kind === 'startup') {
      const afterStartMs = random() < 0.5 ? between(0, 1500) : between(200, 6000);
      await sleep(afterStartMs);
      await app.kill();
      note(`round ${round}: ${await actions.startup(app, { afterStartMs })}`);
      appendFileSync(backend.requestLog, `-- round ${round} ended: startup kill\n`);
      continue;
    }
    try {
      await mainWindow(app);
    } catch (e) {
      check(false, `round ${round}: no main window after the start: ${e.message}`);
      await app.kill();
      continue;
    }
    note(`round ${round}: up in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    // What the start-up repair did with the last kill.
    await sleep(1000);
    checkRecordings(`round ${round}, after the start`);
    let what;
    try {
      what = await actions[kind](app);
    } catch (e) {
      check(false, `round ${round}: ${kind} stopped: ${e.message}`);
      what = `${kind} stopped`;
    }
    if (alive(app.pid)) await app.kill();
    note(`round ${round}: ${what}`);
    appendFileSync(backend.requestLog, `-- round ${round} ended: ${what}\n`);
  }

  // A last start: everything is uploaded and processed, once each.
  storedFilesRead('the last start');
  inspectCutRecordings('the last start');
  app = await Program.start();
  await mainWindow(app);
  await settled(app);
  console.log(`   stored files read: ${storedFilesRead('the last start').join(' ')}`);
  checkRecordings('the last start', { final: true });
  // A temporary file a kill cut short is written again by the next save of
  // its file; until then it stands in nobody's way.
  if (leftovers().length) console.log(`   temporary files still there: ${leftovers().join(' ')}`);
  const requests = backend.requests();
  const processed = new Map();
  for (const r of requests) {
    const m = /^POST \/api\/desktop\/v1\/meetings\/([^/]+)\/process$/.exec(r);
    if (m) processed.set(m[1], (processed.get(m[1]) ?? 0) + 1);
  }
  const created = requests.filter((r) => r === 'POST /api/desktop/v1/meetings').length;
  const local = queue().length;
  console.log(`   ${local} recordings queued, ${created} meetings created, ${processed.size} processed ` +
    `(${[...processed.values()].filter((n) => n > 1).length} more than once)`);
  for (const i of queue()) {
    check(i.meeting_id && processed.has(i.meeting_id), `${i.rec_id} was never processed`);
  }
  // A second start hands over to the running copy at once.
  const second = spawnSync(program, [], { env, timeout: 20000 });
  check(second.status === 0, `a second start did not hand over: ${second.status} ${second.signal}`);
  await app.kill();
} catch (e) {
  check(false, `the run stopped: ${e.stack ?? e}`);
  if (app && alive(app.pid)) process.kill(app.pid, 'SIGKILL');
} finally {
  // What the program stored, for reading after the run.
  for (const name of ['index.json', 'upload-queue.json']) {
    const file = path.join(recordings, name);
    if (existsSync(file)) writeFileSync(path.join(artifacts, name), readFileSync(file));
  }
  stopVoice();
  driver.stop();
  backend.stop();
  stopTrayHost();
  notices.stop();
}
const programLog = readFileSync(path.join(artifacts, 'program.log'), 'utf8');
const report = /^.*(ERROR: AddressSanitizer|runtime error:).*$/m.exec(programLog);
if (report) check(false, `the program's log holds a sanitizer report: ${report[0]}`);
console.log(faults.length ? `${faults.length} faults` : 'no faults');
process.exit(faults.length ? 1 : 0);
