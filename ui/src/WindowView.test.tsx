import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, fakeTransport } from './bridge/fake';
import { setTransport } from './bridge/transport';
import { TitleBar } from './components/basics';
import { WindowView } from './WindowView';
import { mountInApp } from './testing/mount';

async function show(hash: string, label: string, answers: Record<string, unknown> = {}) {
  window.location.hash = hash;
  const shell = new FakeShell(label, answers);
  return mountInApp(shell, <WindowView />);
}

beforeEach(() => document.documentElement.classList.remove('mica'));

describe('WindowView', () => {
  it.each([
    ['', 'main', 'jendela-main'],
    ['#/notulen/abc?state=diputar', 'main', 'jendela-main'],
    ['#/onboarding', 'onboarding', 'jendela-onboarding'],
    ['#/tray', 'tray', 'jendela-tray'],
    ['#/pil?state=tanya', 'pil', 'jendela-pil'],
    ['#/panel', 'live', 'jendela-panel'],
  ])('%s shows %s', async (hash, label, testid) => {
    await show(hash, label);
    expect(screen.getByTestId(testid)).toBeTruthy();
  });

  it('follows the route and keeps "mica" exactly while app_info reports it', async () => {
    await show('#/beranda', 'main', { app_info: { version: '0.4.2', os: 'windows', os_build: 22631, mica: true } });
    expect(document.documentElement.classList.contains('mica')).toBe(true);
    await act(async () => {
      window.location.hash = '#/tray';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(screen.getByTestId('jendela-tray')).toBeTruthy();
  });

  it('no mica class without the backdrop', async () => {
    await show('#/beranda', 'main', { app_info: { version: '0.4.2', os: 'linux', os_build: null, mica: false } });
    expect(document.documentElement.classList.contains('mica')).toBe(false);
  });
});

describe('TitleBar', () => {
  async function bar(label: string, maksimal: boolean) {
    const shell = new FakeShell(label);
    setTransport(fakeTransport(shell));
    render(<TitleBar maksimal={maksimal} />);
    return shell;
  }

  it('caption buttons call the window commands of the calling window', async () => {
    const shell = await bar('main', true);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Kecilkan' }));
      fireEvent.click(screen.getByRole('button', { name: 'Maksimalkan' }));
      fireEvent.click(screen.getByRole('button', { name: 'Tutup ke tray' }));
    });
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ['win_minimize', {}],
      ['win_toggle_maximize', {}],
      ['win_close', {}],
    ]);
    expect(screen.getByRole('button', { name: 'Tutup ke tray' }).getAttribute('title')).toBe('Tutup ke tray (talvoro tetap berjalan)');
  });

  it('drags from the bar but not from its buttons; no maximize toggle without maksimal', async () => {
    const shell = await bar('onboarding', false);
    expect(screen.queryByRole('button', { name: 'Maksimalkan' })).toBeNull();
    const header = document.querySelector('.tb')!;
    await act(async () => {
      fireEvent.mouseDown(header, { button: 0, detail: 1 });
      fireEvent.mouseDown(screen.getByRole('button', { name: 'Kecilkan' }), { button: 0, detail: 1 });
      fireEvent.doubleClick(header);
    });
    expect(shell.calls.map((c) => [c.command, c.refused])).toEqual([['window|start_dragging', false]]);
  });
});

// The native side's online flag as the backend commands keep it: a request
// that got an answer sets it, one that failed for lack of network clears it
// (the command then answers from the cache), and each change is sent to the
// page. The failing requests end when the test lets them.
function nativeOnlineFlag(shell: () => FakeShell) {
  let online = true;
  const waiting: (() => void)[] = [];
  const set = (v: boolean) => {
    if (v === online) return;
    online = v;
    shell().emit('net:changed', { online: v });
  };
  const answer = (v: boolean, data: unknown) => {
    set(v);
    return { data, from_cache: !v, fetched_at: '2026-12-16T03:00:00.000Z' };
  };
  return {
    set,
    online: () => online,
    waiting: () => waiting.length,
    // Lets every failing request that is out end, and the page take it in.
    failWaiting: () => act(async () => waiting.splice(0).forEach((end) => end())),
    answers: (data: unknown) => () => answer(true, data),
    fails: (data: unknown) => () => new Promise((r) => waiting.push(() => r(answer(false, data)))),
  };
}

describe('a network that half works', () => {
  const USER = { id: 'u-1', email: 'rina@contoh.id', nama: 'Rina Wulandari' };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await act(async () => {});
  };

  // The profile gets through and the meeting list does not: a reload turns
  // the flag on and then off.
  it.each([
    ['#/beranda', 'main'],
    ['#/tray', 'tray'],
  ])('%s reloads once when the flag comes back, not again at each flip its own reloads cause', async (hash, label) => {
    let shell: FakeShell | null = null;
    const flag = nativeOnlineFlag(() => shell!);
    window.location.hash = hash;
    shell = new FakeShell(label, {
      auth_state: { status: 'signed_in', user: USER },
      net_online: true,
      recording_state: { status: 'idle' },
      upload_queue_list: [],
      me: flag.answers({ user: { nama: 'Rina Wulandari' }, plan: { name: 'solo' }, quota: {} }),
      meetings: flag.fails([]),
    });
    await mountInApp(shell, <WindowView />);
    await settle();
    await flag.failWaiting();
    await settle();
    expect(flag.online()).toBe(false);
    // Going offline asks nothing more of the network.
    expect(flag.waiting()).toBe(0);
    const loads = () => shell!.callsOf('me').length + shell!.callsOf('meetings').length;
    const before = loads();

    // The health check finds the backend again: one round, and quiet.
    await act(async () => flag.set(true));
    await settle();
    expect(loads()).toBe(before + 2);
    await flag.failWaiting();
    await settle();
    expect(flag.waiting()).toBe(0);
    expect(loads()).toBe(before + 2);
    expect(flag.online()).toBe(false);
  });
});
