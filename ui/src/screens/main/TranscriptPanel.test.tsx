import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Turn } from '../../lib/minutes';
import { TranscriptPanel } from './TranscriptPanel';
import type { Player } from './useAudio';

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
