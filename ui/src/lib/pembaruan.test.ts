import { describe, expect, it } from 'vitest';
import type { UpdaterStateSnapshot } from '../types';
import { releaseNoteLines, updateDialogView } from './pembaruan';

describe('releaseNoteLines', () => {
  it.each([
    [null, []],
    ['', []],
    ['Satu baris', ['Satu baris']],
    ['- a\n• b\n* c\n  -   d  \n\n e\n- f\n- g', ['a', 'b', 'c', 'd', 'e']],
    ['-- dua tanda\r\n** bintang', ['- dua tanda', '* bintang']],
    ['-\n•\nnyata', ['nyata']],
  ])('%j → %j', (text, lines) => {
    expect(releaseNoteLines(text)).toEqual(lines);
  });
});

const state = (s: Partial<UpdaterStateSnapshot>): UpdaterStateSnapshot => ({
  status: 'tersedia',
  versi_baru: '0.5.0',
  catatan_rilis: null,
  wajib: false,
  progres_unduh: null,
  pesan_galat: null,
  bertanda_tangan_ov: false,
  tampilkan_dialog: true,
  ...s,
});

describe('update dialog states', () => {
  it.each([
    [{}, 'Talvoro v0.5.0 tersedia', 'Versi baru siap diunduh dengan persetujuan Anda.', 'Unduh & perbarui'],
    [{ status: 'mengunduh' }, 'Talvoro v0.5.0 tersedia', 'Mengunduh pembaruan…', 'Mengunduh…'],
    [{ status: 'mengunduh', progres_unduh: 41.6 }, 'Talvoro v0.5.0 tersedia', 'Mengunduh pembaruan · 42%', 'Mengunduh (42%)…'],
    [
      { status: 'siap_pasang' },
      'Talvoro v0.5.0 siap dipasang',
      'Pembaruan sudah diunduh dan terverifikasi. Perbarui sekarang memasang lalu membuka Talvoro kembali. Rekaman, login, dan pengaturan Anda tetap aman.',
      'Perbarui sekarang',
    ],
    [{ status: 'galat' }, 'Talvoro v0.5.0 tersedia', 'Pembaruan belum selesai.', 'Coba lagi'],
    [{ wajib: true, status: 'siap_pasang', versi_baru: null }, 'Perbarui untuk melanjutkan', expect.stringContaining('terverifikasi'), 'Perbarui sekarang'],
    [{ versi_baru: null }, 'Talvoro vbaru tersedia', expect.any(String), 'Unduh & perbarui'],
  ])('%o', (s, judul, teks, tombol) => {
    expect(updateDialogView(state(s))).toMatchObject({ judul, teks, tombol });
  });

  it('a required update offers no "Nanti"; the badge follows the signature', () => {
    expect(updateDialogView(state({ wajib: true })).bisaNanti).toBe(false);
    expect(updateDialogView(state({})).lencana).toBe('Kanal beta');
    expect(updateDialogView(state({ bertanda_tangan_ov: true })).lencana).toBe('Bertanda tangan OV');
  });
});
