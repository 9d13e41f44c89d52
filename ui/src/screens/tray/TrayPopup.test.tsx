import { act, fireEvent, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAppError, FakeShell } from '../../bridge/fake';
import type { RecordingStateSnapshot, UpdaterStateSnapshot } from '../../types';
import type { DetectedMeeting } from '../pill/model';
import { type TrayInput, type UploadItem, addDetected, firstReleaseNote, mainCard, recentCount, showUpdateRow, trayFlags, updateRowTexts } from './model';
import { useNowUntil } from '../../lib/useNowUntil';
import { TrayPopup } from './TrayPopup';
import { mountInApp } from '../../testing/mount';

const signedIn = { status: 'signed_in' as const, user: { id: 'u', email: 'e', nama: 'n' } };
const rec = (status: 'recording' | 'paused' | 'idle' = 'recording', durasi = 0): RecordingStateSnapshot => ({
  status,
  id: 'rec-1',
  judul: 'Rapat Zoom',
  aplikasi_id: 'zoom',
  platform: 'zoom',
  peserta_sumber: 'aplikasi',
  jatuh_ke_suara_pc: false,
  started_at: null,
  durasi_detik: durasi,
});
const upd = (status: string, over: Partial<UpdaterStateSnapshot> = {}): UpdaterStateSnapshot => ({
  status,
  versi_baru: '0.5.0',
  catatan_rilis: '- Transkrip lebih cepat\n- Perbaikan',
  wajib: false,
  progres_unduh: null,
  pesan_galat: null,
  bertanda_tangan_ov: false,
  tampilkan_dialog: false,
  ...over,
});
const meeting = (kunci: string, nama = 'Zoom'): DetectedMeeting => ({
  id: 'zoom',
  app_id: 'zoom',
  nama,
  judul_pil: 'Rapat Zoom terdeteksi',
  sumber_jenis: 'aplikasi',
  kunci,
  pid_rekam: 1,
});
const item = (status: string, over: Partial<UploadItem> = {}): UploadItem => ({ rec_id: 'r1', meeting_id: 'm1', judul: 'Rapat', status, ...over });
const input = (over: Partial<TrayInput> = {}): TrayInput => ({
  auth: signedIn,
  unauthorized: false,
  online: true,
  recording: null,
  updater: null,
  izin: 'diizinkan',
  me: { quota: { can_record: true, minutes_remaining: 100 } },
  detected: [],
  uploads: [],
  pausedUntil: null,
  now: 1_000,
  ...over,
});
const cardOf = (over: Partial<TrayInput>) => {
  const i = input(over);
  return mainCard(trayFlags(i), i.izin, !!i.recording);
};

describe('tray main card', () => {
  const blocked = { quota: { can_record: false } };
  it.each([
    ['signed out', { auth: { status: 'signed_out' as const }, recording: rec() }, 'sesi'],
    ['unauthorized load while not signed in', { auth: null, unauthorized: true }, 'sesi'],
    ['an unauthorized load while signed in is no ended session', { unauthorized: true }, 'siaga'],
    ['recording over a mandatory update', { recording: rec(), updater: upd('siap_pasang', { wajib: true }) }, 'rekam'],
    ['paused is recording', { recording: rec('paused') }, 'rekam'],
    ['mandatory update over a denied microphone', { updater: upd('mengunduh', { wajib: true }), izin: 'ditolak' }, 'wajib'],
    ['denied microphone over quota and meeting', { izin: 'ditolak', me: blocked, detected: [meeting('k')] }, 'izin'],
    ['quota over a detected meeting', { me: blocked, detected: [meeting('k')] }, 'kuota'],
    ['a profile without can_record is not blocked', { me: { quota: {} }, detected: [meeting('k')] }, 'deteksi'],
    ['a detected meeting over processing', { detected: [meeting('k')], uploads: [item('memproses')] }, 'deteksi'],
    ['a waiting upload over a failed one', { uploads: [item('gagal_unggah'), item('menunggu_unggah')] }, 'proses'],
    ['failed', { uploads: [item('gagal_proses')] }, 'gagal'],
    ['otherwise idle', { uploads: [item('selesai')] }, 'siaga'],
  ])('%s', (_n, over, card) => {
    expect(cardOf(over as Partial<TrayInput>)).toBe(card);
  });

  it('a newer detection of the same key replaces the older one in front', () => {
    const l = addDetected(addDetected([meeting('a', 'Zoom'), meeting('b', 'Teams')], meeting('c', 'Meet')), meeting('a', 'Zoom baru'));
    expect(l.map((m) => [m.kunci, m.nama])).toEqual([
      ['a', 'Zoom baru'],
      ['c', 'Meet'],
      ['b', 'Teams'],
    ]);
  });
});

describe('tray update row and recent list', () => {
  it('recording with a mandatory update ready: the row waits; still downloading: no row', () => {
    const f = trayFlags(input({ recording: rec(), updater: upd('siap_pasang', { wajib: true }) }));
    expect(showUpdateRow(f, upd('siap_pasang', { wajib: true }))).toBe(true);
    expect(updateRowTexts(upd('siap_pasang', { wajib: true }), true, null)).toMatchObject({
      title: 'Perbarui untuk melanjutkan',
      sub: 'Menunggu rekaman atau unggahan selesai.',
      enabled: false,
    });
    const g = trayFlags(input({ recording: rec(), updater: upd('mengunduh', { wajib: true }) }));
    expect(showUpdateRow(g, upd('mengunduh', { wajib: true }))).toBe(false);
    const h = trayFlags(input({ updater: upd('siap_pasang', { wajib: true }) }));
    expect(showUpdateRow(h, upd('siap_pasang', { wajib: true }))).toBe(false);
  });

  it.each([
    ['tersedia', false, 'Talvoro v0.5.0 tersedia', 'Unduh pembaruan saat Anda siap.', 'Unduh & perbarui', true],
    ['siap_pasang', false, 'Talvoro v0.5.0 siap dipasang', 'Talvoro akan terbuka kembali setelah pemasangan.', 'Perbarui sekarang', true],
    ['ditunda_merekam', false, 'Talvoro v0.5.0 siap dipasang', 'Menunggu rekaman atau unggahan selesai.', 'Perbarui sekarang', false],
  ])('update row in %s', (status, recording, title, sub, button, enabled) => {
    expect(updateRowTexts(upd(status), recording, null)).toMatchObject({ title, sub, button, enabled });
  });

  it('takes the first release-note line without its bullet', () => {
    expect(firstReleaseNote('\n  •  Transkrip lebih cepat\n- dua')).toBe('Transkrip lebih cepat');
    expect(firstReleaseNote(null)).toBeNull();
  });

  it.each([
    ['update ready and idle', { updater: upd('siap_pasang') }, true, 0],
    ['update ready and recording', { updater: upd('siap_pasang'), recording: rec() }, true, 0],
    ['recording, no update', { recording: rec() }, true, 1],
    ['idle offline', {}, false, 1],
    ['idle online', {}, true, 2],
    ['processing online', { uploads: [item('memproses')] }, true, 3],
    ['processing offline', { uploads: [item('memproses')] }, false, 2],
  ])('%s', (_n, over, online, n) => {
    expect(recentCount(trayFlags(input({ ...(over as Partial<TrayInput>), online })), online)).toBe(n);
  });
});

// The popup of a signed-in user with nothing going on, `answers` over it.
async function openTray(answers: Record<string, unknown> = {}) {
  const shell = new FakeShell('tray', {
    auth_state: signedIn,
    net_online: true,
    me: { data: { quota: { can_record: true } }, from_cache: false, fetched_at: null },
    meetings: { data: [], from_cache: false, fetched_at: null },
    detector_state: { meetings: [], izin: 'diizinkan', dijeda: false },
    upload_queue_list: [],
    ...answers,
  });
  return mountInApp(shell, <TrayPopup />);
}

describe('TrayPopup idle card', () => {
  it('choosing live hides the shortcut cap; a start sends the choice and returns to the default', async () => {
    const shell = await openTray({
      settings_get: { selalu_live: false, pintasan_rekam: 'Ctrl+Shift+R' },
      me: { data: { quota: { can_record: true, minutes_remaining: 300 } }, from_cache: false, fetched_at: null },
    });
    screen.getByText('Belum ada rapat');
    screen.getByText('Ctrl+Shift+R');
    await act(async () => screen.getByLabelText('Live saat rapat').click());
    expect(screen.queryByText('Ctrl+Shift+R')).toBeNull();
    await act(async () => screen.getByRole('button', { name: 'Mulai catat' }).click());
    expect(shell.callsOf('recording_start').map((c) => c.args)).toEqual([{ appid: null, title: null, pid: null, live: true }]);
    screen.getByText('Ctrl+Shift+R');
  });
});

describe('TrayPopup detected meeting', () => {
  it('a detected meeting whose catalog id and name the start would refuse still starts', async () => {
    const odd = { ...meeting('k1', 'Ü'.repeat(150) + '😀'.repeat(60)), id: 'zoom.us', app_id: 'zoom.us' };
    const shell = await openTray({ detector_state: { meetings: [odd], izin: 'diizinkan', dijeda: false } });
    await act(async () => screen.getByRole('button', { name: 'Mulai catat' }).click());
    const args = shell.callsOf('recording_start').map(({ args: { appid, title, pid } }) => ({ appid, title, pid }));
    expect(args).toEqual([{ appid: null, title: `Rapat ${'Ü'.repeat(150)}${'😀'.repeat(43)}…`, pid: 1 }]);
  });
});

describe('TrayPopup keyboard focus', () => {
  it('a start button that held the focus hands it to the stop button and back; focus elsewhere stays', async () => {
    const shell = await openTray({ detector_state: { meetings: [meeting('k1')], izin: 'diizinkan', dijeda: false } });
    const focusedName = () => document.activeElement?.textContent;
    // The detected meeting's start, then the idle card's once the meeting is gone.
    screen.getByRole('button', { name: 'Mulai catat' }).focus();
    act(() => shell.emit('recording:state', rec()));
    expect(focusedName()).toBe('Berhenti mencatat');
    act(() => shell.emit('meeting:ended', { kunci: 'k1' }));
    act(() => shell.emit('recording:state', rec('idle')));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Mulai catat' }));
    // A recording finished elsewhere, and a queued upload replacing the idle card.
    act(() => shell.emit('recording:state', rec()));
    act(() => shell.emit('upload:changed', [item('menunggu_unggah')]));
    act(() => shell.emit('recording:state', rec('idle')));
    expect(screen.getByText('Notulen sedang disiapkan')).toBeTruthy();
    expect(focusedName()).toBe('Mulai catat');

    const open = screen.getByRole('button', { name: 'Buka talvoro' });
    open.focus();
    act(() => shell.emit('recording:state', rec()));
    expect(document.activeElement).toBe(open);
  });
});

describe('TrayPopup rule menu', () => {
  it('a choice made in the menu closes it and returns the focus to its button', async () => {
    const shell = await openTray({ detector_state: { meetings: [meeting('k1')], izin: 'diizinkan', dijeda: false } });
    const trigger = screen.getByRole('button', { name: 'Aturan untuk Zoom' });
    trigger.focus();
    act(() => fireEvent.click(trigger));
    const item = screen.getByRole('menuitemradio', { name: 'Mulai otomatis' });
    item.focus();
    await act(async () => fireEvent.click(item));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(shell.callsOf('detector_rule_set').map((c) => c.args)).toEqual([{ appid: 'zoom', rule: 'otomatis' }]);
    expect(document.activeElement).toBe(trigger);
  });

  it('Escape closes the menu without a choice, from an item or from its button', async () => {
    const shell = await openTray({ detector_state: { meetings: [meeting('k1')], izin: 'diizinkan', dijeda: false } });
    const trigger = screen.getByRole('button', { name: 'Aturan untuk Zoom' });
    trigger.focus();
    act(() => fireEvent.click(trigger));
    const item = screen.getByRole('menuitemradio', { name: 'Abaikan aplikasi ini' });
    item.focus();
    act(() => fireEvent.keyDown(item, { key: 'Escape' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(trigger);

    act(() => fireEvent.click(trigger));
    screen.getByRole('menu', { name: 'Aturan Zoom' });
    // An input method's Escape only drops the word it composes.
    act(() => fireEvent.keyDown(trigger, { key: 'Escape', isComposing: true }));
    screen.getByRole('menu', { name: 'Aturan Zoom' });
    act(() => fireEvent.keyDown(trigger, { key: 'Escape' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(trigger);
    expect(shell.callsOf('detector_rule_set')).toHaveLength(0);
  });
});

describe('TrayPopup across a change of user', () => {
  it('after a sign-out the next user never sees the previous user\u2019s meetings', async () => {
    const offline = () => {
      throw new FakeAppError('offline', 'Tidak ada koneksi');
    };
    const shell = await openTray({
      me: { data: { quota: { can_record: true, minutes_remaining: 300 } }, from_cache: false, fetched_at: null },
      meetings: {
        data: [{ id: 'm-a', title: 'Rapat milik A', status: 'selesai', created_at: '2026-01-30T02:00:00Z' }],
        from_cache: false,
        fetched_at: null,
      },
    });
    screen.getByText('Rapat milik A');
    shell.answers.me = offline;
    shell.answers.meetings = offline;
    await act(async () => shell.emit('auth:changed', { status: 'signed_out' }));
    await act(async () => shell.emit('auth:changed', { status: 'signed_in', user: { id: 'b', email: 'b@contoh.id', nama: 'B' } }));
    expect(screen.queryByText('Rapat milik A')).toBeNull();
  });

  it('a sign-in shows the failed upload of the user who signed in', async () => {
    const shell = await openTray({ auth_state: { status: 'signed_out' } });
    screen.getByText('Sesi berakhir. Masuk lagi');
    // The queue lists the items of whoever is signed in; nothing is sent when that changes.
    shell.answers.upload_queue_list = [item('gagal_unggah', { judul: 'Rapat milik B' })];
    await act(async () => shell.emit('auth:changed', { status: 'signed_in', user: { id: 'b', email: 'b@contoh.id', nama: 'B' } }));
    screen.getByText('Gagal. Kuota tidak terpotong');
    screen.getByText('Rapat milik B · Rekaman aman di komputer ini.');
  });
});

describe('TrayPopup recent meetings', () => {
  it('an entry of the list that is not a meeting is left out; the meeting after it still shows', async () => {
    await openTray({
      meetings: {
        data: [null, { id: 'm-a', title: 'Rapat anggaran', status: 'completed', created_at: '2026-01-30T02:00:00Z' }],
        from_cache: false,
        fetched_at: null,
      },
    });
    screen.getByText('Rapat anggaran');
  });
});

describe('TrayPopup action failures', () => {
  it('a failed retry is shown for its own recording, not for the next failed one', async () => {
    const shell = await openTray({
      upload_queue_list: [item('gagal_unggah', { rec_id: 'r1', judul: 'Rapat pertama' })],
      upload_retry: () => {
        throw new FakeAppError('not_found', 'Rekaman tidak ditemukan.');
      },
    });
    await act(async () => screen.getByRole('button', { name: 'Coba unggah lagi' }).click());
    screen.getByText('Rekaman tidak ditemukan.');
    await act(async () => shell.emit('upload:changed', [item('gagal_unggah', { rec_id: 'r2', judul: 'Rapat kedua' })]));
    expect(screen.queryByText('Rekaman tidak ditemukan.')).toBeNull();
    screen.getByText('Rapat kedua · Rekaman aman di komputer ini.');
  });

  it('a failed installation is not shown for a newer version', async () => {
    const shell = await openTray({
      updater_state: upd('siap_pasang', { versi_baru: '0.5.0' }),
      updater_install_restart: () => {
        throw new FakeAppError('server', 'Pemasang tidak bisa dijalankan.');
      },
    });
    await act(async () => screen.getByRole('button', { name: 'Perbarui sekarang' }).click());
    screen.getByText('Pemasang tidak bisa dijalankan.');
    await act(async () => shell.emit('updater:state', upd('tersedia', { versi_baru: '0.6.0' })));
    screen.getByText('Talvoro v0.6.0 tersedia');
    expect(screen.queryByText('Pemasang tidak bisa dijalankan.')).toBeNull();
    screen.getByText('Unduh pembaruan saat Anda siap.');
  });
});

describe('TrayPopup after a failed installation', () => {
  // The native side puts the updater into "galat" before the command answers
  // with the failure; the row keeps the failure in view all the same.
  it.each([
    ['an optional update', false, 'Talvoro v0.5.0 siap dipasang', 'Perbarui sekarang'],
    ['a mandatory update', true, 'Perbarui untuk melanjutkan', 'Mulai ulang sekarang'],
  ])('%s keeps its row with the failure text', async (_name, wajib, title, button) => {
    const failure = 'Gagal memasang pembaruan: installer berakhir dengan kode 1';
    let shell: FakeShell | null = null;
    shell = await openTray({
      updater_state: upd('siap_pasang', { wajib }),
      updater_install_restart: () => {
        shell!.emit('updater:state', upd('galat', { wajib, pesan_galat: failure }));
        throw new FakeAppError('server', failure);
      },
    });
    await act(async () => screen.getByRole('button', { name: button }).click());
    screen.getByText(title);
    screen.getByText(failure);
  });
});

describe('TrayPopup busy states', () => {
  it('the mandatory update button is marked busy while it installs, as while it downloads', async () => {
    const shell = await openTray({
      updater_state: upd('siap_pasang', { wajib: true }),
      updater_install_restart: () => new Promise(() => {}),
    });
    const b = screen.getByRole('button', { name: 'Mulai ulang sekarang' });
    expect(b.getAttribute('aria-busy')).toBeNull();
    await act(async () => b.click());
    expect(screen.getByRole('button', { name: 'Mulai ulang sekarang' }).getAttribute('aria-busy')).toBe('true');
    await act(async () => shell.emit('updater:state', upd('mengunduh', { wajib: true, progres_unduh: 40 })));
    expect(screen.getByRole('button', { name: /^Mengunduh \(40%\)…/ }).getAttribute('aria-busy')).toBe('true');
  });
});

describe('TrayPopup over time', () => {
  let hidden = false;
  beforeEach(() => {
    hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
    vi.setSystemTime(new Date('2026-01-31T02:00:00.000Z'));
  });
  afterEach(() => vi.useRealTimers());

  const advance = async (ms: number) => {
    await act(async () => {
      vi.advanceTimersByTime(ms);
    });
  };

  it('a detection pause that runs out while shown stops showing as paused', async () => {
    await openTray({ settings_get: { deteksi_jeda_sampai_ms: Date.now() + 90_000, pintasan_rekam: 'Ctrl+Alt+N' } });
    expect(screen.getByTestId('chip-tray').textContent).toBe('Deteksi dijeda');
    screen.getByRole('button', { name: 'Lanjutkan deteksi' });
    await advance(89_000);
    expect(screen.getByTestId('chip-tray').textContent).toBe('Deteksi dijeda');
    await advance(1_500);
    expect(screen.getByTestId('chip-tray').textContent).toBe('Siap');
    screen.getByRole('button', { name: 'Jeda deteksi 1 jam' });
    screen.getByText('Klik kanan ikon untuk menu');
  });

  it('a detection pause that ran out while the computer slept stops showing as paused soon after it wakes', async () => {
    await openTray({ settings_get: { deteksi_jeda_sampai_ms: Date.now() + 1_800_000, pintasan_rekam: 'Ctrl+Alt+N' } });
    expect(screen.getByTestId('chip-tray').textContent).toBe('Deteksi dijeda');
    // An hour asleep: the wall clock moves on, the timers stand still.
    vi.setSystemTime(Date.now() + 3_600_000);
    await advance(60_000);
    expect(screen.getByTestId('chip-tray').textContent).toBe('Siap');
    screen.getByRole('button', { name: 'Jeda deteksi 1 jam' });
  });

  it('a popup shown again after the computer slept past the end of a pause shows it ended at once', async () => {
    await openTray({ settings_get: { deteksi_jeda_sampai_ms: Date.now() + 1_800_000, pintasan_rekam: 'Ctrl+Alt+N' } });
    hidden = true;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    vi.setSystemTime(Date.now() + 3_600_000);
    hidden = false;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    expect(screen.getByTestId('chip-tray').textContent).toBe('Siap');
  });

  it('a rule menu left open when the popup hides is closed when it shows again', async () => {
    await openTray({ detector_state: { meetings: [meeting('C:#zoom.exe')], izin: 'diizinkan', dijeda: false } });
    act(() => screen.getByRole('button', { name: 'Aturan untuk Zoom' }).click());
    screen.getByRole('menu', { name: 'Aturan Zoom' });
    hidden = true;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    hidden = false;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    expect(screen.queryByRole('menu')).toBeNull();
    screen.getByRole('button', { name: 'Mulai catat' });
  });

  it('after an hour hidden the recording card shows the right duration, frozen while paused', async () => {
    const shell = await openTray({ recording_state: rec('recording', 60) });
    expect(screen.getByRole('timer').textContent).toBe('00:01:00');
    hidden = true;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    await advance(3_600_000);
    hidden = false;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    expect(screen.getByRole('timer').textContent).toBe('01:01:00');
    await act(async () => shell.emit('recording:state', rec('paused', 3_662)));
    await advance(30_000);
    expect(screen.getByRole('timer').textContent).toBe('01:01:02');
    expect(screen.getByTestId('chip-tray').textContent).toBe('Dijeda');
  });
});

describe('useNowUntil', () => {
  afterEach(() => vi.restoreAllMocks());

  it('renders a few times, not once per millisecond, while no deadline or one far off is set', () => {
    // The clock moves a millisecond per look, for a few hundred looks (so that
    // a render loop ends and is counted instead of hanging the test).
    let clock = 1_000;
    let looks = 0;
    vi.spyOn(Date, 'now').mockImplementation(() => (++looks < 300 ? (clock += 1) : clock));
    for (const deadline of [undefined, clock + 60_000]) {
      let renders = 0;
      renderHook(() => {
        renders++;
        return useNowUntil(deadline);
      });
      expect(renders).toBeLessThan(5);
    }
  });
});
