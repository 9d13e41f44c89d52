// The meeting pill's records and the rules that pick its mode and texts.
import type { Pengaturan } from '../../types';

export interface DetectedMeeting {
  id: string;
  app_id: string;
  platform?: string;
  nama: string;
  judul_pil: string;
  sumber_jenis: string;
  kunci: string;
  pid_rekam: number | null;
}

export interface Offer {
  meeting: DetectedMeeting;
  mode: string;
  started_at: string;
}

export interface StopSuggestion {
  meeting_name: string;
  kunci: string;
  started_at: string;
}

export type PilState =
  | ({ kind: 'detected' } & Offer)
  | ({ kind: 'stop_suggested' } & StopSuggestion)
  | { kind: 'mic_denied'; started_at: string };

export type PillMode = 'terdeteksi' | 'otomatis' | 'saran-berhenti' | 'izin-ditolak' | 'kuota-habis' | 'pengingat-peserta';

export const PREVIEW_MODES: readonly string[] = ['pengingat-peserta', 'saran-berhenti', 'izin-ditolak', 'kuota-habis', 'otomatis'];

export const AUTO_SECONDS = 3;
export const OFFER_SECONDS = 20;

export const RULE_ITEMS = [
  { rule: 'tanya', label: 'Selalu tanya' },
  { rule: 'otomatis', label: 'Mulai otomatis' },
  { rule: 'abaikan', label: 'Abaikan aplikasi ini' },
] as const;

export function pillMode(o: {
  offer: Offer | null;
  stop: StopSuggestion | null;
  izin: string;
  quotaBlocked: boolean;
  preview?: string | null;
}): PillMode {
  if (o.preview && PREVIEW_MODES.includes(o.preview)) return o.preview as PillMode;
  if (o.stop) return 'saran-berhenti';
  if (o.izin === 'ditolak') return 'izin-ditolak';
  if (o.quotaBlocked) return 'kuota-habis';
  if (o.offer?.mode === 'otomatis') return 'otomatis';
  return 'terdeteksi';
}

export function meetingName(mode: PillMode, offer: Offer | null, stop: StopSuggestion | null): string {
  const suggested = typeof stop?.meeting_name === 'string' ? stop.meeting_name.trim() : '';
  if (mode === 'saran-berhenti' && suggested !== '') return suggested;
  const nama = offer?.meeting?.nama;
  return typeof nama === 'string' && nama !== '' ? nama : 'Zoom';
}

export function currentRule(offer: Offer | null, pengaturan: Pengaturan | null): string {
  const app = offer?.meeting?.app_id || 'zoom';
  const per = pengaturan?.deteksi_per_aplikasi;
  const rule = per && Object.prototype.hasOwnProperty.call(per, app) ? per[app] : undefined;
  return rule || pengaturan?.deteksi_bawaan || 'tanya';
}

// The recording start takes a program's id of 1 to 64 letters, digits, "-"
// and "_", and a title of at most 200 characters; the catalog, which the
// backend may replace, is held to neither.
const COMMAND_ID = /^[A-Za-z0-9_-]{1,64}$/;
const TITLE_MAX = 200;

// The title cut to fit, between two characters (counted as the start counts
// them, not in UTF-16 units), with an ellipsis.
function fitTitle(title: string): string {
  const chars = [...title];
  return chars.length <= TITLE_MAX ? title : `${chars.slice(0, TITLE_MAX - 1).join('')}…`;
}

// What a start of this meeting sends. An id the start would refuse is left
// out, so the native side records the meeting it finds first.
export function startArgs(m: DetectedMeeting | null | undefined): { appid: string | null; title: string | null; pid: number | null } {
  if (!m) return { appid: null, title: null, pid: null };
  return {
    appid: typeof m.app_id === 'string' && COMMAND_ID.test(m.app_id) ? m.app_id : null,
    title: fitTitle(`Rapat ${m.nama}`),
    pid: m.pid_rekam ?? null,
  };
}

export function startedLabel(offer: Offer | null): string {
  const d = offer ? new Date(offer.started_at) : null;
  if (!d || Number.isNaN(d.getTime())) return '10.00';
  return d.toLocaleTimeString('id-ID', { hour: '2-digit', minute: '2-digit', hour12: false }).replace(/:/g, '.');
}

export interface PillTexts {
  title: string;
  sub: string;
  /** The words of `sub` after the name: they stay whole when a long name is cut. */
  subTail?: string;
  chip: string;
  icon: string;
}

export function pillTexts(mode: PillMode, offer: Offer | null, name: string, remaining: number): PillTexts {
  const sourceIcon = offer?.meeting?.sumber_jenis === 'peramban' ? 'globe' : 'video';
  switch (mode) {
    case 'terdeteksi':
      return {
        title: offer?.meeting?.judul_pil || 'Rapat Zoom terdeteksi',
        sub: `Mikrofon dipakai sejak ${startedLabel(offer)}`,
        chip: name.length > 14 ? 'Terdeteksi' : 'Rapat terdeteksi',
        icon: sourceIcon,
      };
    case 'otomatis':
      return { title: `Mulai mencatat dalam ${remaining}`, sub: `${name} (aturan otomatis)`, subTail: '(aturan otomatis)', chip: 'Otomatis', icon: sourceIcon };
    case 'saran-berhenti':
      return {
        title: 'Rapat sepertinya selesai',
        sub: `Mik ${name} tidak aktif >20 dtk`,
        subTail: 'tidak aktif >20 dtk',
        chip: 'Saran berhenti',
        icon: sourceIcon,
      };
    case 'izin-ditolak':
      return { title: 'Mik diblokir Windows', sub: 'Izinkan mikrofon di Windows', chip: 'Perlu izin', icon: 'alert' };
    case 'kuota-habis':
      return { title: 'Kuota habis', sub: 'Terisi lagi bulan depan', chip: 'Kuota habis', icon: 'gauge' };
    case 'pengingat-peserta':
      return { title: 'Beri tahu peserta rapat', sub: 'Salin teks ke chat', chip: 'Pengingat', icon: 'info' };
  }
}
