import { describe, expect, it } from 'vitest';
import rapat from '../../e2e/fixtures/rapat.json';
import goldenMarkdown from '../../e2e/fixtures/rapat.md?raw';
import goldenWhatsApp from '../../e2e/fixtures/rapat.wa.txt?raw';
import {
  decisionTimes,
  findQuoteTime,
  meetingDayText,
  minutesAsMarkdown,
  minutesAsWhatsApp,
  normaliseMinutes,
  normaliseSpeakerMap,
  replaceSpeakerNames,
  transcriptSpeakers,
  transcriptTurns,
  transcriptWithNames,
} from './minutes';

describe('normaliseMinutes', () => {
  it('reads the fixture meeting into the fixed record', () => {
    const r = normaliseMinutes(rapat);
    expect(r.identitas_rapat).toEqual({
      hari_tanggal: 'Senin, 3 November 2025',
      waktu: '09.00–09.45 WIB',
      tempat_tautan: 'Zoom',
      pimpinan_rapat: 'Pembicara 1',
      notulis: null,
      peserta: ['Pembicara 1', 'Pembicara 2'],
    });
    expect(r.pembahasan_agenda.map((a) => a.agenda)).toEqual(['Anggaran Q1', '']);
    expect(r.pembahasan_agenda[0]).toMatchObject({ poin: ['Belanja cloud naik'], timestamp_mulai_s: 60 });
    expect(r.decisions.map((d) => [d.text, d.timestamp_s])).toEqual([
      ['Anggaran cloud dinaikkan 10 persen', 125],
      ['Rapat lanjutan pekan depan', null],
      ['Vendor lama tetap dipakai', null],
    ]);
    expect(r.action_items).toEqual([
      { task: 'Kirim rincian biaya cloud', owner: 'Pembicara 2', due_date: '2025-11-10', priority: 'Tinggi', done: false },
      { task: 'Siapkan undangan rapat lanjutan', owner: '', due_date: null, priority: 'Rendah', done: true },
    ]);
    expect(r.pengesahan).toEqual({
      pimpinan_nama: 'Pembicara 1',
      pimpinan_jabatan: 'Kepala Divisi',
      notulis_nama: null,
      tanggal_pengesahan: '3 November 2025',
    });
  });

  it('a single summary object reads like a list of one', () => {
    const one = { ...rapat, summaries: rapat.summaries[0] };
    expect(normaliseMinutes(one)).toEqual(normaliseMinutes(rapat));
  });

  it.each([
    [{ discussion: 'Dibahas.', topics: ['A', 'B', 'C', 'D'] }, 'A, B, C'],
    [{ key_points: ['Satu'] }, 'Pembahasan rapat'],
  ])('without official minutes, the discussion gives one agenda item (%o)', (summary, agenda) => {
    const r = normaliseMinutes({ summaries: [summary] });
    expect(r.pembahasan_agenda).toHaveLength(1);
    expect(r.pembahasan_agenda[0].agenda).toBe(agenda);
    expect(r.pengesahan).toBeNull();
  });

  it('takes malformed values as missing and never throws', () => {
    for (const m of [null, 7, 'x', [], { summaries: 'x', transcripts: 5 }, { summaries: [{ decisions: {}, action_items: [null, 3] }] }]) {
      const r = normaliseMinutes(m);
      expect(r.decisions).toEqual([]);
      expect(r.action_items).toEqual([]);
      expect(transcriptTurns(m)).toEqual([]);
    }
    const d = normaliseMinutes({ summaries: [{ decisions: [{ text: 'A', timestamp_s: -1 }, { text: 'B', timestamp_s: Infinity }] }] });
    expect(d.decisions.map((x) => x.timestamp_s)).toEqual([null, null]);
  });
});

describe('the meeting day', () => {
  it.each([
    ['2025-11-03', 'Senin, 3 November 2025'],
    // 18.30 UTC is already the next day in Western Indonesian Time.
    ['2025-11-02T18:30:00Z', 'Senin, 3 November 2025'],
    ['2025-11-03T16:59:00Z', 'Senin, 3 November 2025'],
    ['2025-11-03T17:00:00Z', 'Selasa, 4 November 2025'],
    ['belum ditentukan', null],
    ['2025-02-30', null],
    ['', null],
  ])('%s gives %s', (input, out) => {
    expect(meetingDayText(input)).toBe(out);
  });

  it('an unparsable date counts as missing: the next source is used, none leaves the row out', () => {
    const at = (m: object) => normaliseMinutes(m).identitas_rapat.hari_tanggal;
    expect(at({ meeting_date: 'besok', started_at: 'x', created_at: '2025-11-04T01:00:00Z' })).toBe('Selasa, 4 November 2025');
    expect(at({ meeting_date: 'besok' })).toBeNull();
    const md = minutesAsMarkdown({ meeting_date: 'besok' }, normaliseMinutes({ meeting_date: 'besok' }), {});
    expect(md).not.toMatch(/undefined|NaN|Identitas/);
  });
});

describe('speaker names', () => {
  const map = { 'Pembicara 1': 'Dewi', 'Pembicara 10': 'Agus', 'Tamu (luar)': 'Budi', 'Pembicara 2': 'Rp $& dan $1' };
  it.each([
    ['Pembicara 10 setuju', 'Agus setuju'],
    ['Kata Pembicara 1, lalu', 'Kata Dewi, lalu'],
    ['Pembicara 1x tetap', 'Pembicara 1x tetap'],
    ['_Pembicara 1 dan Pembicara 1_', '_Pembicara 1 dan Pembicara 1_'],
    ['APembicara 1', 'APembicara 1'],
    ['Pembicara 1é', 'Pembicara 1é'],
    ['Pembicara 1.Pembicara 10', 'Dewi.Agus'],
    ['Tamu (luar) bertanya', 'Budi bertanya'],
    ['Pembicara 2 membayar', 'Rp $& dan $1 membayar'],
    ['tanpa label', 'tanpa label'],
  ])('%s → %s', (input, out) => {
    expect(replaceSpeakerNames(input, map)).toBe(out);
  });

  it('an empty map changes nothing', () => {
    expect(replaceSpeakerNames('Pembicara 1', {})).toBe('Pembicara 1');
  });

  it('the map keeps only real renamings, trimmed', () => {
    expect(normaliseSpeakerMap(rapat.speaker_map)).toEqual({ 'Pembicara 1': 'Dewi' });
    expect(normaliseSpeakerMap({ ' A ': ' B ', C: 3, D: null })).toEqual({ A: 'B' });
    expect(normaliseSpeakerMap(null)).toEqual({});
    // A name of only zero-width characters shows as no name.
    expect(normaliseSpeakerMap({ A: '\u200B\u2060', B: 'Budi\u200D' })).toEqual({ B: 'Budi\u200D' });
  });

  it('the transcript takes the speaker by exact label and the text by the word rule', () => {
    const turns = transcriptWithNames(transcriptTurns(rapat), { 'Pembicara 1': 'Dewi' });
    expect(turns[1]).toEqual({ speaker: 'Pembicara 2', text: 'Biaya cloud kita naik, Dewi, mohon rinciannya.', timestamp_s: 62 });
  });

  it('speakers in order of first appearance with their earliest time and count', () => {
    expect(transcriptSpeakers(transcriptTurns(rapat))).toEqual([
      { label: 'Pembicara 1', firstAt: 5, turns: 3 },
      { label: 'Pembicara 2', firstAt: 62, turns: 2 },
    ]);
  });
});

describe('findQuoteTime', () => {
  const turns = transcriptTurns(rapat);
  it.each([
    ['kita rapat lagi pekan depan hari Selasa', 1290],
    ['Anggaran CLOUD, kita naikkan!', 125],
    ['rapat', null],
    ['ya ok', null],
    ['sesuatu yang tidak pernah diucapkan', null],
  ])('%s → %s', (phrase, at) => {
    expect(findQuoteTime(turns, phrase)).toBe(at);
  });
});

describe('decisionTimes', () => {
  const turns = transcriptTurns(rapat);
  const decision = (text: string, quote = '', timestamp_s: number | null = null) => ({ text, context: '', quote, timestamp_s });

  it('gives each decision its own time, the quote before the text', () => {
    expect(
      decisionTimes(
        [
          decision('Anggaran naik', '', 300),
          decision('Rapat lanjutan', 'kita rapat lagi pekan depan hari Selasa'),
          decision('Anggaran cloud kita naikkan', ''),
          decision('Vendor lama tetap dipakai'),
        ],
        turns,
      ),
    ).toEqual([300, 1290, 125, null]);
  });

  // A three-hour meeting has thousands of turns and dozens of decisions:
  // each turn is read once for all of them, not once per decision.
  it('reads each turn\'s text once for all the decisions', () => {
    let reads = 0;
    const counted = turns.map((t) => ({
      ...t,
      get text() {
        reads++;
        return t.text;
      },
    }));
    const times = decisionTimes([decision('kita rapat lagi pekan depan'), decision('anggaran cloud naikkan'), decision('terima kasih semuanya')], counted);
    expect(times).toEqual([1290, 125, 1320]);
    expect(reads).toBe(turns.length);
  });
});

describe('copies', () => {
  it('Markdown of the fixture equals the golden copy', () => {
    expect(minutesAsMarkdown(rapat, normaliseMinutes(rapat), rapat.speaker_map)).toBe(goldenMarkdown);
  });

  it('WhatsApp text of the fixture equals the golden copy', () => {
    expect(minutesAsWhatsApp(rapat, normaliseMinutes(rapat), rapat.speaker_map)).toBe(goldenWhatsApp);
  });

  it('empty minutes say so in both copies', () => {
    const m = { title: '', summaries: [{ executive_summary: 'Ada *tebal* dan ```kode```' }] };
    const md = minutesAsMarkdown(m, normaliseMinutes(m), {});
    expect(md).toContain('# Rapat tanpa judul\n');
    expect(md).toContain('## Keputusan\n\nTidak ada keputusan tercatat.\n\n## Aksi\n\nTidak ada aksi tercatat.\n');
    expect(md.endsWith('\n') && !md.endsWith('\n\n')).toBe(true);
    const wa = minutesAsWhatsApp(m, normaliseMinutes(m), {});
    expect(wa).toContain('*Ringkasan*\nAda tebal dan kode\n');
    expect(wa).toContain('Belum ada keputusan tercatat.');
    expect(wa).toContain('Belum ada tindak lanjut tercatat.');
    expect(wa.endsWith('_Disusun dengan Talvoro_')).toBe(true);
  });
});
