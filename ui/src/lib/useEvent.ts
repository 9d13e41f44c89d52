import { useEffect, useRef } from 'react';
import { on } from '../bridge/bridge';

// Listens to a native event for as long as the component lives. The listener
// is removed on clean-up even when `on` resolves only afterwards, so a quick
// mount and unmount (StrictMode) leaves no second handler behind.
export function useEvent<T>(event: string, handler: (payload: T) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    return listenUntil(event, (p: T) => ref.current(p));
  }, [event]);
}

// Starts a listener and returns its clean-up, safe to call before `on` resolved.
export function listenUntil<T>(event: string, handler: (payload: T) => void): () => void {
  let off: (() => void) | null = null;
  let gone = false;
  on<T>(event, handler).then(
    (unlisten) => {
      if (gone) unlisten();
      else off = unlisten;
    },
    () => {},
  );
  return () => {
    gone = true;
    if (off) {
      off();
      off = null;
    }
  };
}
