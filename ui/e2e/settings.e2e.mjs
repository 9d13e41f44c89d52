// The settings sections in chromium, in both themes: what each shows, and
// the levels, permission and key capture driven from the test.
import path from 'node:path';
import { hiddenTracks } from './kontras.mjs';

const cached = (data) => ({ data, from_cache: false, fetched_at: new Date().toISOString() });
const profile = {
  user: { nama: 'Rina Wulandari', email: 'rina@contoh.id' },
  plan: { name: 'solo', is_trial: true, trial_ends_at: '2026-12-30T00:00:00+07:00', current_period_end: '2027-01-05T00:00:00+07:00' },
  quota: { minutes_per_month: 600, minutes_used: 120, minutes_remaining: 480, can_record: true, meetings_count: 7, meetings_per_month: null, max_meeting_seconds: 0 },
  live: { quota_multiplier: 2.5 },
  live_available: true,
};
const settings = {
  mik_id: 'mic-b', sumber_peserta: 'aplikasi_rapat', deteksi_bawaan: 'tanya', deteksi_per_aplikasi: { zoom: 'otomatis', slack: 'abaikan' },
  deteksi_jeda_sampai_ms: null, autostart: true, pintasan_rekam: 'Ctrl+Alt+N', simpan_lokal_7_hari: true, ingatkan_peserta: true,
  selalu_live: false, onboarding_selesai: true, pembaruan_otomatis: true, kanal_pembaruan: 'beta', versi_terakhir_dilihat: null, versi_dinotifikasi: null,
};

const SECTIONS = [
  ['akun', ['Akun & paket', 'Rina Wulandari', 'rina@contoh.id', 'Paket Solo', 'Masa coba sampai 30 Desember. Diperpanjang 5 Januari 2027', '120 dari 600 menit terpakai bulan ini', '7 rapat, tanpa batas jumlah', 'Transkrip muncul saat rapat berjalan dan memakai kuota 2,5×.', 'Keluar akun']],
  ['audio', ['Perangkat audio', 'Headset USB', 'Dari aplikasi rapat', 'Putar nada uji', 'Gunakan headset saat rapat']],
  ['deteksi', ['Pil tidak muncul selama dijeda (1 jam).', 'Microsoft Teams', 'Google Meet, Teams web, Zoom web', 'Huddle']],
  ['pintasan', ['Mulai atau berhenti catat', 'Ctrl+Alt+N', 'Ctrl+M']],
  ['privasi', ['Salinan audio disimpan di komputer ini selama 7 hari', '3 berkas (1,5 MB), 1 menunggu unggah.', 'Buka kebijakan privasi']],
  ['pembaruan', ['Versi sekarang: v0.4.2 (Kanal beta)', 'Versi 0.5.0 tersedia.', 'Unduh & perbarui', 'Pembaruan otomatis']],
  ['tentang', ['Beta tertutup', '0.4.2', 'Sistem lain', 'Windows Credential Manager']],
];

export default async function settingsSuite({ openWindow, check, assert, artifacts }) {
  const answers = {
    me: cached(profile),
    settings_get: settings,
    audio_devices: { mics: [{ id: 'mic-a', nama: 'Mikrofon laptop', bawaan: true }, { id: 'mic-b', nama: 'Headset USB', bawaan: false }], izin: 'diizinkan', process_loopback_supported: true },
    local_recordings_summary: { jumlah_berkas: 3, total_byte: 1_572_864, menunggu_unggah: 1 },
    updater_state: { status: 'tersedia', versi_sekarang: '0.4.2', versi_baru: '0.5.0', kanal: 'beta', catatan_rilis: null, wajib: false, progres_unduh: null, pesan_galat: null, bertanda_tangan_ov: false, tampilkan_dialog: false },
  };
  const clean = async (page, problems) => {
    const violations = await page.evaluate(() => window.__violations);
    assert(violations.length === 0, `policy violations: ${violations.join('; ')}`);
    assert(problems.length === 0, problems.join('; '));
    const refused = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.refused).map((c) => c.command));
    assert(refused.length === 0, `commands outside the window's grants: ${refused}`);
  };
  const until = async (page, fn, arg, what) => {
    const end = Date.now() + 5000;
    while (!(await page.evaluate(fn, arg))) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 40));
    }
  };
  const sectionText = (page) => page.locator('[data-testid="pengaturan"]').innerText();

  for (const tema of ['terang', 'gelap']) {
    await check(`settings (${tema}): every section shows its texts, its meters with their empty tracks`, async () => {
      const { context, page, problems } = await openWindow('main', '/pengaturan/akun', 1200, 800, tema, { answers });
      try {
        for (const [id, texts] of SECTIONS) {
          await page.evaluate((s) => (window.location.hash = `/pengaturan/${s}`), id);
          const last = texts[texts.length - 1];
          await until(page, (w) => document.querySelector('[data-testid="pengaturan"]')?.textContent.includes(w), last, `"${last}" in ${id}`);
          const shown = await sectionText(page);
          for (const w of texts) assert(shown.includes(w), `${id} lacks "${w}"`);
          const hidden = await hiddenTracks(page);
          assert(hidden.length === 0, `${id}: ${hidden.join('; ')}`);
          await page.screenshot({ path: path.join(artifacts, `main-pengaturan-${id}-${tema}.png`) });
        }
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  await check('settings: audio levels and a denied permission from events; the test stops on leaving', async () => {
    const { context, page, problems } = await openWindow('main', '/pengaturan/audio', 1200, 800, 'terang', { answers });
    try {
      await until(page, () => window.__fakeShell.callsOf('audio_test_start').length === 1, null, 'the microphone test');
      const start = await page.evaluate(() => window.__fakeShell.callsOf('audio_test_start')[0].args);
      assert(JSON.stringify(start) === JSON.stringify({ mic: 'mic-b' }), JSON.stringify(start));
      await page.evaluate(() => window.__fakeShell.emit('audio:level', { anda: 0.5, peserta: 0.3, peserta_sumber: 'aplikasi', mik_izin: 'diizinkan' }));
      await until(page, () => document.body.textContent.includes('Terdengar jelas') && document.body.textContent.includes('Nada uji terdengar'), null, 'the levels');
      const lit = await page.locator('[aria-label="Level mikrofon"] i.nyala').count();
      assert(lit === 8, `lit ticks: ${lit}`);
      await page.evaluate(() => window.__fakeShell.emit('mic:permission', { status: 'ditolak' }));
      await until(page, () => !!document.querySelector('[data-testid="atur-izin-ditolak"]'), null, 'the blocked banner');
      await page.click('text=Buka pengaturan privasi');
      await until(page, () => window.__fakeShell.callsOf('open_mic_privacy_settings').length === 1, null, 'the privacy settings');
      await page.screenshot({ path: path.join(artifacts, 'main-pengaturan-audio-ditolak.png') });
      await page.click('a[href="#/pengaturan/deteksi"]');
      await until(page, () => window.__fakeShell.callsOf('audio_test_stop').length === 1, null, 'the test stop');
      await clean(page, problems);
    } finally {
      await context.close();
    }
  });

  for (const [width, height] of [[1200, 800], [960, 600]]) {
    await check(`settings (${width} × ${height}): a microphone with a long name keeps its list inside the row`, async () => {
      const nama = 'Family 17h (Models 10h-1fh) HD Audio Controller Analog Stereo';
      const { context, page, problems } = await openWindow('main', '/pengaturan/audio', width, height, 'terang', {
        answers: { ...answers, audio_devices: { ...answers.audio_devices, mics: [{ id: 'mic-b', nama, bawaan: true }] } },
      });
      try {
        await until(page, (n) => document.querySelector('select[aria-label="Pilih mikrofon"]')?.textContent === n, nama, 'the microphone list');
        const out = await page.evaluate(() => {
          const select = document.querySelector('select[aria-label="Pilih mikrofon"]');
          const row = select.closest('.atur-baris').getBoundingClientRect();
          const s = select.getBoundingClientRect();
          const level = document.querySelector('[data-testid="level-mik-teks"]').getBoundingClientRect();
          const wrong = [];
          if (s.right > row.right + 1) wrong.push(`the list ends ${Math.round(s.right - row.right)} px past its row`);
          if (s.left < level.right && level.top < s.bottom && s.top < level.bottom) wrong.push('the list covers the level text');
          return wrong;
        });
        assert(out.length === 0, out.join('; '));
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  await check('settings: a new shortcut is captured from the keyboard and shown once the native side confirms it', async () => {
    const { context, page, problems } = await openWindow('main', '/pengaturan/pintasan', 1200, 800, 'gelap', {
      answers,
      setup: (s) => {
        window.__fakeShell.answers.shortcut_set = ({ shortcut }) => {
          setTimeout(() => window.__fakeShell.emit('settings:changed', { ...s, pintasan_rekam: shortcut }), 0);
          return { ...s, pintasan_rekam: shortcut };
        };
      },
      arg: settings,
    });
    try {
      await page.click('[data-testid="pintasan-ubah"]');
      await page.keyboard.press('Control+Shift+F7');
      await until(page, () => document.querySelector('[data-testid="pintasan-nilai"]').textContent === 'Ctrl+Shift+F7', null, 'the new shortcut');
      const sent = await page.evaluate(() => window.__fakeShell.callsOf('shortcut_set').map((c) => c.args));
      assert(JSON.stringify(sent) === JSON.stringify([{ shortcut: 'Ctrl+Shift+F7' }]), JSON.stringify(sent));
      await clean(page, problems);
    } finally {
      await context.close();
    }
  });
}
