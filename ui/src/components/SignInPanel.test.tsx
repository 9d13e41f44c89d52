import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAppError, FakeShell } from '../bridge/fake';
import { SignInPanel } from './SignInPanel';
import { mountInApp } from '../testing/mount';

const CODE = 'x'.repeat(43);
const T0 = new Date('2026-12-16T03:00:00.000Z');
const waiting = (started_at = T0.toISOString()) => ({ status: 'waiting', pairing: 'ABCD-EFGH', started_at });

async function mount(answers: Record<string, unknown>) {
  const shell = new FakeShell('onboarding', { net_online: true, ...answers });
  return mountInApp(shell, <SignInPanel />);
}

const text = () => document.body.textContent ?? '';

afterEach(() => vi.useRealTimers());

describe('SignInPanel start view', () => {
  it.each([
    [new FakeAppError('offline', 'Tidak ada koneksi.'), 'Masuk butuh koneksi internet.'],
    [new FakeAppError('server', 'Peramban tidak bisa dibuka. Coba lagi.'), 'Peramban tidak bisa dibuka. Coba lagi.'],
    ['perintah ditolak', 'Peramban tidak bisa dibuka. Coba lagi.'],
  ])('a failed start shows its fixed text (%o)', async (failure, shown) => {
    const shell = await mount({
      auth_state: { status: 'signed_out' },
      auth_sign_in: () => {
        throw failure;
      },
    });
    await act(async () => fireEvent.click(screen.getByTestId('masuk-peramban')));
    expect(shell.callsOf('auth_sign_in')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe(shown);
  });

  it('offline: the start button is off with its reason', async () => {
    await mount({ auth_state: { status: 'expired' }, net_online: false });
    expect(screen.getByTestId('masuk-peramban')).toHaveProperty('disabled', true);
    expect(text()).toContain('Masuk butuh koneksi internet. Tombol masuk aktif lagi saat tersambung.');
  });

  it('a button busy with its command gives no reason it would be disabled for', async () => {
    let answer: () => void = () => {};
    const hold = () => new Promise<void>((resolve) => (answer = resolve));
    await mount({ auth_state: { status: 'signed_out' }, auth_sign_in: hold });
    await act(async () => fireEvent.click(screen.getByTestId('masuk-peramban')));
    expect(screen.getByTestId('masuk-peramban').getAttribute('aria-busy')).toBe('true');
    expect(text()).not.toContain('Masuk butuh koneksi internet');
    expect(screen.getByTestId('masuk-peramban').getAttribute('title')).toBeNull();
    await act(async () => answer());
  });
});

describe('SignInPanel waiting view', () => {
  it('opens the form by itself at 60 s without a reply, not at 59 s', async () => {
    vi.useFakeTimers({ now: T0.getTime() + 58_500, toFake: ['setInterval', 'clearInterval', 'Date'] });
    await mount({ auth_state: waiting() });
    expect(screen.getByTestId('kode-pencocokan').textContent).toBe('ABCD-EFGH');
    expect(text()).toContain('Menunggu balasan peramban…');
    expect(screen.queryByTestId('kode-masuk')).toBeNull();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.queryByTestId('kode-masuk')).toBeNull();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId('kode-masuk')).toBeTruthy();
    expect(text()).toContain('Belum ada balasan dari peramban');
  });

  it('the code being sent gives no reason it would be disabled for', async () => {
    let answer: () => void = () => {};
    const hold = () => new Promise<void>((resolve) => (answer = resolve));
    await mount({ auth_state: waiting(new Date().toISOString()), auth_submit_code: hold });
    fireEvent.click(screen.getByTestId('buka-form-kode'));
    fireEvent.change(screen.getByTestId('kode-masuk'), { target: { value: CODE } });
    await act(async () => fireEvent.click(screen.getByTestId('kode-kirim')));
    expect(screen.getByTestId('kode-kirim').getAttribute('aria-busy')).toBe('true');
    expect(screen.getByTestId('kode-kirim').textContent).not.toContain('Tempel kode dulu');
    await act(async () => answer());
  });

  it('checks the code before sending it, and sends it trimmed', async () => {
    const shell = await mount({ auth_state: waiting(new Date().toISOString()) });
    fireEvent.click(screen.getByTestId('buka-form-kode'));
    const input = screen.getByTestId('kode-masuk');
    fireEvent.change(input, { target: { value: `${CODE}x` } });
    await act(async () => fireEvent.click(screen.getByTestId('kode-kirim')));
    expect(screen.getByTestId('kode-galat').textContent).toBe('Kode harus 43 karakter, salin utuh dari halaman peramban.');
    expect(shell.callsOf('auth_submit_code')).toHaveLength(0);
    fireEvent.change(input, { target: { value: `  ${CODE} ` } });
    await act(async () => fireEvent.click(screen.getByTestId('kode-kirim')));
    expect(shell.callsOf('auth_submit_code').map((c) => c.args)).toEqual([{ code: CODE }]);
    expect(screen.queryByTestId('kode-galat')).toBeNull();
  });

  it('an expired code from "auth:error" hides the pairing box and the form and offers "Coba lagi"', async () => {
    const shell = await mount({ auth_state: waiting(new Date().toISOString()) });
    act(() => shell.emit('auth:error', { code: 'invalid_code', message: 'Kode tidak berlaku lagi. Mulai masuk lagi dari aplikasi.' }));
    expect(screen.getByRole('heading').textContent).toBe('Kode tidak berlaku lagi');
    expect(screen.queryByTestId('kode-pencocokan')).toBeNull();
    expect(screen.queryByTestId('kode-masuk')).toBeNull();
    expect(screen.getByTestId('masuk-coba-lagi')).toBeTruthy();
    expect(screen.queryByTestId('masuk-buka-lagi')).toBeNull();
  });

  it('an ended attempt shows its text under the input and offers "Coba lagi"; a new attempt starts fresh', async () => {
    const shell = await mount({
      auth_state: waiting(new Date().toISOString()),
      auth_reopen_browser: () => {
        throw new FakeAppError('no_pending_sign_in', 'Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi.');
      },
    });
    await act(async () => fireEvent.click(screen.getByTestId('masuk-buka-lagi')));
    expect(screen.getByTestId('kode-galat').textContent).toBe('Percobaan masuk sudah berakhir. Klik Coba lagi.');
    expect(screen.getByTestId('masuk-coba-lagi')).toBeTruthy();
    act(() => shell.emit('auth:changed', waiting(new Date(Date.now() + 1).toISOString())));
    expect(screen.queryByTestId('kode-masuk')).toBeNull();
    expect(screen.getByTestId('masuk-buka-lagi')).toBeTruthy();
  });

  it('"Coba lagi" whose browser does not open shows its failure on the start view that follows', async () => {
    let refuse: (e: unknown) => void = () => {};
    const shell = await mount({
      auth_state: waiting(new Date().toISOString()),
      auth_reopen_browser: () => {
        throw new FakeAppError('no_pending_sign_in', 'Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi.');
      },
      auth_sign_in: () => new Promise((_, reject) => (refuse = reject)),
    });
    await act(async () => fireEvent.click(screen.getByTestId('masuk-buka-lagi')));
    await act(async () => fireEvent.click(screen.getByTestId('masuk-coba-lagi')));
    // The attempt shown went with the new one: the state arrives before the answer.
    act(() => shell.emit('auth:changed', { status: 'signed_out' }));
    await act(async () => refuse(new FakeAppError('server', 'Peramban tidak bisa dibuka. Coba lagi.')));
    expect(screen.getByTestId('masuk-mulai')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Peramban tidak bisa dibuka. Coba lagi.');
    // An attempt that then waits (started here or elsewhere) leaves it behind.
    act(() => shell.emit('auth:changed', waiting(new Date(Date.now() + 1).toISOString())));
    act(() => shell.emit('auth:changed', { status: 'signed_out' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('"signed_in" shows the signed-in view', async () => {
    const shell = await mount({ auth_state: waiting(new Date().toISOString()) });
    act(() => shell.emit('auth:changed', { status: 'signed_in', user: { id: 'u', email: 'e', nama: 'n' } }));
    expect(text()).toContain('Sudah masuk');
    expect(text()).toContain('Membuka talvoro…');
  });
});

describe('SignInPanel keyboard focus', () => {
  it('the code form opened from its link takes the focus on its input', async () => {
    await mount({ auth_state: waiting(new Date().toISOString()) });
    screen.getByTestId('buka-form-kode').focus();
    act(() => fireEvent.click(screen.getByTestId('buka-form-kode')));
    expect(document.activeElement).toBe(screen.getByTestId('kode-masuk'));
  });

  it('a view that replaces the focused one takes the focus on its heading; focus elsewhere stays', async () => {
    const shell = await mount({ auth_state: { status: 'signed_out' } });
    screen.getByTestId('masuk-peramban').focus();
    await act(async () => fireEvent.click(screen.getByTestId('masuk-peramban')));
    act(() => shell.emit('auth:changed', waiting(new Date().toISOString())));
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Lanjutkan di peramban' }));
    // The attempt running out while the form's link holds the focus.
    screen.getByTestId('buka-form-kode').focus();
    act(() => shell.emit('auth:changed', { status: 'signed_out' }));
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Masuk ke talvoro' }));
    act(() => (document.activeElement as HTMLElement).blur());
    act(() => shell.emit('auth:changed', waiting(new Date().toISOString())));
    expect(document.activeElement).toBe(document.body);
  });

  it('"Buka lagi di peramban" turning into "Coba lagi" keeps the focus', async () => {
    await mount({
      auth_state: waiting(new Date().toISOString()),
      auth_reopen_browser: () => {
        throw new FakeAppError('no_pending_sign_in', 'Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi.');
      },
    });
    screen.getByTestId('masuk-buka-lagi').focus();
    await act(async () => fireEvent.click(screen.getByTestId('masuk-buka-lagi')));
    expect(document.activeElement).toBe(screen.getByTestId('masuk-coba-lagi'));
  });
});
