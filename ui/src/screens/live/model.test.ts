import { describe, expect, it } from 'vitest';
import {
  type PanelLiveState,
  type SttSegment,
  affordableLiveMinutes,
  finishDurationText,
  highlightSplit,
  mergeSegments,
  modeAfterResize,
  momentFlag,
  quotaStripText,
  reconnectText,
  remainingQuotaMinutes,
  turnOffAdvice,
  windowRange,
} from './model';
import { initialPanelData, panelReducer } from './usePanelData';

const seg = (id: string, text: string, final = true, t0 = 0, t1 = 1000): SttSegment => ({ id, speaker: 'Anda', text, t0, t1, final });
const on = (channel: string, id: string, text: string, final: boolean): SttSegment => ({ ...seg(id, text, final), channel });
const live = (over: Partial<PanelLiveState> = {}): PanelLiveState => ({
  status: 'live',
  recording_id: 'rec-1',
  live_on_resume: false,
  live_used_seconds: 0,
  quota_multiplier: 1,
  remaining_seconds: null,
  moments: [],
  ...over,
});

describe('segments', () => {
  it('merges by id: a known id is replaced in place, new ids are appended in batch order', () => {
    const list = [seg('mic-1', 'satu'), seg('peserta-1', 'dua', false)];
    const out = mergeSegments(list, [seg('peserta-2', 'tiga', false), seg('peserta-1', 'dua final'), seg('peserta-2', 'tiga final')]);
    expect(out.map((s) => [s.id, s.text, s.final])).toEqual([
      ['mic-1', 'satu', true],
      ['peserta-1', 'dua final', true],
      ['peserta-2', 'tiga final', true],
    ]);
    expect(list[1].text).toBe('dua');
  });

  // A channel has one open segment at a time; an interim version that a
  // later segment of its channel overtakes was never finished (its connection
  // ended) and its words come again, if at all, under the later id.
  it.each([
    ['a later id on the same channel drops it', [on('peserta', 'peserta-4', 'jadi kita', false)], [['mic-1', 'oke'], ['peserta-4', 'jadi kita']]],
    ['the other channel leaves it', [on('mic', 'mic-2', 'ya', false)], [['mic-1', 'oke'], ['peserta-3', 'jadi'], ['mic-2', 'ya']]],
    ['its own final version replaces it in place', [on('peserta', 'peserta-3', 'jadi', true), on('peserta', 'peserta-4', 'kita', false)], [['mic-1', 'oke'], ['peserta-3', 'jadi'], ['peserta-4', 'kita']]],
    // Its channel ended with the words still interim: closed, not final.
    ['closed without a final version, it goes', [{ ...on('peserta', 'peserta-3', 'jadi', false), is_endpoint: true }], [['mic-1', 'oke']]],
    ['one shown and closed unfinished in the same batch leaves nothing', [on('peserta', 'peserta-4', 'kita', false), { ...on('peserta', 'peserta-4', 'kita', false), is_endpoint: true }], [['mic-1', 'oke']]],
    ['a closing of a row already gone adds none', [{ ...on('mic', 'mic-2', 'ya', false), is_endpoint: true }], [['mic-1', 'oke'], ['peserta-3', 'jadi']]],
  ])('an interim row: %s', (_name, batch, rows) => {
    const list = [on('mic', 'mic-1', 'oke', true), on('peserta', 'peserta-3', 'jadi', false)];
    expect(mergeSegments(list, batch).map((s) => [s.id, s.text])).toEqual(rows);
  });

  it('a connection that has ended, shown as reconnecting or unavailable, leaves no interim row; a pause or turning live off waits for the last words', () => {
    const list = [on('mic', 'mic-1', 'oke', true), on('peserta', 'peserta-3', 'jadi', false), on('mic', 'mic-2', 'ya', false)];
    for (const [status, rows] of [
      ['reconnecting', ['mic-1']],
      ['unavailable', ['mic-1']],
      ['off', ['mic-1', 'peserta-3', 'mic-2']],
      ['live', ['mic-1', 'peserta-3', 'mic-2']],
    ] as const) {
      let s = panelReducer(initialPanelData(), { type: 'live', live: live() });
      s = panelReducer(s, { type: 'segments', batch: list });
      s = panelReducer(s, { type: 'live', live: live({ status }) });
      expect(s.segments.map((x) => x.id), status).toEqual(rows);
    }
  });

  it('the first recording id is taken without reset; a later one clears the recording and keeps nothing of it', () => {
    let s = panelReducer(initialPanelData(), { type: 'segments', batch: [seg('mic-1', 'awal')] });
    s = panelReducer(s, { type: 'live', live: live({ recording_id: 'rec-1' }) });
    expect(s.segments).toHaveLength(1);
    expect(s.epoch).toBe(0);
    s = panelReducer(s, { type: 'set', patch: { noticeDismissed: true, upsellHidden: true, browserDismissed: true, focusedId: 'mic-1', atBottom: false } });
    s = panelReducer(s, { type: 'stop', stop: { meeting_name: 'Zoom', kunci: 'k' } });
    s = panelReducer(s, { type: 'live', live: live({ recording_id: 'rec-1', moments: [{ id: 'm1', timestamp_s: 3, label: 'Momen' }] }) });
    expect(s.segments).toHaveLength(1);
    expect(s.moments).toHaveLength(1);

    s = panelReducer(s, { type: 'live', live: live({ recording_id: 'rec-2', status: 'connecting' }) });
    expect(s).toMatchObject({
      recordingId: 'rec-2',
      epoch: 1,
      segments: [],
      moments: [],
      noticeDismissed: false,
      upsellHidden: false,
      browserDismissed: false,
      focusedId: null,
      stop: null,
      atBottom: true,
    });
  });

  it('a live_set answer is stored only for the recording shown, and a "connecting" one not over a newer state', () => {
    // stored status, stored recording, answer's status, answer's recording, recording asked for, taken
    const cases: [string, string, string, string | null, string, boolean][] = [
      ['live', 'rec-1', 'connecting', 'rec-1', 'rec-1', false],
      ['finished', 'rec-1', 'connecting', 'rec-1', 'rec-1', false],
      ['quota_exhausted', 'rec-1', 'connecting', 'rec-1', 'rec-1', false],
      ['off', 'rec-1', 'connecting', 'rec-1', 'rec-1', true],
      ['live', 'rec-1', 'unavailable', 'rec-1', 'rec-1', true],
      // Asked during the recording before: whatever it answers is not this one's.
      ['live', 'rec-1', 'finished', 'rec-0', 'rec-0', false],
      ['live', 'rec-1', 'unavailable', 'rec-1', 'rec-0', false],
      ['off', 'rec-1', 'connecting', 'rec-2', 'rec-1', false],
      ['off', 'rec-1', 'idle', null, 'rec-1', false],
    ];
    for (const [stored, rid, status, answered, asked, taken] of cases) {
      const s = panelReducer(initialPanelData(), { type: 'live', live: live({ status: stored, recording_id: rid }) });
      const after = panelReducer(s, { type: 'answer', live: live({ status, recording_id: answered }), askedFor: asked });
      expect(after.live?.status === status, `${stored} ${rid} ${status} ${answered} ${asked}`).toBe(taken);
      expect(after.recordingId).toBe(rid);
    }
  });

  it('a moment already in the list is not added twice', () => {
    let s = panelReducer(initialPanelData(), { type: 'moment', moment: { id: 'm1', timestamp_s: 5, label: 'Momen' } });
    s = panelReducer(s, { type: 'moment', moment: { id: 'm1', timestamp_s: 5, label: 'Momen' } });
    expect(s.moments).toHaveLength(1);
  });
});

describe('moment flags', () => {
  it.each([
    [11_500, 12_000, true], // widened span 9..14 covers 10
    [12_000, 12_000, true], // 10..14
    [13_000, 14_000, false], // 11..16
    [7_000, 7_999, true], // 5..10: end rounds up to 8
    [7_000, 7_000, false], // 5..9
    [0, 0, false],
  ])('a moment at second 10, segment %i..%i ms: %s', (t0, t1, flagged) => {
    expect(momentFlag({ t0, t1 }, [10])).toBe(flagged);
  });

  it('finds one of many moments', () => {
    expect(momentFlag({ t0: 500_000, t1: 501_000 }, [3, 40, 499, 900])).toBe(true);
    expect(momentFlag({ t0: 500_000, t1: 501_000 }, [3, 40, 497, 900])).toBe(false);
  });
});

describe('highlight', () => {
  it('marks a phrase in capitals over the text’s own lower-case words, only when final', () => {
    const s: SttSegment = { ...seg('x', 'jadi kita sepakat rilis Jumat'), highlight: { kind: 'keputusan', phrase: 'Sepakat Rilis' } };
    expect(highlightSplit(s)).toEqual({ before: 'jadi kita ', match: 'sepakat rilis', after: ' Jumat' });
    expect(highlightSplit({ ...s, final: false })).toBeNull();
    expect(highlightSplit({ ...s, highlight: { kind: 'aksi', phrase: '' } })).toBeNull();
    expect(highlightSplit({ ...s, highlight: { kind: 'aksi', phrase: 'tidak ada' } })).toBeNull();
  });

  it('marks the phrase also in a text holding a letter that lower-cases longer', () => {
    const s: SttSegment = {
      ...seg('x', 'Pak İsmail: jadi kita sepakat rilis Jumat'),
      highlight: { kind: 'keputusan', phrase: 'jadi kita sepakat rilis Jumat' },
    };
    expect(highlightSplit(s)).toEqual({ before: 'Pak İsmail: ', match: 'jadi kita sepakat rilis Jumat', after: '' });
  });
});

describe('windowing', () => {
  it.each([
    // offset, viewport, rows -> first, last, top, bottom
    [0, 460, 501, 0, 30, 0, (501 - 30) * 86],
    [501 * 86 - 460, 460, 501, 483, 501, 483 * 86, 0],
    [86 * 100, 860, 2000, 88, 122, 88 * 86, (2000 - 122) * 86],
    [86 * 5, 460, 501, 0, 30, 0, (501 - 30) * 86],
  ])('offset %i viewport %i of %i rows', (offset, vp, rows, first, last, top, bottom) => {
    expect(windowRange(offset, vp, rows)).toEqual({ first, last, top, bottom });
  });
});

describe('panel mode', () => {
  it('keeps its mode between 560 and 659 px', () => {
    const steps: [number, string][] = [
      [700, 'lebar'],
      [600, 'lebar'],
      [559, 'ringkas'],
      [600, 'ringkas'],
      [659, 'ringkas'],
      [660, 'lebar'],
      [560, 'lebar'],
    ];
    let mode: 'lebar' | 'ringkas' = 'lebar';
    for (const [w, want] of steps) {
      mode = modeAfterResize(mode, w);
      expect(mode, `${w} px`).toBe(want);
    }
  });
});

describe('strip texts', () => {
  it.each([
    [2, 5, 'Menyambung ulang (2/5)… Rekaman aman.'],
    [0, 5, 'Menyambung ulang… Rekaman aman.'],
    [2, 0, 'Menyambung ulang… Rekaman aman.'],
    [null, 5, 'Menyambung ulang… Rekaman aman.'],
    [2, null, 'Menyambung ulang… Rekaman aman.'],
  ])('reconnecting %s/%s', (a, m, text) => {
    expect(reconnectText(live({ status: 'reconnecting', reconnect_attempt: a, reconnect_max_attempts: m }))).toBe(text);
  });

  it.each([
    ['null remaining counts 300 s', live({ quota_warning: true, remaining_seconds: null }), 'Sisa kuota 5 menit.'],
    ['61 s is 2 minutes', live({ quota_warning: true, remaining_seconds: 61 }), 'Sisa kuota 2 menit.'],
    [
      'turn-off advice at 600 ≤ 240 × 2.5 + 60',
      live({ live_quota_warning: true, live_remaining_seconds: 240, quota_multiplier: 2.5, remaining_seconds: 600 }),
      'Sisa live 4 menit. Matikan live agar sisa rapat tetap dinotulenkan.',
    ],
    [
      'no advice at 661',
      live({ live_quota_warning: true, live_remaining_seconds: 240, quota_multiplier: 2.5, remaining_seconds: 661 }),
      'Sisa live 4 menit. Setelah itu rekaman berjalan tanpa live.',
    ],
    [
      'a null multiplier counts as 1',
      live({ live_quota_warning: true, live_remaining_seconds: 240, quota_multiplier: null as unknown as number, remaining_seconds: 300 }),
      'Sisa live 4 menit. Matikan live agar sisa rapat tetap dinotulenkan.',
    ],
    ['live exhausted', live({ status: 'live_exhausted', remaining_seconds: 900 }), 'Sisa kuota tidak cukup untuk live. Rekaman tetap berjalan.'],
    [
      'live exhausted to zero',
      live({ status: 'live_exhausted', remaining_seconds: 0 }),
      'Kuota menit habis. Live berhenti, rekaman tetap berjalan. Tambah kuota agar sisanya ikut dinotulenkan.',
    ],
    [
      'quota used up',
      live({ quota_warning: true, remaining_seconds: 0 }),
      'Kuota menit habis. Rekaman tetap berjalan. Tambah kuota agar sisanya ikut dinotulenkan.',
    ],
  ])('%s', (_name, state, text) => {
    expect(quotaStripText(state)).toBe(text);
  });

  it('a null, zero or infinite multiplier counts as 1 for the affordable live minutes and the advice', () => {
    for (const m of [null, 0, -2, Number.POSITIVE_INFINITY, Number.NaN]) {
      const s = live({ quota_multiplier: m as number, remaining_seconds: 1200, live_remaining_seconds: 1200 });
      expect(affordableLiveMinutes(s), String(m)).toBe(20);
      expect(turnOffAdvice(s), String(m)).toBe(true);
    }
    expect(affordableLiveMinutes(live({ quota_multiplier: 2.5, remaining_seconds: 1500 }))).toBe(10);
    expect(remainingQuotaMinutes(live({ remaining_seconds: 0 }))).toBe(0);
  });
});

describe('finish duration', () => {
  it.each([
    [120, '2 menit'],
    [59, '59 detik'],
    [125, '2 mnt 5 dtk'],
    [0, '0 detik'],
  ])('%i s', (s, text) => {
    expect(finishDurationText(s)).toBe(text);
  });
});
