import { useCallback, useEffect, useRef, useState } from 'react';
import { bridge } from '../bridge/bridge';
import { useApp } from '../context';
import { liveBlock } from '../lib/format';
import { inputMethodKey } from '../lib/keys';
import { listenUntil } from '../lib/useEvent';
import type { LiveStateSnapshot, Profile } from '../types';

export function useWindowFocus(): boolean {
  const [focused, setFocused] = useState(() => document.hasFocus());
  useEffect(() => {
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, []);
  return focused;
}

export function useLiveState(): LiveStateSnapshot | null {
  const [live, setLive] = useState<LiveStateSnapshot | null>(null);
  const arrived = useRef(false);
  useEffect(() => {
    let alive = true;
    bridge.live_state().then(
      (s) => {
        if (alive && !arrived.current) {
          arrived.current = true;
          setLive(s);
        }
      },
      () => {},
    );
    const off = listenUntil<LiveStateSnapshot>('live:state', (s) => {
      arrived.current = true;
      setLive(s);
    });
    return () => {
      alive = false;
      off();
    };
  }, []);
  return live;
}

export function useLiveChoice(me: Profile | null | undefined) {
  const { online, pengaturan } = useApp();
  const [explicit, setExplicit] = useState<boolean | null>(null);
  const allowed = online && liveBlock(me) === null;
  const fallback = allowed && (pengaturan?.selalu_live ?? false);
  const live = allowed && (explicit ?? fallback);
  return { live, setLive: setExplicit, pintasanSama: live === fallback };
}

// The place whose focused element has just left the page, while the commit
// that removed it is still running. Everything that held the focus lies on
// one line of nested elements, and the outermost leaves first: its place is
// the one handed on.
let handedOff: string | null = null;

export type FocusHandOffRole = 'both' | 'give' | 'take';

// A ref that keeps a keyboard user's place when React replaces what holds the
// focus: a start button by its stop button, one step of a flow by the next.
// An element that gives and leaves the page while the focus is on it or inside
// it passes the focus on to the element of the same `place` that takes and
// arrives in the same commit. Nothing moves when the focus was elsewhere.
export function useFocusHandOff<T extends HTMLElement>(place: string, role: FocusHandOffRole = 'both'): (el: T | null) => void {
  const node = useRef<T | null>(null);
  return useCallback(
    (el: T | null) => {
      if (el) {
        node.current = el;
        if (role !== 'give' && handedOff === place) {
          handedOff = null;
          el.focus();
        }
        return;
      }
      const old = node.current;
      node.current = null;
      if (role === 'take' || handedOff !== null || !old || !old.contains(document.activeElement)) return;
      handedOff = place;
      // Whatever takes it arrives in this commit; a later arrival is no
      // successor and must not pull the focus to itself.
      queueMicrotask(() => {
        if (handedOff === place) handedOff = null;
      });
    },
    [place, role],
  );
}

// For a view that takes the place of another, as the steps of the onboarding
// and the views of the sign-in panel do: `root` on the view, `heading` on its
// heading (focusable with tabIndex -1). The focus inside a view that goes
// moves to the heading of the view that comes.
export function useViewFocus() {
  return { root: useFocusHandOff<HTMLElement>('langkah', 'give'), heading: useFocusHandOff<HTMLHeadingElement>('langkah', 'take') };
}

// The focus that the main window's sign-in page took with it when it left:
// it is kept for the heading of the page that follows, however late that
// heading arrives (a minutes page shows it once it has loaded). Whatever the
// user focuses meanwhile ends the wait.
let owedToPage = false;
function settlePageFocus() {
  owedToPage = false;
  document.removeEventListener('focusin', settlePageFocus);
}

// `give` on a page that goes away, `heading` on the first heading (focusable
// with tabIndex -1) of each page that may come after it.
export function usePageFocus() {
  const given = useRef<HTMLElement | null>(null);
  const give = useCallback((el: HTMLElement | null) => {
    const old = given.current;
    given.current = el;
    if (el || !old || !old.contains(document.activeElement)) return;
    owedToPage = true;
    document.addEventListener('focusin', settlePageFocus);
  }, []);
  const heading = useCallback((el: HTMLHeadingElement | null) => {
    if (!el || !owedToPage) return;
    settlePageFocus();
    el.focus();
  }, []);
  return { give, heading };
}

// While `open`, Escape anywhere in the window calls `close`, as it closes any
// menu (an input method's Escape only drops the word it composes).
export function useEscapeCloses(open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || inputMethodKey(e)) return;
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, close]);
}
