import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeAppError, FakeShell } from '../../bridge/fake';
import { withScriptedVisibility } from '../../testing/visibility';
import { OnboardingWindow, rulesPlan } from './OnboardingWindow';
import { mountInApp } from '../../testing/mount';

const signedIn = { status: 'signed_in', user: { id: 'u', email: 'e', nama: 'n' } };
const devices = (izin = 'diizinkan', loopback = true) => ({
  mics: [
    { id: 'mic-1', nama: 'Mikrofon laptop', bawaan: true },
    { id: 'mic-2', nama: 'Headset USB', bawaan: false },
  ],
  izin,
  process_loopback_supported: loopback,
});

afterEach(() => {
  window.location.hash = '';
});

async function open(answers: Record<string, unknown> = {}, hash = '#/onboarding') {
  window.location.hash = hash;
  const shell = new FakeShell('onboarding', {
    auth_state: { status: 'signed_out' },
    net_online: true,
    settings_get: { onboarding_selesai: false, autostart: true, mik_id: null },
    audio_devices: devices(),
    ...answers,
  });
  return mountInApp(shell, <OnboardingWindow />);
}

const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const click = (name: string) => act(async () => fireEvent.click(screen.getByRole('button', { name })));
const audioCalls = (shell: FakeShell) =>
  shell.calls.filter((c) => c.command.startsWith('audio_test') || c.command === 'settings_update').map((c) => [c.command, c.args]);

describe('onboarding steps', () => {
  it('a completed sign-in moves to the audio check; back from it returns at once while signed in', async () => {
    const shell = await open();
    expect(heading()).toBe('Masuk ke talvoro');
    screen.getByText('Langkah 1 dari 3');
    await act(async () => shell.emit('auth:changed', signedIn));
    expect(heading()).toBe('Periksa suara Anda');
    screen.getByText('Langkah 2 dari 3');
    await click('Lanjut');
    expect(heading()).toBe('Saat rapat dimulai');
    await click('Kembali');
    expect(heading()).toBe('Periksa suara Anda');
    await click('Kembali');
    expect(heading()).toBe('Periksa suara Anda');
    expect(shell.callsOf('onboarding_done')).toHaveLength(0);
  });

  it('signed in with onboarding already done ends it at step 1', async () => {
    const shell = await open({ auth_state: signedIn, settings_get: { onboarding_selesai: true } });
    await act(async () => {});
    expect(shell.callsOf('onboarding_done')).toHaveLength(1);
  });

  it.each([
    ['signed out', { status: 'signed_out' }],
    ['expired', { status: 'expired' }],
  ])('a session that ends past step 1 (%s) brings back the sign-in, with the microphone closed', async (_n, ended) => {
    // The window outlives the session: hidden on close and shown again by a sign-out.
    const shell = await open({ auth_state: signedIn });
    expect(heading()).toBe('Periksa suara Anda');
    await act(async () => shell.emit('auth:changed', ended));
    expect(heading()).toBe('Masuk ke talvoro');
    screen.getByText('Langkah 1 dari 3');
    expect(audioCalls(shell).at(-1)?.[0]).toBe('audio_test_stop');
    await act(async () => shell.emit('auth:changed', signedIn));
    await click('Lanjut');
    expect(heading()).toBe('Saat rapat dimulai');
    await act(async () => shell.emit('auth:changed', ended));
    expect(heading()).toBe('Masuk ke talvoro');
  });

  it('a preview sets the first step and nothing else', async () => {
    const shell = await open({}, '#/onboarding?state=sukses');
    expect(heading()).toBe('Siap. talvoro menunggu di tray');
    screen.getByText('Penyiapan selesai');
    expect(shell.callsOf('onboarding_done')).toHaveLength(0);
    await click('Tutup');
    expect(shell.callsOf('onboarding_done')).toHaveLength(1);
  });
});

describe('onboarding keyboard focus', () => {
  const press = async (name: string) => {
    screen.getByRole('button', { name }).focus();
    await click(name);
  };
  const focusedHeading = () => (document.activeElement?.tagName === 'H1' ? document.activeElement.textContent : null);

  it('each step that replaces the focused one takes the focus on its heading', async () => {
    const shell = await open({ auth_state: { status: 'waiting', pairing: 'ABCD', started_at: new Date().toISOString() } });
    screen.getByRole('button', { name: 'Buka lagi di peramban' }).focus();
    await act(async () => shell.emit('auth:changed', signedIn));
    expect(focusedHeading()).toBe('Periksa suara Anda');
    await press('Lanjut');
    expect(focusedHeading()).toBe('Saat rapat dimulai');
    await press('Kembali');
    expect(focusedHeading()).toBe('Periksa suara Anda');
    await press('Lanjut');
    await press('Selesai');
    expect(focusedHeading()).toBe('Siap. talvoro menunggu di tray');
  });

  it('the audio check\'s view that replaces the focused one takes the focus on its heading', async () => {
    const shell = await open({ auth_state: signedIn, audio_devices: devices('ditolak') });
    await press('Coba lagi');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Coba lagi' }));
    shell.answers.audio_devices = devices('diizinkan');
    await press('Coba lagi');
    expect(focusedHeading()).toBe('Periksa suara Anda');
    screen.getByRole('button', { name: 'Lanjut' }).focus();
    await act(async () => shell.emit('mic:permission', { status: 'ditolak' }));
    expect(focusedHeading()).toBe('Mikrofon diblokir Windows');
  });

  it('a step change leaves a focus outside the step where it is', async () => {
    const shell = await open();
    act(() => (document.activeElement as HTMLElement).blur());
    await act(async () => shell.emit('auth:changed', signedIn));
    expect(document.activeElement).toBe(document.body);
    const close = screen.getByRole('button', { name: 'Tutup ke tray' });
    close.focus();
    await click('Lanjut');
    expect(document.activeElement).toBe(close);
  });
});

describe('audio check', () => {
  it('runs the test exactly while shown, on the chosen microphone', async () => {
    const shell = await open({ auth_state: signedIn });
    expect(audioCalls(shell)).toEqual([
      ['audio_test_start', { mic: null }],
      ['audio_test_stop', {}],
      ['audio_test_start', { mic: 'mic-1' }],
    ]);
    shell.calls.length = 0;
    await act(async () => fireEvent.change(screen.getByRole('combobox', { name: 'Pilih mikrofon' }), { target: { value: 'mic-2' } }));
    expect(audioCalls(shell)).toEqual([
      ['settings_update', { patch: { mik_id: 'mic-2' } }],
      ['audio_test_stop', {}],
      ['audio_test_start', { mic: 'mic-2' }],
    ]);
    shell.calls.length = 0;
    await click('Lanjut');
    expect(audioCalls(shell)).toEqual([['audio_test_stop', {}]]);
  });

  it('a saved microphone that is gone gives way to the first one, for the test and the select alike', async () => {
    const shell = await open({ auth_state: signedIn, settings_get: { onboarding_selesai: false, mik_id: 'mic-dicabut' } });
    const select = screen.getByRole('combobox', { name: 'Pilih mikrofon' }) as HTMLSelectElement;
    expect(select.value).toBe('mic-1');
    expect(audioCalls(shell).at(-1)).toEqual(['audio_test_start', { mic: 'mic-1' }]);
  });

  it('stops the test while the window is hidden to the tray and runs it again when shown', async () => {
    await withScriptedVisibility(async (setHidden) => {
      const shell = await open({ auth_state: signedIn });
      shell.calls.length = 0;
      await setHidden(true);
      expect(audioCalls(shell)).toEqual([['audio_test_stop', {}]]);
      shell.calls.length = 0;
      await setHidden(false);
      expect(audioCalls(shell)).toEqual([['audio_test_start', { mic: 'mic-1' }]]);
    });
  });

  it('a denied permission replaces the view; "Coba lagi" brings it back only when the answer differs', async () => {
    const shell = await open({ auth_state: signedIn });
    await act(async () => shell.emit('audio:level', { anda: 0.4, peserta: 0, peserta_sumber: 'aplikasi', mik_izin: 'diizinkan' }));
    screen.getByText('Terdengar jelas');
    await act(async () => shell.emit('mic:permission', { status: 'ditolak' }));
    expect(heading()).toBe('Mikrofon diblokir Windows');
    shell.answers.audio_devices = devices('ditolak');
    await click('Coba lagi');
    expect(heading()).toBe('Mikrofon diblokir Windows');
    shell.answers.audio_devices = devices('diizinkan');
    await click('Coba lagi');
    expect(heading()).toBe('Periksa suara Anda');
  });

  it('the test tone counts as heard without a level; PC sound when the meeting app cannot be captured', async () => {
    const shell = await open({ auth_state: signedIn, audio_devices: devices('diizinkan', false) });
    screen.getByText('Audio peserta = semua suara PC', { exact: false });
    screen.getByText('Tekan Putar nada uji');
    await click('Putar nada uji');
    screen.getByText('Nada uji terdengar');
    expect(shell.callsOf('audio_play_test_tone')).toHaveLength(1);
  });
});

describe('detection rules', () => {
  it.each([
    ['tanya', {}, { deteksi_bawaan: 'tanya', autostart: true }, []],
    ['jangan', {}, { deteksi_bawaan: 'abaikan', autostart: true }, []],
    [
      'otomatis_pilihan',
      { webex: true },
      { deteksi_bawaan: 'tanya', autostart: true },
      [
        ['zoom', 'tanya'],
        ['teams', 'tanya'],
        ['chrome', 'tanya'],
        ['webex', 'otomatis'],
      ],
    ],
  ] as const)('%s', (choice, selected, settings, rules) => {
    const plan = rulesPlan(choice, selected, true);
    expect(plan.settings).toEqual(settings);
    expect(plan.rules.map((r) => [r.appid, r.rule])).toEqual(rules);
  });

  it('"Selesai" sends the settings, then the four rules in order, and ends on the closing screen', async () => {
    const shell = await open({ auth_state: signedIn }, '#/onboarding?state=langkah-3');
    await act(async () => fireEvent.click(screen.getByLabelText(/Mulai otomatis untuk aplikasi pilihan/)));
    await act(async () => fireEvent.click(screen.getByLabelText('Webex')));
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Jalankan saat Windows menyala' })));
    await click('Selesai');
    expect(shell.calls.filter((c) => ['settings_update', 'detector_rule_set'].includes(c.command)).map((c) => c.args)).toEqual([
      { patch: { deteksi_bawaan: 'tanya', autostart: false } },
      { appid: 'zoom', rule: 'otomatis' },
      { appid: 'teams', rule: 'otomatis' },
      { appid: 'chrome', rule: 'tanya' },
      { appid: 'webex', rule: 'otomatis' },
    ]);
    expect(heading()).toBe('Siap. talvoro menunggu di tray');
  });

  it('"Kembali" while "Selesai" still saves stays back; the save that ends later moves nothing', async () => {
    let saved: (() => void) | null = null;
    const shell = await open({
      auth_state: signedIn,
      settings_update: () => new Promise<null>((resolve) => (saved = () => resolve(null))),
    });
    await click('Lanjut');
    await click('Selesai');
    expect(saved).not.toBeNull();
    await click('Kembali');
    expect(heading()).toBe('Periksa suara Anda');
    await act(async () => saved?.());
    expect(heading()).toBe('Periksa suara Anda');
    screen.getByText('Langkah 2 dari 3');
    expect(shell.callsOf('audio_test_start').length).toBeGreaterThan(0);

    // Done again from the step, the save moves on as ever.
    shell.answers.settings_update = null;
    await click('Lanjut');
    await click('Selesai');
    expect(heading()).toBe('Siap. talvoro menunggu di tray');
  });

  it('a failure stops the sequence and stays on the step with the alert', async () => {
    let n = 0;
    const shell = await open(
      {
        auth_state: signedIn,
        detector_rule_set: () => {
          if (++n === 2) throw new FakeAppError('server', 'Gagal menyimpan aturan deteksi.');
          return null;
        },
      },
      '#/onboarding?state=langkah-3',
    );
    await act(async () => fireEvent.click(screen.getByLabelText(/Mulai otomatis untuk aplikasi pilihan/)));
    await click('Selesai');
    expect(shell.callsOf('detector_rule_set')).toHaveLength(2);
    expect(screen.getByRole('alert').textContent).toContain('Pengaturan gagal disimpan. Coba lagi.');
    expect(heading()).toBe('Saat rapat dimulai');
  });
});
