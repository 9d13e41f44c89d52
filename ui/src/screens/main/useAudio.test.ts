import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_FRESH_FAILURES, useAudio } from './useAudio';
import { FakeAudio } from '../../testing/fakeAudio';
import { withScriptedVisibility } from '../../testing/visibility';

const fail = () => act(() => void FakeAudio.last().dispatchEvent(new Event('error')));

beforeEach(() => {
  FakeAudio.made = [];
  vi.stubGlobal('Audio', FakeAudio);
});
afterEach(() => vi.unstubAllGlobals());

function mount(address: string | null, key = 1) {
  const reload = vi.fn();
  const hook = renderHook(({ a, k }) => useAudio(a, 600, 0, reload, k), { initialProps: { a: address, k: key } });
  return { reload, ...hook };
}

describe('useAudio', () => {
  it('plays only https addresses', () => {
    for (const a of [null, 'http://x/a.ogg', 'blob:x', '']) expect(mount(a).result.current.tersedia).toBe(false);
    expect(mount('https://media/a.ogg').result.current.tersedia).toBe(true);
  });

  it('a failing address is fetched afresh once; the same address failing again gives up', () => {
    const { result, reload, rerender } = mount('https://media/a.ogg', 1);
    fail();
    expect(result.current).toMatchObject({ kedaluwarsa: true, tersedia: false, gagal: false });
    expect(reload).toHaveBeenCalledTimes(1);
    // The answer (from the cache) brings the same address: it is tried once more.
    rerender({ a: 'https://media/a.ogg', k: 2 });
    fail();
    expect(result.current).toMatchObject({ gagal: true, tersedia: false });
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it(`gives up after ${MAX_FRESH_FAILURES} fresh addresses failing in a row; a loaded one resets the count`, () => {
    const { result, reload, rerender } = mount('https://media/1', 1);
    fail();
    rerender({ a: 'https://media/2', k: 2 });
    expect(result.current.kedaluwarsa).toBe(false);
    act(() => void FakeAudio.last().dispatchEvent(new Event('loadedmetadata')));
    fail();
    rerender({ a: 'https://media/3', k: 3 });
    fail();
    expect(result.current.gagal).toBe(false);
    rerender({ a: 'https://media/4', k: 4 });
    fail();
    expect(result.current.gagal).toBe(true);
    expect(reload).toHaveBeenCalledTimes(3);
  });

  it('the sound stops when the window is hidden and stays where it was', async () => {
    await withScriptedVisibility(async (setHidden) => {
      const { result } = mount('https://media/a.ogg');
      act(() => result.current.seek(42, true));
      expect(FakeAudio.last().paused).toBe(false);
      await setHidden(true);
      expect(FakeAudio.last().paused).toBe(true);
      expect(result.current).toMatchObject({ playing: false, position: 42, tersedia: true });
      // Shown again it waits for the user.
      await setHidden(false);
      expect(FakeAudio.last().paused).toBe(true);
    });
  });

  it('a preview stops advancing when the window is hidden', async () => {
    vi.useFakeTimers();
    try {
      await withScriptedVisibility(async (setHidden) => {
        const { result } = renderHook(() => useAudio('mock:preview', 600, 10, vi.fn(), 1, true));
        expect(result.current.playing).toBe(true);
        await setHidden(true);
        act(() => void vi.advanceTimersByTime(1000));
        expect(result.current).toMatchObject({ playing: false, position: 10 });
      });
    } finally {
      vi.useRealTimers();
    }
  });

  it('a reload that brings a fresh address while the audio plays does not cut the playback off', () => {
    const { result, rerender } = mount('https://media/a.ogg?sig=1', 1);
    act(() => result.current.toggle());
    expect(result.current.playing).toBe(true);
    // A refresh of the meeting on focus: the link is signed anew.
    rerender({ a: 'https://media/a.ogg?sig=2', k: 2 });
    expect(FakeAudio.made).toHaveLength(1);
    expect(FakeAudio.last().paused).toBe(false);
    expect(result.current).toMatchObject({ playing: true, tersedia: true });
    // Once paused, the next play uses the fresh address.
    act(() => result.current.toggle());
    expect(FakeAudio.made).toHaveLength(2);
    expect(FakeAudio.last().src).toBe('https://media/a.ogg?sig=2');
  });

  it('seeking with play clamps to the length and starts playback', () => {
    const { result } = mount('https://media/a.ogg');
    act(() => result.current.seek(9999, true));
    expect(FakeAudio.last().currentTime).toBe(600);
    expect(result.current.playing).toBe(true);
    act(() => result.current.seek(-5, false));
    expect(FakeAudio.last().currentTime).toBe(0);
  });

  it("the player's duration lengthens the meeting's length but never shortens it", () => {
    const { result } = mount('https://media/a.ogg');
    const told = (duration: number) =>
      act(() => {
        FakeAudio.last().duration = duration;
        FakeAudio.last().dispatchEvent(new Event('durationchange'));
      });
    told(1);
    expect(result.current.length).toBe(600);
    told(612.5);
    expect(result.current.length).toBe(612.5);
  });

  it('a jump past what the player has read waits until it has read that far', () => {
    const { result } = mount('https://media/a.ogg');
    const el = FakeAudio.last();
    const event = (name: string, change: () => void = () => {}) =>
      act(() => {
        change();
        el.dispatchEvent(new Event(name));
      });
    event('durationchange', () => (el.duration = 1));
    act(() => result.current.seek(5, true));
    expect(el.currentTime).toBe(0);
    expect(result.current).toMatchObject({ position: 5, playing: true });
    event('timeupdate', () => (el.currentTime = 0.5));
    expect(result.current.position).toBe(5);
    event('durationchange', () => (el.duration = 6));
    expect(el.currentTime).toBe(5);
    event('timeupdate', () => (el.currentTime = 5.25));
    expect(result.current.position).toBe(5.25);
    // Within what it has read, a jump is at once.
    act(() => result.current.seek(2, false));
    expect(el.currentTime).toBe(2);
  });
});
