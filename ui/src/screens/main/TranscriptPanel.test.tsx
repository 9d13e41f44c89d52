import { fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { clockTime, speakerText } from '../../lib/format';
import type { Turn } from '../../lib/minutes';
import { TranscriptPanel } from './TranscriptPanel';
import type { Player } from './useAudio';

// Counted: each turn's row asks for its speaker's colour once per render,
// and the turn's time button writes its time once per render.
vi.mock('../../lib/format', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../lib/format')>();
  return { ...actual, speakerText: vi.fn(actual.speakerText), clockTime: vi.fn(actual.clockTime) };
});

const player: Player = {
  position: 0,
  length: 0,
  playing: false,
  kedaluwarsa: false,
  gagal: false,
  tersedia: false,
  toggle: () => {},
  seek: () => {},
};

function search(turns: Turn[], query: string) {
  render(<TranscriptPanel turns={turns} speakers={[]} speakerMap={{}} online player={player} onName={async () => {}} />);
  fireEvent.click(screen.getByRole('button', { name: 'Cari di transkrip' }));
  fireEvent.change(screen.getByPlaceholderText('Cari kata di transkrip'), { target: { value: query } });
}

describe('transcript search', () => {
  // "İ" lower-cases to two code units, which moves every later position of
  // the lowered text one place on.
  it.each([
    ['a plain match', 'Kita rapat besok', 'RAPAT', 'rapat'],
    ['a match after a character that lower-cases longer', 'İstanbul rapat besok', 'rapat', 'rapat'],
    ['a match of that character itself', 'Bu İzin ya', 'i̇zin', 'İzin'],
    ['a plain letter matching it', 'Bu İzin', 'i', 'İ'],
  ])('marks the text\'s own characters: %s', (_case, text, query, mark) => {
    search([{ speaker: 'Dewi', text, timestamp_s: 0 }], query);
    expect(screen.getByTestId('jumlah-hasil').textContent).toBe('1 hasil');
    const row = screen.getByTestId('giliran-teks');
    expect(row.querySelector('mark')?.textContent).toBe(mark);
    expect(row.textContent).toBe(text);
  });
});

describe('transcript search field', () => {
  it('opens with the focus and, closed by Escape, gives it back to its toggle', () => {
    search([{ speaker: 'Dewi', text: 'Kita rapat besok', timestamp_s: 0 }], 'rapat');
    const field = screen.getByPlaceholderText('Cari kata di transkrip');
    expect(document.activeElement).toBe(field);
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Cari kata di transkrip')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cari di transkrip' }));
  });
});

describe('transcript search while typing', () => {
  // Marking thousands of turns takes a while: each key shows in the field at
  // once, and the turns are filtered and marked in a later render.
  it('the field shows the typed text before the turns follow it', () => {
    const turns: Turn[] = Array.from({ length: 40 }, (_, i) => ({ speaker: 'Dewi', text: `vendor ${i} revisi`, timestamp_s: i }));
    turns.push({ speaker: 'Agus', text: 'hanya v di sini', timestamp_s: 40 });
    const commits: { field: string; marks: string[]; count: string | null }[] = [];
    const seen = () => {
      const field = document.querySelector<HTMLInputElement>('#cari-transkrip');
      commits.push({
        field: field?.value ?? '',
        marks: [...new Set([...document.querySelectorAll('mark')].map((m) => m.textContent ?? ''))],
        count: screen.queryByTestId('jumlah-hasil')?.textContent ?? null,
      });
    };
    render(
      <Profiler id="panel" onRender={seen}>
        <TranscriptPanel turns={turns} speakers={[]} speakerMap={{}} online player={player} onName={async () => {}} />
      </Profiler>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Cari di transkrip' }));
    const field = screen.getByPlaceholderText('Cari kata di transkrip');
    fireEvent.change(field, { target: { value: 'v' } });
    expect(commits.at(-1)).toEqual({ field: 'v', marks: ['v'], count: '41 hasil' });
    commits.length = 0;
    fireEvent.change(field, { target: { value: 'Ve' } });
    expect(commits[0]).toEqual({ field: 'Ve', marks: ['v'], count: '41 hasil' });
    expect(commits.at(-1)).toEqual({ field: 'Ve', marks: ['ve'], count: '40 hasil' });
    commits.length = 0;
    fireEvent.change(field, { target: { value: 'vx' } });
    expect(commits[0]).toMatchObject({ field: 'vx', marks: ['ve'] });
    expect(commits.at(-1)).toEqual({ field: 'vx', marks: [], count: '0 hasil' });
    expect(screen.getByText('Tidak ada “vx” di transkrip.')).toBeTruthy();
  });
});

describe('transcript search in a long meeting', () => {
  // Each key marks thousands of turns: what a key changes is the text with
  // its mark, not the speaker or the time button beside it.
  it('a key renders the marked texts again but not the turns\' speakers and time buttons', () => {
    const turns: Turn[] = Array.from({ length: 200 }, (_, i) => ({ speaker: `Pembicara ${(i % 8) + 1}`, text: `vendor ${i} revisi`, timestamp_s: i * 4 }));
    search(turns, 'v');
    expect(document.querySelectorAll('mark')).toHaveLength(200);
    const times = () => vi.mocked(clockTime).mock.calls.filter(([s]) => s !== 0).length;
    const before = times();
    const field = screen.getByPlaceholderText('Cari kata di transkrip');
    fireEvent.change(field, { target: { value: 'VEN' } });
    expect([...new Set([...document.querySelectorAll('mark')].map((m) => m.textContent))]).toEqual(['ven']);
    fireEvent.change(field, { target: { value: '' } });
    expect(document.querySelectorAll('mark')).toHaveLength(0);
    expect(screen.getAllByTestId('giliran-teks')[199].textContent).toBe('vendor 199 revisi');
    expect(times() - before).toBe(0);
  });
});

describe('transcript while the audio plays', () => {
  // The player reports its position several times a second; a three-hour
  // meeting has thousands of turns.
  it('a position update renders only the turns whose marker changes', () => {
    const turns: Turn[] = Array.from({ length: 200 }, (_, i) => ({ speaker: `Pembicara ${(i % 8) + 1}`, text: `Kalimat ${i}`, timestamp_s: i * 4 }));
    const at = (position: number) => (
      <TranscriptPanel turns={turns} speakers={[]} speakerMap={{}} online player={{ ...player, position, length: 800, tersedia: true }} onName={async () => {}} />
    );
    const { rerender } = render(at(40));
    expect(document.querySelector('[aria-current="true"]')?.getAttribute('data-giliran')).toBe('10');
    const rows = () => vi.mocked(speakerText).mock.calls.length;
    const before = rows();
    rerender(at(41));
    rerender(at(43.75));
    expect(rows() - before).toBe(0);
    rerender(at(44));
    expect(document.querySelector('[aria-current="true"]')?.getAttribute('data-giliran')).toBe('11');
    expect(rows() - before).toBe(2);
  });
});
