import { useEffect, useRef, useState } from 'react';
import { bridge } from '../bridge/bridge';
import { useApp } from '../context';
import { liveBlock } from '../lib/format';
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
