import { describe, expect, it } from 'vitest';
import type { RecordingStateSnapshot, UpdaterStateSnapshot } from '../types';
import { accountName, fileSize, initials, localSummaryText, planLine, sectionOf, shortcutFromKey, systemName, updateSectionView } from './pengaturan';

const key = (k: string, mods: string) => ({ key: k, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s') });

describe('shortcut capture', () => {
  it.each([
    [key('n', 'ca'), 'Ctrl+Alt+N'],
    [key('N', 'sca'), 'Ctrl+Alt+Shift+N'],
    [key('F5', 'c'), 'Ctrl+F5'],
    [key('f12', 'a'), 'Alt+F12'],
    [key('7', 's'), 'Shift+7'],
    // Shift with a digit may report the symbol: no combination then.
    [key('!', 'cs'), null],
    [key('Alt', 'a'), null],
    [key('Control', 'c'), null],
    [key('n', ''), null],
    [key('F13', 'c'), null],
    [key('ArrowUp', 'c'), null],
    [key(' ', 'c'), null],
  ])('%o → %s', (e, combo) => {
    expect(shortcutFromKey(e)).toBe(combo);
  });
});

describe('fileSize and the local summary', () => {
  it.each([
    [0, '0 MB'],
    [-3, '0 MB'],
    [100, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1,0 MB'],
    [1_572_864, '1,5 MB'],
    [NaN, '0 MB'],
  ])('%d bytes → %s', (b, text) => {
    expect(fileSize(b)).toBe(text);
  });

  it.each([
    [{ jumlah_berkas: 0, total_byte: 0, menunggu_unggah: 0 }, 'Tidak ada berkas audio lokal.'],
    [{ jumlah_berkas: 3, total_byte: 1_572_864, menunggu_unggah: 0 }, '3 berkas (1,5 MB).'],
    [{ jumlah_berkas: 2, total_byte: 2048, menunggu_unggah: 1 }, '2 berkas (2 KB), 1 menunggu unggah.'],
  ])('%o', (s, text) => {
    expect(localSummaryText(s)).toBe(text);
  });
});

describe('account texts', () => {
  it.each([
    ['Rina Wulandari Putri', 'RW'],
    ['rina', 'R'],
    ['  éva  ', 'É'],
  ])('initials of %s', (name, out) => {
    expect(initials(name)).toBe(out);
  });

  it('the name falls back to the e-mail, then to the product', () => {
    expect(accountName('  ', 'rina@contoh.id')).toBe('rina@contoh.id');
    expect(accountName(null, null)).toBe('Akun talvoro');
  });

  it.each([
    [{ is_trial: true, trial_ends_at: '2026-12-20T00:00:00+07:00', current_period_end: '2027-01-05T00:00:00+07:00' }, 'Masa coba sampai 20 Desember. Diperpanjang 5 Januari 2027'],
    [{ is_trial: false, trial_ends_at: '2026-12-20T00:00:00+07:00' }, 'Pembayaran dan perubahan paket dilakukan di web.'],
    [null, 'Pembayaran dan perubahan paket dilakukan di web.'],
  ])('plan line %o', (plan, line) => {
    expect(planLine(plan)).toBe(line);
  });

  it('a renewal date without a time of day is that day, also behind UTC', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/Sao_Paulo';
    try {
      expect(planLine({ current_period_end: '2027-01-01' })).toBe('Diperpanjang 1 Januari 2027');
    } finally {
      process.env.TZ = zone;
    }
  });

  it('an unknown section is the account', () => {
    expect(sectionOf('rahasia')).toBe('akun');
    expect(sectionOf(undefined)).toBe('akun');
    expect(sectionOf('pintasan')).toBe('pintasan');
    expect(systemName('windows-11', 22631)).toBe('Windows 11, build 22631');
    expect(systemName('linux', null)).toBe('Sistem lain');
  });

  it('the system line carries the build text that app_info reports', () => {
    expect(systemName('windows-11', '10.0.22631')).toBe('Windows 11, build 10.0.22631');
    expect(systemName('windows-10', '10.0.19045')).toBe('Windows 10, build 10.0.19045');
    expect(systemName('windows-10', '')).toBe('Windows 10');
  });
});

const u = (s: Partial<UpdaterStateSnapshot>): UpdaterStateSnapshot => ({
  status: 'idle',
  versi_sekarang: '0.4.2',
  versi_baru: '0.5.0',
  kanal: 'beta',
  catatan_rilis: null,
  wajib: false,
  progres_unduh: null,
  pesan_galat: null,
  bertanda_tangan_ov: false,
  tampilkan_dialog: false,
  ...s,
});
const rec = (status: RecordingStateSnapshot['status']) => ({ status }) as RecordingStateSnapshot;

describe('update section', () => {
  it.each([
    [{ status: 'idle' }, 'Anda memakai versi terbaru.'],
    [{ status: 'terbaru' }, 'Anda memakai versi terbaru.'],
    [{ status: 'memeriksa' }, 'Memeriksa pembaruan…'],
    [{ status: 'mengunduh' }, 'Mengunduh pembaruan…'],
    [{ status: 'mengunduh', progres_unduh: 12 }, 'Mengunduh pembaruan (12%)…'],
    [{ status: 'siap_pasang' }, 'Pembaruan siap (v0.5.0). Mulai ulang aplikasi untuk memasang.'],
    [{ status: 'ditunda_merekam' }, 'Versi 0.5.0 sudah diunduh. Menunggu rekaman atau unggahan selesai.'],
    [{ status: 'tersedia', versi_baru: null }, 'Versi baru tersedia.'],
    [{ status: 'galat', pesan_galat: 'Manifes rusak.' }, 'Manifes rusak.'],
    [{ status: 'galat' }, 'Gagal memeriksa pembaruan.'],
    [{ status: 'aneh' }, 'Anda memakai versi terbaru.'],
  ])('%o → %s', (s, text) => {
    expect(updateSectionView(u(s), null, null, null).statusText).toBe(text);
  });

  it('holds installing back while a recording runs or is paused, or while it waits for uploads', () => {
    expect(updateSectionView(u({ status: 'siap_pasang' }), rec('paused'), null, null)).toMatchObject({ heldBack: true, downloaded: true, recordingRuns: true });
    expect(updateSectionView(u({ status: 'ditunda_merekam' }), rec('idle'), null, null)).toMatchObject({ heldBack: true, recordingRuns: false });
    expect(updateSectionView(u({ status: 'siap_pasang' }), rec('idle'), null, null).heldBack).toBe(false);
  });

  it('is mandatory only for an update on its way or downloaded', () => {
    for (const status of ['tersedia', 'mengunduh', 'siap_pasang', 'ditunda_merekam'])
      expect(updateSectionView(u({ status, wajib: true }), null, null, null).mandatory).toBe(true);
    for (const status of ['idle', 'galat', 'memeriksa']) expect(updateSectionView(u({ status, wajib: true }), null, null, null).mandatory).toBe(false);
  });

  it('shows the channel of the settings, else the updater, and the version of the updater, else the app', () => {
    expect(updateSectionView(u({ kanal: 'stabil' }), null, null, null).kanal).toBe('stabil');
    expect(updateSectionView(u({ kanal: 'stabil' }), null, null, { kanal_pembaruan: 'beta' }).kanal).toBe('beta');
    expect(updateSectionView(null, null, { version: '0.4.1', os: 'x', os_build: null, mica: false }, null).versi).toBe('0.4.1');
    expect(updateSectionView(null, null, null, null).versi).toBe('0.1.0');
  });
});
