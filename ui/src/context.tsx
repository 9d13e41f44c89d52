import { type ReactNode, createContext, useContext, useEffect, useRef, useState } from 'react';
import { bridge } from './bridge/bridge';
import { listenUntil } from './lib/useEvent';
import { currentPath, navigate } from './lib/router';
import { REFRESH_EVENT } from './lib/useRefetch';
import { applyTema, systemTema } from './lib/tema';
import type {
  AppInfo,
  AuthState,
  Pengaturan,
  RecordingStateSnapshot,
  Tema,
  UpdaterStateSnapshot,
} from './types';

export interface AppContextValue {
  auth: AuthState | null;
  online: boolean;
  // How many times the online flag has come back on. Backend data is loaded
  // again then, not when the flag goes off: that load would only ask a
  // network just found wanting, and on a network that half works its answer
  // would turn the flag back on, whose load turns it off again, without end.
  backOnline: number;
  info: AppInfo | null;
  tema: Tema;
  recording: RecordingStateSnapshot | null;
  pengaturan: Pengaturan | null;
  updater: UpdaterStateSnapshot | null;
}

const initial = (): AppContextValue => ({
  auth: null,
  online: true,
  backOnline: 0,
  info: null,
  tema: systemTema(),
  recording: null,
  pengaturan: null,
  updater: null,
});

const Ctx = createContext<AppContextValue>(initial());

export function useApp(): AppContextValue {
  return useContext(Ctx);
}

const ignore = () => {};

// Keeps what every window knows of the native side current: asks once for each
// value, then follows its event. A window lacking a command keeps the start
// value until the event arrives.
export function AppContextProvider({ children }: { children: ReactNode }) {
  const [value, setValue] = useState<AppContextValue>(() => {
    const v = initial();
    applyTema(v.tema);
    return v;
  });
  const authSeq = useRef(0);
  const authRef = useRef<AuthState | null>(null);
  authRef.current = value.auth;

  useEffect(() => {
    const merge = (patch: Partial<AppContextValue>) => setValue((v) => ({ ...v, ...patch }));
    const setOnline = (online: boolean) =>
      setValue((v) => (online && !v.online ? { ...v, online, backOnline: v.backOnline + 1 } : { ...v, online }));
    const setTema = (tema: Tema) => {
      applyTema(tema);
      merge({ tema });
    };
    const askAuth = () => {
      const n = ++authSeq.current;
      bridge.auth_state().then((auth) => {
        if (n === authSeq.current) merge({ auth });
      }, ignore);
    };

    askAuth();
    bridge.net_online().then((online) => setOnline(online === true), ignore);
    bridge.app_info().then((info) => merge({ info }), ignore);
    bridge.theme_get().then((t) => setTema(t === 'gelap' ? 'gelap' : 'terang'), ignore);
    bridge.recording_state().then((recording) => merge({ recording }), ignore);
    bridge.settings_get().then((pengaturan) => merge({ pengaturan }), ignore);
    bridge.updater_state().then((updater) => merge({ updater }), ignore);

    const offs = [
      listenUntil<AuthState>('auth:changed', (auth) => {
        authSeq.current++;
        merge({ auth });
      }),
      listenUntil<{ online: boolean }>('net:changed', (p) => setOnline(p?.online === true)),
      listenUntil<{ tema: Tema }>('theme:changed', (p) => setTema(p?.tema === 'gelap' ? 'gelap' : 'terang')),
      listenUntil<RecordingStateSnapshot>('recording:state', (recording) => merge({ recording })),
      listenUntil<Pengaturan>('settings:changed', (pengaturan) => merge({ pengaturan })),
      listenUntil<UpdaterStateSnapshot>('updater:state', (updater) => merge({ updater })),
      listenUntil<{ route: string }>('nav:goto', (p) => {
        const route = typeof p?.route === 'string' ? p.route : '/beranda';
        if (route === currentPath()) window.dispatchEvent(new Event(REFRESH_EVENT));
        else navigate(route);
      }),
    ];

    const reaskAuth = () => {
      if (document.hidden) return;
      const a = authRef.current;
      if (a === null || a.status === 'waiting') askAuth();
    };
    window.addEventListener('focus', reaskAuth);
    document.addEventListener('visibilitychange', reaskAuth);

    const media = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
    const onScheme = (e: MediaQueryListEvent) => setTema(e.matches ? 'gelap' : 'terang');
    media?.addEventListener?.('change', onScheme);

    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('focus', reaskAuth);
      document.removeEventListener('visibilitychange', reaskAuth);
      media?.removeEventListener?.('change', onScheme);
    };
  }, []);

  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}
