// Typing and pasting into the main window's text fields in chromium.
//
// An input method (Japanese, Chinese, Korean) uses Enter to confirm a word
// and Escape to drop it, and those keys reach the page as well: while the
// word is still being composed (flagged `isComposing`), or, in WebKit, right
// after it is confirmed with the key code 229. Such a key belongs to the
// input method, so a field must neither end its editing, save, empty nor
// close on it. The composition is driven through the DevTools protocol.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const rapat = JSON.parse(readFileSync(path.join(here, 'fixtures', 'rapat.json'), 'utf8'));
const cached = (data) => ({ data, from_cache: false, fetched_at: new Date().toISOString() });
const CODE = 'Qx7-' + 'a'.repeat(35) + '_Z9k';

function meetingList() {
  const iso = (ago) => new Date(Date.now() - ago).toISOString();
  const { summaries, transcripts, speaker_map, audio_url, ...row } = rapat;
  return [
    { ...row, created_at: iso(60_000) },
    { id: 'm-2', title: 'Sprint review', platform: 'meet', source: 'record', status: 'completed', duration_seconds: 1500, created_at: iso(120_000) },
  ];
}

// The two ways an input-method key reaches the page. Each leaves the word
// confirmed in the field once `finish` has run.
const WAYS = [
  {
    name: 'while the word is composed',
    async press(cdp, page, key, word) {
      await cdp.send('Input.imeSetComposition', { text: word, selectionStart: word.length, selectionEnd: word.length });
      await page.keyboard.press(key);
    },
    finish: (cdp, word) => cdp.send('Input.insertText', { text: word }),
  },
  {
    name: 'right after the word is confirmed (key code 229)',
    async press(cdp, page, key, word) {
      await cdp.send('Input.imeSetComposition', { text: word, selectionStart: word.length, selectionEnd: word.length });
      await cdp.send('Input.insertText', { text: word });
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code: key, windowsVirtualKeyCode: 229 });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code: key, windowsVirtualKeyCode: 229 });
    },
    finish: async () => {},
  },
];

export default async function typingSuite({ openWindow, check, assert }) {
  const calls = (page, command) => page.evaluate((c) => window.__fakeShell.callsOf(c).map((x) => x.args), command);
  const focusedTestId = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.id ?? null);
  const until = async (page, fn, arg, what) => {
    const end = Date.now() + 5000;
    while (!(await page.evaluate(fn, arg))) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 40));
    }
  };
  const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
  const minutes = () =>
    ({
      answers: { meeting: cached(rapat), meetings: cached(meetingList()), upload_queue_list: [] },
      setup: () => {
        window.__fakeShell.answers.meeting_patch_speakers = (args) => ({ speaker_map: { 'Pembicara 1': 'Dewi', ...args.speakers } });
      },
    });

  for (const way of WAYS) {
    for (const key of ['Enter', 'Escape']) {
      await check(`typing: ${key} ${way.name} leaves a speaker's name being typed; the whole name is saved after`, async () => {
        const { context, page } = await openWindow('main', `/notulen/${rapat.id}`, 1200, 800, 'terang', minutes());
        try {
          const field = '[data-testid="sp-input-Pembicara 2"]';
          await page.waitForSelector(field);
          await page.click(field);
          await page.keyboard.type('Pak ');
          const cdp = await context.newCDPSession(page);
          await way.press(cdp, page, key, '田中');
          await settle(page);
          assert((await calls(page, 'meeting_patch_speakers')).length === 0, `saved: ${JSON.stringify(await calls(page, 'meeting_patch_speakers'))}`);
          assert((await focusedTestId(page)) === 'sp-input-Pembicara 2', `focus on ${await focusedTestId(page)}`);
          const value = await page.inputValue(field);
          assert(value.startsWith('Pak '), `the field reads "${value}"`);
          await way.finish(cdp, '田中');
          await page.keyboard.type('-san');
          await page.keyboard.press('Enter');
          await until(page, () => window.__fakeShell.callsOf('meeting_patch_speakers').length === 1, null, 'the save');
          const saved = await calls(page, 'meeting_patch_speakers');
          assert(JSON.stringify(saved) === JSON.stringify([{ id: rapat.id, speakers: { 'Pembicara 2': 'Pak 田中-san' } }]), JSON.stringify(saved));
        } finally {
          await context.close();
        }
      });
    }
  }

  // Escape empties the main search and closes the transcript's; neither on
  // an input method's Escape.
  const SEARCHES = [
    {
      name: 'the meeting search',
      route: '/beranda',
      field: '[data-testid="cari-rapat"]',
      open: async (page) => page.waitForSelector('[data-testid="daftar-rapat"]'),
      // The list still filtered by what was typed.
      acting: (page) => page.evaluate(() => !document.querySelector('[data-testid="daftar-rapat"]')?.textContent.includes('Sprint review')),
    },
    {
      name: 'the transcript search',
      route: `/notulen/${rapat.id}`,
      field: '#cari-transkrip',
      open: async (page) => {
        await page.click('button[aria-label="Cari di transkrip"]');
        await page.waitForSelector('#cari-transkrip');
      },
      acting: (page) => page.evaluate(() => document.querySelector('#cari-transkrip') !== null),
    },
  ];
  for (const s of SEARCHES) {
    for (const way of WAYS) {
      await check(`typing: Escape ${way.name} keeps ${s.name}; a plain Escape still acts`, async () => {
        const { context, page } = await openWindow('main', s.route, 1200, 800, 'terang', minutes());
        try {
          await s.open(page);
          await page.click(s.field);
          await page.keyboard.type('rapat ');
          const cdp = await context.newCDPSession(page);
          await way.press(cdp, page, 'Escape', 'かい');
          await way.finish(cdp, 'かい');
          await settle(page);
          const value = await page.evaluate((f) => document.querySelector(f)?.value ?? null, s.field);
          assert(value === 'rapat かい', `the field reads ${JSON.stringify(value)}`);
          assert(await s.acting(page), `${s.name} was emptied or closed`);
          await page.keyboard.press('Escape');
          await settle(page);
          assert(!(await s.acting(page)), `a plain Escape left ${s.name} as it was`);
        } finally {
          await context.close();
        }
      });
    }
  }

  await check('typing: a letter typed in the middle of the search on another page stays where it was typed', async () => {
    const { context, page } = await openWindow('main', '/beranda', 1200, 800, 'terang', minutes());
    try {
      const field = '[data-testid="cari-rapat"]';
      await page.waitForSelector('[data-testid="daftar-rapat"]');
      await page.click(field);
      await page.keyboard.type('Sprnt');
      await page.evaluate((id) => (window.location.hash = `/notulen/${id}`), rapat.id);
      await page.waitForSelector('[data-testid="panel-transkrip"]');
      await page.click(field);
      await page.evaluate((f) => document.querySelector(f).setSelectionRange(3, 3), field);
      await page.keyboard.type('i');
      await page.waitForSelector('[data-testid="daftar-rapat"]');
      await page.keyboard.type('!');
      const state = await page.evaluate((f) => {
        const el = document.querySelector(f);
        return { value: el.value, at: el.selectionStart, focused: document.activeElement === el, hash: window.location.hash };
      }, field);
      assert(JSON.stringify(state) === JSON.stringify({ value: 'Spri!nt', at: 5, focused: true, hash: '#/beranda' }), JSON.stringify(state));
    } finally {
      await context.close();
    }
  });

  // Pasted into the speaker's name (at most 80 characters, trimmed on save)
  // and into the sign-in code (43 characters, trimmed before the check).
  await check('typing: a pasted speaker name is trimmed and kept within 80 characters', async () => {
    const { context, page } = await openWindow('main', `/notulen/${rapat.id}`, 1200, 800, 'terang', minutes());
    try {
      const field = '[data-testid="sp-input-Pembicara 2"]';
      await page.waitForSelector(field);
      await page.click(field);
      const cdp = await context.newCDPSession(page);
      await cdp.send('Input.insertText', { text: `\t Agus ${'x'.repeat(100)}` });
      const value = await page.inputValue(field);
      assert(value.length === 80, `the field holds ${value.length} characters`);
      await page.keyboard.press('Enter');
      await until(page, () => window.__fakeShell.callsOf('meeting_patch_speakers').length === 1, null, 'the save');
      const [saved] = await calls(page, 'meeting_patch_speakers');
      assert(saved.speakers['Pembicara 2'] === value.trim(), JSON.stringify(saved));
    } finally {
      await context.close();
    }
  });

  const PASTES = [
    ['surrounded by blanks, a tab and a line break', ` \t${CODE}\r\n`, CODE],
    ['with a zero-width space inside', `${CODE.slice(0, 20)}\u200b${CODE.slice(20)}`, null],
    ['one character too long', `${CODE}x`, null],
  ];
  await check('typing: a pasted sign-in code is sent trimmed, or refused with the format text', async () => {
    const { context, page } = await openWindow('main', '/beranda', 1200, 800, 'terang', {
      answers: { auth_state: { status: 'waiting', pairing: 'KJ4P-9QXM', started_at: new Date().toISOString() }, meetings: cached([]), upload_queue_list: [] },
    });
    try {
      await page.click('[data-testid="buka-form-kode"]');
      const cdp = await context.newCDPSession(page);
      for (const [name, pasted, sent] of PASTES) {
        await page.fill('[data-testid="kode-masuk"]', '');
        await page.click('[data-testid="kode-masuk"]');
        await cdp.send('Input.insertText', { text: pasted });
        const before = (await calls(page, 'auth_submit_code')).length;
        await page.keyboard.press('Enter');
        await settle(page);
        const after = await calls(page, 'auth_submit_code');
        if (sent === null) {
          assert(after.length === before, `${name}: sent ${JSON.stringify(after.slice(before))}`);
          const shown = await page.locator('[data-testid="kode-galat"]').innerText();
          assert(shown === 'Kode harus 43 karakter, salin utuh dari halaman peramban.', `${name}: ${shown}`);
        } else {
          assert(JSON.stringify(after.slice(before)) === JSON.stringify([{ code: sent }]), `${name}: ${JSON.stringify(after.slice(before))}`);
        }
      }
    } finally {
      await context.close();
    }
  });
}
