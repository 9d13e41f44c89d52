// The tray popup's rules: which one card it shows, its status chip, the
// update row and how many recent meetings fit under them.
import { releaseNoteLines } from '../../lib/pembaruan';
import { quotaBlock } from '../../lib/format';
import type { AuthState, Profile, RecordingStateSnapshot, UpdaterStateSnapshot } from '../../types';
import type { DetectedMeeting } from '../pill/model';

export interface UploadItem {
  rec_id: string;
  meeting_id?: string | null;
  judul?: string | null;
  status: string;
  processing_stage?: string | null;
  processing_progress?: number | null;
  retry_count?: number | null;
  max_retries?: number | null;
  error_code?: string | null;
}

export type TrayCard = 'sesi' | 'rekam' | 'wajib' | 'izin' | 'kuota' | 'deteksi' | 'proses' | 'gagal' | 'siaga';

export interface TrayInput {
  auth: AuthState | null;
  unauthorized: boolean;
  online: boolean;
  recording: RecordingStateSnapshot | null;
  updater: UpdaterStateSnapshot | null;
  izin: string;
  me: Profile | null | undefined;
  detected: readonly DetectedMeeting[];
  uploads: readonly UploadItem[];
  pausedUntil: number | null | undefined;
  now: number;
}

export interface TrayFlags {
  sessionEnded: boolean;
  recording: boolean;
  paused: boolean;
  quotaBlocked: boolean;
  mandatoryUpdate: boolean;
  updateReady: boolean;
  detectionPaused: boolean;
  providerUnavailable: boolean;
  detectedMeeting: DetectedMeeting | null;
  processingItem: UploadItem | null;
  failedItem: UploadItem | null;
  idleLike: boolean;
}

const PROCESSING = ['memproses', 'mengunggah', 'menunggu_unggah'];
const FAILED = ['gagal_proses', 'gagal_unggah'];

export function trayFlags(i: TrayInput): TrayFlags {
  const status = i.auth?.status;
  const sessionEnded = status === 'expired' || status === 'signed_out' || (status !== 'signed_in' && i.unauthorized);
  const recording = i.recording?.status === 'recording' || i.recording?.status === 'paused';
  const quotaBlocked = quotaBlock(i.me) !== null;
  const u = i.updater;
  const mandatoryUpdate = !!u && u.wajib === true && ['siap_pasang', 'ditunda_merekam', 'tersedia', 'mengunduh'].includes(u.status);
  const updateReady = !!u && (u.status === 'siap_pasang' || u.status === 'ditunda_merekam');
  const detectedMeeting = i.detected[0] ?? null;
  const processingItem = i.uploads.find((x) => PROCESSING.includes(x.status)) ?? null;
  const failedItem = i.uploads.find((x) => FAILED.includes(x.status)) ?? null;
  return {
    sessionEnded,
    recording,
    paused: i.recording?.status === 'paused',
    quotaBlocked,
    mandatoryUpdate,
    updateReady,
    detectionPaused: typeof i.pausedUntil === 'number' && i.pausedUntil > i.now,
    providerUnavailable:
      i.online && !sessionEnded && !quotaBlocked && i.me?.live_available === false && i.me?.live_unavailable_reason === 'provider_unavailable',
    detectedMeeting,
    processingItem,
    failedItem,
    idleLike: !recording && !quotaBlocked && i.izin !== 'ditolak' && (detectedMeeting !== null || (processingItem === null && failedItem === null)),
  };
}

export function mainCard(f: TrayFlags, izin: string, hasRecordingState: boolean): TrayCard {
  if (f.sessionEnded) return 'sesi';
  if (f.recording && hasRecordingState) return 'rekam';
  if (f.mandatoryUpdate) return 'wajib';
  if (izin === 'ditolak') return 'izin';
  if (f.quotaBlocked) return 'kuota';
  if (f.detectedMeeting) return 'deteksi';
  if (f.processingItem) return 'proses';
  if (f.failedItem) return 'gagal';
  return 'siaga';
}

export function statusChip(f: TrayFlags, izin: string, online: boolean): { text: string; alert: boolean; rec: boolean } {
  if (f.sessionEnded) return { text: 'Perlu masuk lagi', alert: true, rec: false };
  if (f.recording) return { text: f.paused ? 'Dijeda' : 'Merekam', alert: false, rec: true };
  if (f.mandatoryUpdate) return { text: 'Perlu pembaruan', alert: true, rec: false };
  if (izin === 'ditolak') return { text: 'Mik diblokir', alert: true, rec: false };
  if (online) return { text: f.detectionPaused ? 'Deteksi dijeda' : 'Siap', alert: false, rec: false };
  return { text: 'Offline', alert: false, rec: false };
}

// `installFailed`: this popup's own install action failed for the version on
// offer. That failure turns the updater into "galat", and the row stays to
// show it.
export function showUpdateRow(f: TrayFlags, updater: UpdaterStateSnapshot | null, installFailed = false): boolean {
  if (f.sessionEnded || !updater) return false;
  if (installFailed && updater.status === 'galat') return true;
  return ['siap_pasang', 'ditunda_merekam', 'tersedia'].includes(updater.status) && (!f.mandatoryUpdate || f.recording);
}

export function recentCount(f: TrayFlags, online: boolean): number {
  if (f.updateReady && (f.recording || f.idleLike)) return 0;
  if (f.updateReady || f.recording || (f.idleLike && (!online || f.providerUnavailable))) return 1;
  if (f.idleLike || !online || f.mandatoryUpdate || (f.providerUnavailable && !f.recording)) return 2;
  return 3;
}

export interface UpdateRowTexts {
  title: string;
  sub: string;
  button: string;
  waiting: boolean;
  enabled: boolean;
}

export function updateRowTexts(u: UpdaterStateSnapshot, recording: boolean, error: string | null): UpdateRowTexts {
  const waiting = recording || u.status === 'ditunda_merekam';
  const installable = u.status === 'siap_pasang' && !waiting;
  let title: string;
  if (u.wajib) title = 'Perbarui untuk melanjutkan';
  else if (u.versi_baru) title = u.status === 'tersedia' ? `Talvoro v${u.versi_baru} tersedia` : `Talvoro v${u.versi_baru} siap dipasang`;
  else title = 'Pembaruan siap';
  let sub: string;
  if (error) sub = error;
  else if (waiting) sub = 'Menunggu rekaman atau unggahan selesai.';
  else if (u.status === 'tersedia') sub = 'Unduh pembaruan saat Anda siap.';
  else sub = 'Talvoro akan terbuka kembali setelah pemasangan.';
  return {
    title,
    sub,
    button: u.status === 'tersedia' ? 'Unduh & perbarui' : 'Perbarui sekarang',
    waiting,
    enabled: installable || u.status === 'tersedia',
  };
}

// The first line of the release notes as the update dialog lists them.
export function firstReleaseNote(text: unknown): string | null {
  return releaseNoteLines(typeof text === 'string' ? text : null, 1)[0] ?? null;
}

export function mandatoryButton(u: UpdaterStateSnapshot): { label: string; enabled: boolean; busy: boolean } {
  let label: string;
  if (u.status === 'mengunduh') label = typeof u.progres_unduh === 'number' ? `Mengunduh (${Math.round(u.progres_unduh)}%)…` : 'Mengunduh…';
  else if (u.status === 'tersedia') label = 'Unduh & perbarui';
  else label = 'Mulai ulang sekarang';
  return { label, enabled: u.status === 'siap_pasang' || u.status === 'tersedia', busy: u.status === 'mengunduh' };
}

// A detected meeting goes in front; an older entry with the same key goes.
export function addDetected(list: readonly DetectedMeeting[], m: DetectedMeeting): DetectedMeeting[] {
  return [m, ...list.filter((x) => x.kunci !== m.kunci)];
}
