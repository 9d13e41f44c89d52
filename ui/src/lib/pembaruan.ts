// What the update dialog shows for an updater state, and the release-note
// lines shared with the update settings.
import type { UpdaterStateSnapshot } from '../types';

const BULLET = /^[-•*]\s*/;

export function releaseNoteLines(input: string | null | undefined, max = 5): string[] {
  if (typeof input !== 'string') return [];
  return input
    .split(/\r\n|\r|\n/)
    .map((l) => l.replace(/^\s+/, '').replace(BULLET, '').trim())
    .filter((l) => l !== '')
    .slice(0, max);
}

export interface DialogView {
  versi: string;
  judul: string;
  teks: string;
  lencana: string;
  tombol: string;
  ikonTombol: boolean;
  mengunduh: boolean;
  bisaNanti: boolean;
}

export function updateDialogView(u: UpdaterStateSnapshot): DialogView {
  const versi = u.versi_baru || 'baru';
  const progress = typeof u.progres_unduh === 'number' && Number.isFinite(u.progres_unduh) ? Math.round(u.progres_unduh) : null;
  const judul = u.wajib
    ? 'Perbarui untuk melanjutkan'
    : u.status === 'siap_pasang'
      ? `Talvoro v${versi} siap dipasang`
      : `Talvoro v${versi} tersedia`;
  let teks: string;
  let tombol: string;
  switch (u.status) {
    case 'siap_pasang':
      teks =
        'Pembaruan sudah diunduh dan terverifikasi. Perbarui sekarang memasang lalu membuka Talvoro kembali. Rekaman, login, dan pengaturan Anda tetap aman.';
      tombol = 'Perbarui sekarang';
      break;
    case 'mengunduh':
      teks = progress === null ? 'Mengunduh pembaruan…' : `Mengunduh pembaruan · ${progress}%`;
      tombol = progress === null ? 'Mengunduh…' : `Mengunduh (${progress}%)…`;
      break;
    case 'galat':
      teks = 'Pembaruan belum selesai.';
      tombol = 'Coba lagi';
      break;
    default:
      teks = 'Versi baru siap diunduh dengan persetujuan Anda.';
      tombol = 'Unduh & perbarui';
  }
  return {
    versi,
    judul,
    teks,
    lencana: u.bertanda_tangan_ov ? 'Bertanda tangan OV' : 'Kanal beta',
    tombol,
    ikonTombol: u.status === 'siap_pasang',
    mengunduh: u.status === 'mengunduh',
    bisaNanti: !u.wajib,
  };
}
