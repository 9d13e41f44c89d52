import { describe, expect, it } from 'vitest';
import { RELEASE_NOTES } from './rilis';

describe('release notes', () => {
  it('holds one entry per version file, oldest first', () => {
    expect(RELEASE_NOTES.map((n) => n.versi)).toEqual(['0.2.0', '0.3.0', '0.4.0', '0.4.1', '0.4.2']);
    expect(RELEASE_NOTES.every((n) => n.wajib === false && n.catatan.length > 0)).toBe(true);
    expect(RELEASE_NOTES.map((n) => n.min_version)).toEqual([null, null, '0.4.0', '0.4.0', '0.4.0']);
    expect(RELEASE_NOTES[1].catatan[1]).toBe('Ucapan Anda tercatat dengan nama Anda, bukan "Pembicara 1".');
  });
});
