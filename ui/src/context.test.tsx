import { StrictMode } from 'react';
import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, fakeTransport } from './bridge/fake';
import { setTransport } from './bridge/transport';
import { AppContextProvider, useApp } from './context';
import { applyTema } from './lib/tema';
import { REFRESH_EVENT } from './lib/useRefetch';

const START = ['auth_state', 'net_online', 'app_info', 'theme_get', 'recording_state', 'settings_get', 'updater_state'];

function Show() {
  const c = useApp();
  return <pre data-testid="ctx">{JSON.stringify(c)}</pre>;
}
const ctx = () => JSON.parse(screen.getByTestId('ctx').textContent!);

async function mount(shell: FakeShell, strict = false) {
  setTransport(fakeTransport(shell));
  const tree = (
    <AppContextProvider>
      <Show />
    </AppContextProvider>
  );
  await act(async () => {
    render(strict ? <StrictMode>{tree}</StrictMode> : tree);
  });
}

beforeEach(() => {
  document.documentElement.removeAttribute('data-tema');
  window.location.hash = '';
});

describe('AppContextProvider', () => {
  it('asks the seven start values and merges the answers', async () => {
    const shell = new FakeShell('main', {
      auth_state: { status: 'signed_out' },
      net_online: false,
      app_info: { version: '0.4.2', os: 'linux', os_build: null, mica: false },
      theme_get: 'gelap',
      recording_state: { status: 'idle' },
      settings_get: { autostart: true },
      updater_state: { status: 'idle' },
    });
    await mount(shell);
    expect(shell.calls.map((c) => c.command).sort()).toEqual([...START].sort());
    expect(shell.calls.every((c) => JSON.stringify(c.args) === '{}')).toBe(true);
    expect(ctx()).toMatchObject({ auth: { status: 'signed_out' }, online: false, tema: 'gelap', info: { version: '0.4.2' } });
    expect(document.documentElement.getAttribute('data-tema')).toBe('gelap');
  });

  it('keeps the start values where the pill lacks a command, until the event arrives', async () => {
    const shell = new FakeShell('pil', { recording_state: { status: 'idle' } });
    await mount(shell);
    expect(shell.calls.filter((c) => c.refused).map((c) => c.command).sort()).toEqual(['auth_state', 'net_online', 'updater_state']);
    expect(ctx()).toMatchObject({ auth: null, online: true, updater: null });
    act(() => shell.emit('net:changed', { online: false }));
    act(() => shell.emit('auth:changed', { status: 'signed_out' }));
    expect(ctx()).toMatchObject({ auth: { status: 'signed_out' }, online: false });
  });

  it('ignores an auth_state answer that an auth:changed event overtook', async () => {
    let answer!: (v: unknown) => void;
    const shell = new FakeShell('main', { auth_state: () => new Promise((r) => (answer = r)) });
    await mount(shell);
    act(() => shell.emit('auth:changed', { status: 'signed_in', user: { id: 'u', email: 'e', nama: 'n' } }));
    await act(async () => answer({ status: 'signed_out' }));
    expect(ctx().auth.status).toBe('signed_in');
  });

  it('asks auth_state again on focus while it has none', async () => {
    const shell = new FakeShell('pil');
    await mount(shell);
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(shell.callsOf('auth_state')).toHaveLength(2);
  });

  it('nav:goto navigates, or refreshes the route already shown', async () => {
    const shell = new FakeShell('main');
    await mount(shell);
    act(() => shell.emit('nav:goto', { route: '/pengaturan/akun' }));
    expect(window.location.hash).toBe('#/pengaturan/akun');
    let refreshed = 0;
    window.addEventListener(REFRESH_EVENT, () => refreshed++);
    act(() => shell.emit('nav:goto', { route: '/pengaturan/akun' }));
    expect(refreshed).toBe(1);
    expect(window.location.hash).toBe('#/pengaturan/akun');
  });

  it('under StrictMode leaves exactly one listener per event', async () => {
    const shell = new FakeShell('main');
    await mount(shell, true);
    await act(async () => {});
    for (const e of ['auth:changed', 'net:changed', 'theme:changed', 'recording:state', 'settings:changed', 'updater:state', 'nav:goto'])
      expect(shell.listenerCount(e)).toBe(1);
  });

  it('theme:changed applies the theme', async () => {
    const shell = new FakeShell('tray', { theme_get: 'terang' });
    await mount(shell);
    act(() => shell.emit('theme:changed', { tema: 'gelap' }));
    expect(ctx().tema).toBe('gelap');
    expect(document.documentElement.dataset.tema).toBe('gelap');
  });
});

describe('applyTema', () => {
  it('sets the attribute under "ganti-tema" and removes the class after two frames', async () => {
    const root = document.documentElement;
    root.setAttribute('data-tema', 'terang');
    applyTema('gelap');
    expect(root.getAttribute('data-tema')).toBe('gelap');
    expect(root.classList.contains('ganti-tema')).toBe(true);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(root.classList.contains('ganti-tema')).toBe(false);
  });

  it('does nothing when the theme is already applied', () => {
    const root = document.documentElement;
    root.setAttribute('data-tema', 'gelap');
    root.classList.remove('ganti-tema');
    applyTema('gelap');
    expect(root.classList.contains('ganti-tema')).toBe(false);
  });
});
