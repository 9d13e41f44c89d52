// Formatting rules shared by the screens. Every rule takes missing or
// malformed input and returns its fallback; none throws, and no rule ever
// yields NaN or Infinity as text.
import type { LiveStateSnapshot, Profile } from '../types';

export const HARI = ['Minggu', 'Senin', 'Selasa', 'Rabu', 'Kamis', 'Jumat', 'Sabtu'];
export const BULAN_PENDEK = ['Jan', 'Feb', 'Mar', 'Apr', 'Mei', 'Jun', 'Jul', 'Agu', 'Sep', 'Okt', 'Nov', 'Des'];
export const BULAN = [
  'Januari', 'Februari', 'Maret', 'April', 'Mei', 'Juni',
  'Juli', 'Agustus', 'September', 'Oktober', 'November', 'Desember',
];

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function splitMinutes(m: number): [number, number] {
  return [Math.floor(m / 60), m % 60];
}

export function shortDuration(seconds: unknown): string {
  if (!isNum(seconds) || seconds <= 0) return '—';
  const m = Math.round(seconds / 60);
  if (m < 1) return '<1 mnt';
  const [h, r] = splitMinutes(m);
  if (h === 0) return `${m} mnt`;
  return r > 0 ? `${h} j ${r} mnt` : `${h} j`;
}

export function longDuration(seconds: unknown): string {
  if (!isNum(seconds) || seconds <= 0) return '';
  const m = Math.max(1, Math.round(seconds / 60));
  const [h, r] = splitMinutes(m);
  if (h === 0) return `${m} menit`;
  return r > 0 ? `${h} jam ${r} menit` : `${h} jam`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function clockTime(seconds: unknown): string {
  const s = isNum(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

// A bare date ("2027-01-05") is that calendar day here; Date reads it as
// midnight UTC, which behind UTC is still the day before.
const BARE_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

export function toDate(text: unknown): Date | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const bare = BARE_DATE.exec(text.trim());
  const d = bare ? new Date(Number(bare[1]), Number(bare[2]) - 1, Number(bare[3])) : new Date(text);
  if (bare && (d.getMonth() !== Number(bare[2]) - 1 || d.getDate() !== Number(bare[3]))) return null;
  return Number.isNaN(d.getTime()) ? null : d;
}

function midnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Calendar days from `d` to `now` (positive when `d` is earlier).
function dayDiff(d: Date, now: Date): number {
  return Math.round((midnight(now) - midnight(d)) / 86_400_000);
}

function mondayOf(now: Date, weeksBack = 0): number {
  const back = ((now.getDay() + 6) % 7) + 7 * weeksBack;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - back).getTime();
}

export function hhmm(d: Date): string {
  return `${two(d.getHours())}.${two(d.getMinutes())}`;
}

export function timeOfDay(text: unknown): string {
  const d = toDate(text);
  return d ? hhmm(d) : '';
}

export function listTime(text: unknown, now: Date = new Date()): string {
  const d = toDate(text);
  if (!d) return '';
  const diff = dayDiff(d, now);
  if (diff === 0) return hhmm(d);
  if (diff === 1) return 'Kemarin';
  if (diff >= 2 && midnight(d) >= mondayOf(now)) return HARI[d.getDay()];
  if (d.getFullYear() === now.getFullYear()) return `${d.getDate()} ${BULAN_PENDEK[d.getMonth()]}`;
  return `${d.getDate()} ${BULAN_PENDEK[d.getMonth()]} ${d.getFullYear()}`;
}

export function fullTime(text: unknown, now: Date = new Date()): string {
  const d = toDate(text);
  if (!d) return '';
  const diff = dayDiff(d, now);
  if (diff === 0) return `Hari ini, ${hhmm(d)}`;
  if (diff === 1) return `Kemarin, ${hhmm(d)}`;
  const year = d.getFullYear() !== now.getFullYear() ? ` ${d.getFullYear()}` : '';
  return `${HARI[d.getDay()]}, ${d.getDate()} ${BULAN_PENDEK[d.getMonth()]}${year}, ${hhmm(d)}`;
}

export function dateGroup(text: unknown, now: Date = new Date()): string {
  const d = toDate(text);
  if (!d) return '';
  const t = midnight(d);
  if (t >= midnight(now)) return 'Hari ini';
  if (t >= mondayOf(now)) return 'Minggu ini';
  if (t >= mondayOf(now, 1)) return 'Minggu lalu';
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth()) return 'Awal bulan ini';
  if (d.getFullYear() === now.getFullYear()) return BULAN[d.getMonth()];
  return `${BULAN[d.getMonth()]} ${d.getFullYear()}`;
}

export interface DueLabel {
  text: string;
  today: boolean;
}

export function dueLabel(text: unknown, now: Date = new Date()): DueLabel | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const d = toDate(text);
  if (!d) return { text, today: false };
  const diff = dayDiff(d, now);
  if (diff === 0) return { text: 'Hari ini', today: true };
  if (diff === -1) return { text: 'Besok', today: false };
  return { text: `${HARI[d.getDay()]}, ${d.getDate()} ${BULAN_PENDEK[d.getMonth()]}`, today: false };
}

const numberFormat = new Intl.NumberFormat('id-ID', { maximumFractionDigits: 20 });
const multiplierFormat = new Intl.NumberFormat('id-ID', { maximumFractionDigits: 2 });

export function formatNumber(n: unknown): string {
  return isNum(n) ? numberFormat.format(n) : '—';
}

export function multiplierText(m: unknown): string {
  return `${multiplierFormat.format(isNum(m) ? m : 1)}×`;
}

export function hoursOrMinutes(minutes: unknown): string {
  const m = isNum(minutes) ? minutes : 0;
  if (m >= 120) return `${formatNumber(Math.floor(m / 60))} jam`;
  return `${Math.floor(Math.max(0, m))} menit`;
}

export function planLabel(name: unknown): string {
  if (typeof name !== 'string' || name === '') return '—';
  switch (name.toLowerCase()) {
    case 'gratis':
    case 'free':
      return 'Gratis';
    case 'lite':
      return 'Lite';
    case 'solo':
      return 'Solo';
    case 'tim':
    case 'team':
      return 'Tim';
    case 'enterprise':
      return 'Enterprise';
    default:
      return name.charAt(0).toUpperCase() + name.slice(1);
  }
}

export function statusSummary(done: number, processing: number, failed: number): string {
  const parts: string[] = [];
  if (done > 0) parts.push(`${done} notulen selesai`);
  if (processing > 0) parts.push(`${processing} sedang diproses`);
  if (failed > 0) parts.push(`${failed} gagal diproses`);
  if (parts.length === 0) return 'Belum ada notulen.';
  const text = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(', ')} dan ${parts[parts.length - 1]}`;
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
}

export type StatusCategory = 'selesai' | 'gagal' | 'diproses';

export function statusCategory(status: unknown): StatusCategory {
  if (status === 'completed') return 'selesai';
  if (status === 'failed' || status === 'error') return 'gagal';
  return 'diproses';
}

export type IconName = string;

export function platformInfo(platform: unknown, source: unknown): { icon: IconName; label: string } {
  switch (typeof platform === 'string' ? platform.toLowerCase() : '') {
    case 'zoom':
      return { icon: 'video', label: 'Zoom' };
    case 'meet':
    case 'google_meet':
    case 'gmeet':
      return { icon: 'globe', label: 'Google Meet' };
    case 'teams':
    case 'microsoft_teams':
      return { icon: 'users', label: 'Microsoft Teams' };
    case 'webex':
      return { icon: 'video', label: 'Webex' };
  }
  if (source === 'upload') return { icon: 'upload', label: 'Unggahan' };
  return { icon: 'mic', label: 'Rekaman' };
}

export const TAHAP = ['Mengunggah', 'Mentranskripsi', 'Menyusun notulen resmi', 'Siap'];
export type TahapStatus = 'selesai' | 'berjalan' | 'menunggu';

export interface ProcessingStage {
  step: 1 | 2 | 3 | 4;
  percent: number;
  label: string;
  stages: { label: string; status: TahapStatus }[];
}

export function processingStage(stage: unknown, progress: unknown): ProcessingStage {
  const s = typeof stage === 'string' ? stage.trim().toLowerCase() : '';
  const table: Record<string, [1 | 2 | 3 | 4, number, number, number]> = {
    completed: [4, 100, 100, 100],
    exporting: [4, 95, 92, 99],
    summarizing: [3, 80, 72, 91],
    transcribing: [2, 45, 15, 71],
  };
  const [step, def, lo, hi] = table[s] ?? [1, 8, 5, 14];
  const raw = isNum(progress) ? Math.round(progress) : def;
  const percent = Math.min(hi, Math.max(lo, raw));
  const stages = TAHAP.map((label, i) => {
    const n = i + 1;
    const status: TahapStatus =
      n < step || (step === 4 && percent === 100) ? 'selesai' : n === step ? 'berjalan' : 'menunggu';
    return { label, status };
  });
  return { step, percent, label: TAHAP[step - 1], stages };
}

export function processingText(stage: unknown, progress: unknown): string {
  const empty = typeof stage !== 'string' || stage.trim() === '';
  if (empty && (!isNum(progress) || progress <= 0)) return 'Diproses';
  const p = processingStage(stage, progress);
  return p.percent > 0 && p.percent < 100 ? `${p.label} ${p.percent}%` : p.label;
}

const FAILURE_TEXTS: [string[], string][] = [
  [['QUOTA_EXCEEDED', 'quota_exceeded'], 'Kuota rapat atau menit bulan ini habis.'],
  [['SILENT_AUDIO', 'no_speech', 'too_short'], 'Tidak ada ucapan terdeteksi di rekaman.'],
  [['CORRUPT_FILE', 'corrupt_audio', 'missing_audio'], 'Berkas audio rusak atau tidak terbaca.'],
  [
    ['PROVIDER_BILLING', 'provider_quota', 'provider_quota_exhausted', 'provider_quota_summary_exhausted'],
    'Antrean pemrosesan padat — silakan proses ulang gratis.',
  ],
  [['NETWORK_INTERRUPTED', 'network_timeout'], 'Koneksi terputus saat memproses — silakan proses ulang gratis.'],
  [['RETRY_LIMIT_REACHED'], 'Batas proses ulang gratis tercapai (maksimal 3 kali per rapat).'],
];

export function processingFailureText(code: unknown): string {
  const c = typeof code === 'string' ? code.trim() : '';
  for (const [codes, text] of FAILURE_TEXTS) if (codes.includes(c)) return text;
  return 'Terjadi gangguan sementara pada layanan pemrosesan.';
}

export function retryAllowance(retryCount: unknown, maxRetries: unknown): { max: number; used: number; left: number } {
  const max = isNum(maxRetries) && maxRetries > 0 ? maxRetries : 3;
  const used = isNum(retryCount) && retryCount > 0 ? retryCount : 0;
  return { max, used, left: Math.max(0, max - used) };
}

export function retryText(retryCount: unknown, maxRetries: unknown): string {
  const a = retryAllowance(retryCount, maxRetries);
  return a.left === 0 ? 'Batas proses ulang tercapai' : `Proses ulang gratis (sisa ${a.left}/${a.max})`;
}

// --- Quota ---------------------------------------------------------------

export type QuotaBlock = 'rapat' | 'menit' | 'lain';

export function quotaBlock(me: Profile | null | undefined): QuotaBlock | null {
  const q = me?.quota;
  if (!me || !q) return null;
  if (isNum(q.meetings_per_month) && isNum(q.meetings_count) && q.meetings_count >= q.meetings_per_month) return 'rapat';
  if (q.minutes_remaining === 0) return 'menit';
  if (q.can_record === false) return 'lain';
  return null;
}

export function quotaBlockText(block: QuotaBlock | null): string {
  switch (block) {
    case 'rapat':
      return 'Batas rapat bulan ini tercapai';
    case 'menit':
      return 'Kuota menit bulan ini habis';
    case 'lain':
      return 'Paket belum bisa merekam';
    default:
      return '';
  }
}

export function maxMinutesPerMeeting(me: Profile | null | undefined): number | null {
  const q = me?.quota;
  if (!q) return null;
  if (isNum(q.max_meeting_seconds) && q.max_meeting_seconds > 0) return Math.round(q.max_meeting_seconds / 60);
  if (isNum(q.meetings_per_month) && isNum(q.minutes_per_month) && q.meetings_per_month !== 0 && q.minutes_per_month !== 0)
    return Math.round(q.minutes_per_month / q.meetings_per_month);
  return null;
}

export interface QuotaFigures {
  countsMeetings: boolean;
  // null: no limit (a missing or zero total)
  total: number | null;
  used: number;
  full: boolean;
  fill: number;
}

export function quotaFigures(me: Profile | null | undefined): QuotaFigures {
  const q = me?.quota ?? {};
  const countsMeetings = isNum(q.meetings_per_month) && q.meetings_per_month > 0;
  const rawTotal = countsMeetings ? q.meetings_per_month : q.minutes_per_month;
  const total = isNum(rawTotal) && rawTotal > 0 ? rawTotal : null;
  const rawUsed = countsMeetings ? q.meetings_count : q.minutes_used;
  const used = isNum(rawUsed) && rawUsed > 0 ? rawUsed : 0;
  const block = quotaBlock(me);
  const full = (countsMeetings && block === 'rapat') || block === 'menit';
  const fill = total === null ? 0 : Math.min(1, used / total);
  return { countsMeetings, total, used, full, fill };
}

// --- Live ----------------------------------------------------------------

// A missing, non-finite or non-positive multiplier counts as 1.
export function liveMultiplier(me: Profile | null | undefined): number {
  const m = me?.live?.quota_multiplier;
  return isNum(m) && m > 0 ? m : 1;
}

export interface LiveBlock {
  text: string;
  planHelps: boolean;
}

export function liveBlock(me: Profile | null | undefined): LiveBlock | null {
  if (!me) return null;
  if (me.live_unavailable_reason === 'plan_required') return { text: 'Live tersedia di Solo & Tim.', planHelps: true };
  if (me.live_available === false) return { text: 'Live sedang tidak tersedia.', planHelps: false };
  const remaining = me.quota?.minutes_remaining;
  const minStart = isNum(me.live?.min_start_minutes) ? me.live!.min_start_minutes! : 0;
  if (isNum(remaining) && remaining / liveMultiplier(me) < minStart)
    return { text: 'Sisa kuota tidak cukup untuk live.', planHelps: true };
  return null;
}

export function liveMinutesHint(me: Profile | null | undefined): string | null {
  const n = me?.quota?.minutes_remaining;
  if (!isNum(n)) return null;
  const m = liveMultiplier(me);
  if (m <= 1) return `Sisa ${formatNumber(n)} menit.`;
  let text = `Sisa ${formatNumber(n)} menit`;
  if (n >= 120) text += ` ≈ ${hoursOrMinutes(n)} biasa`;
  return `${text} atau ${hoursOrMinutes(n / m)} live.`;
}

export function longDate(text: unknown): string {
  const d = toDate(text);
  return d ? `${d.getDate()} ${BULAN[d.getMonth()]} ${d.getFullYear()}` : '';
}

export function newRate(me: Profile | null | undefined): { date: string; multiplier: string } | null {
  const live = me?.live;
  if (!live || typeof live.standard_from !== 'string' || live.standard_from === '') return null;
  if (!isNum(live.standard_multiplier)) return null;
  if (!(liveMultiplier(me) < live.standard_multiplier)) return null;
  const date = longDate(live.standard_from);
  if (!date) return null;
  return { date, multiplier: multiplierText(live.standard_multiplier) };
}

export function liveIsOn(live: LiveStateSnapshot | null | undefined): boolean {
  if (!live) return false;
  return live.live_on_resume === true || ['connecting', 'live', 'reconnecting'].includes(live.status);
}

export function liveQuotaMinutes(live: LiveStateSnapshot, recordingSeconds: unknown): number {
  const rec = isNum(recordingSeconds) ? recordingSeconds : 0;
  const used = isNum(live.live_used_seconds) ? live.live_used_seconds : 0;
  const m = isNum(live.quota_multiplier) && live.quota_multiplier > 0 ? live.quota_multiplier : 1;
  return Math.ceil((Math.max(rec, used) + used * (m - 1)) / 60);
}

// --- Speakers ------------------------------------------------------------

export function speakerColour(name: unknown): number {
  const n = typeof name === 'string' ? name : '';
  if (n.trim().toLowerCase() === 'anda') return 1;
  let h = 0;
  for (let i = 0; i < n.length; i++) h = (Math.imul(h, 31) + n.charCodeAt(i)) | 0;
  return (Math.abs(h) % 4) + 2;
}

export function speakerDot(name: unknown): string {
  return `var(--s${speakerColour(name)})`;
}

export function speakerText(name: unknown): string {
  return `var(--s${speakerColour(name)}-teks)`;
}
