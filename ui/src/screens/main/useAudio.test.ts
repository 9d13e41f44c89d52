import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_FRESH_FAILURES, useAudio } from './useAudio';
import { FakeAudio } from '../../testing/fakeAudio';
import { withScriptedVisibility } from '../../testing/visibility';
import { FakeShell, fakeTransport } from '../../bridge/fake';
import { setTransport } from '../../bridge/transport';

const fail = () => act(() => void FakeAudio.last().dispatchEvent(new Event('error')));

let shell: FakeShell;
beforeEach(() => {
  FakeAudio.made = [];
  vi.stubGlobal('Audio', FakeAudio);
  shell = new FakeShell('main');
  setTransport(fakeTransport(shell));
});
afterEach(() => {
  vi.unstubAllGlobals();
  setTransport(null);
});

type Props = { a: string | null; k: number; on?: boolean };

function mount(address: string | null, key = 1) {
  const reload = vi.fn();
  const initialProps: Props = { a: address, k: key };
  const hook = renderHook(({ a, k, on = true }: Props) => useAudio(a, 600, 0, reload, k, false, true, on), { initialProps });
  return { reload, ...hook };
}

// The same address failing twice: playback of it is given up.
function giveUp(address: string) {
  const m = mount(address, 1);
  fail();
  m.rerender({ a: address, k: 2 });
  fail();
  expect(m.result.current.gagal).toBe(true);
  return m;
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

  // What may come after the page gave an address up, and what it then plays.
  const afterGivingUp: [string, (m: ReturnType<typeof mount>) => void, string][] = [
    ['an answer brings another address', (m) => m.rerender({ a: 'https://media/b.ogg', k: 3 }), 'https://media/b.ogg'],
    [
      'the network comes back and the answer keeps the address',
      (m) => {
        m.rerender({ a: 'https://media/a.ogg', k: 2, on: false });
        m.rerender({ a: 'https://media/a.ogg', k: 2, on: true });
      },
      'https://media/a.ogg',
    ],
  ];
  it.each(afterGivingUp)('playback given up comes back when %s', (_, next, plays) => {
    const m = giveUp('https://media/a.ogg');
    const made = FakeAudio.made.length;
    next(m);
    expect(m.result.current).toMatchObject({ gagal: false, tersedia: true });
    expect(FakeAudio.made.length).toBe(made + 1);
    expect(FakeAudio.last().src).toBe(plays);
    // It starts afresh: its first failure asks for a fresh link again.
    fail();
    expect(m.result.current).toMatchObject({ kedaluwarsa: true, gagal: false });
    expect(m.reload).toHaveBeenCalledTimes(2);
  });

  it('a link that failed offline is tried again once online, without waiting for an answer', async () => {
    const m = mount('https://media/a.ogg', 1);
    // Offline the reload answers from the cache, with the answer shown.
    m.reload.mockResolvedValue(1);
    m.rerender({ a: 'https://media/a.ogg', k: 1, on: false });
    fail();
    await act(async () => {});
    expect(m.result.current).toMatchObject({ kedaluwarsa: false, tersedia: false });
    const made = FakeAudio.made.length;
    m.rerender({ a: 'https://media/a.ogg', k: 1, on: true });
    expect(FakeAudio.made.length).toBe(made + 1);
    // The answer of the reload the page makes online tries nothing more.
    m.rerender({ a: 'https://media/a.ogg', k: 2, on: true });
    expect(FakeAudio.made.length).toBe(made + 1);
    expect(m.result.current.tersedia).toBe(true);
  });

  it('past the bound of fresh failures, an address an answer brings is tried once and asks for no other', () => {
    const { result, reload, rerender } = mount('https://media/1', 1);
    for (let i = 2; i <= MAX_FRESH_FAILURES; i++) {
      fail();
      rerender({ a: `https://media/${i}`, k: i });
    }
    fail();
    expect(result.current.gagal).toBe(true);
    expect(reload).toHaveBeenCalledTimes(MAX_FRESH_FAILURES - 1);
    rerender({ a: 'https://media/next', k: 99 });
    expect(result.current.tersedia).toBe(true);
    fail();
    expect(result.current.gagal).toBe(true);
    expect(reload).toHaveBeenCalledTimes(MAX_FRESH_FAILURES - 1);
  });

  // Closed to the tray (or hidden any other way) the window's page is told so
  // before the window goes; a minimise only makes the page hidden.
  const closeToTray = () => act(async () => shell.emit('window:hidden', null));

  it('the sound goes on through a minimise and stops where it was when the window is closed to the tray', async () => {
    await withScriptedVisibility(async (setHidden) => {
      const { result } = mount('https://media/a.ogg');
      await act(async () => {});
      act(() => result.current.seek(42, true));
      await setHidden(true);
      expect(FakeAudio.last().paused).toBe(false);
      expect(result.current.playing).toBe(true);
      await setHidden(false);
      await closeToTray();
      expect(FakeAudio.last().paused).toBe(true);
      expect(result.current).toMatchObject({ playing: false, position: 42, tersedia: true });
      // Shown again it waits for the user.
      await setHidden(true);
      await setHidden(false);
      expect(FakeAudio.last().paused).toBe(true);
    });
  });

  it('a preview advances through a minimise and stops when the window is closed to the tray', async () => {
    vi.useFakeTimers();
    try {
      await withScriptedVisibility(async (setHidden) => {
        const { result } = renderHook(() => useAudio('mock:preview', 600, 10, vi.fn(), 1, true));
        await act(async () => {});
        await setHidden(true);
        act(() => void vi.advanceTimersByTime(1000));
        expect(result.current).toMatchObject({ playing: true, position: 11 });
        await closeToTray();
        act(() => void vi.advanceTimersByTime(1000));
        expect(result.current).toMatchObject({ playing: false, position: 11 });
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
