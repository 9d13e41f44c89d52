// The rows and groups the settings sections are made of, and the one way a
// control writes a setting: one key per settings_update.
import type { ReactNode } from 'react';
import { bridge } from '../../../bridge/bridge';
import type { Pengaturan } from '../../../types';

const ignore = () => {};

export function setSetting<K extends keyof Pengaturan>(key: K, value: Pengaturan[K]): void {
  bridge.settings_update({ [key]: value } as Partial<Pengaturan>).catch(ignore);
}

export function Group({ judul, teks, children }: { judul: string; teks?: ReactNode; children: ReactNode }) {
  return (
    <section className="atur-grup" aria-label={judul}>
      <h2>{judul}</h2>
      {teks && <p className="atur-grup-teks">{teks}</p>}
      <div className="atur-baris-daftar">{children}</div>
    </section>
  );
}

export function Row({ judul, teks, children, marker }: { judul: ReactNode; teks?: ReactNode; children?: ReactNode; marker?: string }) {
  return (
    <div className="atur-baris" data-testid={marker}>
      <div className="atur-baris-teks">
        <b>{judul}</b>
        {teks && <p>{teks}</p>}
      </div>
      {children && <div className="atur-baris-kontrol">{children}</div>}
    </div>
  );
}
