import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAppError, FakeShell, fakeTransport } from '../bridge/fake';
import { setTransport } from '../bridge/transport';
import type { UpdaterStateSnapshot } from '../types';
import { AfterUpdateToast, UpdateDialog } from './Pembaruan';

const state = (s: Partial<UpdaterStateSnapshot> = {}): UpdaterStateSnapshot => ({
  status: 'tersedia',
  versi_baru: '0.5.0',
  catatan_rilis: '- Satu\n- Dua',
  wajib: false,
  progres_unduh: null,
  pesan_galat: null,
  bertanda_tangan_ov: false,
  tampilkan_dialog: true,
  ...s,
});

function shellWith(answers: Record<string, unknown> = {}) {
  const shell = new FakeShell('main', answers);
  setTransport(fakeTransport(shell));
  return shell;
}

afterEach(() => vi.useRealTimers());

describe('UpdateDialog', () => {
  it('"Nanti" and Escape snooze the offered version; a new version brings the dialog back', async () => {
    const shell = shellWith();
    const { rerender } = render(<UpdateDialog updater={state()} />);
    expect(screen.getByRole('list', { name: 'Yang baru di versi ini' }).textContent).toBe('SatuDua');
    await act(async () => fireEvent.click(screen.getByTestId('dialog-pembaruan-nanti')));
    expect(screen.queryByTestId('dialog-pembaruan')).toBeNull();
    expect(shell.callsOf('updater_snooze').map((c) => c.args)).toEqual([{ versi: '0.5.0' }]);
    rerender(<UpdateDialog updater={state({ versi_baru: '0.5.1' })} />);
    expect(screen.getByTestId('dialog-pembaruan')).toBeTruthy();
    await act(async () => fireEvent.keyDown(screen.getByTestId('dialog-pembaruan'), { key: 'Escape' }));
    expect(screen.queryByTestId('dialog-pembaruan')).toBeNull();
    expect(shell.callsOf('updater_snooze').map((c) => c.args)).toEqual([{ versi: '0.5.0' }, { versi: '0.5.1' }]);
  });

  it('a required update has no "Nanti" and Escape does not close it', async () => {
    const shell = shellWith();
    render(<UpdateDialog updater={state({ wajib: true })} />);
    expect(screen.queryByTestId('dialog-pembaruan-nanti')).toBeNull();
    await act(async () => fireEvent.keyDown(screen.getByTestId('dialog-pembaruan'), { key: 'Escape' }));
    expect(screen.getByTestId('dialog-pembaruan')).toBeTruthy();
    expect(shell.callsOf('updater_snooze')).toHaveLength(0);
  });

  it.each([
    [new FakeAppError('server', 'Tanda tangan tidak cocok.'), 'Tanda tangan tidak cocok.'],
    [new FakeAppError('server', ''), 'Pembaruan belum dapat dipasang. Coba lagi.'],
  ])('a failed download keeps the dialog open with its failure', async (failure, shown) => {
    shellWith({
      updater_download: () => {
        throw failure;
      },
    });
    render(<UpdateDialog updater={state()} />);
    await act(async () => fireEvent.click(screen.getByTestId('dialog-pembaruan-utama')));
    expect(screen.getByTestId('dialog-pembaruan-galat').textContent).toBe(shown);
  });

  it('the primary button installs once the update is ready, and shows the updater failure while "galat"', async () => {
    const shell = shellWith();
    const { rerender } = render(<UpdateDialog updater={state({ status: 'siap_pasang' })} />);
    await act(async () => fireEvent.click(screen.getByTestId('dialog-pembaruan-utama')));
    expect(shell.calls.map((c) => c.command)).toEqual(['updater_install_restart']);
    rerender(<UpdateDialog updater={state({ status: 'galat', pesan_galat: 'Unduhan terputus.' })} />);
    expect(screen.getByTestId('dialog-pembaruan-galat').textContent).toBe('Unduhan terputus.');
    expect(screen.getByTestId('dialog-pembaruan-utama').textContent).toBe('Coba lagi');
  });

  it('Tab keeps the focus inside the dialog', () => {
    shellWith();
    render(<UpdateDialog updater={state()} />);
    const later = screen.getByTestId('dialog-pembaruan-nanti');
    const primary = screen.getByTestId('dialog-pembaruan-utama');
    primary.focus();
    fireEvent.keyDown(primary, { key: 'Tab' });
    expect(document.activeElement).toBe(later);
    fireEvent.keyDown(later, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(primary);
  });

  it('the dialog gone, the focus goes back where it was when the dialog came up', async () => {
    shellWith();
    const field = (show: boolean, versi = '0.5.0') => (
      <>
        <input aria-label="Cari rapat" />
        {show && <UpdateDialog updater={state({ versi_baru: versi })} />}
      </>
    );
    const { rerender } = render(field(false));
    const search = screen.getByRole('textbox', { name: 'Cari rapat' });
    search.focus();
    rerender(field(true));
    expect(document.activeElement).toBe(screen.getByTestId('dialog-pembaruan-utama'));
    await act(async () => fireEvent.click(screen.getByTestId('dialog-pembaruan-nanti')));
    expect(document.activeElement).toBe(search);
    // Taken away by the program (a recording starts) rather than dismissed.
    rerender(field(true, '0.5.1'));
    expect(document.activeElement).toBe(screen.getByTestId('dialog-pembaruan-utama'));
    rerender(field(false));
    expect(document.activeElement).toBe(search);
  });
});

describe('AfterUpdateToast', () => {
  it('closes after 7 s unless the notes are open; closing them starts the 7 s again', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    render(<AfterUpdateToast versi="0.4.2" onClose={onClose} />);
    expect(screen.getByTestId('toast-sesudah-perbarui').textContent).toContain('Talvoro diperbarui ke v0.4.2');
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.click(screen.getByRole('button', { name: 'Yang baru' }));
    expect(screen.getByText('Pemutaran rekaman kembali normal setelah pemindahan server.')).toBeTruthy();
    act(() => vi.advanceTimersByTime(10_000));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Yang baru' }));
    act(() => vi.advanceTimersByTime(6999));
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a version without notes has no "Yang baru"', () => {
    render(<AfterUpdateToast versi="9.9.9" onClose={() => {}} />);
    expect(screen.queryByRole('button', { name: 'Yang baru' })).toBeNull();
  });
});
