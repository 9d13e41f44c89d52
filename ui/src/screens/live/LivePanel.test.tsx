import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../../bridge/fake';
import type { RecordingStateSnapshot } from '../../types';
import { LivePanel } from './LivePanel';
import type { PanelLiveState, SttSegment } from './model';
import { mountInApp } from '../../testing/mount';

const state = (over: Partial<PanelLiveState> = {}): PanelLiveState => ({
  status: 'live',
  recording_id: 'rec-1',
  live_available: true,
  live_unavailable_reason: null,
  reconnect_attempt: 0,
  reconnect_max_attempts: 5,
  remaining_seconds: null,
  quota_warning: false,
  quota_multiplier: 1,
  live_used_seconds: 0,
  live_remaining_seconds: null,
  live_quota_warning: false,
  live_on_resume: false,
  paused: false,
  is_browser_source: false,
  show_participant_notice: true,
  moments: [],
  finish_durasi_detik: 0,
  finish_moments_count: 0,
  error_message: null,
  ...over,
});
const recording = (over: Partial<RecordingStateSnapshot> = {}): RecordingStateSnapshot => ({
  status: 'recording',
  id: 'rec-1',
  judul: 'Rapat Zoom',
  aplikasi_id: 'zoom',
  platform: 'zoom',
  peserta_sumber: 'aplikasi',
  jatuh_ke_suara_pc: false,
  started_at: null,
  durasi_detik: 0,
  ...over,
});
const seg = (id: string, text: string, final: boolean, speaker = 'Budi'): SttSegment => ({
  id,
  channel: 'peserta',
  speaker,
  text,
  t0: 1000,
  t1: 2000,
  final,
  is_endpoint: final,
});

let hidden = false;
beforeEach(() => {
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
});
afterEach(() => {
  vi.useRealTimers();
  window.location.hash = '';
});

async function openPanel(answers: Record<string, unknown> = {}) {
  window.location.hash = '#/panel';
  const shell = new FakeShell('live', {
    live_state: state(),
    recording_state: recording(),
    detector_state: { meetings: [], izin: 'diizinkan', dijeda: false },
    net_online: true,
    settings_get: { ingatkan_peserta: true },
    live_mark_moment: { id: 'm1', timestamp_s: 1, label: 'Momen', created_at: '' },
    ...answers,
  });
  return mountInApp(shell, <LivePanel />);
}

async function advance(ms: number) {
  let t = 0;
  do {
    const step = Math.min(100, ms - t);
    await act(async () => {
      vi.advanceTimersByTime(step);
    });
    t += step;
  } while (t < ms);
}
const emit = (shell: FakeShell, event: string, payload: unknown) => act(async () => shell.emit(event, payload));
const rows = () => [...document.querySelectorAll('[data-segmen]')].map((r) => [r.getAttribute('data-segmen'), r.querySelector('.tr-teks')?.textContent]);
const durationLabel = () => screen.getByRole('timer').getAttribute('aria-label');

describe('LivePanel segments', () => {
  it('an interim and a final version within one frame give one row holding the final text', async () => {
    const shell = await openPanel();
    await emit(shell, 'transcript:segment', seg('peserta-1', 'kita', false));
    await emit(shell, 'transcript:segment', seg('peserta-1', 'kita sepakat', true));
    await emit(shell, 'transcript:segment', seg('mic-1', 'oke', false, 'Anda'));
    expect(rows()).toEqual([]);
    await advance(20);
    expect(rows()).toEqual([
      ['peserta-1', 'kita sepakat'],
      ['mic-1', 'oke'],
    ]);
    expect(document.querySelector('[data-segmen="peserta-1"]')?.getAttribute('data-final')).toBe('true');
    expect(document.querySelector('[aria-live="polite"]')?.textContent).toBe('Budi: kita sepakat');
  });

  it('a later recording clears the transcript, restores the dismissed notice and starts the duration at 0', async () => {
    const shell = await openPanel({ recording_state: recording({ durasi_detik: 300 }) });
    await emit(shell, 'transcript:segment', seg('peserta-1', 'halo', true));
    await advance(20);
    fireEvent.click(screen.getByRole('button', { name: 'Tutup pengingat peserta' }));
    expect(screen.queryByRole('region', { name: 'Pengingat peserta rapat' })).toBeNull();
    await emit(shell, 'live:state', state({ status: 'finished', finish_durasi_detik: 305 }));
    await emit(shell, 'recording:state', recording({ status: 'idle', id: null }));
    screen.getByText('Notulen sedang disiapkan');
    screen.getByText('5 mnt 5 dtk');

    await emit(shell, 'live:state', state({ recording_id: 'rec-2', status: 'connecting' }));
    expect(rows()).toEqual([]);
    screen.getByRole('status', { name: 'Menyambungkan transkrip langsung' });
    screen.getByRole('region', { name: 'Pengingat peserta rapat' });
    expect(durationLabel()).toBe('Durasi 00:00:00');
  });
});

describe('LivePanel words that were never finalised', () => {
  const mic = (id: string, text: string, final: boolean): SttSegment => ({ ...seg(id, text, final, 'Anda'), channel: 'mic' });

  it('an interim row of a lost connection goes when the channel starts its next segment', async () => {
    const shell = await openPanel();
    await emit(shell, 'transcript:segment', mic('mic-1', 'oke', true));
    await emit(shell, 'transcript:segment', seg('peserta-3', 'jadi kita', false));
    await advance(20);
    expect(rows()).toEqual([
      ['mic-1', 'oke'],
      ['peserta-3', 'jadi kita'],
    ]);
    // The participants' connection drops while the microphone's stays up, so
    // the live state stays "live"; the replayed audio comes back as a new segment.
    await emit(shell, 'transcript:segment', seg('peserta-4', 'jadi kita sepakat', false));
    await advance(20);
    expect(rows()).toEqual([
      ['mic-1', 'oke'],
      ['peserta-4', 'jadi kita sepakat'],
    ]);
  });

  it('turning live off: a row the provider never finalises goes when its channel closes it, one it finalises stays', async () => {
    const shell = await openPanel();
    await emit(shell, 'transcript:segment', seg('peserta-2', 'kita', false));
    await emit(shell, 'transcript:segment', mic('mic-1', 'oke', false));
    await advance(20);
    await emit(shell, 'live:state', state({ status: 'off' }));
    await advance(20);
    expect(rows()).toEqual([
      ['peserta-2', 'kita'],
      ['mic-1', 'oke'],
    ]);
    // The channels' last words come after the state.
    await emit(shell, 'transcript:segment', seg('peserta-2', 'kita sepakat', true));
    await emit(shell, 'transcript:segment', { ...mic('mic-1', 'oke', false), is_endpoint: true });
    await advance(20);
    expect(rows()).toEqual([['peserta-2', 'kita sepakat']]);
  });

  it.each(['reconnecting', 'unavailable'])('at "%s" no interim row is left, and what the ended connection finalised keeps its place', async (status) => {
    const shell = await openPanel();
    await emit(shell, 'transcript:segment', seg('peserta-2', 'kita', false));
    await emit(shell, 'transcript:segment', mic('mic-1', 'oke', true));
    await emit(shell, 'transcript:segment', mic('mic-2', 'ya', false));
    await advance(20);
    // Each ended connection closes what it holds, then the state follows within the same frame.
    await emit(shell, 'transcript:segment', seg('peserta-2', 'kita sepakat', true));
    await emit(shell, 'live:state', state({ status, error_message: null }));
    await advance(20);
    expect(rows()).toEqual([
      ['peserta-2', 'kita sepakat'],
      ['mic-1', 'oke'],
    ]);
  });
});

// What a browser skips on Tab: a control that is not displayed, has its
// visibility hidden, is disabled or has a negative tab index, or sits in a
// box that is not displayed or hidden.
function inTabOrder(el: HTMLElement): boolean {
  if ((el as HTMLButtonElement).disabled || el.tabIndex < 0) return false;
  for (let n: HTMLElement | null = el; n; n = n.parentElement) {
    const st = getComputedStyle(n);
    if (st.display === 'none' || st.visibility === 'hidden') return false;
  }
  return true;
}

describe('LivePanel back-to-live chip', () => {
  it('is out of the tab order while the transcript is at its end, and reachable once the user scrolls up', async () => {
    const style = document.createElement('style');
    style.textContent = readFileSync(join(__dirname, 'panel.css'), 'utf8');
    document.head.appendChild(style);
    try {
      const shell = await openPanel();
      await emit(shell, 'transcript:segment', seg('peserta-1', 'halo', true));
      await advance(20);
      const chip = screen.getByTestId('kembali-langsung');
      expect(inTabOrder(chip)).toBe(false);

      const scroller = screen.getByTestId('transkrip');
      Object.defineProperty(scroller, 'scrollHeight', { configurable: true, value: 1000 });
      Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 200 });
      scroller.scrollTop = 0;
      fireEvent.scroll(scroller);
      expect(inTabOrder(chip)).toBe(true);
    } finally {
      style.remove();
    }
  });
});

describe('LivePanel after the recording', () => {
  it('a live-quota warning of the running recording is not shown on the finished summary', async () => {
    const warned = { live_quota_warning: true, live_remaining_seconds: 240, quota_multiplier: 2.5, remaining_seconds: 600 };
    const shell = await openPanel({ live_state: state(warned) });
    screen.getByText('Sisa live 4 menit. Matikan live agar sisa rapat tetap dinotulenkan.');
    await emit(shell, 'live:state', state({ ...warned, status: 'finished', finish_durasi_detik: 600 }));
    screen.getByText('Notulen sedang disiapkan');
    expect(screen.queryByText(/^Sisa live/)).toBeNull();
    expect(screen.queryByText('Tambah kuota')).toBeNull();
  });

  // A page loaded again after its web process died learns only the ended
  // live state: the recording state is idle and names no meeting.
  it.each([
    ['terang', 'finished'],
    ['gelap', 'finished'],
    ['terang', 'quota_exhausted'],
  ])('loaded again after the recording (%s, %s), the header does not say a meeting is running', async (tema, status) => {
    await openPanel({
      theme_get: tema,
      live_state: state({ status, finish_durasi_detik: 65 }),
      recording_state: recording({ status: 'idle', id: null, judul: null, aplikasi_id: null, platform: null }),
    });
    const header = screen.getByRole('region', { name: 'Status rekaman' });
    expect(header.textContent).not.toContain('Rapat sedang berjalan');
    expect(header.textContent).toContain('Rekaman');
  });

  it('the meeting’s title stays in the header after its recording ends', async () => {
    const shell = await openPanel();
    await emit(shell, 'live:state', state({ status: 'finished', finish_durasi_detik: 65 }));
    await emit(shell, 'recording:state', recording({ status: 'idle', id: null, judul: null, platform: null }));
    expect(screen.getByRole('region', { name: 'Status rekaman' }).textContent).toContain('Zoom, Rapat Zoom');
  });

  it.each([
    ['finished', 'Selesai'],
    ['quota_exhausted', 'Kuota habis'],
  ])('on %s the panel offers no mode toggle and no recording controls', async (status, label) => {
    const shell = await openPanel();
    screen.getByRole('button', { name: /^Beralih ke mode/ });
    screen.getByRole('button', { name: 'Berhenti' });
    await emit(shell, 'live:state', state({ status, finish_durasi_detik: 60 }));
    screen.getByText(label);
    expect(screen.queryByRole('button', { name: /^Beralih ke mode/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Berhenti' })).toBeNull();
  });
});

describe('LivePanel duration', () => {
  it('shows the recording’s length plus the time since it arrived, also after the page was hidden', async () => {
    const shell = await openPanel({ recording_state: recording({ durasi_detik: 100 }) });
    expect(durationLabel()).toBe('Durasi 00:01:40');
    await advance(3000);
    expect(durationLabel()).toBe('Durasi 00:01:43');
    hidden = true;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    await advance(30_000);
    hidden = false;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    expect(durationLabel()).toBe('Durasi 00:02:13');

    // Paused, it stands still; a new state sets it.
    await emit(shell, 'recording:state', recording({ status: 'paused', durasi_detik: 135 }));
    await advance(10_000);
    expect(durationLabel()).toBe('Durasi 00:02:15');
    await emit(shell, 'recording:state', recording({ status: 'recording', durasi_detik: 135 }));
    await advance(2000);
    expect(durationLabel()).toBe('Durasi 00:02:17');
  });
});

describe('LivePanel duration at the stop', () => {
  it('the finish length takes over from the count as soon as the live state brings it, before the recording state turns idle', async () => {
    // The recording state carries the length only when it changes (start,
    // pause, resume); the panel counts on from it.
    const shell = await openPanel();
    await advance(65_000);
    expect(durationLabel()).toBe('Durasi 00:01:05');
    await emit(shell, 'live:state', state({ status: 'finished', finish_durasi_detik: 66 }));
    expect(durationLabel()).toBe('Durasi 00:01:06');
    await emit(shell, 'recording:state', recording({ status: 'idle', id: null, durasi_detik: 0 }));
    expect(durationLabel()).toBe('Durasi 00:01:06');

    // The next recording starts from its own length, not the last one's finish.
    await emit(shell, 'recording:state', recording({ id: 'rec-2', durasi_detik: 0 }));
    expect(durationLabel()).toBe('Durasi 00:00:00');
    await emit(shell, 'live:state', state({ recording_id: 'rec-2', status: 'connecting', finish_durasi_detik: null }));
    await advance(2000);
    expect(durationLabel()).toBe('Durasi 00:00:02');
  });
});

describe('LivePanel actions', () => {
  it('Ctrl+M marks a moment and announces it; after the recording finished it sends nothing', async () => {
    const shell = await openPanel();
    fireEvent.keyDown(window, { key: 'm', ctrlKey: true });
    await advance(0);
    expect(shell.callsOf('live_mark_moment').map((c) => c.args)).toEqual([{ label: null }]);
    screen.getByText('Ditandai');
    await advance(1600);
    screen.getByText('Tandai');
    await emit(shell, 'live:state', state({ status: 'finished', finish_durasi_detik: 60 }));
    fireEvent.keyDown(window, { key: 'M', metaKey: true });
    expect(shell.callsOf('live_mark_moment')).toHaveLength(1);
  });

  it('offers live with the multiplier as a number even when the state has none', async () => {
    for (const m of [null, 0]) {
      const shell = await openPanel({ live_state: state({ status: 'off', quota_multiplier: m as unknown as number, remaining_seconds: 600 }) });
      screen.getByText('Live memakai kuota 1×. Sisa kuota cukup untuk 10 menit live.');
      shell.answers.live_set = state({ status: 'connecting' });
      fireEvent.click(screen.getByText('Nyalakan live'));
      await advance(0);
      expect(shell.callsOf('live_set').map((c) => c.args)).toEqual([{ enabled: true }]);
      screen.getByRole('status', { name: 'Menyambungkan transkrip langsung' });
      document.body.innerHTML = '';
    }
  });

  it('keeps wide mode from 700 to 600 px, turns compact below 560 and stays so until 660', async () => {
    const resize = async (w: number) => {
      Object.defineProperty(window, 'innerWidth', { configurable: true, value: w });
      await act(async () => window.dispatchEvent(new Event('resize')));
    };
    await resize(700);
    await openPanel();
    const wide = () => screen.queryByRole('complementary', { name: 'Sorotan dan momen ditandai' }) !== null;
    expect(wide()).toBe(true);
    await resize(600);
    expect(wide()).toBe(true);
    await resize(559);
    expect(wide()).toBe(false);
    await resize(600);
    expect(wide()).toBe(false);
    await resize(660);
    expect(wide()).toBe(true);
  });

  it('the quota strip’s button opens the plans first, then, exhausted to zero, turns live on', async () => {
    const shell = await openPanel({ live_state: state({ status: 'live_exhausted', remaining_seconds: 0 }) });
    await emit(shell, 'transcript:segment', seg('peserta-1', 'halo', true));
    await advance(20);
    fireEvent.click(screen.getByText('Tambah kuota'));
    expect(shell.callsOf('open_web')).toHaveLength(1);
    fireEvent.click(screen.getByText('Nyalakan live'));
    await advance(0);
    expect(shell.callsOf('live_set').map((c) => c.args)).toEqual([{ enabled: true }]);
  });
});

describe('LivePanel answers of live_set', () => {
  // "Coba lagi" waits on the backend; meanwhile the recording ends and the
  // next one begins. What the start answers for the recording before must
  // not stand for the one now running.
  it.each([
    ['finished', state({ status: 'finished', finish_durasi_detik: 60 })],
    ['unavailable', state({ status: 'unavailable', error_message: 'Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.' })],
  ])('an answer of the recording before (%s) leaves the next recording’s state as it is', async (_name, late) => {
    let answer: (v: unknown) => void = () => {};
    const shell = await openPanel({
      live_state: state({ status: 'unavailable' }),
      live_set: () => new Promise((resolve) => (answer = resolve)),
    });
    fireEvent.click(screen.getByText('Coba lagi'));
    await advance(0);
    await emit(shell, 'live:state', state({ status: 'finished', finish_durasi_detik: 60 }));
    await emit(shell, 'recording:state', recording({ id: 'rec-2', durasi_detik: 0 }));
    await emit(shell, 'live:state', state({ recording_id: 'rec-2', status: 'live' }));
    await act(async () => answer(late));
    await advance(0);
    expect(screen.queryByText('Notulen sedang disiapkan')).toBeNull();
    expect(screen.queryByText('Transkrip live tidak tersedia')).toBeNull();
    screen.getByText('Tersambung');
  });

  it('an answer of the running recording is stored as its live state', async () => {
    const shell = await openPanel({ live_state: state({ status: 'unavailable' }) });
    shell.answers.live_set = state({ status: 'off', remaining_seconds: 600 });
    fireEvent.click(screen.getByText('Coba lagi'));
    await advance(0);
    screen.getByText('Nyalakan live');
  });
});

describe('LivePanel stop suggestion', () => {
  const suggestion = { meeting_name: 'Rapat Zoom', kunci: 'C:#zoom.exe', started_at: '2026-01-01T10:00:25.000Z' };

  it('goes when the suggestion was answered on the pill, and stays for an answer to another meeting', async () => {
    const shell = await openPanel();
    await emit(shell, 'meeting:stop_suggested', suggestion);
    screen.getByText('Rapat sepertinya selesai.');
    await emit(shell, 'meeting:stop_dismissed', { kunci: 'C:#webex.exe' });
    screen.getByText('Rapat sepertinya selesai.');
    await emit(shell, 'meeting:stop_dismissed', { kunci: suggestion.kunci });
    expect(screen.queryByText('Rapat sepertinya selesai.')).toBeNull();
    expect(shell.callsOf('detector_dismiss')).toHaveLength(0);
  });

  it('"Lanjutkan" on the panel answers it there and on the pill', async () => {
    const shell = await openPanel();
    await emit(shell, 'meeting:stop_suggested', suggestion);
    fireEvent.click(screen.getByText('Lanjutkan'));
    await advance(0);
    expect(screen.queryByText('Rapat sepertinya selesai.')).toBeNull();
    expect(shell.callsOf('detector_dismiss').map((c) => c.args)).toEqual([{ kunci: suggestion.kunci }]);
  });
});
