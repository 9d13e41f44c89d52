import { describe, expect, it } from 'vitest';
import type { MeetingSummary } from '../types';
import { type AntreanUnggahItem, groupByDate, localQueueRows, meetingRows, mergeWithQueue } from './home';

const NOW = new Date('2026-12-16T10:00:00+07:00');

const meeting = (id: string, extra: Partial<MeetingSummary> = {}): MeetingSummary => ({
  id,
  title: `Rapat ${id}`,
  status: 'completed',
  created_at: '2026-12-16T08:00:00+07:00',
  ...extra,
});

const item = (rec_id: string, status: AntreanUnggahItem['status'], meeting_id: string | null, extra: Partial<AntreanUnggahItem> = {}): AntreanUnggahItem => ({
  rec_id,
  meeting_id,
  status,
  judul: `Rekaman ${rec_id}`,
  platform: null,
  durasi_detik: 60,
  error_message: null,
  error_code: null,
  retry_count: 0,
  max_retries: 3,
  processing_stage: null,
  processing_progress: null,
  ...extra,
});

describe('local queue rows', () => {
  const meetings = [meeting('m1'), meeting('m2')];
  it.each([
    ['menunggu_unggah', null, true],
    ['gagal_unggah', 'm1', true],
    ['mengunggah', 'm1', true],
    ['memproses', 'm1', false],
    ['memproses', 'm9', true],
    ['memproses', null, true],
    ['gagal_proses', 'm2', false],
    ['gagal_proses', 'm9', true],
    ['selesai', null, false],
    ['selesai', 'm9', false],
  ] as const)('%s with meeting %s is a local row: %s', (status, mid, local) => {
    expect(localQueueRows([item('r', status, mid)], meetings)).toHaveLength(local ? 1 : 0);
  });
});

describe('meeting rows', () => {
  const list = [
    meeting('a', { title: 'Anggaran Q1' }),
    meeting('b', { title: 'Sprint review', status: 'processing' }),
    meeting('c', { title: 'Anggaran Q2', status: 'failed' }),
    meeting('d', { title: null }),
  ];
  it.each([
    ['semua', '', ['a', 'b', 'c', 'd']],
    ['selesai', '', ['a', 'd']],
    ['diproses', '', ['b']],
    ['semua', '  anggaran ', ['a', 'c']],
    ['selesai', 'ANGGARAN', ['a']],
    ['semua', 'tidak ada', []],
  ] as const)('filter %s and search "%s"', (filter, search, ids) => {
    expect(meetingRows(list, [], filter, search).map((m) => m.id)).toEqual(ids);
  });

  it('a meeting with a local row is hidden from the list', () => {
    const local = localQueueRows([item('r', 'gagal_unggah', 'a')], list);
    expect(meetingRows(list, local, 'semua', '').map((m) => m.id)).toEqual(['b', 'c', 'd']);
  });
});

describe('merging with the queue', () => {
  it.each([
    ['gagal_proses', 'error'],
    ['memproses', 'processing'],
    ['selesai', 'completed'],
    ['mengunggah', 'failed'],
  ] as const)('item %s gives status %s', (status, out) => {
    expect(mergeWithQueue(meeting('m', { status: 'failed' }), [item('r', status, 'm')]).status).toBe(out);
  });

  it('the last item of the meeting wins; stage and percent come from it, the larger retry count stays', () => {
    const m = meeting('m', { status: 'processing', processing_stage: 'transcribing', processing_progress: 20, retry_count: 2, max_retries: 3 });
    const merged = mergeWithQueue(m, [
      item('r1', 'memproses', 'm', { processing_stage: 'exporting', processing_progress: 93 }),
      item('r2', 'memproses', 'm', { processing_stage: 'summarizing', processing_progress: 80, retry_count: 1, max_retries: null }),
      item('r3', 'memproses', 'x', { processing_stage: 'completed' }),
    ]);
    expect(merged).toMatchObject({ status: 'processing', processing_stage: 'summarizing', processing_progress: 80, retry_count: 2, max_retries: 3 });
  });

  it('a meeting without a queue item is left as it is', () => {
    const m = meeting('m');
    expect(mergeWithQueue(m, [item('r', 'memproses', 'n')])).toBe(m);
  });
});

describe('date groups', () => {
  it('cut the list where the group name changes, in list order', () => {
    const rows = [
      meeting('1', { created_at: '2026-12-16T09:00:00+07:00' }),
      meeting('2', { created_at: '2026-12-15T09:00:00+07:00' }),
      meeting('3', { created_at: '2026-12-14T09:00:00+07:00' }),
      meeting('4', { created_at: '2026-12-08T09:00:00+07:00' }),
      meeting('5', { created_at: '2026-12-15T09:00:00+07:00' }),
      meeting('6', { created_at: '2026-03-01T09:00:00+07:00' }),
    ];
    expect(groupByDate(rows, NOW).map((g) => [g.name, g.rows.map((r) => r.id)])).toEqual([
      ['Hari ini', ['1']],
      ['Minggu ini', ['2', '3']],
      ['Minggu lalu', ['4']],
      ['Minggu ini', ['5']],
      ['Maret', ['6']],
    ]);
  });
});
