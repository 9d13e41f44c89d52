// The main window: title bar with the meeting search, the sidebar with the
// start and stop button, navigation and quota, and the page of the route.
import { useEffect, useRef, useState } from 'react';
import { bridge } from '../../bridge/bridge';
import { Button, TitleBar, TitleBrand } from '../../components/basics';
import { LiveModeChooser, QuotaMeter } from '../../components/domain';
import { useFocusHandOff, useLiveChoice, usePageFocus, useWindowFocus } from '../../components/hooks';
import { Icon } from '../../components/Icon';
import { AfterUpdateToast, UpdateDialog } from '../../components/Pembaruan';
import { SignInPanel } from '../../components/SignInPanel';
import { useApp } from '../../context';
import { quotaBlock, quotaBlockText } from '../../lib/format';
import { inputMethodKey } from '../../lib/keys';
import { type Route, navigate } from '../../lib/router';
import { type Refetch, useRefetch } from '../../lib/useRefetch';
import type { CachedResponse, Profile } from '../../types';
import { HomePage } from './HomePage';
import { MinutesPage } from './MinutesPage';
import { SettingsPage } from './settings/SettingsPage';

const ignore = () => {};
const never = <T,>() => new Promise<T>(() => {});

export type ProfileLoad = Refetch<CachedResponse<Profile>>;

export function isModalOpen(): boolean {
  return document.querySelector('dialog[open]') !== null;
}

type PageKind = 'beranda' | 'notulen' | 'pengaturan';

function pageOf(route: Route): PageKind {
  if (route.parts[0] === 'notulen' && route.parts[1]) return 'notulen';
  if (route.parts[0] === 'pengaturan') return 'pengaturan';
  return 'beranda';
}

function SearchField({
  value,
  onChange,
  onClear,
  disabled,
}: {
  value: string;
  onChange: (v: string) => void;
  onClear: () => void;
  disabled: boolean;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'k') return;
      e.preventDefault();
      if (!isModalOpen()) ref.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="cari">
      <Icon name="search" size={14} />
      <label htmlFor="cari-rapat" className="sr">
        Cari rapat
      </label>
      <input
        ref={ref}
        id="cari-rapat"
        type="search"
        data-testid="cari-rapat"
        placeholder="Cari judul rapat"
        autoComplete="off"
        spellCheck={false}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          // Kept from the engine too, whose search fields empty themselves on
          // Escape: an input method's Escape only drops the word it composes.
          e.preventDefault();
          if (!inputMethodKey(e.nativeEvent)) onClear();
        }}
      />
      <span className="kbd" aria-hidden="true">
        Ctrl+K
      </span>
    </div>
  );
}

function NavWeb({ kind, label, icon }: { kind: string; label: string; icon: string }) {
  const { online } = useApp();
  return (
    <button
      type="button"
      className="nav-item"
      disabled={!online}
      title={online ? `Buka ${label} di peramban` : 'Butuh koneksi internet'}
      onClick={() => bridge.open_web({ kind }).catch(ignore)}
    >
      <Icon name={icon} />
      <span>{label}</span>
      <Icon name="ext" size={12} className="nav-ext" />
    </button>
  );
}

export function MainShell({ route }: { route: Route }) {
  const { auth, backOnline, info, recording, pengaturan, updater } = useApp();
  const focused = useWindowFocus();
  const [search, setSearch] = useState('');
  const [toast, setToast] = useState<string | null>(null);
  const signedIn = auth?.status === 'signed_in';
  // Signed out, the profile shown is forgotten: the next user who signs in
  // must not see it while their own loads, nor when that load fails offline.
  const me: ProfileLoad = useRefetch(
    () => (signedIn ? bridge.me() : never<CachedResponse<Profile>>()),
    [auth?.status, backOnline],
    !signedIn,
  );
  const profile = me.status === 'siap' ? me.data?.data ?? null : null;
  const choice = useLiveChoice(profile);

  const needSignIn =
    auth !== null &&
    (auth.status === 'expired' ||
      auth.status === 'waiting' ||
      auth.status === 'signed_out' ||
      (!signedIn && me.status === 'galat' && me.error.code === 'unauthorized'));
  const block = quotaBlock(profile);
  const running = recording?.status === 'recording' || recording?.status === 'paused';
  const page = pageOf(route);
  const shortcut = pengaturan?.pintasan_rekam || 'Ctrl+Alt+N';

  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    bridge.updater_window_opened().then((v) => {
      if (typeof v === 'string' && v !== '') setToast(v);
    }, ignore);
  }, []);

  // The start and the stop button take each other's place.
  const startStop = useFocusHandOff<HTMLButtonElement>('rekam');
  // Signed in again from the sign-in page: its focus goes on to the page's heading.
  const pageFocus = usePageFocus();

  const start = () => {
    bridge.recording_start({ live: choice.live }).catch(ignore);
    choice.setLive(null);
  };

  const onSearch = (v: string) => {
    setSearch(v);
    if (page !== 'beranda') navigate('/beranda');
  };
  // Escape only empties the field; it is no search that would lead home.
  const clearSearch = () => setSearch('');

  let body;
  if (needSignIn)
    body = (
      <section ref={pageFocus.give} className="lembar sesi-berakhir" data-testid="sesi-berakhir">
        <SignInPanel judul="Sesi berakhir. Masuk lagi" ulang />
      </section>
    );
  else if (page === 'notulen') body = <MinutesPage key={route.parts[1]} id={route.parts[1]} state={route.query.get('state')} />;
  else if (page === 'pengaturan') body = <SettingsPage bagian={route.parts[1] ?? 'akun'} me={me} route={route} />;
  else body = <HomePage me={me} search={search} onStart={start} />;

  return (
    <div className={`win${info?.mica ? ' mica' : ''}${focused ? '' : ' tidak-aktif'}`} data-testid="jendela-main">
      <TitleBar judul={<TitleBrand />} tengah={<SearchField value={search} onChange={onSearch} onClear={clearSearch} disabled={needSignIn} />} />
      <div className="win-badan">
        <aside className="side">
          {recording?.status === 'recording' || recording?.status === 'paused' ? (
            <button
              ref={startStop}
              type="button"
              className="btn btn-utama mulai"
              data-testid="side-berhenti"
              onClick={() => bridge.recording_stop().catch(ignore)}>
              <span className="rec-dot" aria-hidden="true" />
              <span>Berhenti</span>
              <span className="kbd">{shortcut}</span>
            </button>
          ) : (
            <Button
              ref={startStop}
              varian="utama"
              className="mulai"
              ikon="mic"
              data-testid="side-mulai"
              disabled={needSignIn || block !== null}
              alasan={block !== null ? quotaBlockText(block) : 'Masuk lagi untuk mencatat'}
              onClick={start}
            >
              Mulai catat{choice.pintasanSama && <span className="kbd">{shortcut}</span>}
            </Button>
          )}
          {me.status === 'siap' && !needSignIn && block === null && !running && (
            <LiveModeChooser me={profile} live={choice.live} onChange={choice.setLive} />
          )}
          <nav className="nav" aria-label="Navigasi utama">
            <a href="#/beranda" className="nav-item" aria-current={page !== 'pengaturan' ? 'page' : undefined}>
              <Icon name="list" />
              <span>Rapat</span>
            </a>
            <a href="#/pengaturan/akun" className="nav-item" aria-current={page === 'pengaturan' ? 'page' : undefined}>
              <Icon name="sliders" />
              <span>Pengaturan</span>
            </a>
            <p className="nav-cap">Di talvoro</p>
            <NavWeb kind="jadwal" label="Jadwal" icon="cal" />
            <NavWeb kind="unggah" label="Unggah rekaman" icon="upload" />
            <NavWeb kind="langganan" label="Langganan" icon="card" />
          </nav>
          {me.status === 'siap' && !needSignIn && <QuotaMeter me={profile} gaya="side" />}
        </aside>
        <main className="isi">{body}</main>
      </div>
      {updater?.tampilkan_dialog === true && !running && <UpdateDialog updater={updater} />}
      {toast && <AfterUpdateToast versi={toast} onClose={() => setToast(null)} />}
    </div>
  );
}
