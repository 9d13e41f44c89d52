// The whole job as a user does it, in the real program: its windows through
// WebDriver (WebKitWebDriver), its tray through the tray host, its session in
// the keyring, its files in a fresh HOME, the backend, the object storage and
// the speech-to-text provider played by the stand-in server over loopback.
// Every step is checked on screen and in files, and leaves a screenshot in
// $TEST_ARTIFACTS/e2e/.
//
// Run by scripts/test-suites/20-e2e.sh inside a private network namespace,
// with the display, sound server, session bus, keyring and tray host of
// scripts/test-env/ already running.
import { spawn } from 'node:child_process';
import { existsSync, statSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { openSync } from 'node:fs';
import path from 'node:path';
import { Driver, waitFor } from './webdriver.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
import { Backend, alive, choose, clickLabel, freshHome, installBrowser, chooseTrayMenu, childrenOf, keyringEntries, playLoop, programEnv, screenshot, sh, signInBrowsing, startNotificationServer, startTrayHost, programBuild } from './system.mjs';

const build = process.env.TALVORO_BUILD_DIR;
const { program, standin, meetingProgram, backendPort, storagePort } = programBuild(build);
const driverPort = 4444;
const appId = 'id.talvoro.desktop';

const artifacts = path.join(process.env.TEST_ARTIFACTS, 'e2e');
rmSync(artifacts, { recursive: true, force: true });
mkdirSync(artifacts, { recursive: true });
const work = path.join(process.env.TEST_RUN_DIR, 'e2e');
const { home, runtime, bin } = freshHome(work);
const dataFolder = path.join(home, '.local/share', appId);
const log = (name) => openSync(path.join(artifacts, name), 'a');

// The desktop's browser: it opens the stand-in's sign-in page and hands the
// talvoro: link the page sends back to a second start of the program.
const opened = path.join(work, 'opened.txt');
installBrowser({ bin, opened, program, backendPort });

const env = programEnv({ home, runtime, bin });

let shotNumber = 0;
async function shot(session, name) {
  if (session) await session.painted().catch(() => {});
  const file = path.join(artifacts, `${String(++shotNumber).padStart(2, '0')}-${name}.png`);
  await screenshot(file);
  console.log(`   screenshot ${path.basename(file)}`);
}

const started = Date.now();
function note(what) {
  if (process.env.E2E_VERBOSE) console.log(`   ${((Date.now() - started) / 1000).toFixed(1)} s: ${what}`);
}

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// The text of the heading that has the focus, waiting a while for one.
async function focusedHeading(s) {
  const heading = "const e = document.activeElement; return e && /^H[1-6]$/.test(e.tagName) ? e.textContent.trim() : null";
  return waitFor('the focus on a heading', () => s.script(heading), { timeoutMs: 5000 }).catch(async () => {
    const e = await s.script("const e = document.activeElement; return e ? `${e.tagName} ${e.textContent.slice(0, 60)}` : 'none'");
    throw new Error(`check failed: the focus is on ${e}, not on a heading`);
  });
}

function settings() {
  return JSON.parse(readFileSync(path.join(dataFolder, 'settings.json'), 'utf8'));
}

// --- the program ---------------------------------------------------------

class Program {
  static async start(driver) {
    note('starting the program');
    const before = new Set(childrenOf(driver.child.pid));
    const session = await driver.session({ binary: program, args: ['--automation'] });
    const pid = await waitFor('the program process', () =>
      childrenOf(driver.child.pid).find((p) => !before.has(p) && readlinkSync(`/proc/${p}/exe`) === program));
    note(`program ${pid} started`);
    return new Program(session, pid);
  }
  constructor(session, pid) {
    this.s = session;
    this.pid = pid;
  }
  // Ends it as the user does: "Keluar" in the tray menu.
  async quit() {
    await chooseTrayMenu(this.pid, 'Keluar');
    note('chose Keluar');
    await waitFor('the program to end', () => !alive(this.pid), { timeoutMs: 30000 });
    note('the program ended');
    await this.s.end().catch(() => {});  // the program is gone already
    note('session ended');
  }
}

// --- the stand-in services' script ----------------------------------------

// What the participants say in the spoken sample, and what the user answers.
const spoken = ['Selamat pagi semua.', 'Mari kita mulai rapat perencanaan sprint minggu ini.'];
const micReply = 'Baik, saya catat tindak lanjutnya.';
// The meeting found ready, for the minutes step.
let finished = null;

// The provider's final tokens of `text`, spread over fromMs..toMs of its
// stream, closed by an endpoint.
function spokenTokens(text, fromMs, toMs, speaker) {
  const words = text.split(' ');
  const step = (toMs - fromMs) / words.length;
  const tokens = words.map((w, i) => ({
    text: (i ? ' ' : '') + w, start_ms: Math.round(fromMs + i * step), end_ms: Math.round(fromMs + (i + 1) * step),
    is_final: true, ...(speaker ? { speaker } : {}),
  }));
  return [...tokens, { text: '<end>', is_final: true }];
}

// The storage's port and the provider's answers to the first live session's
// two channels, by how much audio (16 kHz, 16 bit) each has sent: on the
// participants' channel the spoken sample, first as an interim guess; on the
// microphone an answer spanning most of the meeting's first 11 s, so a moment
// marked after the participants spoke lies within it.
function writeScript() {
  const second = 32000;
  const script = {
    storage_port: storagePort,
    objects_dir: artifacts,
    stt: [
      { match: 'kunci-peserta', steps: [
        { after_bytes: second, send: { tokens: [{ text: 'Selamat', start_ms: 200, end_ms: 700, is_final: false, speaker: '1' }], total_audio_proc_ms: 1000 } },
        { after_bytes: 2 * second, send: { tokens: spokenTokens(spoken[0], 200, 1800, '1'), final_audio_proc_ms: 1800, total_audio_proc_ms: 2000 } },
        { after_bytes: 5 * second, send: { tokens: spokenTokens(spoken[1], 2000, 4900, '1'), final_audio_proc_ms: 4900, total_audio_proc_ms: 5000 } },
      ] },
      { match: 'kunci-mic', steps: [
        { after_bytes: 11 * second, send: { tokens: spokenTokens(micReply, 3000, 11000), final_audio_proc_ms: 11000, total_audio_proc_ms: 11000 } },
      ] },
    ],
  };
  const file = path.join(work, 'standin-script.json');
  writeFileSync(file, JSON.stringify(script, null, 2));
  return file;
}

// --- the scenario's steps --------------------------------------------------

async function firstStartSignsInThroughOnboarding(driver) {
  const app = await Program.start(driver);
  const s = app.s;
  await s.window('/onboarding');
  await s.waitBody('Masuk ke talvoro');
  await shot(s, 'onboarding-masuk');

  await s.clickText('Masuk lewat peramban');
  // The browser opened the stand-in's page, the page's link came back through
  // a second start, and the window moved on by itself.
  await s.waitBody('Periksa suara Anda', 30000);
  const browser = await signInBrowsing(opened);
  check(browser[0].startsWith(`http://localhost:${backendPort}/desktop/masuk?`), `the sign-in page was opened: ${browser[0]}`);
  check(browser[1].startsWith('talvoro://auth?code='), `the page linked back: ${browser[1]}`);
  check(browser[2] === 'second start: 0', `the second start handed the link over: ${browser[2]}`);
  check((await keyringEntries(appId)).length === 1, 'the session is in the keyring');

  // The audio check hears the microphone.
  const stopVoice = playLoop(voiceSample, process.env.TALVORO_TEST_PULSE_MIC_FEED);
  try {
    await s.waitBody('Terdengar jelas', 20000);
    await shot(s, 'onboarding-suara');
  } finally {
    stopVoice();
  }
  await s.clickText('Lanjut');

  // Meetings of the chosen programs start by themselves; the others, the
  // meeting program among them, are still offered.
  await s.waitBody('Saat rapat dimulai');
  await s.clickText('Mulai otomatis untuk aplikasi pilihan', 'label, [role="radio"], button');
  await s.clickText('Microsoft Teams', 'label');
  await shot(s, 'onboarding-deteksi');
  await s.clickText('Selesai');
  await s.waitBody('Siap. talvoro menunggu di tray');
  // The focus on "Selesai", busy while it saved, goes on to the closing screen.
  check(await focusedHeading(s) === 'Siap. talvoro menunggu di tray', 'the closing screen\'s heading has the focus');
  await shot(s, 'onboarding-selesai');
  await s.clickText('Tutup');

  await s.window('/beranda');
  await s.waitBody('Rapat Perencanaan Sprint', 20000);
  check(!(await s.hasWindow('/onboarding')), 'the onboarding window is closed');
  const saved = settings();
  check(saved.onboarding_selesai === true, 'the onboarding is stored as done');
  check(saved.deteksi_bawaan === 'tanya', `the detection rule is stored: ${saved.deteksi_bawaan}`);
  const rules = JSON.stringify(saved.deteksi_per_aplikasi);
  check(rules === JSON.stringify({ chrome: 'tanya', teams: 'tanya', webex: 'tanya', zoom: 'otomatis' }),
    `the rules of the chosen programs are stored: ${rules}`);
  await shot(s, 'jendela-utama');

  // Live transcription from the start of every recording, as the user sets it.
  await s.clickText('Pengaturan', 'a');
  const liveSwitch = await s.waitText('button[role="switch"][aria-label="Selalu mulai dengan Live"]', '');
  await s.click(liveSwitch);
  await waitFor('the live setting to be stored', () => settings().selalu_live === true);
  await waitFor('the switch to show live on', async () =>
    (await s.script('return arguments[0].getAttribute("aria-checked")', [{ [ELEMENT]: liveSwitch }])) === 'true');
  await shot(s, 'pengaturan-selalu-live');
  await s.clickText('Rapat', 'a[href="#/beranda"]');
  await s.waitBody('Rapat Perencanaan Sprint');
  return app;
}

async function aDetectedMeetingIsRecordedAndUploaded(driver, backend, app) {
  const s = app.s;
  const meeting = spawn(meetingProgram, ['Rapat Uji - Rapat berlangsung', voiceSample],
    { stdio: ['ignore', 'ignore', log('meeting-program.log')] });
  try {
    // The meeting program holds the microphone with its window open: the
    // pill offers the meeting.
    await s.window('/pil', 40000);
    await s.waitBody('Rapat Rapat Uji terdeteksi', 20000);
    await shot(s, 'pil-rapat-terdeteksi');
    await s.clickText('Mulai catat');

    // The live panel shows the recording: its timer runs, both sources have
    // levels (the participants are the meeting program's own sound).
    await s.window('/panel');
    await s.waitBody('Rekaman, Rapat Rapat Uji');
    await waitFor('the timer to pass 2 s', async () => /00:00:0[2-9]/.test(await s.bodyText()));
    await waitFor('a participants level', () => s.script(
      "return [...document.querySelectorAll('[aria-label]')].some((e) => /peserta/i.test(e.getAttribute('aria-label')) && Number(e.getAttribute('aria-valuenow') ?? e.getAttribute('data-level') ?? 1) > 0)"));
    const recordings = path.join(dataFolder, 'recordings');
    const index = JSON.parse(readFileSync(path.join(recordings, 'index.json'), 'utf8'));
    const entry = index.entri.find((e) => e.judul === 'Rapat Rapat Uji');
    check(entry?.status === 'merekam' && entry.aplikasi_id === 'rapat-uji' && entry.peserta_sumber === 'aplikasi',
      `the index holds the running recording of the meeting program's own sound: ${JSON.stringify(entry)}`);
    const audio = path.join(recordings, entry.berkas);
    await waitFor('the recording file to grow', () => existsSync(audio) && statSync(audio).size > 4096);
    await shot(s, 'panel-merekam');

    // Live transcription: both channels reach the stand-in provider, and its
    // transcript of the spoken sample appears as the meeting goes on.
    await s.waitBody('Tersambung', 20000);
    const turn = (speaker, text) => s.script(
      `const [speaker, text] = arguments;
       return [...document.querySelectorAll('[data-segmen]')].some((row) => row.dataset.final === 'true'
         && row.textContent.includes(speaker) && row.querySelector('.tr-teks')?.textContent.includes(text));`, [speaker, text]);
    for (const sentence of spoken) await waitFor(`"${sentence}" in the live transcript`, () => turn('Peserta 1', sentence));
    await shot(s, 'panel-transkrip-live');

    // A moment is marked while the participants speak.
    await s.clickText('Tandai');
    await s.waitBody('Ditandai', 5000);
    const draft = path.join(recordings, `${entry.id}.jsonl`);
    const records = () => readFileSync(draft, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const moment = await waitFor('the moment in the draft', () => records().find((r) => r.kind === 'moment'));
    check(moment.label === 'Momen #1' && /^mom-\d+-1$/.test(moment.id) && moment.timestamp_s >= 2,
      `the draft holds the moment: ${JSON.stringify(moment)}`);
    // The microphone's answer spans the moment: its row carries the flag.
    await waitFor('the answer in the live transcript', () => turn('Anda', micReply), { timeoutMs: 30000 });
    check(await s.script("return !!document.querySelector('[data-segmen] .tr-bendera[title=\"Momen ditandai\"]')"),
      'a transcript row near the moment carries its flag');
    await s.waitBody('Aksi · kandidat');
    const segments = records().filter((r) => r.kind === 'segment').map((r) => `${r.channel} ${r.speaker}: ${r.text}`);
    for (const line of [...spoken.map((t) => `peserta Peserta 1: ${t}`), `mic Anda: ${micReply}`]) {
      check(segments.includes(line), `the draft holds "${line}": ${JSON.stringify(segments)}`);
    }
    const connected = records().filter((r) => r.kind === 'sambungan').map((r) => r.channel).sort().join(' ');
    check(connected === 'mic peserta', `each channel connected once: ${connected}`);
    await shot(s, 'panel-momen-ditandai');

    // Stopped from the panel, the recording is uploaded, processed and
    // announced; the panel sums it up.
    await s.clickText('Berhenti');
    await s.waitBody('Notulen sedang disiapkan');
    check(/Momen ditandai\s*1/.test(await s.bodyText()), 'the summary counts the moment');
    await shot(s, 'panel-selesai');
    await waitFor('the ready notice', () => notices.texts().some((t) => t === 'Notulen Rapat Rapat Uji siap'), { timeoutMs: 90000 });
    const requests = backend.requests();
    check(requests.includes('POST /api/desktop/v1/record'), 'an upload address was asked for');
    check(requests.some((r) => /^POST \/api\/desktop\/v1\/meetings\/[^/]+\/process$/.test(r)), 'the processing was started');
    check(requests.some((r) => /^POST \/api\/desktop\/v1\/meetings\/[^/]+\/live-transcript$/.test(r)), 'the live transcript went along');
    check(requests.some((r) => /^POST \/api\/desktop\/v1\/live\/sessions\/[^/]+\/close$/.test(r)), 'the live session was closed');
    await s.window('/beranda');
    await waitFor('the meeting listed as ready', async () => {
      const text = await s.bodyText();
      return text.includes('Rapat Rapat Uji') && text.includes('2 notulen selesai');
    }, { timeoutMs: 30000 });
    const item = JSON.parse(readFileSync(path.join(recordings, 'upload-queue.json'), 'utf8')).items.find((i) => i.rec_id === entry.id);
    check(item?.status === 'selesai' && item.uploaded_verified === true && item.file_key,
      `the upload queue holds the recording as done: ${JSON.stringify(item)}`);
    check(!existsSync(draft), 'the draft is gone once its transcript was sent');
    finished = { fileKey: item.file_key, meetingId: item.meeting_id, moment };
    await shot(s, 'notulen-siap');
  } finally {
    meeting.kill('SIGTERM');
  }
  return app;
}

// The finished meeting in the main window: the backend's minutes, the
// transcript the live channels made, the audio from the storage, and a
// speaker named once for the whole minutes.
async function theMinutesOpenWithTranscriptAudioAndSpeakers(driver, backend, app) {
  const s = app.s;
  await s.window('/beranda');
  await s.clickText('Rapat Rapat Uji', '[data-testid="baris-rapat"]');
  await waitFor('the minutes page', async () => (await s.script('return location.hash')).startsWith('#/notulen/'));
  const article = '[data-testid="detail-isi"]';
  await s.waitText(article, 'Rapat membuka perencanaan sprint minggu ini.', 30000);
  const text = await s.bodyText();
  for (const shown of ['Perencanaan sprint dimulai minggu ini.', 'Susun daftar tugas sprint', '0/1 selesai']) {
    check(text.includes(shown), `the minutes show "${shown}"`);
  }
  const panel = '[aria-label="Transkrip dan audio"]';
  const turnOf = (speaker, said) => s.script(
    `const [css, speaker, said] = arguments;
     const panel = document.querySelector(css);
     return !!panel && [...panel.querySelectorAll('li, div, p')].some((e) => e.textContent.includes(speaker) && e.textContent.includes(said) && e.textContent.length < 200);`,
    [panel, speaker, said]);
  // The participant spoke first: the backend calls them Pembicara 1.
  for (const sentence of spoken) await waitFor(`"${sentence}" in the transcript`, () => turnOf('Pembicara 1', sentence));
  await waitFor('the answer in the transcript', () => turnOf('Pembicara 2', micReply));

  // The audio plays from the storage's download address.
  await s.clickText('', 'button[aria-label="Putar audio"]', 20000);
  await waitFor('the audio to play', async () => (await s.script(
    "return document.querySelector('[data-testid=\"waktu-putar\"]')?.textContent ?? ''")) >= '00:00:01', { timeoutMs: 30000 });
  check(await s.script("return !!document.querySelector('button[aria-label=\"Jeda audio\"]')"), 'the player shows it playing');
  // The player shows the whole recording's length (over ten seconds), not
  // only what the media element has read so far.
  const shownLength = await s.script(
    "return document.querySelector('[data-testid=\"waktu-putar\"]')?.parentElement?.textContent.split('/')[1]?.trim() ?? ''");
  check(shownLength >= '00:00:10', `the player shows the recording's length: ${shownLength}`);
  const served = backend.requests().filter((r) => r.startsWith(`SERVED /talvoro-audio/${finished.fileKey} 20`));
  check(served.length > 0, `the storage served the recording: ${backend.requests().filter((r) => r.startsWith('SERVED')).join(', ')}`);
  const label = () => s.script("return document.querySelector('[data-testid=\"putar\"]')?.getAttribute('aria-label') ?? ''");
  const position = () => s.script("return document.querySelector('[data-testid=\"waktu-putar\"]')?.textContent ?? ''");
  const streams = async () => (await sh('pactl', ['list', 'sink-inputs'])).split(/^Sink Input #/m)
    .filter((block) => block.includes(`application.name = "${appId}"`));

  // Minimised, the window's page is hidden, and the sound goes on as in any
  // player. A minimise needs a window manager, which the bare display has
  // not: one runs for this part alone. Once it quits, the root window keeps
  // what it set there (its list of clients among others), which the program
  // reads no more once the manager's check window has gone.
  const wm = spawn('metacity', ['--replace'], { stdio: 'ignore' });
  const wmGone = new Promise((r) => { wm.once('exit', r); wm.once('error', r); });
  try {
    await waitFor('the window manager', async () => (await sh('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('window id'));
    await clickLabel(s, 'Kecilkan');
    await waitFor('the main window minimised', () => s.script('return document.hidden'));
    const at = await position();
    await new Promise((r) => setTimeout(r, 1500));
    check(await label() === 'Jeda audio', 'the audio plays on while the window is minimised');
    const later = await position();
    check(later > at, `the position moves on while the window is minimised: ${at}, then ${later}`);
    check((await streams()).some((b) => /Corked: no/.test(b)), 'the program\'s sound stream plays while the window is minimised');
    await choose(app.pid, 'Buka talvoro');
    await waitFor('the main window shown again', async () => !(await s.script('return document.hidden')));
    check(await label() === 'Jeda audio', 'the audio still plays once the window is back');
  } finally {
    wm.kill('SIGTERM');
    await wmGone;
  }

  // The moment stays on this computer; the transcript turn being spoken when
  // it was marked plays from its time.
  const clock = (t) => [t / 3600, (t % 3600) / 60, t % 60].map((n) => String(Math.floor(n)).padStart(2, '0')).join(':');
  const marked = clock(finished.moment.timestamp_s);
  const jumps = await s.script(
    `return [...document.querySelectorAll(arguments[0] + ' button[aria-label^="Putar dari "]')].map((b) => b.getAttribute('aria-label'));`, [panel]);
  const jump = jumps.filter((label) => label.slice('Putar dari '.length, 'Putar dari '.length + 8) <= marked).pop();
  check(jump, `a turn was spoken by ${marked}: ${JSON.stringify(jumps)}`);
  await s.clickText('', `${panel} button[aria-label="${jump}"]`);
  const from = jump.slice('Putar dari '.length, 'Putar dari '.length + 8);
  await waitFor(`the audio to play from ${from}`, () => s.script(
    `const at = document.querySelector('[data-testid="waktu-putar"]')?.textContent ?? '';
     return at >= arguments[0] && !!document.querySelector('button[aria-label="Jeda audio"]');`, [from]), { timeoutMs: 15000 });
  await shot(s, 'notulen-diputar');
  // Closed to the tray the window is only hidden, and its sound stops with it
  // (the program's stream on the sound server is corked); opened again, the
  // player waits for a play.
  check(await label() === 'Jeda audio', 'the audio plays before the window closes');
  await clickLabel(s, 'Tutup ke tray');
  await waitFor('the main window hidden', () => s.script('return document.hidden'));
  await waitFor('the player paused', async () => (await label()) === 'Putar audio', { timeoutMs: 5000 });
  await waitFor('the program\'s sound stream corked', async () => (await streams()).every((b) => /Corked: yes/.test(b)), { timeoutMs: 5000 });
  await choose(app.pid, 'Buka talvoro');
  await waitFor('the main window shown', async () => !(await s.script('return document.hidden')));
  await new Promise((r) => setTimeout(r, 1000));
  check(await label() === 'Putar audio', 'the player waits for a play after the window opens');
  check((await streams()).every((b) => /Corked: yes/.test(b)), 'the sound stays stopped after the window opens');

  // Named once, the speaker is named everywhere.
  const field = await s.waitText('[data-testid="sp-input-Pembicara 1"]', '', 10000)
    .catch(async () => {
      await s.clickText('Pembicara', '[data-testid="toggle-pembicara"]');
      return s.waitText('[data-testid="sp-input-Pembicara 1"]', '');
    });
  // The label cleared, the name typed, Enter.
  await s.type(field, 'Rina\uE007');
  await s.waitText('[data-testid="sp-hint-Pembicara 1"]', 'Tersimpan · label asli Pembicara 1');
  for (const sentence of spoken) await waitFor(`"${sentence}" said by Rina`, () => turnOf('Rina', sentence));
  check(!(await turnOf('Pembicara 1', spoken[0])), 'the old label is gone from the transcript');
  await waitFor('the action item owned by Rina', async () => (await s.script(
    `return document.querySelector(arguments[0])?.textContent ?? ''`, [article])).includes('Rina'));
  check(backend.requests().includes(`PATCH /api/desktop/v1/meetings/${finished.meetingId}/speakers`), 'the name was sent to the backend');
  await shot(s, 'notulen-nama-pembicara');
  await s.clickText('Rapat', 'a[href="#/beranda"]');
  return app;
}

// The failure run: the storage refuses the first two PUTs and stalls the
// third midway (past its first 64 KiB, so the recording is longer); the
// upload is tried again after its pauses and its stall limit, and lands whole.
async function aRefusedAndStalledUploadStillLands(driver, backend, app) {
  const s = app.s;
  backend.child.kill('SIGHUP');
  const meeting = spawn(meetingProgram, ['Rapat Uji - Rapat berlangsung', voiceSample],
    { stdio: ['ignore', 'ignore', log('meeting-program.log')] });
  try {
    await s.window('/pil', 40000);
    await s.waitBody('Rapat Rapat Uji terdeteksi', 20000);
    await s.clickText('Mulai catat');
    await s.window('/panel');
    const recordings = path.join(dataFolder, 'recordings');
    const entry = await waitFor('the second recording', () =>
      JSON.parse(readFileSync(path.join(recordings, 'index.json'), 'utf8')).entri.find((e) => e.status === 'merekam'));
    const audio = path.join(recordings, entry.berkas);
    await waitFor('a recording past 96 KiB', () => existsSync(audio) && statSync(audio).size > 96 * 1024, { timeoutMs: 60000 });
    await s.clickText('Berhenti');
    const ready = () => notices.texts().filter((t) => t === 'Notulen Rapat Rapat Uji siap').length;
    const queued = () =>
      JSON.parse(readFileSync(path.join(recordings, 'upload-queue.json'), 'utf8')).items.find((i) => i.rec_id === entry.id);
    // An upload that gave up (a third counted failure) is not waited on.
    const ended = await waitFor('the second ready notice', () => {
      const item = queued();
      return (item?.status === 'gagal_unggah' || ready() === 2) && { item };
    }, { timeoutMs: 180000 });
    check(ended.item?.status !== 'gagal_unggah', `the upload did not give up: ${JSON.stringify(ended.item)}`);
    const item = queued();
    check(item?.status === 'selesai' && item.uploaded_verified === true, `the upload is done: ${JSON.stringify(item)}`);
    // The finished file's size, as the recording's end put it in the queue.
    const size = item.ukuran_byte;
    check(size > 96 * 1024, `the queue knows the whole recording: ${size} bytes`);
    check(backend.requests().includes(`STORED ${item.file_key} ${size}`), `the storage holds all ${size} bytes of ${item.file_key}`);
    await s.window('/beranda');
    await waitFor('the second meeting listed as ready', async () => (await s.bodyText()).includes('3 notulen selesai'), { timeoutMs: 30000 });
    await shot(s, 'unggah-gagal-lalu-masuk');
  } finally {
    meeting.kill('SIGTERM');
  }
  return app;
}

// An upload that fails for good: the storage refuses three PUTs, the
// program gives up with one notice, a click on it brings the main window
// back to its list, and the list's retry uploads the recording.
//
// The notification server holds what comes meanwhile (paused, it shows
// nothing and lets nothing time out), so the click cannot come after the
// notice went by itself, and the notice shown first is this one: the older
// ones are closed before.
async function aFailedUploadsNoticeLeadsToItsRetry(driver, backend, app) {
  const s = app.s;
  const recordings = path.join(dataFolder, 'recordings');
  const failedTitle = 'Unggah rekaman gagal';
  const failedNotices = () => notices.texts().filter((t) => t === failedTitle).length;
  const failedBefore = failedNotices();
  await sh('dunstctl', ['close-all']);
  await sh('dunstctl', ['set-paused', 'true']);
  try {
    backend.child.kill('SIGPWR');
    const meeting = spawn(meetingProgram, ['Rapat Uji - Rapat berlangsung', voiceSample],
      { stdio: ['ignore', 'ignore', log('meeting-program.log')] });
    const entryOf = (id) => JSON.parse(readFileSync(path.join(recordings, 'index.json'), 'utf8')).entri.find((e) => e.id === id);
    let entry;
    try {
      await s.window('/pil', 40000);
      await s.waitBody('Rapat Rapat Uji terdeteksi', 20000);
      await s.clickText('Mulai catat');
      await s.window('/panel');
      entry = await waitFor('the third recording', () =>
        JSON.parse(readFileSync(path.join(recordings, 'index.json'), 'utf8')).entri.find((e) => e.status === 'merekam'));
      await waitFor('the timer to pass 2 s', async () => /00:00:0[2-9]/.test(await s.bodyText()));
      await s.clickText('Berhenti');
      // The meeting program's sound is one of the recording's streams: it
      // ends only after the recording, which would otherwise tell of a lost stream.
      await waitFor('the recording to end', () => entryOf(entry.id)?.status !== 'merekam');
    } finally {
      meeting.kill('SIGTERM');
    }
    const queued = () =>
      JSON.parse(readFileSync(path.join(recordings, 'upload-queue.json'), 'utf8')).items.find((i) => i.rec_id === entry.id);
    // Three refused PUTs with their pauses of 3 and 10 s between them.
    await waitFor('the upload to give up', () => queued()?.status === 'gagal_unggah', { timeoutMs: 90000 });
    const failed = queued();
    check(failed.percobaan === 3 && failed.error_code === 'TRANSIENT_FAILED'
      && failed.error_message === 'Unggahan audio gagal. Rekaman aman di komputer ini.',
      `the item tells why it gave up: ${JSON.stringify(failed)}`);
    await waitFor('the failed-upload notice', () => failedNotices() > failedBefore);
    check(failedNotices() === failedBefore + 1, 'one notice for the failed upload');
    check(notices.texts().includes('Rapat Rapat Uji gagal diunggah. Rekaman aman di komputer ini.'), 'the notice names the meeting');

    // The main window shows another page when the notice is clicked.
    await s.window('/beranda');
    await s.script("location.hash = '#/pengaturan/akun'; return true;");
    await s.window('/pengaturan');
    await sh('dunstctl', ['set-paused', 'false']);
    await waitFor('the notice on the screen', async () => Number(await sh('dunstctl', ['count', 'displayed'])) > 0);
    const shown = Number(await sh('dunstctl', ['count', 'displayed']));
    check(shown === 1, `the failed-upload notice is the only one on the screen: ${shown}`);
    await sh('dunstctl', ['action', '0']);
    await waitFor('the main window back at its list', async () => (await s.script('return location.hash')).startsWith('#/beranda'));
    await s.waitBody('Gagal. Rekaman aman');
    await shot(s, 'unggah-gagal-dari-notifikasi');

    // The retry uploads the recording as it is, into the meeting it made.
    const ready = () => notices.texts().filter((t) => t === 'Notulen Rapat Rapat Uji siap').length;
    const before = ready();
    await s.clickText('Coba lagi', '[data-testid="btn-unggah-lagi"]');
    await waitFor('the retried upload to be ready', () => ready() > before, { timeoutMs: 90000 });
    const done = queued();
    check(done?.status === 'selesai' && done.uploaded_verified === true && done.meeting_id === failed.meeting_id,
      `the retried upload is done: ${JSON.stringify(done)}`);
    check(backend.requests().includes(`STORED ${done.file_key} ${done.ukuran_byte}`),
      `the storage holds all ${done.ukuran_byte} bytes of ${done.file_key}`);
    await waitFor('the third meeting listed as ready', async () => (await s.bodyText()).includes('4 notulen selesai'), { timeoutMs: 30000 });
    check(!(await s.bodyText()).includes('Gagal. Rekaman aman'), 'the list no longer shows the failed upload');
  } finally {
    await sh('dunstctl', ['set-paused', 'false']).catch(() => {});
  }
  return app;
}

async function restartStaysSignedInAndReadsTheCacheOffline(driver, backend, app) {
  await app.quit();
  await backend.down();
  app = await Program.start(driver);
  const s = app.s;
  await s.window('/beranda');
  await s.waitBody('Sedang offline', 30000);
  await s.waitBody('Rapat Perencanaan Sprint');
  check(!(await s.hasWindow('/onboarding')), 'a restart stays signed in');
  await shot(s, 'offline-dari-cache');

  await backend.up();
  // The connectivity check finds the backend again within its 20 s period.
  await waitFor('the offline banner to go', async () => !(await s.bodyText()).includes('Sedang offline'), { timeoutMs: 45000 });
  await s.waitBody('Rapat Perencanaan Sprint');
  await shot(s, 'online-lagi');
  return app;
}

// The session ends on the backend while the main window is open: the window
// asks to sign in again, and once signed in through the browser the focus
// that was on the sign-in page is on the heading of the page that follows.
async function anEndedSessionIsSignedInAgainInTheMainWindow(driver, backend, app) {
  const s = app.s;
  await s.window('/beranda');
  backend.endSessions();
  // The list asked for again meets the refused session.
  await s.clickText('Pengaturan', 'a');
  await s.clickText('Rapat', 'a[href="#/beranda"]');
  await s.waitBody('Sesi berakhir. Masuk lagi', 30000);
  await shot(s, 'sesi-berakhir');
  await s.clickText('Masuk lewat peramban');
  await s.waitBody('Rapat Perencanaan Sprint', 30000);
  check(await focusedHeading(s) === 'Rapat', 'the home page\'s heading has the focus');
  check((await keyringEntries(appId)).length === 1, 'the new session is in the keyring');
  await shot(s, 'masuk-lagi');
  return app;
}

async function signOutForgetsTheSession(driver, backend, app) {
  const s = app.s;
  await s.window('/beranda');
  await s.clickText('Pengaturan', 'a');
  await s.clickText('Keluar akun');
  note('signing out');
  await waitFor('the keyring entry to go', async () => (await keyringEntries(appId)).length === 0);
  note('the keyring entry is gone');
  check(backend.requests().includes('POST /api/desktop/token/revoke'), 'the backend was told to end the session');
  // Signed out, the program shows the onboarding's sign-in.
  await s.window('/onboarding');
  await s.waitBody('Masuk ke talvoro');
  await shot(s, 'keluar-akun');
  await app.quit();
  // The web engine kept nothing of the signed-out user's meetings: the audio
  // it played from the storage, in whole or in ranges, and its signed address
  // are in none of its stored files (its network process writes them as the
  // program ends).
  const traces = [];
  let read = 0;
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) {
        read++;
        const bytes = readFileSync(p);
        if (bytes.includes('talvoro-audio') || bytes.includes(finished.fileKey) || bytes.includes('OggS')) traces.push(p);
      }
    }
  };
  for (const folder of ['webview', 'webview-cache']) walk(path.join(dataFolder, folder));
  check(read > 0, 'the web engine keeps its files in the data folder');
  check(traces.length === 0, `the web engine's files (${read}) hold none of the audio: ${traces.join(', ')}`);
  note(`the web engine's ${read} files hold none of the audio`);

  app = await Program.start(driver);
  await app.s.window('/onboarding');
  await app.s.waitBody('Masuk ke talvoro');
  check(!(await app.s.hasWindow('/beranda')), 'no main window after signing out');
  await shot(app.s, 'mulai-lagi-onboarding');
  return app;
}

// --- run -------------------------------------------------------------------

const voiceSample = path.join(work, 'suara.wav');
await sh('espeak-ng', ['-v', 'id', '-s', '150', '-w', voiceSample, spoken.join(' ')]);

const backend = await Backend.start({
  binary: standin, port: backendPort, log: log('standin-backend.log'), requestLog: path.join(artifacts, 'standin-requests.log'),
  script: writeScript(),
});
const stopTrayHost = await startTrayHost(log('tray-host.log'));
const notices = await startNotificationServer(log('notifications.log'));
const driver = await Driver.start({ port: driverPort, env, log: log('program.log') });
let app = null;
let status = 0;
const steps = [
  ['first start: sign in through the onboarding', () => firstStartSignsInThroughOnboarding(driver)],
  ['a detected meeting: recorded with a live transcript and a moment, uploaded', () => aDetectedMeetingIsRecordedAndUploaded(driver, backend, app)],
  ['the minutes: summary, transcript, audio from the storage, a speaker named', () => theMinutesOpenWithTranscriptAudioAndSpeakers(driver, backend, app)],
  ['failure run: two refused uploads and a stalled one, then the upload lands', () => aRefusedAndStalledUploadStillLands(driver, backend, app)],
  ['a failed upload: its notice opens the list, whose retry uploads it', () => aFailedUploadsNoticeLeadsToItsRetry(driver, backend, app)],
  ['restart: still signed in, the list from the cache while offline', () => restartStaysSignedInAndReadsTheCacheOffline(driver, backend, app)],
  ['an ended session: signed in again in the main window, the focus on the page', () => anEndedSessionIsSignedInAgainInTheMainWindow(driver, backend, app)],
  ['sign out: the keyring entry goes, a restart shows the onboarding', () => signOutForgetsTheSession(driver, backend, app)],
];
try {
  for (const [name, step] of steps) {
    const t0 = Date.now();
    console.log(`-- ${name}`);
    app = await step();
    console.log(`   ok (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  }
} catch (e) {
  status = 1;
  console.error(`   FAILED: ${e.stack ?? e}`);
  await shot(null, 'gagal').catch(() => {});
  if (app) console.error(`   page text: ${(await app.s.bodyText().catch(() => '?')).slice(0, 600)}`);
  // Where the uploads stood, what the backend was last asked, and what was
  // notified, so that a failed CI run can be read from its log alone.
  try {
    const queueFile = path.join(dataFolder, 'recordings', 'upload-queue.json');
    const shown = ['rec_id', 'status', 'percobaan', 'error_code', 'error_message', 'ukuran_byte', 'diperbarui_ms'];
    const items = existsSync(queueFile) ? JSON.parse(readFileSync(queueFile, 'utf8')).items ?? [] : [];
    for (const item of items) console.error(`   queued: ${JSON.stringify(Object.fromEntries(shown.map((k) => [k, item[k]])))}`);
    console.error(`   now: ${Date.now()}`);
    console.error(`   last requests: ${backend.requests().slice(-16).join(' | ')}`);
    console.error(`   notices: ${notices.texts().filter((t) => /^(Notulen|Unggah)/.test(t)).join(' | ')}`);
  } catch (more) {
    console.error(`   (no more to say: ${more})`);
  }
} finally {
  if (app && alive(app.pid)) await app.quit().catch(() => process.kill(app.pid, 'SIGKILL'));
  driver.stop();
  backend.stop();
  stopTrayHost();
  notices.stop();
}
if (existsSync(opened)) writeFileSync(path.join(artifacts, 'browser-opened.txt'), readFileSync(opened));
// The program runs under WebKitWebDriver, so its exit status never reaches
// this script: a sanitizer report (at the quit, say) is found in its log.
const programLog = readFileSync(path.join(artifacts, 'program.log'), 'utf8');
const report = /^.*(ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer).*$/m.exec(programLog);
if (report) {
  status = 1;
  console.error(`   FAILED: the program's log holds a sanitizer report: ${report[0]}`);
}
process.exit(status);
