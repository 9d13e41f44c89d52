import { describe, expect, it, vi } from 'vitest';
import { GRANTS, windowMayCall } from './grants';
import { FakeAppError, FakeShell, fakeTransport } from './fake';
import { bridge, on } from './bridge';
import { setTransport } from './transport';
import { createWebkitTransport } from './webkit';

function withShell(label = 'main', answers = {}) {
  const shell = new FakeShell(label, answers);
  setTransport(fakeTransport(shell));
  return shell;
}

describe('bridge argument objects', () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['no arguments', () => bridge.auth_state(), 'auth_state', {}],
    ['submit code', () => bridge.auth_submit_code('abc'), 'auth_submit_code', { code: 'abc' }],
    ['meeting', () => bridge.meeting('m1'), 'meeting', { id: 'm1' }],
    ['summary patch', () => bridge.meeting_patch_summary('m1', { action_items: [] }), 'meeting_patch_summary', { id: 'm1', patch: { action_items: [] } }],
    ['speakers', () => bridge.meeting_patch_speakers('m1', { A: 'Budi' }), 'meeting_patch_speakers', { id: 'm1', speakers: { A: 'Budi' } }],
    ['open web', () => bridge.open_web({ kind: 'rapat', id: 'x' }), 'open_web', { target: { kind: 'rapat', id: 'x' } }],
    ['show main without route', () => bridge.show_main(), 'show_main', { route: null }],
    ['show main with route', () => bridge.show_main('/pengaturan/akun'), 'show_main', { route: '/pengaturan/akun' }],
    ['clipboard', () => bridge.clipboard_write('hai'), 'clipboard_write', { text: 'hai' }],
    ['settings patch', () => bridge.settings_update({ autostart: true }), 'settings_update', { patch: { autostart: true } }],
    ['shortcut', () => bridge.shortcut_set('Ctrl+Alt+N'), 'shortcut_set', { shortcut: 'Ctrl+Alt+N' }],
    ['test start, default mic', () => bridge.audio_test_start(null), 'audio_test_start', { mic: null }],
    ['start, nothing given', () => bridge.recording_start(), 'recording_start', { appid: null, title: null, pid: null, live: null }],
    ['start, all given', () => bridge.recording_start({ appid: 'zoom', title: 'Rapat', pid: 42, live: true }), 'recording_start', { appid: 'zoom', title: 'Rapat', pid: 42, live: true }],
    ['rule', () => bridge.detector_rule_set('zoom', 'otomatis'), 'detector_rule_set', { appid: 'zoom', rule: 'otomatis' }],
    ['pause resume', () => bridge.detector_pause(null), 'detector_pause', { minutes: null }],
    ['dismiss', () => bridge.detector_dismiss('k1'), 'detector_dismiss', { kunci: 'k1' }],
    ['upload retry', () => bridge.upload_retry('rec-1'), 'upload_retry', { id: 'rec-1' }],
    ['reprocess', () => bridge.meeting_retry_process('m1'), 'meeting_retry_process', { id: 'm1' }],
    ['snooze', () => bridge.updater_snooze('0.5.0'), 'updater_snooze', { versi: '0.5.0' }],
  ])('%s', async (_name, run, command, args) => {
    const shell = withShell();
    await run();
    expect(shell.calls).toEqual([{ command, args, refused: false }]);
  });

  it('offers one operation for every command of the grant table', () => {
    expect(Object.keys(bridge).sort()).toEqual(Object.keys(GRANTS.commands).sort());
  });

  it('live-panel commands go out from the live window', async () => {
    const shell = withShell('live');
    await bridge.panel_set_mode('lebar');
    await bridge.panel_set_always_on_top(true);
    await bridge.live_set(false);
    await bridge.live_mark_moment(null);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ['panel_set_mode', { mode: 'lebar' }],
      ['panel_set_always_on_top', { enabled: true }],
      ['live_set', { enabled: false }],
      ['live_mark_moment', { label: null }],
    ]);
  });
});

describe('the fake shell follows the real grants', () => {
  it('refuses with plain text what a window lacks, and runs nothing', async () => {
    const handler = vi.fn(() => ({ status: 'signed_out' }));
    withShell('pil', { auth_state: handler });
    await expect(bridge.auth_state()).rejects.toBe('perintah auth_state tidak diizinkan untuk jendela pil');
    expect(handler).not.toHaveBeenCalled();
  });

  it('rejects an AppError as {code, message}', async () => {
    withShell('main', {
      meeting: () => {
        throw new FakeAppError('not_found', 'Rapat tidak ditemukan.');
      },
    });
    await expect(bridge.meeting('x')).rejects.toEqual({ code: 'not_found', message: 'Rapat tidak ditemukan.' });
  });

  it.each([
    ['main', 53],
    ['onboarding', 22],
    ['live', 22],
    ['pil', 15],
    ['tray', 29],
  ])('%s is granted %i commands', (label, n) => {
    expect(Object.keys(GRANTS.commands).filter((c) => windowMayCall(label, c))).toHaveLength(n);
  });

  it('an unknown window may call nothing and listen to nothing', async () => {
    const shell = withShell('settings');
    await expect(bridge.app_info()).rejects.toMatch(/tidak diizinkan/);
    await expect(on('auth:changed', () => {})).rejects.toMatch(/tidak diizinkan/);
    expect(shell.listenerCount('auth:changed')).toBe(0);
  });
});

describe('events', () => {
  it('reach the handler with the payload alone, until removed', async () => {
    const shell = withShell('tray');
    const got: unknown[] = [];
    const off = await on('net:changed', (p) => got.push(p));
    shell.emit('net:changed', { online: false });
    off();
    shell.emit('net:changed', { online: true });
    expect(got).toEqual([{ online: false }]);
  });
});

describe('the WebKit transport', () => {
  function webkitWith(reply: (m: Record<string, unknown>) => Promise<unknown>) {
    const posted: unknown[] = [];
    const t = createWebkitTransport({ postMessage: (m) => (posted.push(m), reply(m as Record<string, unknown>)) }, window);
    return { t, posted };
  }

  it('sends the command envelope and unwraps {ok}', async () => {
    const { t, posted } = webkitWith(async () => ({ ok: { version: '0.4.2' } }));
    await expect(t.invoke('app_info', {})).resolves.toEqual({ version: '0.4.2' });
    expect(posted).toEqual([{ kind: 'invoke', cmd: 'app_info', args: {} }]);
  });

  it('rejects {err} with the AppError and a refusal with its text', async () => {
    const err = webkitWith(async () => ({ err: { code: 'offline', message: 'Sedang offline.' } }));
    await expect(err.t.invoke('me', {})).rejects.toEqual({ code: 'offline', message: 'Sedang offline.' });
    const refused = webkitWith(async () => {
      throw new Error('perintah me tidak diizinkan');
    });
    await expect(refused.t.invoke('me', {})).rejects.toBe('perintah me tidak diizinkan');
  });

  it('asks the shell once per event name and delivers emitted payloads', async () => {
    const { t, posted } = webkitWith(async () => ({ ok: null }));
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = await t.listen('live:state', (p) => a.push(p));
    const offB = await t.listen('live:state', (p) => b.push(p));
    window.__talvoro!.emit('live:state', { status: 'live' });
    offA();
    window.__talvoro!.emit('live:state', { status: 'idle' });
    offB();
    window.__talvoro!.emit('live:state', { status: 'x' });
    expect(a).toEqual([{ status: 'live' }]);
    expect(b).toEqual([{ status: 'live' }, { status: 'idle' }]);
    expect(posted).toEqual([
      { kind: 'listen', event: 'live:state' },
      { kind: 'unlisten', event: 'live:state' },
    ]);
  });
});
