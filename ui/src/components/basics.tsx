import type React from 'react';
import { type ButtonHTMLAttributes, type ReactNode, forwardRef } from 'react';
import { bridge } from '../bridge/bridge';
import { SHELL_START_DRAGGING, SHELL_TOGGLE_MAXIMIZE } from '../bridge/grants';
import { transport } from '../bridge/transport';
import { timeOfDay } from '../lib/format';
import { Icon } from './Icon';

export type BannerJenis = 'info' | 'warn' | 'bad';

const BANNER_ICON: Record<BannerJenis, string> = { info: 'info', warn: 'wifiOff', bad: 'alert' };

export function Banner({
  jenis,
  judul,
  teks,
  aksi,
  ikon,
}: {
  jenis: BannerJenis;
  judul: string;
  teks?: ReactNode;
  aksi?: ReactNode;
  ikon?: string;
}) {
  // A title that already ends a sentence (an error message used as the
  // title) takes no second full stop.
  const stop = /[.!?…]$/.test(judul.trimEnd()) ? '' : '.';
  return (
    <div className={`banner banner-${jenis}`} role={jenis === 'bad' ? 'alert' : 'status'}>
      <Icon name={ikon ?? BANNER_ICON[jenis]} />
      <p>
        <b>{judul}</b>
        {teks ? <>{stop} {teks}</> : stop}
      </p>
      {aksi}
    </div>
  );
}

export function OfflineBanner({ fetchedAt, aksi, ringkas }: { fetchedAt?: string | null; aksi?: ReactNode; ringkas?: boolean }) {
  const time = timeOfDay(fetchedAt);
  let teks: string | undefined;
  if (ringkas) teks = time ? `Data pukul ${time}.` : undefined;
  else teks = time ? `Menampilkan data tersimpan pukul ${time}. Aksi ke server menunggu koneksi.` : 'Aksi ke server menunggu koneksi.';
  return <Banner jenis="warn" judul="Sedang offline" teks={teks} aksi={aksi} />;
}

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  varian?: 'utama' | 'kedua' | 'teks';
  ikon?: string;
  kecil?: boolean;
  memuat?: boolean;
  alasan?: string;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { varian = 'kedua', ikon, kecil, memuat, alasan, disabled, children, title, className, onClick, ...rest },
  ref,
) {
  // Busy only, it stays focusable and ignores its clicks: WebKit takes the
  // focus from a button that turns disabled, and a keyboard user's place
  // would fall to the page's body.
  const busyOnly = !!memuat && !disabled;
  // The reason says why the button cannot be used; a button that is only busy
  // with its own command has none.
  const reason = disabled && alasan ? alasan : undefined;
  const hasLabel = children !== undefined && children !== null && children !== false && children !== '';
  const cls = `btn btn-${varian}${kecil ? ' btn-kecil' : ''}${hasLabel ? '' : ' btn-ikon'}${className ? ` ${className}` : ''}`;
  const content = (
    <>
      {ikon && <Icon name={ikon} size={kecil ? 14 : 16} />}
      {hasLabel && <span>{children}</span>}
    </>
  );
  return (
    <button
      ref={ref}
      type="button"
      className={cls}
      disabled={!!disabled}
      aria-disabled={busyOnly || undefined}
      aria-busy={memuat || undefined}
      title={reason ?? title}
      onClick={busyOnly ? undefined : onClick}
      {...rest}
    >
      {memuat ? (
        <>
          <span className="label-sembunyi">{content}</span>
          <span className="spin" aria-hidden="true" />
        </>
      ) : (
        content
      )}
      {reason && <span className="sr">{reason}</span>}
    </button>
  );
});

export function LogoMark({ size = 20 }: { size?: number }) {
  return (
    <span className="logo-mark" style={{ width: size, height: size }}>
      <svg viewBox="0 0 26 26" width={size} height={size} aria-hidden="true" focusable="false">
        <rect width="26" height="26" rx="8" fill="var(--ink)" />
        <rect x="4" y="11" width="14" height="7" rx="2" fill="var(--marker)" />
        <rect x="5" y="8" width="16" height="2.5" rx="1.25" fill="var(--bg)" />
        <rect x="5" y="13" width="16" height="2.5" rx="1.25" fill="var(--ink)" />
        <rect x="5" y="18" width="11" height="2.5" rx="1.25" fill="var(--bg)" />
      </svg>
    </span>
  );
}

export function TitleBrand() {
  return (
    <span className="tb-brand">
      <LogoMark size={16} />
      <b>talvoro</b>
    </span>
  );
}

const ignore = () => {};

// The bar is the window's drag region: a press on it (not on a control) asks
// the shell to move the window, a double click toggles maximize.
function onRegion(e: React.MouseEvent): boolean {
  const t = e.target as HTMLElement;
  return e.button === 0 && !t.closest('button, input, a, select, textarea') && !!t.closest('[data-drag-region]');
}
function dragStart(e: React.MouseEvent) {
  if (onRegion(e) && e.detail === 1) transport().shell?.(SHELL_START_DRAGGING).catch(ignore);
}
function dragMaximize(e: React.MouseEvent) {
  if (onRegion(e)) transport().shell?.(SHELL_TOGGLE_MAXIMIZE).catch(ignore);
}

export function TitleBar({
  judul,
  kecil,
  maksimal = true,
  tengah,
}: {
  judul?: ReactNode;
  kecil?: boolean;
  maksimal?: boolean;
  tengah?: ReactNode;
}) {
  return (
    <header className={`tb${kecil ? ' kecil' : ''}`} data-drag-region="" onMouseDown={dragStart} onDoubleClick={maksimal ? dragMaximize : undefined}>
      <div className="tb-judul" data-drag-region="">
        {judul ?? <TitleBrand />}
      </div>
      {tengah && <div className="tb-tengah">{tengah}</div>}
      <div className="tb-tombol">
        <button type="button" className="tb-btn" aria-label="Kecilkan" title="Kecilkan" onClick={() => bridge.win_minimize().catch(ignore)}>
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" /></svg>
        </button>
        {maksimal && (
          <button type="button" className="tb-btn" aria-label="Maksimalkan" title="Maksimalkan" onClick={() => bridge.win_toggle_maximize().catch(ignore)}>
            <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1" /></svg>
          </button>
        )}
        <button
          type="button"
          className="tb-btn tb-tutup"
          aria-label="Tutup ke tray"
          title="Tutup ke tray (talvoro tetap berjalan)"
          onClick={() => bridge.win_close().catch(ignore)}
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M0.5 0.5l9 9M9.5 0.5l-9 9" stroke="currentColor" strokeWidth="1" /></svg>
        </button>
      </div>
    </header>
  );
}

export function Switch({ checked, onChange, label, disabled }: { checked: boolean; onChange: (v: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      className="sakelar"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}

export function TickMeter({
  value,
  ticks = 28,
  label,
  warna = 'var(--s1)',
  ukuran = 'normal',
  disabled,
}: {
  value: number;
  ticks?: number;
  label: string;
  warna?: string;
  ukuran?: 'normal' | 'mini';
  disabled?: boolean;
}) {
  const v = disabled || !Number.isFinite(value) ? 0 : Math.min(1, Math.max(0, value));
  const lit = Math.round(v * ticks);
  return (
    <div
      className={`ticks${ukuran === 'mini' ? ' ticks-mini' : ''}${disabled ? ' mati' : ''}`}
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(v * 100)}
      style={{ ['--c' as string]: warna }}
    >
      {Array.from({ length: ticks }, (_, i) => (
        <i key={i} className={i < lit ? 'nyala' : undefined} />
      ))}
    </div>
  );
}
