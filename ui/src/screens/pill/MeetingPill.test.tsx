import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAppError, FakeShell } from '../../bridge/fake';
import { MeetingPill } from './MeetingPill';
import { type Offer, pillMode, pillTexts } from './model';
import { mountInApp } from '../../testing/mount';

const zoom = (over: Partial<Offer['meeting']> = {}): Offer['meeting'] => ({
  id: 'zoom',
  app_id: 'zoom',
  nama: 'Zoom',
  judul_pil: 'Rapat Zoom terdeteksi',
  sumber_jenis: 'aplikasi',
  kunci: 'C:#zoom.exe',
  pid_rekam: 4242,
  ...over,
});
const offer = (mode = 'tanya', over: Partial<Offer['meeting']> = {}): Offer => ({
  meeting: zoom(over),
  mode,
  started_at: '2026-01-31T03:05:07.042Z',
});
const me = (quota: Record<string, unknown>) => ({ data: { quota }, from_cache: false, fetched_at: null });

let hidden = false;
beforeEach(() => {
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  window.location.hash = '';
});

async function openPill(answers: Record<string, unknown> = {}, hash = '#/pil') {
  window.location.hash = hash;
  const shell = new FakeShell('pil', {
    detector_pill_current: null,
    detector_state: { meetings: [], izin: 'diizinkan', dijeda: false },
    me: me({ can_record: true }),
    settings_get: { deteksi_bawaan: 'tanya', deteksi_per_aplikasi: { zoom: 'otomatis' } },
    ...answers,
  });
  return mountInApp(shell, <MeetingPill />);
}

// One second at a time, so that React renders between the ticks as it would.
async function tick(ms = 1000) {
  for (let t = 0; t < ms; t += 1000) {
    await act(async () => {
      vi.advanceTimersByTime(Math.min(1000, ms - t));
    });
  }
}

const pill = () => screen.getByRole('status');
// Focuses an element as a click or a key would, and gives it back.
const focused = <T extends HTMLElement>(el: T): T => {
  el.focus();
  return el;
};

describe('pill mode', () => {
  const o = offer('otomatis');
  const stop = { meeting_name: 'Zoom', kunci: 'k', started_at: 'x' };
  it.each([
    ['a stop suggestion wins over everything', { offer: o, stop, izin: 'ditolak', quotaBlocked: true }, 'saran-berhenti'],
    ['a denied microphone over the quota', { offer: o, stop: null, izin: 'ditolak', quotaBlocked: true }, 'izin-ditolak'],
    ['the quota over the rule', { offer: o, stop: null, izin: 'diizinkan', quotaBlocked: true }, 'kuota-habis'],
    ['the rule "otomatis"', { offer: o, stop: null, izin: 'diizinkan', quotaBlocked: false }, 'otomatis'],
    ['otherwise an offer', { offer: offer(), stop: null, izin: 'diizinkan', quotaBlocked: false }, 'terdeteksi'],
    ['and with nothing at all', { offer: null, stop: null, izin: 'diizinkan', quotaBlocked: false }, 'terdeteksi'],
    ['a preview forces its mode', { offer: null, stop: null, izin: 'diizinkan', quotaBlocked: false, preview: 'kuota-habis' }, 'kuota-habis'],
  ])('%s', (_n, input, mode) => {
    expect(pillMode(input)).toBe(mode);
  });

  it('names longer than 14 characters shorten the chip; the automatic title counts down', () => {
    expect(pillTexts('terdeteksi', offer(), 'Google Meet di ', 0).chip).toBe('Terdeteksi');
    expect(pillTexts('terdeteksi', offer(), 'Microsoft Team', 0).chip).toBe('Rapat terdeteksi');
    expect(pillTexts('otomatis', offer(), 'Zoom', 2).title).toBe('Mulai mencatat dalam 2');
  });
});

describe('MeetingPill countdowns', () => {
  it('under the rule "otomatis" sends exactly one recording_start after three ticks; the pointer holds the count', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('otomatis') } });
    expect(pill().getAttribute('aria-label')).toBe('Mulai mencatat dalam 3');
    await tick();
    fireEvent.pointerEnter(pill());
    await tick(5000);
    expect(screen.getByText('Mulai mencatat dalam 2')).toBeTruthy();
    expect(shell.callsOf('recording_start')).toHaveLength(0);
    fireEvent.pointerLeave(pill());
    await tick(2000);
    await tick(5000);
    expect(shell.callsOf('recording_start').map((c) => c.args)).toEqual([
      { appid: 'zoom', title: 'Rapat Zoom', pid: 4242, live: null },
    ]);
  });

  it('an unanswered offer is dismissed after 20 ticks; an open rule menu stops the count', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
    await tick(5000);
    fireEvent.click(screen.getByRole('button', { name: /^Aturan untuk Zoom/ }));
    await tick(30_000);
    expect(shell.callsOf('detector_dismiss')).toHaveLength(0);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('15');
    fireEvent.click(screen.getByRole('button', { name: 'Kembali' }));
    await tick(14_000);
    expect(shell.callsOf('detector_dismiss')).toHaveLength(0);
    await tick(1000);
    expect(shell.callsOf('detector_dismiss').map((c) => c.args)).toEqual([{ kunci: 'C:#zoom.exe' }]);
  });

  it('focus inside holds the count, but a focused menu button that goes away with the menu does not', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
    const startButton = screen.getByText('Mulai catat').closest('button')!;
    act(() => startButton.focus());
    await tick(5000);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('20');
    act(() => startButton.blur());
    await tick(5000);
    fireEvent.click(screen.getByRole('button', { name: /^Aturan untuk Zoom/ }));
    const back = screen.getByRole('button', { name: 'Kembali' });
    act(() => back.focus());
    fireEvent.click(back);
    await tick(15_000);
    expect(shell.callsOf('detector_dismiss').map((c) => c.args)).toEqual([{ kunci: 'C:#zoom.exe' }]);
  });

  it.each([
    ['a choice', () => fireEvent.click(focused(screen.getByRole('menuitemradio', { name: 'Selalu tanya' })))],
    ['"Kembali"', () => fireEvent.click(focused(screen.getByRole('button', { name: 'Kembali' })))],
    ['Escape', () => fireEvent.keyDown(focused(screen.getByRole('menuitemradio', { name: 'Mulai otomatis' })), { key: 'Escape' })],
    ['Escape on its button', () => fireEvent.keyDown(screen.getByRole('button', { name: /^Aturan untuk Zoom/ }), { key: 'Escape' })],
  ])('the rule menu closed by %s gives the focus back to its button, and the count resumes', async (_, close) => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
    await tick(5000);
    const ruleButton = screen.getByRole('button', { name: /^Aturan untuk Zoom/ });
    act(() => ruleButton.focus());
    fireEvent.click(ruleButton);
    await tick(5000);
    act(() => close());
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(ruleButton);
    await tick(5000);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('10');
    // A focus the user moves on inside the pill holds the count again.
    const startButton = screen.getByText('Mulai catat').closest('button')!;
    act(() => startButton.focus());
    await tick(20_000);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('10');
    act(() => startButton.blur());
    await tick(9000);
    expect(shell.callsOf('detector_dismiss')).toHaveLength(0);
    await tick(1000);
    expect(shell.callsOf('detector_dismiss').map((c) => c.args)).toEqual([{ kunci: 'C:#zoom.exe' }]);
  });

  it('a hidden pill drops its offer without a command and never starts, even shown again', async () => {
    let native: unknown = { kind: 'detected', ...offer('otomatis') };
    const shell = await openPill({ detector_pill_current: () => native });
    await tick();
    // Whatever hid the pill took its offer away.
    native = null;
    hidden = true;
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await tick(10_000);
    hidden = false;
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await tick(10_000);
    expect(shell.callsOf('recording_start')).toHaveLength(0);
    expect(pill().getAttribute('aria-label')).toBe('Rapat Zoom terdeteksi');
    // The empty pill's own time-out closes it.
    expect(shell.callsOf('detector_dismiss').map((c) => c.args)).toEqual([]);
    await tick(10_000);
    expect(shell.callsOf('detector_dismiss').map((c) => c.args)).toEqual([{ kunci: null }]);
  });

  it('a pointer over the pill when it was hidden does not hold the next offer', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
    // The pill goes away under the pointer (a click on one of its buttons):
    // no pointer ever leaves it.
    fireEvent.pointerEnter(pill());
    hidden = true;
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    hidden = false;
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
      shell.emit('meeting:detected', offer('tanya', { kunci: 'C:#zoom.exe#2' }));
    });
    await tick(20_000);
    expect(shell.callsOf('detector_dismiss').map((c) => c.args).at(-1)).toEqual({ kunci: 'C:#zoom.exe#2' });
  });

  // The native side hides the pill (its meeting ended, a dismissal) and then
  // offers the next meeting and shows it again: the page may see the offer
  // with the hide, or even before it.
  describe('an offer that comes with a hide', () => {
    const teams = offer('tanya', { id: 'teams-baru', app_id: 'teams', nama: 'Microsoft Teams', judul_pil: 'Rapat Microsoft Teams terdeteksi', kunci: 'MSTeams_8wekyb3d8bbwe' });
    const show = async (steps: Array<'hide' | 'offer' | 'show'>, shell: FakeShell) => {
      for (const step of steps) {
        if (step === 'offer') shell.emit('meeting:detected', teams);
        else {
          hidden = step === 'hide';
          document.dispatchEvent(new Event('visibilitychange'));
        }
      }
    };
    it.each([
      ['in the same render as the hide', [['hide', 'offer'], ['show']]],
      ['before the hide it follows', [['offer'], ['hide'], ['show']]],
      ['before the hide, all in one render', [['offer', 'hide', 'show']]],
    ] as const)('is shown when it arrives %s', async (_, renders) => {
      let native: unknown = { kind: 'detected', ...offer('tanya') };
      const shell = await openPill({ detector_pill_current: () => native });
      native = { kind: 'detected', ...teams };
      for (const steps of renders) await act(async () => show([...steps], shell));
      expect(pill().getAttribute('aria-label')).toBe('Rapat Microsoft Teams terdeteksi');
      await tick(20_000);
      expect(shell.callsOf('detector_dismiss').map((c) => c.args)).toEqual([{ kunci: 'MSTeams_8wekyb3d8bbwe' }]);
    });

    it('an answer overtaken by a later event is not applied', async () => {
      let answer: (v: unknown) => void = () => {};
      const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
      shell.answers.detector_pill_current = () => new Promise((r) => (answer = r));
      await act(async () => show(['hide', 'show'], shell));
      await act(async () => shell.emit('meeting:detected', teams));
      await act(async () => answer({ kind: 'detected', ...offer('otomatis') }));
      expect(pill().getAttribute('aria-label')).toBe('Rapat Microsoft Teams terdeteksi');
      await tick(5000);
      expect(shell.callsOf('recording_start')).toHaveLength(0);
    });
  });

  it('a preview of "otomatis" counts nothing and sends nothing', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('otomatis') } }, '#/pil?state=otomatis');
    await tick(30_000);
    expect(shell.callsOf('recording_start')).toHaveLength(0);
    expect(shell.callsOf('detector_dismiss')).toHaveLength(0);
  });
});

// The native side hides the pill once a recording has started; until then
// the pill goes on showing the meeting it is starting.
describe('MeetingPill while its start is out', () => {
  const teams = (mode = 'tanya') =>
    offer(mode, { id: 'teams', app_id: 'teams', nama: 'Microsoft Teams', judul_pil: 'Rapat Microsoft Teams terdeteksi', kunci: 'MSTeams_8wekyb3d8bbwe', pid_rekam: 77 });
  const teamsStart = { appid: 'teams', title: 'Rapat Microsoft Teams', pid: 77, live: null };
  // Starts the test answers itself, in the order they were sent.
  const heldStarts = (shell: FakeShell) => {
    const starts: Array<{ ok: () => void; fail: () => void }> = [];
    shell.answers.recording_start = () =>
      new Promise((resolve, reject) =>
        starts.push({ ok: () => resolve({ status: 'merekam' }), fail: () => reject(new FakeAppError('server', 'Gagal memulai perekaman audio.')) }),
      );
    return starts;
  };
  const lapsed = (shell: FakeShell) => shell.callsOf('detector_dismiss').map((c) => c.args);
  const valueNow = () => screen.getByRole('progressbar').getAttribute('aria-valuenow');

  it('"Mulai catat" keeps the offer shown and held; a failed start offers it again, and its lapse carries its key', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...teams() } });
    const starts = heldStarts(shell);
    await tick(5000);
    const shownBefore = pill().textContent;
    fireEvent.click(screen.getByText('Mulai catat'));
    expect(pill().getAttribute('aria-label')).toBe('Rapat Microsoft Teams terdeteksi');
    expect(pill().textContent).toBe(shownBefore);
    fireEvent.click(screen.getByText('Mulai catat'));
    await tick(30_000);
    expect(shell.callsOf('recording_start').map((c) => c.args)).toEqual([teamsStart]);
    expect(lapsed(shell)).toEqual([]);
    expect(valueNow()).toBe('15');

    await act(async () => starts[0].fail());
    expect(pill().textContent).toBe(shownBefore);
    fireEvent.click(screen.getByText('Mulai catat'));
    expect(shell.callsOf('recording_start').map((c) => c.args)).toEqual([teamsStart, teamsStart]);
    await act(async () => starts[1].fail());
    await tick(14_000);
    expect(lapsed(shell)).toEqual([]);
    await tick(1000);
    expect(lapsed(shell)).toEqual([{ kunci: 'MSTeams_8wekyb3d8bbwe' }]);
  });

  it('an automatic start keeps its count at 0; when it fails the meeting is offered to start by hand, never again by itself', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...teams('otomatis') } });
    const starts = heldStarts(shell);
    await tick(3000);
    await tick(10_000);
    expect(pill().getAttribute('aria-label')).toBe('Mulai mencatat dalam 0');
    expect(document.querySelector('.pil-sub')?.textContent).toBe('Microsoft Teams (aturan otomatis)');
    expect(shell.callsOf('recording_start').map((c) => c.args)).toEqual([teamsStart]);
    expect(lapsed(shell)).toEqual([]);

    await act(async () => starts[0].fail());
    expect(pill().getAttribute('aria-label')).toBe('Rapat Microsoft Teams terdeteksi');
    screen.getByText('Mulai catat');
    await tick(19_000);
    expect(lapsed(shell)).toEqual([]);
    await tick(1000);
    expect(lapsed(shell)).toEqual([{ kunci: 'MSTeams_8wekyb3d8bbwe' }]);
    expect(shell.callsOf('recording_start')).toHaveLength(1);
  });

  // What comes while the start is out acts as it always did; the start's
  // answer then changes nothing.
  // Whatever hid the pill took its offer away on the native side too.
  const hide = (s: FakeShell) => {
    s.answers.detector_pill_current = null;
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  it.each([
    ['the start succeeds: the offer goes', () => {}, 'ok', 'Rapat Zoom terdeteksi', null],
    ['the meeting ends: the empty pill', (s: FakeShell) => s.emit('meeting:ended', { kunci: 'MSTeams_8wekyb3d8bbwe' }), 'fail', 'Rapat Zoom terdeteksi', null],
    ['a hide: the empty pill', hide, 'fail', 'Rapat Zoom terdeteksi', null],
    ['a new offer: that offer', (s: FakeShell) => s.emit('meeting:detected', offer('tanya', { judul_pil: 'Rapat Zoom baru' })), 'fail', 'Rapat Zoom baru', 'C:#zoom.exe'],
  ] as const)('%s', async (_, event, answer, title, kunci) => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...teams() } });
    const starts = heldStarts(shell);
    fireEvent.click(screen.getByText('Mulai catat'));
    await act(async () => event(shell));
    await act(async () => starts[0][answer]());
    if (hidden) {
      hidden = false;
      await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    }
    expect(pill().getAttribute('aria-label')).toBe(title);
    await tick(20_000);
    expect(lapsed(shell)).toEqual([{ kunci }]);
    expect(shell.callsOf('recording_start')).toHaveLength(1);
  });

  it('a stop suggestion takes the pill over while the start is out', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...teams() } });
    heldStarts(shell);
    fireEvent.click(screen.getByText('Mulai catat'));
    await act(async () => shell.emit('meeting:stop_suggested', { meeting_name: 'Zoom', kunci: 'C:#zoom.exe', started_at: 'b' }));
    expect(pill().getAttribute('data-mode')).toBe('saran-berhenti');
    fireEvent.click(screen.getByText('Berhenti'));
    expect(shell.calls.filter((c) => ['recording_stop', 'detector_dismiss'].includes(c.command)).map((c) => [c.command, c.args])).toEqual([
      ['recording_stop', {}],
      ['detector_dismiss', { kunci: 'C:#zoom.exe' }],
    ]);
  });
});

describe('MeetingPill offers', () => {
  it('a profile without can_record does not block; can_record false does', async () => {
    await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') }, me: me({ minutes_remaining: 40 }) });
    expect(pill().getAttribute('data-mode')).toBe('terdeteksi');
    screen.getByText('Mulai catat');
  });

  it('blocks on can_record false and on used-up minutes', async () => {
    for (const quota of [{ can_record: false }, { can_record: true, minutes_remaining: 0 }]) {
      const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('otomatis') }, me: me(quota) });
      expect(pill().getAttribute('data-mode')).toBe('kuota-habis');
      await tick(10_000);
      expect(shell.callsOf('recording_start')).toHaveLength(0);
      fireEvent.click(screen.getByText('Lihat paket'));
      expect(shell.callsOf('open_web').map((c) => c.args)).toEqual([{ target: { kind: 'langganan' } }]);
      document.body.innerHTML = '';
    }
  });

  it('an older quota answer that comes last does not replace the newer one', async () => {
    const answers: Array<(v: unknown) => void> = [];
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
    shell.answers.me = () => new Promise((r) => answers.push(r));
    await act(async () => shell.emit('meeting:detected', offer('tanya', { kunci: 'a' })));
    await act(async () => shell.emit('meeting:detected', offer('tanya', { kunci: 'b' })));
    await act(async () => answers[1](me({ can_record: true })));
    await act(async () => answers[0](me({ can_record: false })));
    expect(pill().getAttribute('data-mode')).toBe('terdeteksi');
  });

  it('a stop suggestion over an offer: "Berhenti" stops and dismisses with the suggestion’s key', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
    await act(async () => {
      shell.emit('meeting:stop_suggested', { meeting_name: '  Rapat mingguan ', kunci: 'C:#zoom.exe#2', started_at: 'b' });
    });
    expect(pill().getAttribute('data-mode')).toBe('saran-berhenti');
    expect(document.querySelector('.pil-sub')?.textContent).toBe('Mik Rapat mingguan tidak aktif >20 dtk');
    fireEvent.click(screen.getByText('Berhenti'));
    expect(shell.calls.filter((c) => ['recording_stop', 'detector_dismiss'].includes(c.command)).map((c) => [c.command, c.args])).toEqual([
      ['recording_stop', {}],
      ['detector_dismiss', { kunci: 'C:#zoom.exe#2' }],
    ]);
  });

  it('a denied microphone switches the offer; "Abaikan aplikasi ini" sets the rule then dismisses', async () => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya') } });
    await act(async () => shell.emit('mic:permission', { status: 'ditolak' }));
    expect(pill().getAttribute('data-mode')).toBe('izin-ditolak');
    await act(async () => shell.emit('mic:permission', { status: 'diizinkan' }));
    fireEvent.click(screen.getByRole('button', { name: /^Aturan untuk Zoom/ }));
    const menu = screen.getByRole('menu', { name: 'Aturan deteksi Zoom' });
    expect(menu.querySelector('[aria-checked="true"]')?.textContent).toBe('Mulai otomatis');
    fireEvent.click(screen.getByText('Abaikan aplikasi ini'));
    expect(shell.calls.filter((c) => c.command.startsWith('detector_r') || c.command === 'detector_dismiss').map((c) => [c.command, c.args])).toEqual([
      ['detector_rule_set', { appid: 'zoom', rule: 'abaikan' }],
      ['detector_dismiss', { kunci: 'C:#zoom.exe' }],
    ]);
  });

  it('a long title hides "Nanti" in the dark layout; the ended meeting clears the offer', async () => {
    const shell = await openPill({
      theme_get: 'gelap',
      detector_pill_current: { kind: 'detected', ...offer('tanya', { judul_pil: 'Rapat Microsoft Teams terdete', nama: 'Microsoft Teams' }) },
    });
    expect(screen.queryByText('Nanti')).toBeNull();
    screen.getByText('Terdeteksi');
    await act(async () => shell.emit('meeting:ended', { kunci: 'C:#zoom.exe' }));
    screen.getByText('Rapat Zoom terdeteksi');
    screen.getByText('Nanti');
  });
});

// A catalog from the backend may name a program in ways the commands refuse:
// an id they cannot take, a name too long for a title.
describe('MeetingPill with catalog names the commands refuse', () => {
  const long = 'Ü'.repeat(120) + '😀'.repeat(80);
  it.each([
    ['an id with a full stop', { app_id: 'zoom.us', id: 'zoom.us' }, { appid: null, title: 'Rapat Zoom' }],
    ['an id of 65 characters', { app_id: 'z'.repeat(65), id: 'z'.repeat(65) }, { appid: null, title: 'Rapat Zoom' }],
    ['an id of 64 characters', { app_id: 'z'.repeat(64) }, { appid: 'z'.repeat(64), title: 'Rapat Zoom' }],
    ['a name of 200 characters', { nama: long }, { appid: 'zoom', title: `Rapat ${[...long].slice(0, 193).join('')}…` }],
    ['a name of 194 characters', { nama: 'n'.repeat(194) }, { appid: 'zoom', title: `Rapat ${'n'.repeat(194)}` }],
  ])('%s still starts', async (_, meeting, sent) => {
    const shell = await openPill({ detector_pill_current: { kind: 'detected', ...offer('tanya', meeting) } });
    fireEvent.click(screen.getByText('Mulai catat'));
    const args = shell.callsOf('recording_start').map((c) => c.args);
    expect(args).toEqual([{ ...sent, pid: 4242, live: null }]);
    expect([...(args[0].title as string)].length).toBeLessThanOrEqual(200);
  });
});
