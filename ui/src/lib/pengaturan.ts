// Pure rules of the settings sections: names, the shortcut capture, file
// sizes and the texts of the update section.
import type { AppInfo, Pengaturan, RecordingStateSnapshot, UpdaterStateSnapshot } from '../types';
import { BULAN, toDate } from './format';

export const SECTIONS = [
  ['akun', 'Akun & paket'],
  ['audio', 'Audio'],
  ['deteksi', 'Deteksi rapat'],
  ['pintasan', 'Pintasan'],
  ['privasi', 'Privasi'],
  ['pembaruan', 'Pembaruan'],
  ['tentang', 'Tentang'],
] as const;

export type SectionId = (typeof SECTIONS)[number][0];

export function sectionOf(name: string | undefined): SectionId {
  return SECTIONS.find(([id]) => id === name)?.[0] ?? 'akun';
}

export type Rule = 'tanya' | 'otomatis' | 'abaikan';

// The values a control shows while its key is missing.
export function withDefaults(p: Partial<Pengaturan> | null | undefined, kanal?: string | null) {
  return {
    mik_id: p?.mik_id ?? null,
    sumber_peserta: p?.sumber_peserta ?? 'aplikasi_rapat',
    deteksi_bawaan: (p?.deteksi_bawaan as Rule | undefined) ?? 'tanya',
    deteksi_per_aplikasi: (p?.deteksi_per_aplikasi ?? {}) as Record<string, Rule>,
    deteksi_jeda_sampai_ms: p?.deteksi_jeda_sampai_ms ?? null,
    pintasan_rekam: p?.pintasan_rekam || 'Ctrl+Alt+N',
    simpan_lokal_7_hari: p?.simpan_lokal_7_hari ?? false,
    ingatkan_peserta: p?.ingatkan_peserta ?? true,
    autostart: p?.autostart ?? true,
    selalu_live: p?.selalu_live ?? false,
    pembaruan_otomatis: p?.pembaruan_otomatis ?? true,
    kanal_pembaruan: p?.kanal_pembaruan ?? (kanal === 'stabil' || kanal === 'beta' ? kanal : 'beta'),
  };
}

export function detectionPaused(untilMs: number | null | undefined, now: number): boolean {
  return typeof untilMs === 'number' && untilMs > now;
}

export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '')
    .slice(0, 2)
    .map((w) => [...w][0].toUpperCase())
    .join('');
}

export function accountName(nama: unknown, email: unknown): string {
  const n = typeof nama === 'string' ? nama.trim() : '';
  if (n) return n;
  const e = typeof email === 'string' ? email.trim() : '';
  return e || 'Akun talvoro';
}

export function planLine(plan: { is_trial?: boolean | null; trial_ends_at?: string | null; current_period_end?: string | null } | null | undefined): string {
  const parts: string[] = [];
  const trial = plan?.is_trial ? toDate(plan.trial_ends_at) : null;
  if (trial) parts.push(`Masa coba sampai ${trial.getDate()} ${BULAN[trial.getMonth()]}`);
  const renew = toDate(plan?.current_period_end);
  if (renew) parts.push(`Diperpanjang ${renew.getDate()} ${BULAN[renew.getMonth()]} ${renew.getFullYear()}`);
  return parts.length > 0 ? parts.join('. ') : 'Pembayaran dan perubahan paket dilakukan di web.';
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// A global shortcut from one key press: Ctrl, Alt and Shift in that order
// with one letter, digit or F1–F12; null when the press makes none.
export function shortcutFromKey(e: KeyLike): string | null {
  const mods = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift'].filter((m): m is string => !!m);
  if (mods.length === 0) return null;
  let key: string | null = null;
  if (/^[a-z0-9]$/i.test(e.key)) key = e.key.toUpperCase();
  else if (/^f([1-9]|1[0-2])$/i.test(e.key)) key = e.key.toUpperCase();
  return key === null ? null : [...mods, key].join('+');
}

export function fileSize(bytes: unknown): string {
  const b = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
  if (b <= 0) return '0 MB';
  if (b < 1_048_576) return `${Math.max(1, Math.round(b / 1024))} KB`;
  return `${(b / 1_048_576).toFixed(1).replace('.', ',')} MB`;
}

export interface LocalSummary {
  jumlah_berkas: number;
  total_byte: number;
  menunggu_unggah: number;
}

export function localSummaryText(s: LocalSummary): string {
  if (!(s.jumlah_berkas > 0)) return 'Tidak ada berkas audio lokal.';
  const waiting = s.menunggu_unggah > 0 ? `, ${s.menunggu_unggah} menunggu unggah` : '';
  return `${s.jumlah_berkas} berkas (${fileSize(s.total_byte)})${waiting}.`;
}

export interface UpdateSectionView {
  recordingRuns: boolean;
  downloaded: boolean;
  heldBack: boolean;
  mandatory: boolean;
  kanal: 'beta' | 'stabil';
  versi: string;
  v: string;
  statusText: string;
  progress: number | null;
}

export function updateSectionView(
  u: UpdaterStateSnapshot | null,
  recording: RecordingStateSnapshot | null,
  info: AppInfo | null,
  pengaturan: Partial<Pengaturan> | null,
): UpdateSectionView {
  const status = u?.status ?? 'idle';
  const recordingRuns = recording?.status === 'recording' || recording?.status === 'paused';
  const downloaded = status === 'siap_pasang' || status === 'ditunda_merekam';
  const heldBack = recordingRuns || status === 'ditunda_merekam';
  const mandatory = u?.wajib === true && (downloaded || status === 'tersedia' || status === 'mengunduh');
  const kanal = withDefaults(pengaturan, u?.kanal).kanal_pembaruan;
  const versi = u?.versi_sekarang || info?.version || '0.1.0';
  const v = u?.versi_baru || 'baru';
  const progress = typeof u?.progres_unduh === 'number' && Number.isFinite(u.progres_unduh) ? Math.round(u.progres_unduh) : null;
  let statusText: string;
  switch (status) {
    case 'memeriksa':
      statusText = 'Memeriksa pembaruan…';
      break;
    case 'mengunduh':
      statusText = progress === null ? 'Mengunduh pembaruan…' : `Mengunduh pembaruan (${progress}%)…`;
      break;
    case 'siap_pasang':
      statusText = `Pembaruan siap (v${v}). Mulai ulang aplikasi untuk memasang.`;
      break;
    case 'ditunda_merekam':
      statusText = `Versi ${v} sudah diunduh. Menunggu rekaman atau unggahan selesai.`;
      break;
    case 'tersedia':
      statusText = `Versi ${v} tersedia.`;
      break;
    case 'galat':
      statusText = u?.pesan_galat || 'Gagal memeriksa pembaruan.';
      break;
    default:
      statusText = 'Anda memakai versi terbaru.';
  }
  return { recordingRuns, downloaded, heldBack, mandatory, kanal, versi, v, statusText, progress };
}

export function systemName(os: unknown, build: unknown): string {
  const name = os === 'windows-11' ? 'Windows 11' : os === 'windows-10' ? 'Windows 10' : 'Sistem lain';
  // The native side reports the build as text ("10.0.22631").
  const text = typeof build === 'string' ? build.trim() : typeof build === 'number' && Number.isFinite(build) ? String(build) : '';
  return text ? `${name}, build ${text}` : name;
}
