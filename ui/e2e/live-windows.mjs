// Browser tests of the live panel and the meeting pill: segments, live states
// and detector events are emitted into the page at running rates through the
// fake shell (window.__fakeShell), and the commands the page sends are read
// back from it.
import path from 'node:path';
import { textPastBox } from './lebar-teks.mjs';
import { until } from './until.mjs';

const ROW = 86;

const recording = {
  status: 'recording',
  id: 'rec-1',
  judul: 'Rapat mingguan produk',
  aplikasi_id: 'zoom',
  platform: 'zoom',
  peserta_sumber: 'aplikasi',
  jatuh_ke_suara_pc: false,
  started_at: '2026-01-31T02:00:00.000Z',
  durasi_detik: 754,
};

export const liveState = (over = {}) => ({
  status: 'live',
  recording_id: 'rec-1',
  meeting_id: 'm-1',
  live_session_id: 's-1',
  provider: 'soniox',
  live_available: true,
  live_unavailable_reason: null,
  reconnect_attempt: 0,
  reconnect_max_attempts: 5,
  max_session_seconds: 7200,
  remaining_seconds: 6446,
  quota_warning: false,
  quota_multiplier: 2.5,
  live_used_seconds: 754,
  live_remaining_seconds: 2400,
  live_quota_warning: false,
  live_on_resume: false,
  paused: false,
  is_browser_source: false,
  show_participant_notice: false,
  moments: [],
  finish_durasi_detik: 0,
  finish_moments_count: 0,
  error_message: null,
  ...over,
});

const panelAnswers = (over = {}) => ({
  recording_state: recording,
  live_state: liveState(over),
  settings_get: { selalu_live: false, onboarding_selesai: true, pintasan_rekam: 'Ctrl+Alt+N', ingatkan_peserta: false },
  detector_state: { meetings: [], izin: 'diizinkan', dijeda: false },
});

const meeting = (over = {}) => ({
  id: 'zoom',
  app_id: 'zoom',
  platform: 'zoom',
  nama: 'Zoom',
  judul_pil: 'Rapat Zoom terdeteksi',
  sumber_jenis: 'aplikasi',
  keyakinan: 'tinggi',
  kunci: 'C:#Program Files#Zoom#bin#Zoom.exe',
  judul_jendela: null,
  pid_rekam: 4242,
  ...over,
});
const offer = (mode) => ({ kind: 'detected', meeting: meeting(), mode, started_at: new Date().toISOString() });

// Emits n segments into the page, each as an interim then a final version,
// one event per task (as the shell delivers them). Segments listed in
// `highlights` carry a decision candidate on their final version.
async function stream(page, { from = 0, n, highlights = [], gap = 0 }) {
  await page.evaluate(
    async ({ from, n, highlights, gap }) => {
      const sh = window.__fakeShell;
      const speakers = ['Anda', 'Budi Santoso', 'Sari', 'Dewi Lestari'];
      const wait = () => new Promise((r) => setTimeout(r, gap));
      for (let i = from; i < from + n; i++) {
        const base = { id: `peserta-${i}`, channel: 'peserta', speaker: speakers[i % 4], t0: i * 3000, t1: i * 3000 + 2500 };
        sh.emit('transcript:segment', { ...base, text: `Kalimat ${i} sedang`, final: false, is_endpoint: false });
        await wait();
        const fin = { ...base, text: `Kalimat ${i}: kita sepakat rilis versi baru hari Jumat setelah uji coba.`, final: true, is_endpoint: true };
        if (highlights.includes(i)) fin.highlight = { kind: 'keputusan', phrase: 'Sepakat rilis versi baru', kandidat: true };
        sh.emit('transcript:segment', fin);
        await wait();
      }
    },
    { from, n, highlights, gap },
  );
}

const frames = (page, n = 2) =>
  page.evaluate(
    (n) =>
      new Promise((resolve) => {
        let left = n;
        const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    n,
  );

const listInfo = (page) =>
  page.evaluate(() => {
    const l = document.querySelector('[data-testid="transkrip"]');
    const chip = document.querySelector('[data-testid="kembali-langsung"]');
    return {
      rows: l.querySelectorAll('[data-segmen]').length,
      viewport: l.clientHeight,
      top: l.scrollTop,
      gap: l.scrollHeight - l.scrollTop - l.clientHeight,
      max: l.scrollHeight - l.clientHeight,
      chip: !!chip && !chip.hidden,
    };
  });

const calls = (page, command) => page.evaluate((c) => window.__fakeShell.callsOf(c).map((x) => x.args), command);

async function hidePage(page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

export async function liveWindowSuite({ openWindow, check, assert, artifacts }) {
  const panel = async (tema, width = 400, over = {}, ready = '[data-testid="transkrip"]') => {
    const w = await openWindow('live', '/panel', width, 720, tema, panelAnswers(over));
    await w.page.waitForSelector(ready, { timeout: 10000 });
    return w;
  };

  for (const tema of ['terang', 'gelap']) {
    await check(`panel (${tema}): 600 streamed segments keep about a viewport and 24 rows rendered`, async () => {
      const { context, page, problems } = await panel(tema);
      try {
        await stream(page, { n: 600 });
        await frames(page, 3);
        const bottom = await listInfo(page);
        const count = Math.ceil(bottom.viewport / ROW) + 24;
        const active = tema === 'gelap' ? 1 : 0;
        assert(bottom.gap <= 48, `not following the newest text: ${JSON.stringify(bottom)}`);
        assert(bottom.rows >= Math.ceil(bottom.viewport / ROW) && bottom.rows <= count + active, `at the bottom: ${JSON.stringify(bottom)}, window ${count}`);
        await page.evaluate(() => {
          const l = document.querySelector('[data-testid="transkrip"]');
          l.scrollTop = l.scrollHeight / 2;
        });
        await frames(page, 3);
        const middle = await listInfo(page);
        assert(middle.rows === count + active, `scrolled to the middle: ${JSON.stringify(middle)}, window ${count}`);
        assert(middle.chip, 'the back-to-live chip is not shown after scrolling up');
        await page.click('[data-testid="kembali-langsung"]');
        await page.waitForFunction(() => {
          const l = document.querySelector('[data-testid="transkrip"]');
          return l.scrollHeight - l.scrollTop - l.clientHeight <= 48;
        }, null, { timeout: 5000 });
        await frames(page, 3);
        const back = await listInfo(page);
        assert(!back.chip && back.gap <= 48, `after the chip: ${JSON.stringify(back)}`);
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    });
  }

  for (const tema of ['terang', 'gelap']) {
    await check(`panel (${tema}): a long link or speaker name wraps inside the transcript, the strips and the highlights`, async () => {
      const signature = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08';
      const link = `https://storage.talvoro.id/rekaman/rec-1.ogg?X-Amz-Signature=${signature}`;
      const name = 'Bernadetta_Kusumawardhani_Prasetyaningrum_Wicaksono';
      const off = [];
      for (const width of [400, 760]) {
        const { context, page, problems } = await panel(tema, width, { status: 'offline_local', error_message: `Tidak tersambung ke ${link}` });
        try {
          await page.evaluate(({ link, name }) => {
            const sh = window.__fakeShell;
            const seg = (i, speaker, text, highlight) => ({ id: `peserta-${i}`, channel: 'peserta', speaker, text, t0: i * 3000, t1: i * 3000 + 2500, final: true, is_endpoint: true, highlight });
            sh.emit('transcript:segment', seg(0, name, `Rekamannya di ${link} ya, kita sepakat rilis Jumat.`, { kind: 'keputusan', phrase: 'sepakat rilis', kandidat: true }));
            // A highlight phrase can be a piece of a link, up to 80 characters.
            sh.emit('transcript:segment', seg(1, name, `Sekali lagi: ${link}`, { kind: 'aksi', phrase: link.slice(-80), kandidat: true }));
            sh.emit('transcript:segment', seg(2, 'Sari', 'Oke.'));
            sh.emit('transcript:segment', seg(3, name, `Terakhir ${link}`));
          }, { link, name });
          await frames(page, 3);
          const rows = await page.evaluate(() => document.querySelectorAll('[data-segmen]').length);
          assert(rows === 4, `${rows} rows shown`);
          await page.evaluate(() => document.fonts.ready);
          for (const token of [signature, name]) {
            const wide = await page.evaluate(textPastBox, { token, boxes: '.pn-strip, .tr-giliran, .tr-riwayat, .tr-aktif, .pn-sorotan' });
            off.push(...wide.map((w) => `${width} px: ${w}`));
          }
          assert(problems.length === 0, problems.join('; '));
        } finally {
          await context.close();
        }
      }
      assert(off.length === 0, off.join('; '));
    });
  }

  await check('panel at its 360 × 480 minimum: a long error and four strips leave the transcript room and the footer whole', async () => {
    const error = 'Koneksi ke layanan transkrip terputus karena jaringan kantor menolak sambungan WebSocket ke server penyedia; '.repeat(3).slice(0, 300);
    const off = [];
    for (const tema of ['terang', 'gelap']) {
      const { context, page, problems } = await openWindow('live', '/panel', 360, 480, tema,
        panelAnswers({ status: 'offline_local', error_message: error, show_participant_notice: true, is_browser_source: true, quota_warning: true, remaining_seconds: 240 }));
      try {
        await page.waitForSelector('[data-testid="transkrip"]', { timeout: 10000 });
        await page.evaluate(() => document.fonts.ready);
        await frames(page, 2);
        const m = await page.evaluate(() => {
          const strips = document.querySelector('.pn-strips');
          const footer = document.querySelector('[aria-label="Kendali rekaman"]');
          // The round buttons' captions hang below the buttons themselves.
          const lowest = Math.max(...[footer, ...footer.querySelectorAll('*')].map((e) => e.getBoundingClientRect().bottom));
          const last = strips.lastElementChild;
          strips.scrollTop = strips.scrollHeight;
          const lastBox = last.getBoundingClientRect();
          const box = strips.getBoundingClientRect();
          return {
            strips: strips.children.length,
            transcript: document.querySelector('[data-testid="transkrip"]').getBoundingClientRect().height,
            footerPast: Math.round(lowest - innerHeight),
            lastHidden: Math.round(lastBox.bottom - box.bottom),
          };
        });
        assert(m.strips === 4, `${tema}: ${m.strips} strips`);
        if (m.transcript < 120) off.push(`${tema}: the transcript has ${Math.round(m.transcript)} px`);
        if (m.footerPast > 0) off.push(`${tema}: the footer ends ${m.footerPast} px below the window`);
        if (m.lastHidden > 1) off.push(`${tema}: the last strip cannot be scrolled into view (${m.lastHidden} px hidden)`);
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
    assert(off.length === 0, off.join('; '));
  });

  await check('panel: 49 px above the bottom a new segment leaves the list alone; within 48 px it follows', async () => {
    const { context, page, problems } = await panel('terang');
    try {
      await stream(page, { n: 40 });
      await frames(page, 3);
      await page.evaluate(() => {
        const l = document.querySelector('[data-testid="transkrip"]');
        l.scrollTop = l.scrollHeight - l.clientHeight - 49;
      });
      await frames(page, 2);
      const before = await listInfo(page);
      await stream(page, { from: 40, n: 1 });
      await frames(page, 3);
      const after = await listInfo(page);
      assert(after.top === before.top && after.chip, `moved: ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
      await page.evaluate(() => {
        const l = document.querySelector('[data-testid="transkrip"]');
        l.scrollTop = l.scrollHeight - l.clientHeight - 40;
      });
      await frames(page, 2);
      await stream(page, { from: 41, n: 1 });
      await frames(page, 3);
      const followed = await listInfo(page);
      assert(followed.gap <= 1 && !followed.chip, `did not follow: ${JSON.stringify(followed)}`);
      assert(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  });

  await check('panel: a highlight jump into the unrendered part of a long list centres its row after one frame', async () => {
    const { context, page, problems } = await panel('terang', 760);
    try {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await stream(page, { n: 600, highlights: [3, 300] });
      await frames(page, 3);
      const rendered = await page.evaluate(() => !!document.querySelector('[data-segmen="peserta-300"]'));
      assert(!rendered, 'segment 300 is rendered while at the bottom');
      const buttons = page.locator('.pn-kandidat');
      assert((await buttons.count()) === 2, 'two candidates in the highlights column');
      await buttons.nth(1).click();
      await frames(page, 2);
      const offset = await page.evaluate(() => {
        const l = document.querySelector('[data-testid="transkrip"]');
        const r = document.querySelector('[data-segmen="peserta-300"]');
        if (!r) return null;
        const a = l.getBoundingClientRect();
        const b = r.getBoundingClientRect();
        return b.top + b.height / 2 - (a.top + a.height / 2);
      });
      assert(offset !== null && Math.abs(offset) <= 2, `row 300 off centre by ${offset}`);
      assert(await page.evaluate(() => document.querySelector('[data-segmen="peserta-300"]').classList.contains('fokus')), 'not shaded');
      await buttons.nth(0).click();
      await frames(page, 2);
      const top3 = await page.evaluate(() => {
        const l = document.querySelector('[data-testid="transkrip"]');
        const r = document.querySelector('[data-segmen="peserta-3"]');
        return r ? r.getBoundingClientRect().top - l.getBoundingClientRect().top : null;
      });
      assert(top3 !== null && top3 >= 0 && top3 < 460, `segment 3 not in view: ${top3}`);
      assert(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  });

  await check('panel: a burst of 100 segment updates renders once per frame it reaches', async () => {
    const { context, page, problems } = await panel('gelap');
    try {
      await stream(page, { n: 20 });
      await frames(page, 3);
      const r = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const l = document.querySelector('[data-testid="transkrip"]');
            let frame = 0;
            let renders = 0;
            const seen = new Set();
            const mo = new MutationObserver(() => renders++);
            mo.observe(l, { subtree: true, childList: true, characterData: true, attributes: true });
            const count = () => {
              frame++;
              requestAnimationFrame(count);
            };
            requestAnimationFrame((t0) => {
              count();
              const start = frame;
              // One event per task, all queued at the start of a frame.
              const ch = new MessageChannel();
              let i = 0;
              ch.port1.onmessage = () => {
                seen.add(frame - start);
                window.__fakeShell.emit('transcript:segment', {
                  id: 'peserta-99',
                  channel: 'peserta',
                  speaker: 'Budi Santoso',
                  text: `kata ${'lagi '.repeat(i % 7)}${i}`,
                  t0: 99000,
                  t1: 99000 + i * 10,
                  final: false,
                  is_endpoint: false,
                });
                if (++i < 100) ch.port2.postMessage(0);
                else
                  setTimeout(() => {
                    requestAnimationFrame(() =>
                      requestAnimationFrame(() => {
                        mo.disconnect();
                        resolve({ renders, frames: seen.size, ms: performance.now() - t0 });
                      }),
                    );
                  }, 0);
              };
              ch.port2.postMessage(0);
            });
          }),
      );
      // Updates are batched per animation frame: a burst renders once for
      // every frame it reaches (once, when a quiet machine fits it in one),
      // where one render per update would be a hundred.
      assert(r.renders >= 1 && r.renders <= r.frames,
        `a burst over ${r.frames} frame(s) (${r.ms.toFixed(1)} ms) caused ${r.renders} renders`);
      assert(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  });

  await check('pill: the automatic countdown sends exactly one recording_start; a hidden pill and a preview send none', async () => {
    const open = (route) => openWindow('pil', route, 420, 120, 'terang', { detector_pill_current: offer('otomatis') });
    const [auto, hid, prev] = await Promise.all([open('/pil'), open('/pil'), open('/pil?state=otomatis')]);
    try {
      await Promise.all([auto, hid, prev].map((w) => w.page.waitForSelector('[data-mode="otomatis"]', { timeout: 10000 })));
      await hid.page.waitForTimeout(1200);
      await hidePage(hid.page);
      // Three ticks of the countdown, however late a loaded machine runs them;
      // then the margin in which a second start would come, or the hidden
      // pill's, had its countdown gone on.
      await until(auto.page, () => window.__fakeShell.callsOf('recording_start').length > 0, null, 15000).catch(() => {});
      await auto.page.waitForTimeout(1500);
      const started = await calls(auto.page, 'recording_start');
      assert(
        JSON.stringify(started) === JSON.stringify([{ appid: 'zoom', title: 'Rapat Zoom', pid: 4242, live: null }]),
        `automatic: ${JSON.stringify(started)}`,
      );
      assert((await calls(hid.page, 'recording_start')).length === 0, 'the hidden pill started a recording');
      assert((await calls(prev.page, 'recording_start')).length === 0, 'the preview started a recording');
      const sent = await prev.page.evaluate(() => window.__fakeShell.calls.map((c) => c.command));
      assert(!sent.includes('detector_dismiss'), `the preview dismissed: ${sent}`);
      for (const w of [auto, hid, prev]) assert(w.problems.length === 0, w.problems.join('; '));
    } finally {
      await Promise.all([auto, hid, prev].map((w) => w.context.close()));
    }
  });

  await check('pill: the rule menu closed by a click or by Escape gives the focus back to its button, and the count goes on', async () => {
    const { context, page, problems } = await openWindow('pil', '/pil', 420, 120, 'terang', { detector_pill_current: offer('tanya') });
    try {
      await page.waitForSelector('[data-mode="terdeteksi"]', { timeout: 10000 });
      const rule = page.locator('button.pil-aturan');
      const left = () => page.evaluate(() => Number(document.querySelector('[role="progressbar"]').getAttribute('aria-valuenow')));
      const onRule = () => page.evaluate(() => document.activeElement === document.querySelector('button.pil-aturan'));
      for (const close of [
        () => page.getByRole('menuitemradio', { name: 'Selalu tanya' }).click(),
        async () => {
          await page.getByRole('menuitemradio', { name: 'Mulai otomatis' }).focus();
          await page.keyboard.press('Escape');
        },
        // The focus still on the button the click gave it.
        () => page.keyboard.press('Escape'),
      ]) {
        await rule.click();
        await page.getByRole('menu').waitFor({ timeout: 5000 });
        await close();
        await page.getByRole('menu').waitFor({ state: 'detached', timeout: 5000 });
        assert(await onRule(), 'the focus did not go back to the rule button');
        // The pointer leaves the pill: the count goes on with the focus on the button.
        const box = await page.locator('.pil').boundingBox();
        const out = [[1, 1], [419, 119], [1, 119], [419, 1]].find(
          ([x, y]) => x < box.x || x > box.x + box.width || y < box.y || y > box.y + box.height,
        );
        assert(out, 'the pill fills its window');
        await page.mouse.move(out[0], out[1]);
        const before = await left();
        await until(page, (n) => Number(document.querySelector('[role="progressbar"]').getAttribute('aria-valuenow')) < n, before, 5000);
      }
      assert((await calls(page, 'detector_rule_set')).length === 1, 'Escape made a choice');
      assert(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  });

  await check('pill: with a long program name the stop suggestion and the automatic rule keep their own words whole', async () => {
    const off = [];
    const now = new Date().toISOString();
    for (const nama of ['Microsoft Teams (baru)', 'Microsoft Teams (kerja atau sekolah) di Google Chrome']) {
      for (const [current, tail, line] of [
        [{ kind: 'stop_suggested', meeting_name: nama, kunci: 'k1', started_at: now }, 'tidak aktif >20 dtk', `Mik ${nama} tidak aktif >20 dtk`],
        [{ kind: 'detected', meeting: meeting({ nama }), mode: 'otomatis', started_at: now }, '(aturan otomatis)', `${nama} (aturan otomatis)`],
      ]) {
        const { context, page, problems } = await openWindow('pil', '/pil', 420, 120, 'terang', { detector_pill_current: current });
        try {
          await until(page, (t) => document.querySelector('.pil-sub')?.textContent.includes(t), tail);
          await page.evaluate(() => document.fonts.ready);
          const m = await page.evaluate(() => {
            const sub = document.querySelector('.pil-sub');
            const card = document.querySelector('.pil').getBoundingClientRect();
            return { text: sub.textContent, below: sub.getBoundingClientRect().bottom - card.bottom };
          });
          const where = `${nama}, "${tail}"`;
          if (m.text !== line) off.push(`${where}: reads "${m.text}"`);
          // Only the name may be cut short.
          off.push(...(await page.evaluate(textPastBox, { token: tail, boxes: '.pil-sub' })).map((w) => `${where}: ${w}`));
          if (m.below > 0) off.push(`${where}: the line ends ${Math.round(m.below)} px below the pill`);
          assert(problems.length === 0, problems.join('; '));
        } finally {
          await context.close();
        }
      }
    }
    assert(off.length === 0, off.join('; '));
  });

  await check('pill: in high contrast the countdown fills with the system highlight colour', async () => {
    const w = await openWindow('pil', '/pil?state=otomatis', 420, 120, 'terang', { detector_pill_current: offer('otomatis') });
    try {
      await w.page.emulateMedia({ forcedColors: 'active' });
      await w.page.waitForSelector('.hitung-mundur > i', { timeout: 10000 });
      const r = await w.page.evaluate(() => {
        const probe = document.createElement('i');
        probe.style.cssText = 'position:absolute;width:1px;height:1px;background:Highlight;forced-color-adjust:none';
        document.body.append(probe);
        const highlight = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return { highlight, fill: getComputedStyle(document.querySelector('.hitung-mundur > i')).backgroundColor };
      });
      assert(r.fill === r.highlight, `the countdown fills with ${r.fill}, the highlight colour is ${r.highlight}`);
      assert(w.problems.length === 0, w.problems.join('; '));
    } finally {
      await w.context.close();
    }
  });

  await check('screenshots of every pill mode and both panel presentations in both themes', async () => {
    for (const tema of ['terang', 'gelap']) {
      for (const state of ['', 'otomatis', 'saran-berhenti', 'izin-ditolak', 'kuota-habis', 'pengingat-peserta', 'menu-aturan']) {
        const route = state ? `/pil?state=${state}` : '/pil';
        const w = await openWindow('pil', route, 420, 120, tema, { detector_pill_current: offer('tanya') });
        try {
          await w.page.waitForSelector('[data-mode]', { timeout: 10000 });
          await w.page.evaluate(() => document.fonts.ready);
          await w.page.screenshot({ path: path.join(artifacts, `pil-${state || 'terdeteksi'}-${tema}.png`), omitBackground: true });
          assert(w.problems.length === 0, w.problems.join('; '));
        } finally {
          await w.context.close();
        }
      }
      for (const [name, width, over] of [
        ['ringkas', 400, { show_participant_notice: true }],
        ['lebar', 760, { quota_warning: true, live_quota_warning: true, live_remaining_seconds: 240, remaining_seconds: 600 }],
        ['selesai', 400, { status: 'finished', finish_durasi_detik: 3125, finish_moments_count: 2 }],
      ]) {
        const w = await panel(tema, width, over, name === 'selesai' ? '.pn-ringkasan' : undefined);
        try {
          if (name !== 'selesai') {
            await stream(w.page, { n: 14, highlights: [5, 11] });
            await w.page.evaluate(() =>
              window.__fakeShell.emit('live:moment', { id: 'mo-1', timestamp_s: 18, label: 'Momen', created_at: '2026-01-31T02:00:18.000Z' }),
            );
            await w.page.evaluate(() =>
              window.__fakeShell.emit('transcript:segment', {
                id: 'mic-50', channel: 'mic', speaker: 'Anda', text: 'Baik, saya catat dulu ya supaya', t0: 45000, t1: 47000, final: false, is_endpoint: false,
              }),
            );
            await w.page.evaluate(() => window.__fakeShell.emit('audio:level', { anda: 0.62, peserta: 0.35, peserta_sumber: 'aplikasi', mik_izin: 'diizinkan' }));
          }
          await frames(w.page, 3);
          await w.page.evaluate(() => document.fonts.ready);
          await w.page.screenshot({ path: path.join(artifacts, `panel-${name}-${tema}.png`) });
          assert(w.problems.length === 0, w.problems.join('; '));
        } finally {
          await w.context.close();
        }
      }
    }
  });
}
