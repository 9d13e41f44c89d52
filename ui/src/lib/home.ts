// The home page's list: local upload-queue rows beside the account's
// meetings, the status filter and search, date groups, and a meeting row that
// shows the progress its queue item knows of.
import { dateGroup, statusCategory } from './format';
import type { MeetingSummary } from '../types';

export type StatusUnggah = 'menunggu_unggah' | 'mengunggah' | 'memproses' | 'selesai' | 'gagal_unggah' | 'gagal_proses';

export interface AntreanUnggahItem {
  rec_id: string;
  meeting_id: string | null;
  status: StatusUnggah;
  judul: string;
  platform: string | null;
  durasi_detik: number | null;
  dibuat_ms?: number | null;
  error_message: string | null;
  error_code: string | null;
  retry_count: number | null;
  max_retries: number | null;
  processing_stage: string | null;
  processing_progress: number | null;
}

export type StatusFilter = 'semua' | 'selesai' | 'diproses';

// The meetings of a list answer. The backend's entries are passed on as they
// come; one that is not an object is no meeting and is left out.
export function meetingEntries(data: unknown): MeetingSummary[] {
  if (!Array.isArray(data)) return [];
  return data.filter((m): m is MeetingSummary => typeof m === 'object' && m !== null && !Array.isArray(m));
}

const STILL_LOCAL: ReadonlySet<string> = new Set(['menunggu_unggah', 'mengunggah', 'gagal_unggah']);

// Queue items the list cannot show yet: not finished, and without a meeting in
// the list or not past the upload.
export function localQueueRows(queue: AntreanUnggahItem[], meetings: MeetingSummary[]): AntreanUnggahItem[] {
  const ids = new Set(meetings.map((m) => m.id));
  return queue.filter(
    (q) => q.status !== 'selesai' && (!q.meeting_id || !ids.has(q.meeting_id) || STILL_LOCAL.has(q.status)),
  );
}

export function meetingRows(
  meetings: MeetingSummary[],
  local: AntreanUnggahItem[],
  filter: StatusFilter,
  search: string,
): MeetingSummary[] {
  const hidden = new Set(local.map((q) => q.meeting_id).filter((id): id is string => !!id));
  const needle = search.trim().toLowerCase();
  return meetings.filter(
    (m) =>
      !hidden.has(m.id) &&
      (filter === 'semua' || statusCategory(m.status) === filter) &&
      (needle === '' || (typeof m.title === 'string' ? m.title : '').toLowerCase().includes(needle)),
  );
}

export interface DateGroup<T> {
  name: string;
  rows: T[];
}

export function groupByDate<T extends { created_at?: string | null }>(rows: T[], now: Date = new Date()): DateGroup<T>[] {
  const groups: DateGroup<T>[] = [];
  for (const row of rows) {
    const name = dateGroup(row.created_at, now);
    const last = groups[groups.length - 1];
    if (last && last.name === name) last.rows.push(row);
    else groups.push({ name, rows: [row] });
  }
  return groups;
}

const QUEUE_STATUS: Partial<Record<StatusUnggah, string>> = {
  gagal_proses: 'error',
  memproses: 'processing',
  selesai: 'completed',
};

const has = <T>(v: T | null | undefined): v is T => v !== null && v !== undefined;

// A meeting row as its newest queue item sees it (the item closer to the
// processing is fresher than the list).
export function mergeWithQueue(meeting: MeetingSummary, queue: AntreanUnggahItem[]): MeetingSummary {
  let item: AntreanUnggahItem | undefined;
  for (const q of queue) if (q.meeting_id === meeting.id) item = q;
  if (!item) return meeting;
  const retry = Math.max(
    typeof meeting.retry_count === 'number' ? meeting.retry_count : 0,
    typeof item.retry_count === 'number' ? item.retry_count : 0,
  );
  return {
    ...meeting,
    status: QUEUE_STATUS[item.status] ?? meeting.status,
    processing_stage: has(item.processing_stage) ? item.processing_stage : meeting.processing_stage,
    processing_progress: has(item.processing_progress) ? item.processing_progress : meeting.processing_progress,
    error_code: has(item.error_code) ? item.error_code : meeting.error_code,
    max_retries: has(item.max_retries) ? item.max_retries : meeting.max_retries,
    retry_count: has(meeting.retry_count) || has(item.retry_count) ? retry : meeting.retry_count,
  };
}

export function statusCounts(meetings: MeetingSummary[]): [number, number, number] {
  let done = 0, processing = 0, failed = 0;
  for (const m of meetings) {
    const c = statusCategory(m.status);
    if (c === 'selesai') done++;
    else if (c === 'gagal') failed++;
    else processing++;
  }
  return [done, processing, failed];
}
