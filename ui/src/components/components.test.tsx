import { readFileSync } from 'node:fs';
import path from 'node:path';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../bridge/fake';
import type { LiveStateSnapshot, MeetingSummary, Profile } from '../types';
import { Banner, Button, OfflineBanner, Switch, TickMeter } from './basics';
import { ICON_NAMES, Icon } from './Icon';
import { LiveModeChooser, LiveSwitch, MeetingRow, QuotaMeter } from './domain';
import { mountInApp } from '../testing/mount';

async function inApp(ui: React.ReactElement, label = 'main', answers: Record<string, unknown> = {}) {
  return mountInApp(new FakeShell(label, { net_online: true, ...answers }), ui);
}

describe('Button', () => {
  it('a disabled button shows its reason as tooltip over a given title, and to screen readers', () => {
    render(
      <Button disabled alasan="Butuh koneksi internet" title="Mulai">
        Mulai
      </Button>,
    );
    const b = screen.getByRole('button');
    expect(b.getAttribute('title')).toBe('Butuh koneksi internet');
    expect(b.textContent).toContain('Butuh koneksi internet');
    expect(b.getAttribute('type')).toBe('button');
  });

  it('while busy it keeps its label in place, hidden, with a spinner', () => {
    render(
      <Button memuat varian="utama" ikon="mic">
        Rekam
      </Button>,
    );
    const b = screen.getByRole('button');
    expect(b.getAttribute('aria-disabled')).toBe('true');
    expect(b.getAttribute('aria-busy')).toBe('true');
    expect(b.querySelector('.label-sembunyi')?.textContent).toBe('Rekam');
    expect(b.querySelector('.spin')).not.toBeNull();
    expect(b.className).toBe('btn btn-utama');
  });

  // WebKit takes the focus away from a button that turns disabled: the
  // keyboard user's place would fall to the page's body.
  it('while busy it stays focusable and ignores clicks; disabled for a reason it is disabled', () => {
    const clicks: string[] = [];
    const button = (props: { memuat?: boolean; disabled?: boolean }) => (
      <Button {...props} onClick={() => clicks.push('klik')}>
        Simpan
      </Button>
    );
    const { rerender } = render(button({}));
    const b = screen.getByRole('button');
    b.focus();
    rerender(button({ memuat: true }));
    expect(b).toHaveProperty('disabled', false);
    expect(b.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(b);
    fireEvent.click(b);
    expect(clicks).toEqual([]);
    rerender(button({ memuat: true, disabled: true }));
    expect(b).toHaveProperty('disabled', true);
    rerender(button({}));
    fireEvent.click(b);
    expect(clicks).toEqual(['klik']);
  });

  describe('with the stylesheet', () => {
    afterEach(() => {
      document.head.innerHTML = '';
    });

    it('keeps its name for screen readers while busy, though the label is not seen', () => {
      const style = document.createElement('style');
      style.textContent = readFileSync(path.join(__dirname, '../styles/kontrol.css'), 'utf8');
      document.head.append(style);
      render(
        <Button memuat ikon="logout">
          Keluar akun
        </Button>,
      );
      const b = screen.getByRole('button', { name: 'Keluar akun' });
      expect(b.getAttribute('aria-busy')).toBe('true');
    });
  });

  it('an icon-only small button', () => {
    render(<Button kecil ikon="x" aria-label="Tutup" />);
    expect(screen.getByRole('button').className).toBe('btn btn-kedua btn-kecil btn-ikon');
  });
});

describe('TickMeter', () => {
  it.each([
    [0.5, false, 14, 50],
    [1.7, false, 28, 100],
    [-1, false, 0, 0],
    [Number.NaN, false, 0, 0],
    [0.9, true, 0, 0],
  ])('value %s disabled %s lights %i ticks', (value, disabled, lit, now) => {
    render(<TickMeter value={value} label="Anda" disabled={disabled} />);
    const m = screen.getByRole('meter');
    expect(m.querySelectorAll('i.nyala')).toHaveLength(lit);
    expect(m.getAttribute('aria-valuenow')).toBe(String(now));
  });
});

describe('Switch and icons', () => {
  it('a switch reports the opposite of its state and keeps none of its own', () => {
    const got: boolean[] = [];
    render(<Switch checked={false} label="Live" onChange={(v) => got.push(v)} />);
    fireEvent.click(screen.getByRole('switch', { name: 'Live' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Live' }));
    expect(got).toEqual([true, true]);
  });

  it('has the 43 icons, hidden from assistive technology', () => {
    expect(ICON_NAMES).toHaveLength(43);
    const { container } = render(<Icon name="mic" size={20} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('class')).toBe('ico s20');
  });
});

describe('native text is text, never markup', () => {
  it('a banner shows a backend message as it is', () => {
    const evil = '<img src=x onerror="window.kena=1"><b>tebal</b>';
    const { container } = render(<Banner jenis="bad" judul="Gagal" teks={evil} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain(evil);
    expect(screen.getByRole('alert')).toBeTruthy();
  });

  it('a meeting title with markup stays text', async () => {
    await inApp(<MeetingRow meeting={{ id: 'm', title: '<i>x</i>', status: 'completed' }} onOpen={() => {}} />);
    expect(screen.getByTestId('baris-rapat').querySelector('i')).toBeNull();
    expect(screen.getByText('<i>x</i>')).toBeTruthy();
  });
});

describe('Banner', () => {
  // A title that is a whole sentence already (an error message) gets no second full stop.
  it.each([
    ['Sedang offline', undefined, 'Sedang offline.'],
    ['Sedang offline', 'Data pukul 09.05.', 'Sedang offline. Data pukul 09.05.'],
    ['Peramban tidak bisa dibuka. Coba lagi.', undefined, 'Peramban tidak bisa dibuka. Coba lagi.'],
    ['Masih memproses…', undefined, 'Masih memproses…'],
    ['Gagal!', 'Ulangi.', 'Gagal! Ulangi.'],
  ])('title %j with text %j reads %j', (judul, teks, shown) => {
    const { container } = render(<Banner jenis="info" judul={judul} teks={teks} />);
    expect(container.querySelector('p')!.textContent).toBe(shown);
  });
});

describe('OfflineBanner', () => {
  it.each([
    [{ fetchedAt: '2026-12-16T03:05:00Z' }, 'Sedang offline. Menampilkan data tersimpan pukul 10.05. Aksi ke server menunggu koneksi.'],
    [{}, 'Sedang offline. Aksi ke server menunggu koneksi.'],
    [{ fetchedAt: '2026-12-16T03:05:00Z', ringkas: true }, 'Sedang offline. Data pukul 10.05.'],
    [{ ringkas: true }, 'Sedang offline.'],
  ])('%j', (props, text) => {
    render(<OfflineBanner {...props} />);
    expect(screen.getByRole('status').textContent).toBe(text);
  });
});

describe('QuotaMeter', () => {
  const profile = (quota: Profile['quota'], plan = 'solo'): Profile => ({ quota, plan: { name: plan } });

  it('counts meetings with the bar and maximum length', async () => {
    await inApp(<QuotaMeter me={profile({ meetings_per_month: 10, meetings_count: 4, max_meeting_seconds: 5400 })} />);
    expect(screen.getByTestId('kuota-side').textContent).toBe('Kuota bulan ini4/10 rapatPaket Solo, maks\u00a090\u00a0mnt/rapat');
    const bar = screen.getByRole('meter', { name: 'Kuota rapat terpakai bulan ini' });
    expect(bar.getAttribute('aria-valuemax')).toBe('10');
  });

  it('a zero minute allowance is no limit: no bar and no NaN', async () => {
    await inApp(<QuotaMeter gaya="tray" me={profile({ minutes_per_month: 0, minutes_used: 30 })} />);
    const el = screen.getByTestId('kuota-tray');
    expect(el.textContent).toBe('Paket Solo Tanpa batas menit');
    expect(el.textContent).not.toMatch(/NaN|Infinity/);
    expect(screen.queryByRole('meter')).toBeNull();
  });

  it('a spent minute quota shows the block text and a full bar', async () => {
    await inApp(<QuotaMeter me={profile({ minutes_per_month: 60, minutes_used: 60, minutes_remaining: 0 })} />);
    expect(screen.getByText('Kuota menit bulan ini habis')).toBeTruthy();
    expect(screen.getByRole('meter').className).toBe('meter penuh');
  });
});

describe('MeetingRow', () => {
  const failed: MeetingSummary = { id: 'm1', title: '  ', status: 'failed', error_code: 'no_speech', retry_count: 3, max_retries: 3, platform: 'zoom' };

  it('a failed meeting with no free retry left cannot be retried', async () => {
    await inApp(<MeetingRow meeting={failed} onOpen={() => {}} onRetry={() => {}} />);
    expect(screen.getByText('Rapat tanpa judul')).toBeTruthy();
    expect(screen.getByText('Zoom · Tidak ada ucapan terdeteksi di rekaman.')).toBeTruthy();
    const retry = screen.getByTestId('btn-coba-proses-ulang');
    expect(retry).toHaveProperty('disabled', true);
    expect(retry.getAttribute('title')).toBe('Batas proses ulang tercapai');
  });

  it('offline the retry waits for the connection', async () => {
    const opened: string[] = [];
    await inApp(<MeetingRow meeting={{ ...failed, retry_count: 0 }} online={false} onOpen={(id) => opened.push(id)} onRetry={() => {}} />);
    const retry = screen.getByTestId('btn-coba-proses-ulang');
    expect(retry.getAttribute('title')).toBe('Butuh koneksi internet');
    expect(retry.textContent).toBe('Proses ulang gratis (sisa 3/3)');
    fireEvent.click(screen.getByTestId('baris-rapat'));
    expect(opened).toEqual(['m1']);
  });
});

describe('LiveSwitch', () => {
  const live = (over: Partial<LiveStateSnapshot>): LiveStateSnapshot => ({
    status: 'idle',
    live_on_resume: false,
    live_used_seconds: 0,
    quota_multiplier: 2.5,
    remaining_seconds: 600,
    ...over,
  });

  it('offline with live on stays enabled so live can be switched off', async () => {
    const shell = await inApp(<LiveSwitch live={live({ status: 'live', live_used_seconds: 60 })} durasiDetik={120} />, 'live', { net_online: false });
    const sw = screen.getByRole('switch', { name: 'Live' });
    expect(sw).toHaveProperty('disabled', false);
    expect(screen.getByTestId('kuota-rapat').textContent).toBe('4 menit kuota terpakai (live 2,5×)');
    await act(async () => fireEvent.click(sw));
    expect(shell.callsOf('live_set').map((c) => c.args)).toEqual([{ enabled: false }]);
  });

  it('offline with live off cannot switch it on', async () => {
    await inApp(<LiveSwitch live={live({})} durasiDetik={0} />, 'live', { net_online: false });
    expect(screen.getByRole('switch')).toHaveProperty('disabled', true);
    expect(screen.getByTestId('kuota-rapat').textContent).toBe('Bila dinyalakan, pakai 2,5× kuota');
  });

  it('a NaN multiplier reads as none', async () => {
    await inApp(<LiveSwitch live={live({ quota_multiplier: Number.NaN })} durasiDetik={0} />, 'live');
    expect(screen.getByTestId('kuota-rapat').textContent).toBe('Mati');
  });
});

describe('LiveModeChooser', () => {
  it('locks the live choice behind a plan change and offers the plans', async () => {
    const shell = await inApp(
      <LiveModeChooser me={{ live_unavailable_reason: 'plan_required', live_available: false }} live={false} onChange={() => {}} />,
    );
    const radios = screen.getAllByRole('radio');
    expect(radios[1]).toHaveProperty('disabled', true);
    await act(async () => fireEvent.click(screen.getByText('Lihat paket')));
    expect(shell.callsOf('open_web').map((c) => c.args)).toEqual([{ target: { kind: 'langganan' } }]);
  });

  it('shows the multiplier tag and the minutes hint when live is allowed', async () => {
    await inApp(<LiveModeChooser me={{ quota: { minutes_remaining: 100 }, live: { quota_multiplier: 2 } }} live onChange={() => {}} />);
    expect(screen.getByText('kuota 2×')).toBeTruthy();
    expect(screen.getByText('Sisa 100 menit atau 50 menit live.')).toBeTruthy();
  });
});
