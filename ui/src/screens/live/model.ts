// The live panel's records and the rules that turn them into what it shows.
// Everything here is pure so that the screens stay thin.
import { clockTime } from '../../lib/format';
import { findIgnoringCase } from '../../lib/teks';
import type { LiveStateSnapshot } from '../../types';

export interface HighlightCandidate {
  kind: string;
  phrase: string;
  kandidat?: boolean;
}

export interface SttSegment {
  id: string;
  channel?: string;
  speaker: string;
  text: string;
  t0: number;
  t1: number;
  final: boolean;
  is_endpoint?: boolean;
  highlight?: HighlightCandidate;
}

export interface LiveMoment {
  id: string;
  timestamp_s: number;
  label: string;
  created_at?: string;
}

// The fields of the live state that the panel reads beyond the shared ones.
export interface PanelLiveState extends LiveStateSnapshot {
  recording_id?: string | null;
  paused?: boolean;
  moments?: LiveMoment[];
  finish_durasi_detik?: number | null;
  finish_moments_count?: number | null;
  show_participant_notice?: boolean;
  is_browser_source?: boolean;
  live_available?: boolean;
  live_unavailable_reason?: string | null;
  quota_warning?: boolean;
  live_quota_warning?: boolean;
  live_remaining_seconds?: number | null;
  reconnect_attempt?: number | null;
  reconnect_max_attempts?: number | null;
  error_message?: string | null;
}

export const PARTICIPANT_NOTICE =
  'Rapat ini dicatat dengan talvoro untuk membuat notulen. Beri tahu saya bila Anda keberatan.';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// --- Segments ------------------------------------------------------------

// A known id is replaced where it stands; new ids are appended in batch order.
// A channel holds one open segment at a time, and an id once left behind gets
// no later version: an interim row that a later segment of its channel has
// overtaken was cut off with its connection and will not be finished, so it
// goes (its words come again, if at all, in the segment after the reconnect).
// So does one that its channel closed without final words (closed, not
// final: the connection ended, or live was turned off, before they came).
export function mergeSegments(list: readonly SttSegment[], batch: readonly SttSegment[]): SttSegment[] {
  if (batch.length === 0) return list as SttSegment[];
  const out: (SttSegment | null)[] = list.slice();
  const at = new Map<string, number>();
  for (let i = 0; i < out.length; i++) at.set(out[i]!.id, i);
  // Where in the batch each id and each channel came last.
  const cameAt = new Map<string, number>();
  const channelAt = new Map<string, number>();
  let closedUnfinished = false;
  batch.forEach((s, k) => {
    if (!s || typeof s.id !== 'string') return;
    if (!s.final && s.is_endpoint === true) {
      const i = at.get(s.id);
      if (i !== undefined && !out[i]!.final) {
        out[i] = null;
        at.delete(s.id);
        closedUnfinished = true;
      }
      return;
    }
    cameAt.set(s.id, k);
    if (typeof s.channel === 'string') channelAt.set(s.channel, k);
    const i = at.get(s.id);
    if (i === undefined) {
      at.set(s.id, out.length);
      out.push(s);
    } else {
      out[i] = s;
    }
  });
  const overtaken = (s: SttSegment) =>
    !s.final && typeof s.channel === 'string' && (channelAt.get(s.channel) ?? -1) > (cameAt.get(s.id) ?? -1);
  const kept = (s: SttSegment | null): s is SttSegment => s !== null && !overtaken(s);
  return closedUnfinished || out.some((s) => s !== null && overtaken(s)) ? out.filter(kept) : (out as SttSegment[]);
}

// An ended connection has closed what it finalised before the live state
// says so; what is still interim then will not be finished.
export function withoutInterim(list: readonly SttSegment[]): SttSegment[] {
  return list.some((s) => !s.final) ? list.filter((s) => s.final) : (list as SttSegment[]);
}

// The live statuses reached only after every channel's connection has ended.
export const connectionsEnded = (status: unknown): boolean => status === 'reconnecting' || status === 'unavailable';

export function segmentTime(ms: unknown): string {
  return clockTime(isNum(ms) ? Math.floor(ms / 1000) : 0);
}

// Sorted moment seconds, so that flagging a long list stays cheap.
export function momentSeconds(moments: readonly LiveMoment[] | null | undefined): number[] {
  return (moments ?? [])
    .map((m) => m?.timestamp_s)
    .filter(isNum)
    .sort((a, b) => a - b);
}

// True when a moment lies within the segment's span widened by 2 s each side.
export function momentFlag(seg: Pick<SttSegment, 't0' | 't1'>, seconds: readonly number[]): boolean {
  if (seconds.length === 0) return false;
  const s0 = Math.floor((isNum(seg.t0) ? seg.t0 : 0) / 1000);
  const s1 = Math.max(s0, Math.ceil((isNum(seg.t1) ? seg.t1 : 0) / 1000));
  const lo = s0 - 2;
  const hi = s1 + 2;
  // First moment at or after lo.
  let a = 0;
  let b = seconds.length;
  while (a < b) {
    const mid = (a + b) >> 1;
    if (seconds[mid] < lo) a = mid + 1;
    else b = mid;
  }
  return a < seconds.length && seconds[a] <= hi;
}

export interface HighlightSplit {
  before: string;
  match: string;
  after: string;
}

// Where a final segment's highlight phrase sits in its text, ignoring case.
export function highlightSplit(seg: Pick<SttSegment, 'text' | 'final' | 'highlight'>): HighlightSplit | null {
  const phrase = seg.highlight?.phrase;
  if (!seg.final || typeof phrase !== 'string' || phrase === '' || typeof seg.text !== 'string') return null;
  const found = findIgnoringCase(seg.text, phrase);
  if (!found) return null;
  const { from, to } = found;
  return { before: seg.text.slice(0, from), match: seg.text.slice(from, to), after: seg.text.slice(to) };
}

export function highlightTag(h: HighlightCandidate): string {
  return `${h.kind === 'keputusan' ? 'Keputusan' : 'Aksi'} · kandidat`;
}

// --- Windowing -----------------------------------------------------------

export const ROW_HEIGHT = 86;
export const OVERSCAN = 12;
export const WINDOW_FROM = 501;
export const ASSUMED_VIEWPORT = 460;
export const AT_BOTTOM_PX = 48;

export interface WindowRange {
  first: number;
  last: number;
  top: number;
  bottom: number;
}

export function windowRange(offset: number, viewport: number, rows: number): WindowRange {
  const first = Math.min(rows, Math.max(0, Math.floor(Math.max(0, offset) / ROW_HEIGHT) - OVERSCAN));
  const count = Math.ceil(Math.max(0, viewport) / ROW_HEIGHT) + 2 * OVERSCAN;
  const last = Math.min(rows, first + count);
  return { first, last, top: first * ROW_HEIGHT, bottom: Math.max(0, (rows - last) * ROW_HEIGHT) };
}

export function estimatedBottom(rows: number, viewport: number): number {
  return Math.max(0, rows * ROW_HEIGHT - viewport);
}

// --- Panel ---------------------------------------------------------------

export type PanelMode = 'lebar' | 'ringkas';

export function initialMode(width: number): PanelMode {
  return width >= 660 ? 'lebar' : 'ringkas';
}

// Between 560 and 659 px the mode stays as it was, so a window near the edge does not flip.
export function modeAfterResize(current: PanelMode, width: number): PanelMode {
  if (width >= 660) return 'lebar';
  if (width < 560) return 'ringkas';
  return current;
}

// A non-finite or non-positive multiplier counts as 1 (the native side writes null for one that is not finite).
export function stateMultiplier(live: PanelLiveState | null | undefined): number {
  const m = live?.quota_multiplier;
  return isNum(m) && m > 0 ? m : 1;
}

export function reconnectText(live: PanelLiveState): string {
  const a = live.reconnect_attempt;
  const m = live.reconnect_max_attempts;
  if (isNum(a) && isNum(m) && a !== 0 && m !== 0) return `Menyambung ulang (${a}/${m})… Rekaman aman.`;
  return 'Menyambung ulang… Rekaman aman.';
}

export function remainingQuotaMinutes(live: PanelLiveState): number {
  const r = isNum(live.remaining_seconds) ? live.remaining_seconds : 300;
  return Math.ceil(r / 60);
}

export function turnOffAdvice(live: PanelLiveState): boolean {
  if (!isNum(live.remaining_seconds)) return false;
  const lr = isNum(live.live_remaining_seconds) ? live.live_remaining_seconds : 0;
  return live.remaining_seconds <= lr * stateMultiplier(live) + 60;
}

export function quotaStripText(live: PanelLiveState): string {
  const exhausted = live.status === 'live_exhausted';
  const q = remainingQuotaMinutes(live);
  if (q <= 0)
    return `Kuota menit habis. ${exhausted ? 'Live berhenti, rekaman' : 'Rekaman'} tetap berjalan. Tambah kuota agar sisanya ikut dinotulenkan.`;
  if (exhausted) return 'Sisa kuota tidak cukup untuk live. Rekaman tetap berjalan.';
  if (live.live_quota_warning) {
    const lr = isNum(live.live_remaining_seconds) ? live.live_remaining_seconds : 0;
    const tail = turnOffAdvice(live) ? 'Matikan live agar sisa rapat tetap dinotulenkan.' : 'Setelah itu rekaman berjalan tanpa live.';
    return `Sisa live ${Math.ceil(lr / 60)} menit. ${tail}`;
  }
  return `Sisa kuota ${q} menit.`;
}

export function affordableLiveMinutes(live: PanelLiveState): number {
  const r = isNum(live.remaining_seconds) ? live.remaining_seconds : 0;
  return r / 60 / stateMultiplier(live);
}

export function finishDurationText(seconds: number): string {
  const s = Math.max(0, Math.floor(isNum(seconds) ? seconds : 0));
  if (s < 60) return `${s} detik`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r === 0 ? `${m} menit` : `${m} mnt ${r} dtk`;
}

export function durationName(seconds: number): string {
  return `Durasi ${clockTime(seconds)}`;
}
