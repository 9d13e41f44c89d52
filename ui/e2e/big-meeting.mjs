// The long meeting the minutes benchmarks open (in chromium and in the
// program's own webview): three hours, 3,000 turns of 8 speakers, 200 action
// items, 50 agenda points, built on the small fixture.
//   node e2e/big-meeting.mjs > meetings.json   writes {small, named} for the webview bench
// (its speakers named, so that the naming panel stays closed and leaves the
// transcript list its full height)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const small = JSON.parse(readFileSync(path.join(here, 'fixtures', 'rapat.json'), 'utf8'));

export const WORDS = 'anggaran cloud vendor rilis jadwal uji coba laporan biaya target tim server klien kontrak revisi desain data'.split(' ');
export const sentence = (i, n) => Array.from({ length: n }, (_, k) => WORDS[(i * 7 + k * 3) % WORDS.length]).join(' ');

export function bigMeeting(named) {
  const speakers = Array.from({ length: 8 }, (_, i) => `Pembicara ${i + 1}`);
  const content = Array.from({ length: 3000 }, (_, i) => ({
    speaker: speakers[(i * 5) % 8],
    text: `${sentence(i, 18)}, menurut ${speakers[(i + 3) % 8]} kita lanjut ke poin ${i}.`,
    timestamp_s: i * 3.6,
  }));
  return {
    ...small,
    id: 'm-besar',
    duration_seconds: 10800,
    audio_url: 'mock:rapat',
    speaker_map: named ? Object.fromEntries(speakers.map((s, i) => [s, `Nama Orang ${i + 1}`])) : {},
    summaries: [
      {
        executive_summary: sentence(1, 120),
        decisions: Array.from({ length: 30 }, (_, i) => ({ text: `Keputusan ${i}: ${sentence(i * 11, 8)}`, context: '', quote: sentence(i * 13, 9) })),
        action_items: Array.from({ length: 200 }, (_, i) => ({
          task: `Tugas ${i} ${sentence(i, 6)}`, owner: speakers[i % 8], due_date: '2025-11-10', priority: 'sedang', done: i % 3 === 0,
        })),
        official_minutes: {
          identitas_rapat: { hari_tanggal: 'Senin', waktu: '09.00', tempat_tautan: 'Zoom', pimpinan_rapat: speakers[0], notulis: speakers[1], peserta: speakers },
          pembahasan_agenda: Array.from({ length: 50 }, (_, i) => ({
            agenda: `Agenda ${i}`, ringkasan: sentence(i, 30), poin: [sentence(i, 10), sentence(i + 1, 10)], timestamp_mulai_s: i * 200,
          })),
        },
      },
    ],
    transcripts: [{ content }],
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  process.stdout.write(JSON.stringify({ small: { ...small, audio_url: 'mock:rapat' }, named: bigMeeting(true) }));
}
