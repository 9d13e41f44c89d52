import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  clockTime,
  dateGroup,
  dueLabel,
  formatNumber,
  fullTime,
  hoursOrMinutes,
  listTime,
  liveBlock,
  liveMinutesHint,
  liveMultiplier,
  liveQuotaMinutes,
  longDuration,
  maxMinutesPerMeeting,
  multiplierText,
  newRate,
  planLabel,
  platformInfo,
  processingFailureText,
  processingStage,
  processingText,
  quotaBlock,
  quotaFigures,
  retryAllowance,
  retryText,
  shortDuration,
  speakerColour,
  statusCategory,
  statusSummary,
} from './format';
import type { LiveStateSnapshot, Profile } from '../types';

// Wednesday 16 December 2026, 10.00 in Jakarta (UTC+7).
const NOW = new Date('2026-12-16T10:00:00+07:00');
const at = (local: string) => `${local}+07:00`;

describe('durations', () => {
  it.each([
    [undefined, '—', ''],
    [Number.NaN, '—', ''],
    [Infinity, '—', ''],
    [0, '—', ''],
    [-5, '—', ''],
    [20, '<1 mnt', '1 menit'],
    [29, '<1 mnt', '1 menit'],
    [30, '1 mnt', '1 menit'],
    [3540, '59 mnt', '59 menit'],
    [3600, '1 j', '1 jam'],
    [3900, '1 j 5 mnt', '1 jam 5 menit'],
    [7200, '2 j', '2 jam'],
  ])('%s seconds: short %s, long %s', (s, short, long) => {
    expect(shortDuration(s)).toBe(short);
    expect(longDuration(s)).toBe(long);
  });

  it.each([
    [0, '00:00:00'],
    [-3, '00:00:00'],
    [59.9, '00:00:59'],
    [3725, '01:02:05'],
    [360000, '100:00:00'],
    [Number.NaN, '00:00:00'],
  ])('clockTime(%s) = %s', (s, text) => expect(clockTime(s)).toBe(text));
});

describe('dates in Jakarta time', () => {
  it.each([
    ['not a date', ''],
    [at('2026-12-16T08:05:00'), '08.05'],
    [at('2026-12-15T23:59:00'), 'Kemarin'],
    [at('2026-12-14T09:00:00'), 'Senin'],
    [at('2026-12-13T09:00:00'), '13 Des'],
    [at('2026-03-02T09:00:00'), '2 Mar'],
    [at('2025-12-31T09:00:00'), '31 Des 2025'],
  ])('listTime(%s) = %s', (d, text) => expect(listTime(d, NOW)).toBe(text));

  it('listTime counts calendar days, not 24 hours', () => {
    // 23.59 yesterday, ten hours before NOW.
    expect(listTime('2026-12-15T16:59:00Z', NOW)).toBe('Kemarin');
    // 00.30 today in Jakarta is still the previous day in UTC.
    expect(listTime('2026-12-15T17:30:00Z', NOW)).toBe('00.30');
  });

  it.each([
    ['', ''],
    [at('2026-12-16T07:30:00'), 'Hari ini, 07.30'],
    [at('2026-12-15T21:00:00'), 'Kemarin, 21.00'],
    [at('2026-12-01T09:15:00'), 'Selasa, 1 Des, 09.15'],
    [at('2025-08-17T10:00:00'), 'Minggu, 17 Agu 2025, 10.00'],
  ])('fullTime(%s) = %s', (d, text) => expect(fullTime(d, NOW)).toBe(text));

  it.each([
    [at('2026-12-20T10:00:00'), 'Hari ini'],
    [at('2026-12-16T00:01:00'), 'Hari ini'],
    [at('2026-12-14T00:00:00'), 'Minggu ini'],
    [at('2026-12-13T23:59:00'), 'Minggu lalu'],
    [at('2026-12-07T00:00:00'), 'Minggu lalu'],
    [at('2026-12-06T12:00:00'), 'Awal bulan ini'],
    [at('2026-11-30T12:00:00'), 'November'],
    [at('2025-12-20T12:00:00'), 'Desember 2025'],
  ])('dateGroup(%s) = %s', (d, text) => expect(dateGroup(d, NOW)).toBe(text));

  it.each([
    ['', null],
    ['Jumat depan', { text: 'Jumat depan', today: false }],
    [at('2026-12-16T18:00:00'), { text: 'Hari ini', today: true }],
    ['2026-12-17', { text: 'Besok', today: false }],
    [at('2026-12-21T09:00:00'), { text: 'Senin, 21 Des', today: false }],
  ])('dueLabel(%s)', (d, want) => expect(dueLabel(d, NOW)).toEqual(want));
});

describe('numbers and names', () => {
  it.each([
    [1234567.5, '1.234.567,5'],
    [0, '0'],
    [Number.NaN, '—'],
    [Infinity, '—'],
  ])('formatNumber(%s) = %s', (n, text) => expect(formatNumber(n)).toBe(text));

  it.each([
    [2.5, '2,5×'],
    [1, '1×'],
    [1.256, '1,26×'],
  ])('multiplierText(%s) = %s', (m, text) => expect(multiplierText(m)).toBe(text));

  it.each([
    [119, '119 menit'],
    [120, '2 jam'],
    [7260, '121 jam'],
    [-4, '0 menit'],
    [59.9, '59 menit'],
  ])('hoursOrMinutes(%s) = %s', (m, text) => expect(hoursOrMinutes(m)).toBe(text));

  it.each([
    ['FREE', 'Gratis'],
    ['gratis', 'Gratis'],
    ['lite', 'Lite'],
    ['Solo', 'Solo'],
    ['team', 'Tim'],
    ['tim', 'Tim'],
    ['enterprise', 'Enterprise'],
    ['pro', 'Pro'],
    [null, '—'],
    ['', '—'],
  ])('planLabel(%s) = %s', (n, text) => expect(planLabel(n)).toBe(text));

  it.each([
    [2, 0, 1, '2 notulen selesai dan 1 gagal diproses.'],
    [0, 0, 0, 'Belum ada notulen.'],
    [0, 3, 0, '3 sedang diproses.'],
    [1, 2, 3, '1 notulen selesai, 2 sedang diproses dan 3 gagal diproses.'],
  ])('statusSummary(%s, %s, %s)', (a, b, c, text) => expect(statusSummary(a, b, c)).toBe(text));

  it.each([
    ['completed', 'selesai'],
    ['failed', 'gagal'],
    ['error', 'gagal'],
    ['transcribing', 'diproses'],
    [undefined, 'diproses'],
  ])('statusCategory(%s) = %s', (s, c) => expect(statusCategory(s)).toBe(c));

  it.each([
    ['ZOOM', null, 'video', 'Zoom'],
    ['gmeet', null, 'globe', 'Google Meet'],
    ['microsoft_teams', null, 'users', 'Microsoft Teams'],
    ['webex', null, 'video', 'Webex'],
    ['other', 'upload', 'upload', 'Unggahan'],
    [null, null, 'mic', 'Rekaman'],
  ])('platformInfo(%s, %s)', (p, s, icon, label) => expect(platformInfo(p, s)).toEqual({ icon, label }));

  it('speaker colours: "Anda" is 1, others 2 to 5 by a 32-bit hash', () => {
    expect(speakerColour('  ANDA ')).toBe(1);
    // ((66·31 + 117)·31 + 100)·31 + 105 = 2081848; mod 4 = 0
    expect(speakerColour('Budi')).toBe(2);
    // "Pembicara 10" overflows 32 bits on the way and stays in range.
    expect([2, 3, 4, 5]).toContain(speakerColour('Pembicara 10'));
    for (const name of ['', 'Pembicara 1', 'Siti Nurhaliza binti Abdullah yang sangat panjang sekali namanya'])
      expect(speakerColour(name)).toBeGreaterThanOrEqual(2);
  });
});

describe('processing', () => {
  it.each([
    ['summarizing', 95, 3, 91, 'Menyusun notulen resmi 91%'],
    ['completed', 10, 4, 100, 'Siap'],
    ['exporting', undefined, 4, 95, 'Siap 95%'],
    ['transcribing', 3, 2, 15, 'Mentranskripsi 15%'],
    [' Transcribing ', 50.4, 2, 50, 'Mentranskripsi 50%'],
    ['queued', null, 1, 8, 'Mengunggah 8%'],
  ])('%s at %s: step %s, %s%%', (stage, progress, step, percent, text) => {
    const p = processingStage(stage, progress);
    expect([p.step, p.percent]).toEqual([step, percent]);
    expect(processingText(stage, progress)).toBe(text);
  });

  it('all four stages are done when completed; the step runs, later ones wait', () => {
    expect(processingStage('completed', null).stages.map((s) => s.status)).toEqual(['selesai', 'selesai', 'selesai', 'selesai']);
    expect(processingStage('summarizing', 80).stages.map((s) => s.status)).toEqual(['selesai', 'selesai', 'berjalan', 'menunggu']);
  });

  it('an empty stage without progress is just "Diproses"', () => {
    expect(processingText('', null)).toBe('Diproses');
    expect(processingText(null, 0)).toBe('Diproses');
    expect(processingText('', 30)).toBe('Mengunggah 14%');
  });

  it.each([
    ['quota_exceeded', 'Kuota rapat atau menit bulan ini habis.'],
    [' SILENT_AUDIO ', 'Tidak ada ucapan terdeteksi di rekaman.'],
    ['missing_audio', 'Berkas audio rusak atau tidak terbaca.'],
    ['provider_quota_summary_exhausted', 'Antrean pemrosesan padat — silakan proses ulang gratis.'],
    ['network_timeout', 'Koneksi terputus saat memproses — silakan proses ulang gratis.'],
    ['RETRY_LIMIT_REACHED', 'Batas proses ulang gratis tercapai (maksimal 3 kali per rapat).'],
    [null, 'Terjadi gangguan sementara pada layanan pemrosesan.'],
    ['retry_limit_reached', 'Terjadi gangguan sementara pada layanan pemrosesan.'],
  ])('processingFailureText(%s)', (code, text) => expect(processingFailureText(code)).toBe(text));

  it.each([
    [1, 0, 2, 3, 'Proses ulang gratis (sisa 2/3)'],
    [0, null, 3, 3, 'Proses ulang gratis (sisa 3/3)'],
    [5, 3, 0, 3, 'Batas proses ulang tercapai'],
    [-2, 5, 5, 5, 'Proses ulang gratis (sisa 5/5)'],
  ])('retry %s of %s leaves %s of %s', (used, max, left, total, text) => {
    expect(retryAllowance(used, max)).toMatchObject({ left, max: total });
    expect(retryText(used, max)).toBe(text);
  });
});

describe('quota', () => {
  const me = (quota: Profile['quota'], live?: Profile['live'], extra: Partial<Profile> = {}): Profile => ({ quota, live, ...extra });

  it.each([
    [{ meetings_per_month: 5, meetings_count: 5 }, 'rapat'],
    [{ meetings_per_month: null, meetings_count: 99, minutes_remaining: 10 }, null],
    [{ minutes_remaining: 0 }, 'menit'],
    [{ minutes_remaining: null }, null],
    [{ minutes_remaining: 10, can_record: false }, 'lain'],
  ])('quotaBlock(%j) = %s', (q, block) => expect(quotaBlock(me(q))).toBe(block));

  it('max minutes per meeting', () => {
    expect(maxMinutesPerMeeting(me({ max_meeting_seconds: 5400 }))).toBe(90);
    expect(maxMinutesPerMeeting(me({ max_meeting_seconds: 0, meetings_per_month: 4, minutes_per_month: 120 }))).toBe(30);
    expect(maxMinutesPerMeeting(me({ meetings_per_month: 0, minutes_per_month: 120 }))).toBeNull();
  });

  it('a zero or missing total means no limit, never a NaN fill', () => {
    for (const q of [{ minutes_per_month: 0, minutes_used: 12 }, { minutes_used: 12 }, {}]) {
      const f = quotaFigures(me(q));
      expect(f.total).toBeNull();
      expect(f.fill).toBe(0);
    }
    expect(quotaFigures(me({ meetings_per_month: 4, meetings_count: 9 })).fill).toBe(1);
  });

  it('a missing, zero, negative or non-finite live multiplier counts as 1', () => {
    for (const m of [undefined, null, 0, -2, Number.NaN, Infinity]) {
      const p = me({ minutes_remaining: 300 }, { quota_multiplier: m as number });
      expect(liveMultiplier(p)).toBe(1);
      expect(liveMinutesHint(p)).toBe('Sisa 300 menit.');
    }
  });

  it('live hints', () => {
    expect(liveMinutesHint(me({ minutes_remaining: 300 }, { quota_multiplier: 2.5 }))).toBe('Sisa 300 menit ≈ 5 jam biasa atau 2 jam live.');
    expect(liveMinutesHint(me({ minutes_remaining: 100 }, { quota_multiplier: 2 }))).toBe('Sisa 100 menit atau 50 menit live.');
    expect(liveMinutesHint(me({ minutes_remaining: null }))).toBeNull();
  });

  it('live blocks', () => {
    expect(liveBlock(null)).toBeNull();
    expect(liveBlock(me({}, {}, { live_unavailable_reason: 'plan_required', live_available: false }))).toEqual({ text: 'Live tersedia di Solo & Tim.', planHelps: true });
    expect(liveBlock(me({}, {}, { live_available: false }))).toEqual({ text: 'Live sedang tidak tersedia.', planHelps: false });
    expect(liveBlock(me({ minutes_remaining: 10 }, { quota_multiplier: 2.5, min_start_minutes: 5 }))).toEqual({ text: 'Sisa kuota tidak cukup untuk live.', planHelps: true });
    expect(liveBlock(me({ minutes_remaining: 20 }, { quota_multiplier: 2.5, min_start_minutes: 5 }))).toBeNull();
  });

  it('new rate notice only while the multiplier is below the standard one', () => {
    expect(newRate(me({}, { quota_multiplier: 2, standard_multiplier: 2.5, standard_from: '2027-01-05' }))).toEqual({ date: '5 Januari 2027', multiplier: '2,5×' });
    expect(newRate(me({}, { quota_multiplier: 2.5, standard_multiplier: 2.5, standard_from: '2027-01-05' }))).toBeNull();
    expect(newRate(me({}, { quota_multiplier: 2, standard_multiplier: 2.5, standard_from: 'nanti' }))).toBeNull();
  });

  it('live quota minutes of a recording', () => {
    const live = { status: 'live', live_on_resume: false, live_used_seconds: 120, quota_multiplier: 2.5, remaining_seconds: 100 } as LiveStateSnapshot;
    expect(liveQuotaMinutes(live, 600)).toBe(Math.ceil((600 + 120 * 1.5) / 60));
    expect(liveQuotaMinutes({ ...live, quota_multiplier: Number.NaN }, 61)).toBe(2);
  });
});

describe('a date without a time of day', () => {
  // The day a due date or a rate's start names is that day wherever the PC is,
  // also behind UTC, where midnight UTC is still the evening before.
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'America/Sao_Paulo';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  it.each([
    ['2026-12-16', { text: 'Hari ini', today: true }],
    ['2026-12-17', { text: 'Besok', today: false }],
    ['2026-12-21', { text: 'Senin, 21 Des', today: false }],
  ])('dueLabel(%s)', (d, want) => expect(dueLabel(d, new Date(2026, 11, 16, 12))).toEqual(want));

  it('names the first day of the new rate', () => {
    const me = { live: { quota_multiplier: 2, standard_multiplier: 2.5, standard_from: '2027-01-01' } };
    expect(newRate(me as Parameters<typeof newRate>[0])?.date).toBe('1 Januari 2027');
  });
});
