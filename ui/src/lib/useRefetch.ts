import { type DependencyList, useCallback, useEffect, useRef, useState } from 'react';
import type { AppError } from '../types';
import { toAppError } from './errors';

export const REFETCH_MIN_MS = 2000;
export const REFRESH_EVENT = 'talvoro:segarkan';

export type LoadState<T> =
  | { status: 'memuat'; data?: undefined; error?: undefined }
  | { status: 'siap'; data: T; error?: undefined }
  | { status: 'galat'; error: AppError; data?: undefined };

// `refresh` is `reload` for a caller that waits for its outcome: it resolves
// with the answer the load brought, or with undefined when it brought none (it
// failed, the data shown was kept, or a later load overtook it).
export type Refetch<T> = LoadState<T> & { reload: () => void; refresh: () => Promise<T | undefined> };

// Loads backend data, keeps what is shown while it reloads, and drops answers
// that a newer load has overtaken. With `drop` set, a load first forgets what
// is shown (data that belongs to a session that has ended).
export function useRefetch<T>(loader: () => Promise<T>, deps: DependencyList, drop = false): Refetch<T> {
  const [state, setState] = useState<LoadState<T>>({ status: 'memuat' });
  const stateRef = useRef(state);
  stateRef.current = state;
  const seq = useRef(0);
  const lastStart = useRef(-Infinity);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  const dropRef = useRef(drop);
  dropRef.current = drop;

  const load = useCallback((): Promise<T | undefined> => {
    const n = ++seq.current;
    // Elapsed time, not the wall clock: a clock put right by hours must not
    // hold every refresh back for as long.
    lastStart.current = performance.now();
    if (stateRef.current.status === 'galat' || (dropRef.current && stateRef.current.status === 'siap')) {
      stateRef.current = { status: 'memuat' };
      setState(stateRef.current);
    }
    let promise: Promise<T>;
    try {
      promise = loaderRef.current();
    } catch (e) {
      promise = Promise.reject(e);
    }
    return promise.then(
      (data) => {
        if (n !== seq.current) return undefined;
        setState({ status: 'siap', data });
        return data;
      },
      (e) => {
        if (n !== seq.current) return undefined;
        const error = toAppError(e);
        if (stateRef.current.status !== 'siap' || error.code !== 'offline') setState({ status: 'galat', error });
        return undefined;
      },
    );
  }, []);

  useEffect(() => {
    void load();
    return () => {
      // Answers of this load, and of loads before it, are dropped.
      seq.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);

  useEffect(() => {
    const maybe = () => {
      if (document.hidden) return;
      if (performance.now() - lastStart.current < REFETCH_MIN_MS) return;
      void load();
    };
    window.addEventListener('focus', maybe);
    document.addEventListener('visibilitychange', maybe);
    window.addEventListener(REFRESH_EVENT, maybe);
    return () => {
      window.removeEventListener('focus', maybe);
      document.removeEventListener('visibilitychange', maybe);
      window.removeEventListener(REFRESH_EVENT, maybe);
    };
  }, [load]);

  const reload = useCallback(() => void load(), [load]);
  return { ...state, reload, refresh: load } as Refetch<T>;
}
