// Browser tests of the onboarding window: the whole way from sign-in to the
// closing screen, driven by emitted events, and a screenshot of every step.
import path from 'node:path';
import { until } from './until.mjs';

const devices = {
  mics: [
    { id: 'mic-1', nama: 'Mikrofon laptop', bawaan: true },
    { id: 'mic-2', nama: 'Headset USB', bawaan: false },
  ],
  izin: 'diizinkan',
  process_loopback_supported: true,
};
const answers = (over = {}) => ({
  auth_state: { status: 'signed_out' },
  settings_get: { onboarding_selesai: false, autostart: true, mik_id: null, pintasan_rekam: 'Ctrl+Alt+N' },
  audio_devices: devices,
  ...over,
});

const headingIs = (page, text) => until(page, (t) => document.querySelector('h1')?.textContent === t, text);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload]);

export async function onboardingWindowSuite({ openWindow, check, assert, artifacts }) {
  await check('onboarding: sign-in by events, audio check, automatic rules and the closing screen', async () => {
    const { context, page, problems } = await openWindow('onboarding', '/onboarding', 720, 560, 'terang', answers());
    try {
      await headingIs(page, 'Masuk ke talvoro');
      await emit(page, 'auth:changed', { status: 'waiting', pairing: 'K7Q-42M', started_at: new Date().toISOString() });
      await emit(page, 'auth:changed', { status: 'signed_in', user: { id: 'u-1', email: 'rina@contoh.id', nama: 'Rina' } });
      await headingIs(page, 'Periksa suara Anda');
      for (let i = 0; i < 10; i++) {
        await emit(page, 'audio:level', { anda: 0.3 + i * 0.03, peserta: 0.2, peserta_sumber: 'aplikasi', mik_izin: 'diizinkan' });
        await page.waitForTimeout(30);
      }
      await until(page, () => document.body.textContent.includes('Terdengar jelas') && document.body.textContent.includes('Nada uji terdengar'));
      // The texts came with the first level; the meter shows the last one once
      // the page has rendered it.
      const micMeterAt = (want) => document.querySelector('[aria-label="Level mikrofon Anda"]').getAttribute('aria-valuenow') === want;
      await until(page, micMeterAt, '57').catch(() => {});
      const lit = await page.evaluate(() => document.querySelector('[aria-label="Level mikrofon Anda"]').getAttribute('aria-valuenow'));
      assert(lit === '57', `microphone meter at ${lit}`);
      await emit(page, 'mic:permission', { status: 'ditolak' });
      await headingIs(page, 'Mikrofon diblokir Windows');
      await page.screenshot({ path: path.join(artifacts, 'onboarding-izin-ditolak-terang.png') });
      await page.getByRole('button', { name: 'Coba lagi' }).click();
      await headingIs(page, 'Periksa suara Anda');
      await page.getByRole('button', { name: 'Lanjut' }).click();
      await headingIs(page, 'Saat rapat dimulai');
      await page.getByLabel('Mulai otomatis untuk aplikasi pilihan', { exact: false }).check();
      await page.getByLabel('Webex').check();
      await page.getByLabel('Microsoft Teams').uncheck();
      await page.getByRole('button', { name: 'Selesai' }).click();
      await headingIs(page, 'Siap. talvoro menunggu di tray');
      const sent = await page.evaluate(() =>
        window.__fakeShell.calls.filter((c) => ['settings_update', 'detector_rule_set', 'onboarding_done'].includes(c.command)).map((c) => [c.command, c.args]),
      );
      const want = [
        ['settings_update', { patch: { deteksi_bawaan: 'tanya', autostart: true } }],
        ['detector_rule_set', { appid: 'zoom', rule: 'otomatis' }],
        ['detector_rule_set', { appid: 'teams', rule: 'tanya' }],
        ['detector_rule_set', { appid: 'chrome', rule: 'tanya' }],
        ['detector_rule_set', { appid: 'webex', rule: 'otomatis' }],
      ];
      assert(JSON.stringify(sent) === JSON.stringify(want), `sent ${JSON.stringify(sent)}`);
      const tests = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.command.startsWith('audio_test')).map((c) => c.command));
      assert(tests[tests.length - 1] === 'audio_test_stop', `the microphone test was left running: ${tests}`);
      await page.getByRole('button', { name: 'Tutup', exact: true }).click();
      const done = await page.evaluate(() => window.__fakeShell.callsOf('onboarding_done').length);
      assert(done === 1, `onboarding_done sent ${done} times`);
      assert(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  });

  await check('screenshots of every onboarding step in both themes', async () => {
    for (const tema of ['terang', 'gelap']) {
      for (const [name, route, over] of [
        ['langkah-1', '/onboarding', {}],
        ['langkah-2', '/onboarding?state=langkah-2', { auth_state: { status: 'signed_in', user: { id: 'u', email: 'e', nama: 'n' } } }],
        ['win10', '/onboarding?state=win10', {}],
        ['izin-ditolak', '/onboarding?state=izin-ditolak', { audio_devices: { ...devices, izin: 'ditolak' } }],
        ['langkah-3', '/onboarding?state=langkah-3', {}],
        ['sukses', '/onboarding?state=sukses', {}],
      ]) {
        const { context, page, problems } = await openWindow('onboarding', route, 720, 560, tema, answers(over));
        try {
          await page.waitForSelector('h1');
          if (name === 'langkah-3') await page.getByLabel('Mulai otomatis untuk aplikasi pilihan', { exact: false }).check();
          await page.waitForTimeout(100);
          await page.evaluate(() => document.fonts.ready);
          await page.screenshot({ path: path.join(artifacts, `onboarding-${name}-${tema}.png`) });
          assert(problems.length === 0, `${name}: ${problems.join('; ')}`);
        } finally {
          await context.close();
        }
      }
    }
  });
}
