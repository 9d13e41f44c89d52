// Every window with the system set to high contrast, both ways an engine
// tells the page: colours forced (chromium on a high-contrast system) and
// more contrast asked for (WebKitGTK under the desktop's high-contrast
// theme). The fills, select controls and edges of sheets and cards, measured
// from computed styles against the system colours themselves.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { lowTextContrast } from './kontras.mjs';
import { until } from './until.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const rapat = JSON.parse(readFileSync(path.join(here, 'fixtures', 'rapat.json'), 'utf8'));
const cached = (data) => ({ data, from_cache: false, fetched_at: new Date().toISOString() });

const me = (used) => cached({
  plan: { name: 'solo' },
  quota: { meetings_per_month: null, minutes_per_month: 1200, minutes_used: used, minutes_remaining: 1200 - used, can_record: true, max_meeting_seconds: 7200 },
  live: { quota_multiplier: 2.5 },
  live_available: true,
});
const processing = { id: 'm-proses', title: 'Sprint review', platform: 'meet', source: 'record', status: 'processing', processing_stage: 'transcribing', processing_progress: 30, duration_seconds: 1500, created_at: new Date().toISOString() };
const recording = { status: 'recording', id: 'rec-1', judul: 'Rapat Zoom', aplikasi_id: 'zoom', platform: 'zoom', peserta_sumber: 'aplikasi', jatuh_ke_suara_pc: false, started_at: null, durasi_detik: 754 };
const live = {
  status: 'live', recording_id: 'rec-1', meeting_id: 'm-1', live_session_id: 's-1', provider: 'soniox', live_available: true, live_unavailable_reason: null,
  reconnect_attempt: 0, reconnect_max_attempts: 5, max_session_seconds: 7200, remaining_seconds: 6446, quota_warning: true, quota_multiplier: 2.5,
  live_used_seconds: 754, live_remaining_seconds: 240, live_quota_warning: true, live_on_resume: false, paused: false, is_browser_source: false,
  show_participant_notice: true, moments: [], finish_durasi_detik: 0, finish_moments_count: 0, error_message: null,
};
const zoom = { id: 'zoom', app_id: 'zoom', platform: 'zoom', nama: 'Zoom', judul_pil: 'Rapat Zoom terdeteksi', sumber_jenis: 'aplikasi', keyakinan: 'tinggi', kunci: 'C:#Zoom.exe', judul_jendela: null, pid_rekam: 4242 };
const settings = { selalu_live: false, onboarding_selesai: true, pintasan_rekam: 'Ctrl+Alt+N', ingatkan_peserta: true, deteksi_bawaan: 'tanya', deteksi_per_aplikasi: {} };
const update = { status: 'tersedia', versi_baru: '0.5.0', catatan_rilis: '- Notulen lebih cepat', wajib: false, progres_unduh: null, pesan_galat: null, bertanda_tangan_ov: true, tampilkan_dialog: true };

// The two ways in. Playwright 1.49 has no option for prefers-contrast, so it
// is set through the DevTools protocol, which replaces every emulated media
// feature at once: the colour scheme of the context goes with it.
const WAYS = {
  forced: (page) => page.emulateMedia({ forcedColors: 'active' }),
  asked: async (page, tema) => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setEmulatedMedia', {
      features: [{ name: 'prefers-contrast', value: 'more' }, { name: 'prefers-color-scheme', value: tema === 'gelap' ? 'dark' : 'light' }],
    });
  },
};

// In the page: each element matched by `selectors` whose `property` set is not
// what the system colours ask, and each selector that matched nothing shown.
function offColours({ selectors, want }) {
  const system = (name) => {
    const probe = document.createElement('i');
    probe.style.cssText = `position:absolute;width:1px;height:1px;background:${name};forced-color-adjust:none`;
    document.body.append(probe);
    const c = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return c;
  };
  const colours = Object.fromEntries(['Highlight', 'Canvas', 'CanvasText', 'ButtonFace', 'ButtonText'].map((n) => [n, system(n)]));
  const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  const out = [];
  for (const sel of selectors) {
    const found = [...document.querySelectorAll(sel)].filter(shown);
    if (found.length === 0) out.push(`${sel}: not shown`);
    for (const e of found) {
      const s = getComputedStyle(e);
      for (const [prop, value] of Object.entries(want)) {
        const expected = value in colours ? colours[value] : value;
        if (s[prop] !== expected) out.push(`${sel} ${prop}: ${s[prop]}, not ${value} (${expected})`);
      }
    }
  }
  return [...new Set(out)];
}

export default async function highContrast({ openWindow, check, assert }) {
  // Each way in turn (or `ways`), in the theme `tema`.
  const measure = async (label, route, width, height, answers, selectors, want, ready, { ways = Object.keys(WAYS), tema = 'terang' } = {}) => {
    const off = [];
    for (const way of ways) {
      const { context, page, problems } = await openWindow(label, route, width, height, tema, { answers });
      try {
        await WAYS[way](page, tema);
        await page.waitForSelector(ready ?? selectors[0], { timeout: 10000 });
        if (ready) await page.click(ready);
        off.push(...(await page.evaluate(offColours, { selectors, want })).map((o) => `${way}, ${label} ${route} (${tema}): ${o}`));
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
    return off;
  };

  await check('high contrast: meters and progress bars fill with the system highlight colour, a full one too', async () => {
    const fill = { backgroundColor: 'Highlight' };
    const off = [
      ...(await measure('main', '/beranda', 1200, 800, { me: me(1200), meetings: cached([]), upload_queue_list: [] }, ['.meter.penuh > i'], fill)),
      ...(await measure('main', '/notulen/m-proses', 1200, 800, { me: me(340), meeting: cached(processing) }, ['.progres > i'], fill)),
      ...(await measure('tray', '/tray', 360, 520, { me: me(1200), meetings: cached([]), upload_queue_list: [], settings_get: settings }, ['.meter.penuh > i'], fill)),
    ];
    assert(off.length === 0, off.join('; '));
  });

  await check('high contrast: select controls take the system button colours with a 1-pixel border', async () => {
    const button = { backgroundColor: 'ButtonFace', color: 'ButtonText', borderColor: 'ButtonText', borderStyle: 'solid', borderWidth: '1px' };
    // WebKitGTK's dark ButtonFace is its light one, under white ButtonText:
    // asked for in the dark theme, controls take the page's own pair.
    const page = { backgroundColor: 'Canvas', color: 'CanvasText', borderColor: 'CanvasText', borderStyle: 'solid', borderWidth: '1px' };
    const off = [];
    for (const [tema, way, want] of [['terang', 'forced', button], ['terang', 'asked', button], ['gelap', 'forced', button], ['gelap', 'asked', page]]) {
      off.push(
        ...(await measure('main', '/pengaturan/audio', 1200, 800, { me: me(340), settings_get: settings }, ['select'], want, undefined, { ways: [way], tema })),
        ...(await measure('onboarding', '/onboarding', 720, 560, { settings_get: { ...settings, onboarding_selesai: false } }, ['select'], want, undefined, { ways: [way], tema })),
      );
    }
    assert(off.length === 0, off.join('; '));
  });

  await check('high contrast: sheets, the update dialog and every card are edged in the system text colour', async () => {
    const edge = { borderColor: 'CanvasText', borderStyle: 'solid', borderWidth: '1px' };
    const off = [
      ...(await measure('main', '/beranda', 1200, 800, { me: me(340), meetings: cached([]), upload_queue_list: [], updater_state: update, updater_window_opened: '0.4.2' },
        ['.kuota-side', '.modal-pembaruan', '.toast-perbarui'], edge)),
      ...(await measure('main', '/beranda', 1200, 800, { auth_state: { status: 'waiting', pairing: 'KJ4P-9QXM', started_at: new Date().toISOString() } }, ['.kode-cocok'], edge)),
      ...(await measure('main', `/notulen/${rapat.id}`, 1200, 800, { me: me(340), meeting: cached(rapat) }, ['.panel-pembicara'], edge)),
      ...(await measure('onboarding', '/onboarding', 720, 560, { settings_get: { ...settings, onboarding_selesai: false } }, ['.ob-isi'], edge)),
      ...(await measure('live', '/panel', 760, 720, { recording_state: recording, live_state: live, settings_get: settings, detector_state: { meetings: [], izin: 'diizinkan', dijeda: false } },
        ['.pn-utama', '.pn-sorotan', '.pn-strip'], edge)),
      ...(await measure('tray', '/tray', 360, 520, { me: me(340), meetings: cached([]), upload_queue_list: [], settings_get: settings, detector_state: { meetings: [zoom], izin: 'diizinkan', dijeda: false } },
        ['.tray-kartu', '.tray-menu'], edge, '[aria-label="Aturan untuk Zoom"]')),
    ];
    assert(off.length === 0, off.join('; '));
  });

  await check('high contrast: dots and recording marks keep their own colours', async () => {
    const off = [];
    for (const way of Object.keys(WAYS)) for (const [label, route, width, height, answers, selectors] of [
      ['live', '/panel', 760, 720, { recording_state: recording, live_state: live, settings_get: settings, detector_state: { meetings: [], izin: 'diizinkan', dijeda: false } }, ['.pn-titik']],
      ['tray', '/tray', 360, 520, { me: me(340), meetings: cached([]), upload_queue_list: [], settings_get: settings, recording_state: recording, live_state: live }, ['.rec-dot']],
      ['main', `/notulen/${rapat.id}`, 1200, 800, { me: me(340), meeting: cached(rapat) }, ['.panel-pembicara .dot']],
    ]) {
      const { context, page, problems } = await openWindow(label, route, width, height, 'terang', { answers });
      try {
        await page.waitForSelector(selectors[0], { timeout: 10000 });
        const colours = () => page.evaluate((sels) => sels.map((s) => [...document.querySelectorAll(s)].map((e) => getComputedStyle(e).backgroundColor).join(' ')), selectors);
        const own = await colours();
        await WAYS[way](page, 'terang');
        const then = await colours();
        selectors.forEach((s, i) => { if (then[i] !== own[i]) off.push(`${way}, ${label}: ${s} ${own[i]} became ${then[i]}`); });
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
    assert(off.length === 0, off.join('; '));
  });

  await check('high contrast: primary and secondary buttons keep the system button colours under the pointer', async () => {
    for (const way of Object.keys(WAYS)) {
      const { context, page, problems } = await openWindow('main', '/notulen/' + rapat.id, 1200, 800, 'terang', { answers: { me: me(340), meeting: cached(rapat) } });
      try {
        await WAYS[way](page, 'terang');
        const off = [];
        for (const sel of ['.btn-utama', '.btn-kedua']) {
          const button = page.locator(`${sel}:not(:disabled)`).first();
          await button.hover();
          // A colour under the pointer comes in through a transition: it is read
          // once the button is hovered and its transitions have ended.
          await until(page, (s) => document.querySelector(`${s}:not(:disabled)`).matches(':hover'), sel).catch(() => {});
          const [hovered, wanted] = await button.evaluate(async (e) => {
            await Promise.allSettled(e.getAnimations().map((a) => a.finished));
            const probe = document.createElement('i');
            probe.style.cssText = 'background:ButtonFace;forced-color-adjust:none';
            document.body.append(probe);
            const face = getComputedStyle(probe).backgroundColor;
            probe.remove();
            return [e.matches(':hover') ? getComputedStyle(e).backgroundColor : 'not hovered', face];
          });
          if (hovered !== wanted) off.push(`${way}: ${sel} under the pointer: ${hovered}, not ButtonFace (${wanted})`);
        }
        assert(off.length === 0, off.join('; '));
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
  });

  await check('high contrast: a busy primary button shows its spinner in the button text colour', async () => {
    const off = [];
    for (const way of Object.keys(WAYS)) for (const tema of ['terang', 'gelap']) {
      const { context, page, problems } = await openWindow('main', '/notulen/' + rapat.id, 1200, 800, tema, { answers: { me: me(340), meeting: cached(rapat) } });
      try {
        await WAYS[way](page, tema);
        await page.waitForSelector('.btn-utama', { timeout: 10000 });
        // The markup of a busy primary button (`Button` with `memuat`).
        const seen = await page.evaluate(() => {
          const b = document.createElement('button');
          b.className = 'btn btn-utama';
          b.setAttribute('aria-busy', 'true');
          b.innerHTML = '<span class="label-sembunyi">Simpan</span><span class="spin" aria-hidden="true"></span>';
          document.body.append(b);
          const spin = getComputedStyle(b.querySelector('.spin'));
          const out = { face: getComputedStyle(b).backgroundColor, text: getComputedStyle(b).color, top: spin.borderTopColor, ring: spin.borderLeftColor };
          b.remove();
          return out;
        });
        if (seen.top !== seen.text) off.push(`${way}, ${tema}: the turning part ${seen.top}, not the button's text ${seen.text}`);
        if (seen.ring === seen.face || seen.ring === seen.top) off.push(`${way}, ${tema}: the ring ${seen.ring} on ${seen.face}`);
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
    assert(off.length === 0, off.join('; '));
  });

  await check('high contrast: the waveform draws its played bars apart from the rest, both against the player', async () => {
    // Played from 21:58: some bars are played, the others not yet.
    for (const [way, tema] of [['forced', 'terang'], ['asked', 'terang'], ['asked', 'gelap']]) {
      const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}?state=diputar`, 1200, 800, tema, { answers: { me: me(340), meeting: cached(rapat) } });
      try {
        await WAYS[way](page, tema);
        await page.waitForSelector('.gelombang i.main + i:not(.main)', { state: 'attached', timeout: 10000 });
        const seen = await page.evaluate(() => {
          const player = getComputedStyle(document.querySelector('.pemutar')).backgroundColor;
          const bars = (sel) => [...new Set([...document.querySelectorAll(sel)].map((e) => getComputedStyle(e).backgroundColor))];
          return { player, played: bars('.gelombang i.main'), rest: bars('.gelombang i:not(.main)') };
        });
        const { player, played, rest } = seen;
        assert(played.length === 1 && rest.length === 1, `${way} (${tema}): bars in several colours: ${JSON.stringify(seen)}`);
        assert(played[0] !== rest[0], `${way} (${tema}): played and unplayed bars both ${played[0]}`);
        assert(played[0] !== player && rest[0] !== player, `${way} (${tema}): bars in the player's own colour: ${JSON.stringify(seen)}`);
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
  });

  await check('high contrast: the highlighter is only a 2-pixel underline in the highlight colour, in both themes', async () => {
    const off = [];
    for (const way of Object.keys(WAYS)) for (const tema of ['terang', 'gelap']) {
      const { context, page, problems } = await openWindow('live', '/panel', 760, 720, tema, {
        answers: { recording_state: recording, live_state: { ...live, quota_warning: false, live_quota_warning: false, show_participant_notice: false }, settings_get: settings, detector_state: { meetings: [], izin: 'diizinkan', dijeda: false } },
      });
      try {
        await page.waitForSelector('[data-testid="transkrip"]', { timeout: 10000 });
        await WAYS[way](page, tema);
        await page.evaluate(() =>
          window.__fakeShell.emit('transcript:segment', {
            id: 'peserta-1', channel: 'peserta', speaker: 'Budi', text: 'Jadi kita sepakat rilis versi baru hari Jumat.', t0: 0, t1: 2500, final: true, is_endpoint: true,
            highlight: { kind: 'keputusan', phrase: 'Sepakat rilis versi baru', kandidat: true },
          }),
        );
        await page.waitForSelector('.sw', { timeout: 5000 });
        const wrong = await page.evaluate(() => {
          const probe = document.createElement('i');
          probe.style.cssText = 'background:Highlight;forced-color-adjust:none';
          document.body.append(probe);
          const hl = getComputedStyle(probe).backgroundColor;
          probe.remove();
          const s = getComputedStyle(document.querySelector('.sw'));
          const bare = /^rgba\(.*, 0\)$/.test(s.backgroundColor);
          const got = `${s.textDecorationLine} ${s.textDecorationThickness} ${s.textDecorationColor}`;
          return got === `underline 2px ${hl}` && bare ? null : `${got} on ${s.backgroundColor}, not underline 2px ${hl} on no background`;
        });
        if (wrong) off.push(`${way} (${tema}): ${wrong}`);
        assert(problems.length === 0, problems.join('; '));
      } finally {
        await context.close();
      }
    }
    assert(off.length === 0, off.join('; '));
  });

  // Every window, in states that show most of its parts, for the checks of a
  // whole page: label, route, size, answers and what shows it is drawn.
  const ready = { id: 'm-siap', title: 'Rapat Perencanaan Sprint', platform: 'zoom', source: 'record', status: 'ready', processing_stage: null, processing_progress: 100, duration_seconds: 2400, created_at: new Date().toISOString() };
  const detector = (meetings) => ({ meetings, izin: 'diizinkan', dijeda: false });
  const scenes = [
    ['main', '/beranda', 1200, 800, { me: me(340), meetings: cached([processing, ready]), upload_queue_list: [] }, '.seg button[aria-pressed="true"]'],
    ['main', '/notulen/m-proses', 1200, 800, { me: me(340), meeting: cached(processing) }, '.progres'],
    ['main', `/notulen/${rapat.id}`, 1200, 800, { me: me(340), meeting: cached(rapat) }, '.panel-pembicara'],
    ['main', '/pengaturan/audio', 1200, 800, { me: me(340), settings_get: settings }, 'select'],
    ['onboarding', '/onboarding', 720, 560, { settings_get: { ...settings, onboarding_selesai: false } }, '.ob-isi'],
    ['live', '/panel', 760, 720, { recording_state: recording, live_state: live, settings_get: settings, detector_state: detector([]) }, '.pn-utama'],
    ['pil', '/pil?state=terdeteksi', 420, 120, {}, '.pil'],
    ['tray', '/tray', 360, 520, { me: me(1200), meetings: cached([ready]), upload_queue_list: [], settings_get: settings, detector_state: detector([zoom]) }, '.tray-kartu'],
  ];
  const eachScene = async (fn) => {
    const off = [];
    for (const tema of ['terang', 'gelap']) {
      for (const [label, route, width, height, answers, shown] of scenes) {
        const { context, page, problems } = await openWindow(label, route, width, height, tema, { answers });
        try {
          await WAYS.asked(page, tema);
          await page.waitForSelector(shown, { timeout: 10000 });
          // What changes with the contrast comes in through transitions.
          await page.evaluate(() => Promise.allSettled([document.fonts.ready, ...document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished)]));
          off.push(...(await fn(page)).map((o) => `${label} ${route} (${tema}): ${o}`));
          assert(problems.length === 0, problems.join('; '));
        } finally {
          await context.close();
        }
      }
    }
    return off;
  };

  await check('high contrast asked for: every window draws on the system canvas with its text at 4.5:1 or more, in both themes', async () => {
    const off = await eachScene(async (page) => {
      const canvas = await page.evaluate(() => {
        const probe = document.createElement('i');
        probe.style.cssText = 'background:Canvas';
        document.body.append(probe);
        const want = getComputedStyle(probe).backgroundColor;
        probe.remove();
        // The pill's page is clear around the pill itself.
        const surface = document.querySelector('.pil') ?? document.body;
        const got = getComputedStyle(surface).backgroundColor;
        return got === want ? [] : [`background ${got}, not Canvas (${want})`];
      });
      return [...canvas, ...(await lowTextContrast(page, { min: 4.5 }))];
    });
    assert(off.length === 0, off.join('; '));
  });

  await check('high contrast asked for: no soft or see-through shadows, and the search field, the current navigation entry and the pressed segment keep an edge in the text colour', async () => {
    const off = await eachScene((page) => page.evaluate(() => {
      const out = [];
      const probe = document.createElement('i');
      probe.style.cssText = 'color:CanvasText';
      document.body.append(probe);
      const text = getComputedStyle(probe).color;
      probe.remove();
      // A computed box-shadow is a list of "colour x y blur spread [inset]".
      const shadows = (v) => (v === 'none' ? [] : v.split(/,(?![^(]*\))/).map((one) => {
        const colour = /rgba?\([^)]*\)/.exec(one)?.[0] ?? '';
        const [x, y, blur, spread] = one.replace(colour, '').match(/-?[\d.]+px/g).map(parseFloat);
        const alpha = /rgba\([^)]*,\s*([\d.]+)\)$/.exec(colour)?.[1];
        return { colour, x, y, blur, spread: spread ?? 0, alpha: alpha === undefined ? 1 : Number(alpha) };
      }));
      // A hard line (a key's bottom edge) is an edge too; a blurred or
      // see-through shadow is not. The recording marks' pulse keeps their own colours.
      for (const e of document.querySelectorAll('*:not(.rec-dot, .pn-titik)')) {
        for (const sh of shadows(getComputedStyle(e).boxShadow)) {
          if (sh.alpha > 0 && (sh.blur > 0 || sh.alpha < 1)) out.push(`${e.tagName.toLowerCase()}.${[...e.classList].join('.')}: a soft shadow ${getComputedStyle(e).boxShadow}`);
        }
      }
      for (const sel of ['.tb-tengah input', '.nav-item[aria-current="page"]', '.seg button[aria-pressed="true"]']) {
        for (const e of document.querySelectorAll(sel)) {
          const s = getComputedStyle(e);
          const ring = shadows(s.boxShadow).some((sh) => sh.colour === text && sh.spread >= 1);
          const border = ['Top', 'Right', 'Bottom', 'Left'].every((side) => parseFloat(s[`border${side}Width`]) >= 1 && s[`border${side}Color`] === text);
          if (!ring && !border) out.push(`${sel}: no edge in the text colour (${s.boxShadow}; ${s.border})`);
        }
      }
      return [...new Set(out)];
    }));
    assert(off.length === 0, off.join('; '));
  });

  await check('high contrast forced: the page keeps its own tokens, for the engine to force', async () => {
    const { context, page, problems } = await openWindow('main', '/beranda', 1200, 800, 'gelap', { answers: { me: me(340), meetings: cached([]), upload_queue_list: [] } });
    try {
      await page.waitForSelector('.kuota-side', { timeout: 10000 });
      const tokens = () => page.evaluate(() => ['--dasar', '--lembar', '--tinta', '--aksi', '--bayang-lembar', '--s1-teks', '--tombol']
        .map((t) => `${t}: ${getComputedStyle(document.documentElement).getPropertyValue(t).trim()}`));
      const own = await tokens();
      // A high-contrast system forces colours and asks for more contrast too.
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setEmulatedMedia', {
        features: [{ name: 'forced-colors', value: 'active' }, { name: 'prefers-contrast', value: 'more' }, { name: 'prefers-color-scheme', value: 'dark' }],
      });
      assert(await page.evaluate(() => matchMedia('(forced-colors: active) and (prefers-contrast: more)').matches), 'the emulation did not take');
      const forced = await tokens();
      assert(JSON.stringify(forced) === JSON.stringify(own), `tokens under forced colours: ${forced.join(', ')}; own: ${own.join(', ')}`);
      assert(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  });
}
