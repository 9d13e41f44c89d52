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
