import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAppError, FakeShell } from '../../../bridge/fake';
import { withScriptedVisibility } from '../../../testing/visibility';
import { WindowView } from '../../../WindowView';
import { mountInApp } from '../../../testing/mount';

const USER = { id: 'u-1', email: 'rina@contoh.id', nama: 'Rina Wulandari' };
const cached = (data: unknown) => ({ data, from_cache: false, fetched_at: '2026-12-16T03:00:00.000Z' });
const SETTINGS = {
  mik_id: null,
  sumber_peserta: 'aplikasi_rapat',
  deteksi_bawaan: 'tanya',
  deteksi_per_aplikasi: { zoom: 'otomatis' },
  deteksi_jeda_sampai_ms: null,
  autostart: true,
  pintasan_rekam: 'Ctrl+Alt+N',
  simpan_lokal_7_hari: false,
  ingatkan_peserta: true,
  selalu_live: false,
  onboarding_selesai: true,
  pembaruan_otomatis: true,
  kanal_pembaruan: 'beta',
  versi_terakhir_dilihat: null,
  versi_dinotifikasi: null,
};
const PROFILE = {
  user: { nama: 'Rina Wulandari', email: 'rina@contoh.id' },
  plan: { name: 'solo' },
  quota: { minutes_per_month: 600, minutes_used: 100, minutes_remaining: 500, can_record: true, meetings_count: 4, meetings_per_month: null },
  live: { quota_multiplier: 2.5 },
  live_available: true,
};
const DEVICES = { mics: [{ id: 'mic-a', nama: 'Mik A', bawaan: true }, { id: 'mic-b', nama: 'Mik B', bawaan: false }], izin: 'diizinkan', process_loopback_supported: true };

async function openSettings(bagian: string, answers: Record<string, unknown> = {}) {
  window.location.hash = `#/pengaturan/${bagian}`;
  const shell = new FakeShell('main', {
    auth_state: { status: 'signed_in', user: USER },
    net_online: true,
    recording_state: { status: 'idle' },
    settings_get: SETTINGS,
    me: cached(PROFILE),
    audio_devices: DEVICES,
    local_recordings_summary: { jumlah_berkas: 2, total_byte: 1_572_864, menunggu_unggah: 1 },
    ...answers,
  });
  return mountInApp(shell, <WindowView />);
}

const patches = (shell: FakeShell) => shell.callsOf('settings_update').map((c) => c.args.patch);

beforeEach(() => {
  window.location.hash = '';
});
afterEach(() => vi.useRealTimers());

describe('settings controls', () => {
  it.each([
    ['akun', () => screen.getByRole('switch', { name: 'Selalu mulai dengan Live' }), { selalu_live: true }],
    ['privasi', () => screen.getByRole('switch', { name: 'Simpan salinan lokal 7 hari' }), { simpan_lokal_7_hari: true }],
    ['privasi', () => screen.getByRole('switch', { name: 'Ingatkan beri tahu peserta' }), { ingatkan_peserta: false }],
    ['privasi', () => screen.getByRole('switch', { name: 'Jalankan saat Windows menyala' }), { autostart: false }],
    ['pembaruan', () => screen.getByRole('switch', { name: 'Pembaruan otomatis' }), { pembaruan_otomatis: false }],
    ['deteksi', () => within(screen.getByRole('radiogroup', { name: 'Perilaku deteksi bawaan' })).getByText('Abaikan'), { deteksi_bawaan: 'abaikan' }],
  ])('%s: one control sends one key', async (bagian, control, patch) => {
    const shell = await openSettings(bagian);
    await act(async () => fireEvent.click(control()));
    expect(patches(shell)).toEqual([patch]);
  });

  it.each([
    ['audio', 'Pilih mikrofon', 'mic-b', { mik_id: 'mic-b' }],
    ['audio', 'Sumber suara peserta', 'suara_pc', { sumber_peserta: 'suara_pc' }],
    ['pembaruan', 'Kanal pembaruan', 'stabil', { kanal_pembaruan: 'stabil' }],
  ])('%s: the selection "%s" sends one key', async (bagian, name, value, patch) => {
    const shell = await openSettings(bagian);
    await act(async () => fireEvent.change(screen.getByRole('combobox', { name }), { target: { value } }));
    expect(patches(shell)).toEqual([patch]);
  });

  it('a switch whose write fails stays where it was; the value follows "settings:changed"', async () => {
    const shell = await openSettings('privasi', {
      settings_update: () => {
        throw new FakeAppError('server', 'x');
      },
    });
    const sw = screen.getByRole('switch', { name: 'Jalankan saat Windows menyala' });
    await act(async () => fireEvent.click(sw));
    expect(sw.getAttribute('aria-checked')).toBe('true');
    act(() => shell.emit('settings:changed', { ...SETTINGS, autostart: false }));
    expect(sw.getAttribute('aria-checked')).toBe('false');
  });

  it('per-application rules go to detector_rule_set and show the default where none is set', async () => {
    const shell = await openSettings('deteksi');
    const zoom = screen.getByRole('radiogroup', { name: 'Aturan deteksi Zoom' });
    const slack = screen.getByRole('radiogroup', { name: 'Aturan deteksi Slack' });
    expect(within(zoom).getByText('Otomatis').getAttribute('aria-checked')).toBe('true');
    expect(within(slack).getByText('Tanya').getAttribute('aria-checked')).toBe('true');
    await act(async () => fireEvent.click(within(slack).getByText('Abaikan')));
    expect(shell.callsOf('detector_rule_set').map((c) => c.args)).toEqual([{ appid: 'slack', rule: 'abaikan' }]);
    expect(patches(shell)).toEqual([]);
  });
});

describe('detection pause', () => {
  it('a pause that runs out while shown turns the switch off by itself', async () => {
    vi.useFakeTimers({ now: new Date('2026-12-16T03:00:00Z'), toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const until = Date.now() + 60_000;
    const shell = await openSettings('deteksi', { settings_get: { ...SETTINGS, deteksi_jeda_sampai_ms: until } });
    const sw = screen.getByRole('switch', { name: 'Jeda deteksi' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    expect(document.body.textContent).toContain('Deteksi sedang dijeda.');
    await act(async () => vi.advanceTimersByTime(60_001));
    expect(sw.getAttribute('aria-checked')).toBe('false');
    await act(async () => fireEvent.click(sw));
    expect(shell.callsOf('detector_pause').map((c) => c.args)).toEqual([{ minutes: 60 }]);
  });

  it('a pause that ran out while the computer slept shows the switch off soon after it wakes', async () => {
    vi.useFakeTimers({ now: new Date('2026-12-16T03:00:00Z'), toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    await openSettings('deteksi', { settings_get: { ...SETTINGS, deteksi_jeda_sampai_ms: Date.now() + 1_800_000 } });
    await act(async () => vi.advanceTimersByTime(1_000));
    const sw = screen.getByRole('switch', { name: 'Jeda deteksi' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    // An hour asleep: the wall clock moves on, the timers stand still.
    vi.setSystemTime(Date.now() + 3_600_000);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(sw.getAttribute('aria-checked')).toBe('false');
    expect(document.body.textContent).toContain('Pil tidak muncul selama dijeda (1 jam).');
  });
});

describe('audio section', () => {
  const order = (shell: FakeShell) =>
    shell.calls.filter((c) => c.command.startsWith('audio_')).map((c) => `${c.command}${c.command === 'audio_test_start' ? ` ${c.args.mic}` : ''}`);

  it('stops the test before anything else when the microphone changes and when the section goes', async () => {
    const shell = await openSettings('audio');
    act(() => shell.emit('settings:changed', { ...SETTINGS, mik_id: 'mic-b' }));
    await act(async () => {});
    act(() => {
      window.location.hash = '#/pengaturan/deteksi';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    await act(async () => {});
    expect(order(shell)).toEqual([
      'audio_devices',
      'audio_test_start null',
      'audio_test_stop',
      'audio_devices',
      'audio_test_start mic-b',
      'audio_test_stop',
    ]);
  });

  it('starts no test while a recording runs, and offers no test tone then', async () => {
    const shell = await openSettings('audio', { recording_state: { status: 'paused' } });
    expect(shell.callsOf('audio_test_start')).toHaveLength(0);
    const tone = screen.getByTestId('atur-nada-uji');
    expect(tone).toHaveProperty('disabled', true);
    expect(tone.getAttribute('title')).toBe('Tidak bisa diuji saat merekam');
    act(() => shell.emit('recording:state', { status: 'idle' }));
    await act(async () => {});
    expect(shell.callsOf('audio_test_start')).toHaveLength(1);
    act(() => shell.emit('recording:state', { status: 'recording' }));
    await act(async () => {});
    expect(shell.callsOf('audio_test_stop')).toHaveLength(1);
  });

  it('stops the test while the window is hidden to the tray; shown again it asks the devices and runs the test', async () => {
    await withScriptedVisibility(async (setHidden) => {
      const mics = [...DEVICES.mics];
      const shell = await openSettings('audio', { settings_get: { ...SETTINGS, mik_id: 'mic-b' }, audio_devices: () => ({ ...DEVICES, mics }) });
      shell.calls.length = 0;
      await setHidden(true);
      expect(order(shell)).toEqual(['audio_test_stop']);
      shell.calls.length = 0;
      mics.push({ id: 'headset', nama: 'Headset USB', bawaan: false });
      await setHidden(false);
      expect(order(shell)).toEqual(['audio_devices', 'audio_test_start mic-b']);
      expect(within(screen.getByRole('combobox', { name: 'Pilih mikrofon' })).getByText('Headset USB')).toBeTruthy();
    });
  });

  it.each([
    ['no microphone chosen', null],
    ['a chosen microphone that is gone', 'mic-usb-lama'],
  ])('with %s the selection shows the default microphone, which the test uses, and the first one can be chosen', async (_, mik_id) => {
    const mics = [{ id: 'mic-b', nama: 'Mik B', bawaan: false }, { id: 'mic-a', nama: 'Mik A', bawaan: true }];
    const shell = await openSettings('audio', { settings_get: { ...SETTINGS, mik_id }, audio_devices: { ...DEVICES, mics } });
    const select = screen.getByRole('combobox', { name: 'Pilih mikrofon' }) as HTMLSelectElement;
    expect(select.value).toBe('mic-a');
    await act(async () => fireEvent.change(select, { target: { value: 'mic-b' } }));
    expect(patches(shell)).toEqual([{ mik_id: 'mic-b' }]);
  });

  it('a denied permission blocks the microphone; per-app capture missing fixes the participants\u2019 source', async () => {
    const shell = await openSettings('audio', { audio_devices: { ...DEVICES, process_loopback_supported: false } });
    const source = screen.getByTestId('select-peserta') as HTMLSelectElement;
    expect(source.value).toBe('suara_pc');
    expect(source.disabled).toBe(true);
    act(() => shell.emit('mic:permission', { status: 'ditolak' }));
    expect(screen.getByTestId('atur-izin-ditolak').textContent).toContain('Mikrofon diblokir Windows');
    expect(screen.getByTestId('level-mik-teks').textContent).toBe('Diblokir Windows');
  });
});

describe('shortcut capture', () => {
  it('takes every key while capturing, Ctrl+K included, and saves the first valid combination', async () => {
    const shell = await openSettings('pintasan', { shortcut_set: () => {
      throw new FakeAppError('shortcut_conflict', '');
    } });
    fireEvent.click(screen.getByTestId('pintasan-ubah'));
    expect(screen.getByTestId('pintasan-nilai').textContent).toBe('Tekan kombinasi tombol…');
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(document.activeElement).not.toBe(screen.getByTestId('cari-rapat'));
    expect(shell.callsOf('shortcut_set').map((c) => c.args)).toEqual([{ shortcut: 'Ctrl+K' }]);
    await act(async () => {});
    expect(screen.getByTestId('pintasan-galat').textContent).toBe('Pintasan dipakai aplikasi lain');
    fireEvent.click(screen.getByTestId('pintasan-ubah'));
    fireEvent.keyDown(window, { key: 'Alt', altKey: true });
    expect(document.body.textContent).toContain('Gunakan Ctrl, Alt, atau Shift bersama satu huruf, angka, atau F1–F12.');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByTestId('pintasan-nilai').textContent).toBe('Ctrl+Alt+N');
    expect(shell.callsOf('shortcut_set')).toHaveLength(1);
  });
});

describe('privacy and update sections', () => {
  it('deletes local recordings after a confirmation and asks the summary again', async () => {
    const shell = await openSettings('privasi', { local_recordings_clear: { deleted: 2, freed_bytes: 10 } });
    expect(screen.getByTestId('ringkasan-lokal').textContent).toContain('2 berkas (1,5 MB), 1 menunggu unggah.');
    fireEvent.click(screen.getByTestId('hapus-lokal'));
    expect(shell.callsOf('local_recordings_clear')).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByTestId('konfirmasi-hapus-lokal')));
    expect(shell.callsOf('local_recordings_clear')).toHaveLength(1);
    expect(shell.callsOf('local_recordings_summary')).toHaveLength(2);
    expect(screen.queryByTestId('konfirmasi-hapus-lokal')).toBeNull();
  });

  it('the confirmation takes the focus on "Batal" from the delete button, and gives it back', async () => {
    await openSettings('privasi');
    screen.getByTestId('hapus-lokal').focus();
    fireEvent.click(screen.getByTestId('hapus-lokal'));
    const cancel = screen.getByRole('button', { name: 'Batal' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.click(cancel);
    expect(document.activeElement).toBe(screen.getByTestId('hapus-lokal'));
  });

  it('a deletion that fails part-way keeps the confirmation open and shows what is left', async () => {
    let files = 2;
    const shell = await openSettings('privasi', {
      local_recordings_summary: () => ({ jumlah_berkas: files, total_byte: files * 1024 * 1024, menunggu_unggah: 0 }),
      local_recordings_clear: () => {
        files = 1; // one file went before the index could not be saved
        throw new FakeAppError('server', 'Gagal menghapus rekaman lokal.');
      },
    });
    expect(screen.getByTestId('ringkasan-lokal').textContent).toContain('2 berkas');
    fireEvent.click(screen.getByTestId('hapus-lokal'));
    await act(async () => fireEvent.click(screen.getByTestId('konfirmasi-hapus-lokal')));
    expect(screen.getByTestId('konfirmasi-hapus-lokal')).toBeTruthy();
    expect(shell.callsOf('local_recordings_summary')).toHaveLength(2);
    expect(screen.getByTestId('ringkasan-lokal').textContent).toContain('1 berkas');
  });

  it('the local summary follows a finished recording or upload and a window shown again', async () => {
    await withScriptedVisibility(async (setHidden) => {
      let files = 0;
      const shell = await openSettings('privasi', {
        local_recordings_summary: () => ({ jumlah_berkas: files, total_byte: files * 2048, menunggu_unggah: files }),
      });
      const summary = () => screen.getByTestId('ringkasan-lokal').textContent;
      expect(summary()).toContain('Tidak ada berkas audio lokal.');
      expect(screen.getByTestId('hapus-lokal')).toHaveProperty('disabled', true);
      files = 1;
      await act(async () => shell.emit('upload:changed', []));
      expect(summary()).toContain('1 berkas (2 KB), 1 menunggu unggah.');
      expect(screen.getByTestId('hapus-lokal')).toHaveProperty('disabled', false);
      await setHidden(true);
      files = 0;
      await setHidden(false);
      expect(summary()).toContain('Tidak ada berkas audio lokal.');
    });
  });

  it('a failed update action stops showing once the updater reports a new state', async () => {
    const UPDATER = { status: 'terbaru', versi_sekarang: '0.4.2', versi_baru: null, kanal: 'beta', wajib: false, catatan_rilis: null, progres_unduh: null, pesan_galat: null, bertanda_tangan_ov: false, tampilkan_dialog: false };
    const failed = 'Server pembaruan belum dapat dijangkau. Coba lagi nanti.';
    const shell: FakeShell = await openSettings('pembaruan', {
      updater_state: UPDATER,
      // The native side reports the failed state before it answers the call.
      updater_check: () => {
        shell.emit('updater:state', { ...UPDATER, status: 'galat', pesan_galat: failed });
        throw new FakeAppError('server', failed);
      },
    });
    await act(async () => fireEvent.click(screen.getByTestId('atur-periksa-pembaruan')));
    expect(screen.getByTestId('atur-pembaruan-galat').textContent).toContain(failed);
    act(() => shell.emit('updater:state', { ...UPDATER, status: 'tersedia', versi_baru: '0.5.0' }));
    expect(screen.getByTestId('atur-status-pembaruan').textContent).toContain('Versi 0.5.0 tersedia.');
    expect(screen.queryByTestId('atur-pembaruan-galat')).toBeNull();
  });

  it('a paused recording keeps "Mulai ulang sekarang" disabled with its reason', async () => {
    await openSettings('pembaruan', {
      recording_state: { status: 'paused' },
      updater_state: { status: 'siap_pasang', versi_sekarang: '0.4.2', versi_baru: '0.5.0', kanal: 'beta', wajib: false, catatan_rilis: '- Satu', progres_unduh: 100, pesan_galat: null, bertanda_tangan_ov: false, tampilkan_dialog: false },
    });
    const b = screen.getByTestId('atur-mulai-ulang');
    expect(b).toHaveProperty('disabled', true);
    expect(b.getAttribute('title')).toBe('Selesaikan rekaman terlebih dahulu');
    expect(screen.getByTestId('atur-pembaruan-ditunda').textContent).toContain('Pemasangan ditunda saat merekam');
    expect(screen.getByTestId('catatan-rilis').textContent).toContain('Pembaruan siap · v0.5.0');
  });

  it('an unknown section shows the account, marked current', async () => {
    await openSettings('rahasia');
    expect(screen.getByTestId('atur-akun')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Akun & paket' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByTestId('akun-nama').textContent).toBe('Rina Wulandari');
  });
});
