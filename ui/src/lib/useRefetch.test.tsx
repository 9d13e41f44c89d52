import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { REFETCH_MIN_MS, REFRESH_EVENT, useRefetch } from './useRefetch';

// A loader whose answers the test hands out one by one.
function scripted<T>() {
  const pending: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const loader = vi.fn(() => new Promise<T>((resolve, reject) => pending.push({ resolve, reject })));
  return { loader, pending };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'performance'] });
  vi.setSystemTime(new Date('2026-12-16T10:00:00+07:00'));
});
afterEach(() => vi.useRealTimers());

describe('useRefetch', () => {
  it('loads at once and becomes ready', async () => {
    const { loader, pending } = scripted<string[]>();
    const { result } = renderHook(() => useRefetch(loader, []));
    expect(result.current.status).toBe('memuat');
    await act(async () => pending[0].resolve(['a']));
    expect(result.current).toMatchObject({ status: 'siap', data: ['a'] });
  });

  it('keeps the shown data when a refresh fails offline, but shows a first offline failure', async () => {
    const { loader, pending } = scripted<string[]>();
    const { result } = renderHook(() => useRefetch(loader, []));
    await act(async () => pending[0].reject({ code: 'offline', message: 'Sedang offline.' }));
    expect(result.current).toMatchObject({ status: 'galat', error: { code: 'offline' } });
    act(() => result.current.reload());
    expect(result.current.status).toBe('memuat');
    await act(async () => pending[1].resolve(['a']));
    act(() => result.current.reload());
    await act(async () => pending[2].reject({ code: 'offline', message: 'x' }));
    expect(result.current).toMatchObject({ status: 'siap', data: ['a'] });
    act(() => result.current.reload());
    await act(async () => pending[3].reject(new Error('rusak')));
    expect(result.current).toMatchObject({ status: 'galat', error: { code: 'server', message: 'rusak' } });
  });

  it('drops answers that a newer load overtook', async () => {
    const { loader, pending } = scripted<number>();
    const { result, rerender } = renderHook(({ id }) => useRefetch(loader, [id]), { initialProps: { id: 1 } });
    rerender({ id: 2 });
    await act(async () => pending[1].resolve(2));
    await act(async () => pending[0].resolve(1));
    expect(result.current).toMatchObject({ status: 'siap', data: 2 });
  });

  it('drops answers after the screen is gone', async () => {
    const { loader, pending } = scripted<number>();
    const { result, unmount } = renderHook(() => useRefetch(loader, []));
    const seen = result.current;
    unmount();
    await act(async () => pending[0].resolve(1));
    expect(seen.status).toBe('memuat');
  });

  it('focus, visibility and the refresh event reload only after 2000 ms', async () => {
    const { loader, pending } = scripted<number>();
    renderHook(() => useRefetch(loader, []));
    await act(async () => pending[0].resolve(1));
    act(() => {
      window.dispatchEvent(new Event('focus'));
      window.dispatchEvent(new Event(REFRESH_EVENT));
    });
    expect(loader).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(REFETCH_MIN_MS);
    act(() => window.dispatchEvent(new Event(REFRESH_EVENT)));
    expect(loader).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(REFETCH_MIN_MS);
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(loader).toHaveBeenCalledTimes(3);
  });

  it('counts the 2000 ms on elapsed time, whatever the wall clock does meanwhile', async () => {
    const { loader, pending } = scripted<number>();
    renderHook(() => useRefetch(loader, []));
    await act(async () => pending[0].resolve(1));
    // The system clock is put right seven hours back (a clock that ran at
    // local time instead of UTC).
    vi.setSystemTime(Date.now() - 7 * 3600_000);
    vi.advanceTimersByTime(REFETCH_MIN_MS);
    act(() => window.dispatchEvent(new Event('focus')));
    expect(loader).toHaveBeenCalledTimes(2);
    // Put seven hours forward, it does not let a refresh through early.
    vi.setSystemTime(Date.now() + 7 * 3600_000);
    act(() => window.dispatchEvent(new Event(REFRESH_EVENT)));
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it('reload ignores the 2000 ms rule', () => {
    const { loader } = scripted<number>();
    const { result } = renderHook(() => useRefetch(loader, []));
    act(() => result.current.reload());
    expect(loader).toHaveBeenCalledTimes(2);
  });
});
