import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, fakeTransport } from '../../bridge/fake';
import { setTransport } from '../../bridge/transport';
import { type SttSegment, mergeSegments } from './model';
import { usePanelData } from './usePanelData';

// The real merge, watched: what it is handed is what the panel held back.
vi.mock('./model', async (importOriginal) => {
  const real = await importOriginal<typeof import('./model')>();
  return { ...real, mergeSegments: vi.fn(real.mergeSegments) };
});

const seg = (id: string, text: string, final: boolean): SttSegment => ({
  id,
  channel: id.startsWith('mic') ? 'mik' : 'peserta',
  speaker: id.startsWith('mic') ? 'Anda' : 'Budi',
  text,
  t0: 1000,
  t1: 2000,
  final,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
  vi.mocked(mergeSegments).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
});

describe('usePanelData while no frame comes', () => {
  // A hidden window gets no animation frames: a panel closed during a long
  // meeting receives every interim version of every segment until it is
  // shown again, and must not keep them all.
  it('keeps one waiting entry per segment, the newest version, in the order the segments began', async () => {
    const shell = new FakeShell('live', { live_state: { status: 'live', recording_id: 'rec-1' } });
    setTransport(fakeTransport(shell));
    const { result } = renderHook(() => usePanelData());
    await act(async () => {});

    await act(async () => {
      shell.emit('transcript:segment', seg('peserta-0', 'selesai tadi', true));
    });
    await act(async () => {
      vi.advanceTimersByTime(20);
    });
    vi.mocked(mergeSegments).mockClear();

    await act(async () => {
      for (let i = 1; i <= 300; i++) {
        shell.emit('transcript:segment', seg('peserta-1', `kita ${'x'.repeat(i)}`, false));
        shell.emit('transcript:segment', seg('mic-1', `oke ${i}`, false));
        shell.emit('transcript:segment', seg('peserta-0', `selesai tadi ${i}`, true));
      }
      shell.emit('transcript:segment', seg('mic-1', 'oke, lanjut', true));
      shell.emit('transcript:segment', seg('peserta-1', 'kita sepakat', true));
    });
    await act(async () => {
      vi.advanceTimersByTime(20);
    });

    expect(vi.mocked(mergeSegments)).toHaveBeenCalledTimes(1);
    const batch = vi.mocked(mergeSegments).mock.calls[0][1];
    expect(batch.map((s) => [s.id, s.text])).toEqual([
      ['peserta-1', 'kita sepakat'],
      ['mic-1', 'oke, lanjut'],
      ['peserta-0', 'selesai tadi 300'],
    ]);
    expect(result.current.data.segments.map((s) => [s.id, s.text, s.final])).toEqual([
      ['peserta-0', 'selesai tadi 300', true],
      ['peserta-1', 'kita sepakat', true],
      ['mic-1', 'oke, lanjut', true],
    ]);
  });
});
