// Browser tests of the tray popup: its one main card follows the events the
// test emits, and every card is photographed in both themes.
import path from 'node:path';
import { hiddenTracks } from './kontras.mjs';
import { textPastBox } from './lebar-teks.mjs';
import { until } from './until.mjs';

const recording = (status, durasi = 0) => ({
  status,
  id: status === 'idle' ? null : 'rec-1',
  judul: status === 'idle' ? null : 'Rapat Zoom',
  aplikasi_id: 'zoom',
  platform: 'zoom',
  peserta_sumber: 'aplikasi',
  jatuh_ke_suara_pc: false,
  started_at: null,
  durasi_detik: durasi,
});
const zoom = {
  id: 'zoom', app_id: 'zoom', platform: 'zoom', nama: 'Zoom', judul_pil: 'Rapat Zoom terdeteksi', sumber_jenis: 'aplikasi',
  keyakinan: 'tinggi', kunci: 'C:#Zoom.exe', judul_jendela: null, pid_rekam: 4242,
};
const me = (quota = {}) => ({
  data: {
    plan: { name: 'solo' },
    quota: { meetings_per_month: null, minutes_per_month: 1200, minutes_used: 340, minutes_remaining: 860, can_record: true, max_meeting_seconds: 7200, ...quota },
    live: { quota_multiplier: 2.5 },
    live_available: true,
  },
  from_cache: false,
  fetched_at: '2026-01-31T02:00:00.000Z',
});
const meetings = {
  data: [
    { id: 'm1', title: 'Sprint review', platform: 'zoom', source: 'record', status: 'completed', created_at: new Date().toISOString(), duration_seconds: 3120 },
    { id: 'm2', title: 'Rapat mingguan', platform: 'teams', source: 'record', status: 'processing', processing_stage: 'summarizing', processing_progress: 80, created_at: new Date(Date.now() - 86_400_000).toISOString(), duration_seconds: 1800 },
    { id: 'm3', title: '', platform: null, source: 'upload', status: 'failed', created_at: new Date(Date.now() - 3 * 86_400_000).toISOString(), duration_seconds: 600 },
  ],
  from_cache: false,
  fetched_at: '2026-01-31T02:00:00.000Z',
};
const base = (over = {}) => ({
  me: me(),
  meetings,
  recording_state: recording('idle'),
  detector_state: { meetings: [], izin: 'diizinkan', dijeda: false },
  upload_queue_list: [],
  settings_get: { selalu_live: false, onboarding_selesai: true, pintasan_rekam: 'Ctrl+Alt+N', deteksi_bawaan: 'tanya', deteksi_per_aplikasi: {} },
  ...over,
});
const update = (status, over = {}) => ({
  status, versi_baru: '0.5.0', catatan_rilis: '- Transkrip live lebih cepat\n- Perbaikan kecil', wajib: false, progres_unduh: null,
  pesan_galat: null, bertanda_tangan_ov: true, tampilkan_dialog: false, ...over,
});

// A signed storage link: its signature is one unbroken run of 64 characters.
const SIGNATURE = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08';
const LINK = `https://storage.talvoro.id/rekaman/rec-1.ogg?X-Amz-Signature=${SIGNATURE}`;

const CARDS = [
  ['sesi', { auth_state: { status: 'expired' } }],
  ['rekam', { recording_state: recording('recording', 1234), live_state: { status: 'live', recording_id: 'rec-1', live_on_resume: false, live_used_seconds: 600, quota_multiplier: 2.5, remaining_seconds: 4000 } }],
  ['wajib', { updater_state: update('mengunduh', { wajib: true, progres_unduh: 42 }) }],
  ['izin', { detector_state: { meetings: [zoom], izin: 'ditolak', dijeda: false } }],
  ['kuota', { me: me({ minutes_remaining: 0, minutes_used: 1200 }) }],
  ['deteksi', { detector_state: { meetings: [zoom], izin: 'diizinkan', dijeda: false } }],
  ['proses', { upload_queue_list: [{ rec_id: 'r1', meeting_id: 'm9', judul: 'Rapat klien', status: 'memproses', processing_stage: 'transcribing', processing_progress: 40 }] }],
  ['gagal', { upload_queue_list: [{ rec_id: 'r1', meeting_id: 'm9', judul: 'Rapat klien', status: 'gagal_proses', error_code: 'SILENT_AUDIO', retry_count: 1, max_retries: 3 }] }],
  ['siaga', { updater_state: update('tersedia') }],
];

const cardIs = (page, title) => until(page, (t) => document.querySelector('[data-testid="kartu-tray"] h2')?.textContent === t, title);

const text = (page) => page.evaluate(() => document.querySelector('[data-testid="kartu-tray"] h2')?.textContent ?? '');

export async function trayWindowSuite({ openWindow, check, assert, artifacts }) {
  await check('tray: the main card follows detection, start, recording and permission events', async () => {
    const { context, page, problems } = await openWindow('tray', '/tray', 360, 520, 'terang', base());
    try {
      await page.waitForSelector('[data-testid="kartu-tray"]');
      await cardIs(page, 'Tidak ada rapat berjalan');
      await page.evaluate((m) => window.__fakeShell.emit('meeting:detected', { meeting: m, mode: 'tanya', started_at: new Date().toISOString() }), zoom);
      await cardIs(page, 'Rapat Zoom terdeteksi');
      await page.getByRole('button', { name: 'Mulai catat' }).click();
      const started = await page.evaluate(() => window.__fakeShell.callsOf('recording_start').map((c) => c.args));
      assert(JSON.stringify(started) === JSON.stringify([{ appid: 'zoom', title: 'Rapat Zoom', pid: 4242, live: false }]), JSON.stringify(started));
      await page.evaluate((r) => window.__fakeShell.emit('recording:state', r), recording('recording', 5));
      await until(page, () => document.querySelector('[role="timer"]')?.textContent === '00:00:06', null, 3000);
      assert((await text(page)) === 'Rapat Zoom', `recording card: ${await text(page)}`);
      const chip = await page.textContent('[data-testid="chip-tray"]');
      assert(chip === 'Merekam', `chip ${chip}`);
      await page.evaluate((r) => window.__fakeShell.emit('recording:state', r), recording('idle'));
      await page.evaluate(() => window.__fakeShell.emit('mic:permission', { status: 'ditolak' }));
      await cardIs(page, 'Mikrofon diblokir Windows');
      await page.evaluate((m) => window.__fakeShell.emit('meeting:ended', { kunci: m.kunci }), zoom);
      await page.evaluate(() => window.__fakeShell.emit('mic:permission', { status: 'diizinkan' }));
      await cardIs(page, 'Tidak ada rapat berjalan');
      const rows = await page.locator('[data-testid="rapat-terakhir"] button').count();
      assert(rows === 2, `recent rows idle online: ${rows}`);
      assert(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  });

  await check('tray: a long link in a card\'s title or line and in the release note wraps inside its box', async () => {
    const off = [];
    for (const [name, over] of [
      ['recording title', { recording_state: { ...recording('recording', 5), judul: `Rapat ${LINK}` } }],
      ['processing item', { upload_queue_list: [{ rec_id: 'r1', meeting_id: 'm9', judul: LINK, status: 'memproses', processing_stage: 'transcribing', processing_progress: 40 }] }],
      ['failed item', { upload_queue_list: [{ rec_id: 'r1', meeting_id: 'm9', judul: LINK, status: 'gagal_unggah', retry_count: 1, max_retries: 3 }] }],
      ['release note', { updater_state: update('tersedia', { catatan_rilis: `- Rincian di ${LINK}` }) }],
    ]) {
      const { context, page, problems } = await openWindow('tray', '/tray', 360, 520, 'terang', base(over));
      try {
        await until(page, (t) => document.body.textContent.includes(t), SIGNATURE);
        await page.evaluate(() => document.fonts.ready);
        const wide = await page.evaluate(textPastBox, { token: SIGNATURE, boxes: '.tray-kartu, .tray-pembaruan' });
        off.push(...wide.map((w) => `${name}: ${w}`));
        assert(problems.length === 0, `${name}: ${problems.join('; ')}`);
      } finally {
        await context.close();
      }
    }
    assert(off.length === 0, off.join('; '));
  });

  await check('tray: the tick of a release note that wraps stands beside its first line', async () => {
    const note = '- Transkrip live kini lebih cepat muncul dan lebih tepat membaca nama peserta\n- Perbaikan kecil';
    const off = [];
    for (const tema of ['terang', 'gelap']) {
      const { context, page, problems } = await openWindow('tray', '/tray', 360, 520, tema, base({ updater_state: update('tersedia', { catatan_rilis: note }) }));
      try {
        await page.waitForSelector('.tray-catatan');
        await page.evaluate(() => document.fonts.ready);
        const m = await page.evaluate(() => {
          const p = document.querySelector('.tray-catatan');
          const tick = p.querySelector('svg').getBoundingClientRect();
          const box = p.getBoundingClientRect();
          const line = parseFloat(getComputedStyle(p).lineHeight);
          return { lines: Math.round(box.height / line), off: tick.top + tick.height / 2 - (box.top + line / 2) };
        });
        assert(m.lines >= 2, `${tema}: the note does not wrap (${m.lines} line)`);
        if (Math.abs(m.off) > 2) off.push(`${tema}: the tick is ${Math.round(m.off)} px below the middle of the first of ${m.lines} lines`);
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
    assert(off.length === 0, off.join('; '));
  });

  await check('every tray card in both themes, its meters with their empty tracks (screenshots)', async () => {
    for (const tema of ['terang', 'gelap']) {
      for (const [name, over] of CARDS) {
        const { context, page, problems } = await openWindow('tray', '/tray', 360, 520, tema, base(over));
        try {
          await page.waitForSelector('[data-testid="kartu-tray"]');
          await page.waitForTimeout(150);
          await page.evaluate(() => document.fonts.ready);
          await page.screenshot({ path: path.join(artifacts, `tray-${name}-${tema}.png`) });
          assert(problems.length === 0, `${name}: ${problems.join('; ')}`);
          const hidden = await hiddenTracks(page);
          assert(hidden.length === 0, `${name} (${tema}): ${hidden.join('; ')}`);
        } finally {
          await context.close();
        }
      }
    }
  });
}
