// The main window in chromium: sign-in, the meeting list with the local
// queue, the minutes page (action items, copies, speaker names) and the
// update dialog, in both themes.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { hiddenTracks } from './kontras.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = (name) => readFileSync(path.join(here, 'fixtures', name), 'utf8');
const rapat = JSON.parse(fixture('rapat.json'));
const CODE = 'Qx7-' + 'a'.repeat(35) + '_Z9k';

const cached = (data) => ({ data, from_cache: false, fetched_at: new Date().toISOString() });

function meetingList() {
  const now = Date.now();
  const iso = (ms) => new Date(ms).toISOString();
  const { summaries, transcripts, speaker_map, audio_url, ...row } = rapat;
  return [
    { ...row, created_at: iso(now - 60_000) },
    { id: 'm-proses', title: 'Sprint review', platform: 'meet', source: 'record', status: 'processing', processing_stage: 'transcribing', processing_progress: 30, duration_seconds: 1500, created_at: iso(now - 120_000) },
    { id: 'm-gagal', title: 'Rapat vendor', platform: 'teams', source: 'record', status: 'failed', error_code: 'SILENT_AUDIO', retry_count: 1, max_retries: 3, duration_seconds: 600, created_at: iso(now - 40 * 86_400_000) },
  ];
}

const queueItem = {
  rec_id: 'rec-1765850000-0123456789ab',
  meeting_id: null,
  status: 'gagal_unggah',
  judul: 'Rapat mingguan tim',
  platform: 'zoom',
  durasi_detik: 1860,
  dibuat_ms: Date.now() - 3 * 3600_000,
  error_message: 'Server tidak menjawab.',
  error_code: 'offline',
  retry_count: 0,
  max_retries: 3,
  processing_stage: null,
  processing_progress: null,
};

export default async function mainWindow({ base, openWindow, check, assert, artifacts, user }) {
  const text = (page, testid) => page.locator(`[data-testid="${testid}"]`).first().innerText();
  const calls = (page, command) => page.evaluate((c) => window.__fakeShell.callsOf(c).map((x) => x.args), command);
  const clean = async (page, problems) => {
    const violations = await page.evaluate(() => window.__violations);
    assert(violations.length === 0, `policy violations: ${violations.join('; ')}`);
    assert(problems.length === 0, problems.join('; '));
    const refused = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.refused).map((c) => c.command));
    assert(refused.length === 0, `commands outside the window's grants: ${refused}`);
  };
  // Polls from here: the page's policy refuses the string evaluation that
  // waitForFunction's repeated checks rely on.
  const until = async (page, fn, arg, what) => {
    const end = Date.now() + 5000;
    while (!(await page.evaluate(fn, arg))) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what ?? fn}`);
      await new Promise((r) => setTimeout(r, 40));
    }
  };
  const waitText = (page, testid, wanted) =>
    until(
      page,
      ([t, w]) => (document.querySelector(`[data-testid="${t}"]`)?.textContent ?? '').includes(w),
      [testid, wanted],
      `"${wanted}" in ${testid}`,
    );
  const waitCalls = (page, command, n) =>
    until(page, ([c, k]) => window.__fakeShell.callsOf(c).length === k, [command, n], `${n} calls of ${command}`);

  await check('main: an ended session signs in again with a pasted code; the home page takes the focus', async () => {
    const { context, page, problems } = await openWindow('main', '/beranda', 1200, 800, 'terang', {
      answers: { auth_state: { status: 'expired' }, meetings: cached([]), upload_queue_list: [] },
      setup: () => {
        window.__fakeShell.answers.auth_sign_in = () => {
          const state = { status: 'waiting', pairing: 'KJ4P-9QXM', started_at: new Date().toISOString() };
          setTimeout(() => window.__fakeShell.emit('auth:changed', state), 0);
          return { pairing: state.pairing };
        };
      },
    });
    try {
      await waitText(page, 'sesi-berakhir', 'Sesi berakhir. Masuk lagi');
      const lead = await text(page, 'sesi-berakhir');
      assert(lead.includes('Perangkat ini diputus dari akun atau sesinya kedaluwarsa.'), lead);
      await page.click('[data-testid="masuk-peramban"]');
      await waitText(page, 'kode-pencocokan', 'KJ4P-9QXM');
      const waiting = await text(page, 'masuk-menunggu');
      assert(waiting.includes('Lanjutkan di peramban') && waiting.includes('Menunggu balasan peramban…'), waiting);
      await page.screenshot({ path: path.join(artifacts, 'main-masuk-menunggu.png') });
      await page.click('[data-testid="buka-form-kode"]');
      await page.fill('[data-testid="kode-masuk"]', 'terlalu-pendek');
      await page.click('[data-testid="kode-kirim"]');
      await waitText(page, 'kode-galat', 'Kode harus 43 karakter, salin utuh dari halaman peramban.');
      assert((await calls(page, 'auth_submit_code')).length === 0, 'a short code was sent');
      await page.fill('[data-testid="kode-masuk"]', `  ${CODE}  `);
      await page.click('[data-testid="kode-kirim"]');
      const sent = await calls(page, 'auth_submit_code');
      assert(JSON.stringify(sent) === JSON.stringify([{ code: CODE }]), JSON.stringify(sent));
      await page.evaluate((u) => window.__fakeShell.emit('auth:changed', { status: 'signed_in', user: u }), user);
      await waitText(page, 'beranda-kosong', 'Belum ada rapat');
      assert((await page.locator('[data-testid="sesi-berakhir"]').count()) === 0, 'sign-in page still shown');
      // The focus was on the code's submit button, which went with the sign-in page.
      const focused = await page.evaluate(() => `${document.activeElement?.tagName}: ${document.activeElement?.textContent?.trim()}`);
      assert(focused === 'H1: Rapat', focused);
      await clean(page, problems);
    } finally {
      await context.close();
    }
  });

  for (const tema of ['terang', 'gelap']) {
    await check(`main (${tema}): the list with a local queue row, then the minutes of a ready meeting`, async () => {
      const { context, page, problems } = await openWindow('main', '/beranda', 1200, 800, tema, {
        answers: {
          me: cached({ user: { nama: 'Rina Wulandari' }, plan: { name: 'solo' }, quota: { minutes_per_month: 600, minutes_used: 120, minutes_remaining: 480, can_record: true }, live: { quota_multiplier: 2.5 }, live_available: true }),
          meetings: cached(meetingList()),
          upload_queue_list: [queueItem],
          meeting: cached(rapat),
        },
      });
      try {
        await waitText(page, 'daftar-rapat', 'Antrean lokal');
        const lead = await text(page, 'beranda-lead');
        assert(lead === 'Halo, Rina. 1 notulen selesai, 1 sedang diproses dan 1 gagal diproses.', lead);
        const local = await text(page, 'antrean-gagal_unggah');
        for (const w of ['Rapat mingguan tim', 'Server tidak menjawab. Kuota tidak terpotong.', 'Gagal. Rekaman aman', '31 mnt', 'Coba lagi', 'Buka folder rekaman'])
          assert(local.includes(w), `local row lacks "${w}": ${local}`);
        assert(!local.includes('Baru saja'), `local row time: ${local}`);
        const list = await text(page, 'daftar-rapat');
        for (const w of ['Hari ini', 'Rapat anggaran *Q1*', 'Selesai', 'Sprint review', 'Mentranskripsi 30%', 'Rapat vendor', 'Tidak ada ucapan terdeteksi di rekaman.', 'Proses ulang gratis (sisa 2/3)'])
          assert(list.includes(w), `list lacks "${w}"`);
        await page.screenshot({ path: path.join(artifacts, `main-daftar-${tema}.png`) });

        await page.locator('[data-testid="baris-rapat"]', { hasText: 'Rapat anggaran' }).click();
        await waitText(page, 'detail-isi', 'Ringkasan');
        const doc = await text(page, 'detail-isi');
        for (const w of ['Rapat anggaran *Q1*', 'Senin, 3 November 2025', 'Dewi memaparkan anggaran Q1.', 'Anggaran cloud dinaikkan 10 persen', 'Kirim rincian biaya cloud', 'Belum ada', 'Pengesahan', 'Kepala Divisi'])
          assert(doc.includes(w), `minutes lack "${w}"`);
        const decisionTimes = await page.locator('[data-testid="detail-isi"] .keputusan .waktu').allInnerTexts();
        assert(JSON.stringify(decisionTimes) === JSON.stringify(['00:02:05', '00:21:30']), `decision times: ${decisionTimes}`);
        const player = await text(page, 'audio-tidak-ada');
        assert(player === 'Audio butuh koneksi internet', player);
        assert(await page.locator('[data-testid="putar"]').isDisabled(), 'play button enabled without audio');
        await page.screenshot({ path: path.join(artifacts, `main-notulen-${tema}.png`) });
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  await check('main: a long meeting link in the minutes and the transcript wraps inside its own box', async () => {
    const link = 'https://us02web.zoom.us/j/81234567890?pwd=aBcDeFgHiJkLmNoPqRsTuVwXyZ1234567890abcdef';
    const summary = rapat.summaries[0];
    const [first, ...rest] = rapat.transcripts[0].content;
    const withLink = {
      ...rapat,
      summaries: [{ ...summary, executive_summary: `Rekaman ada di ${link}`, official_minutes: { ...summary.official_minutes, identitas_rapat: { ...summary.official_minutes.identitas_rapat, tempat_tautan: link } } }],
      transcripts: [{ ...rapat.transcripts[0], content: [{ ...first, text: `Tautannya ${link} ya.` }, ...rest] }],
    };
    const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}`, 1200, 800, 'terang', {
      answers: { meeting: cached(withLink) },
    });
    try {
      await waitText(page, 'identitas-rapat', link);
      const wide = await page.evaluate(() =>
        [...document.querySelectorAll('[data-testid="detail-isi"] :is(dd, p), .giliran-teks')]
          .filter((e) => e.scrollWidth > e.clientWidth)
          .map((e) => `${e.textContent.slice(0, 24)}: ${e.scrollWidth} > ${e.clientWidth}`),
      );
      assert(wide.length === 0, `text wider than its box: ${wide.join('; ')}`);
      await page.screenshot({ path: path.join(artifacts, 'main-notulen-tautan-panjang.png') });
      await clean(page, problems);
    } finally {
      await context.close();
    }
  });

  for (const [width, height] of [[1200, 800], [960, 600]]) {
    await check(`main (${width} × ${height}): an address in an action item, an agenda or a speaker's name stays inside its column`, async () => {
      const link = 'https://us02web.zoom.us/j/81234567890?pwd=aBcDeFgHiJkLmNoPqRsTuVwXyZ1234567890abcdef';
      const email = 'bernadetta.kusumawardhani@kementerian-perencanaan.go.id';
      const summary = rapat.summaries[0];
      const [first, ...rest] = summary.action_items;
      const long = {
        ...rapat,
        speaker_map: { ...rapat.speaker_map, 'Pembicara 3': email },
        transcripts: [{ content: [...rapat.transcripts[0].content, { speaker: 'Pembicara 3', text: 'Saya catat.', timestamp_s: 1330 }] }],
        summaries: [{
          ...summary,
          action_items: [{ ...first, task: `Kirim rekaman ke ${email} lewat ${link}`, owner: 'Bernadetta Kusumawardhani Prasetyaningrum' }, ...rest],
          official_minutes: { ...summary.official_minutes, pembahasan_agenda: [{ agenda: `Tinjau ${link}`, ringkasan: 'Ringkas.', poin: [], timestamp_mulai_s: 60 }] },
        }],
      };
      const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}`, width, height, 'terang', {
        answers: { meeting: cached(long) },
      });
      try {
        await waitText(page, 'detail-isi', 'Kirim rekaman ke');
        const out = await page.evaluate(() => {
          const doc = document.querySelector('[data-testid="detail-isi"]').getBoundingClientRect();
          const wide = [];
          const apart = (a, b) => a.right <= b.left + 1 || b.right <= a.left + 1 || a.bottom <= b.top + 1 || b.bottom <= a.top + 1;
          for (const row of document.querySelectorAll('.aksi-baris')) {
            const [task, owner, due] = ['.aksi-teks', '.aksi-pemilik', '.aksi-tenggat'].map((s) => row.querySelector(s).getBoundingClientRect());
            if (!apart(task, owner) || !apart(task, due) || !apart(owner, due)) wide.push(`"${row.textContent.slice(0, 24)}": task, owner and due date drawn over each other`);
            if (task.width < 100) wide.push(`"${row.textContent.slice(0, 24)}": the task has ${Math.round(task.width)} px`);
          }
          for (const e of document.querySelectorAll('[data-testid="detail-isi"] :is(h3, .meta-nama, .aksi-teks)')) {
            const r = e.getBoundingClientRect();
            if (r.right > doc.right + 1 || e.scrollWidth > e.clientWidth + 1)
              wide.push(`${e.textContent.slice(0, 24)}: ends ${Math.round(r.right - doc.right)} px past the minutes, ${e.scrollWidth} > ${e.clientWidth}`);
          }
          return wide;
        });
        assert(out.length === 0, out.join('; '));
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });

    await check(`main (${width} × ${height}): following the playing turn scrolls the transcript list only`, async () => {
      // Played from 21:58, the current turn is the one before last, which the
      // list cannot bring to its middle without help from the page around it.
      const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}?state=diputar`, width, height, 'terang', {
        answers: { meeting: cached(rapat) },
      });
      try {
        await until(page, () => document.querySelector('.giliran.kini') !== null, null, 'the current turn');
        // The list scrolls after the turn is marked, in a frame of its own:
        // until it has begun, it stands as still as one at rest.
        await until(page, () => {
          const list = document.querySelector('.giliran-daftar').getBoundingClientRect();
          const turn = document.querySelector('.giliran.kini').getBoundingClientRect();
          return turn.top >= list.top - 1 && turn.bottom <= list.bottom + 1;
        }, null, 'the current turn in the transcript list');
        // Let a smooth scroll come to rest.
        let last = '';
        for (let i = 0; i < 40; i++) {
          await new Promise((r) => setTimeout(r, 50));
          const now = await page.evaluate(() =>
            [document.scrollingElement, document.querySelector('.giliran-daftar'), document.querySelector('.panel-transkrip')].map((e) => e.scrollTop).join(','),
          );
          if (now === last) break;
          last = now;
        }
        const at = await page.evaluate(() => {
          const top = (s) => Math.round(document.querySelector(s).getBoundingClientRect().top);
          const list = document.querySelector('.giliran-daftar').getBoundingClientRect();
          const turn = document.querySelector('.giliran.kini').getBoundingClientRect();
          return {
            root: document.scrollingElement.scrollTop,
            panel: document.querySelector('.panel-transkrip').scrollTop,
            page: document.querySelector('.halaman').scrollTop,
            titleBar: top('.tb'),
            turnInList: turn.top >= list.top - 1 && turn.bottom <= list.bottom + 1,
          };
        });
        assert(at.root === 0 && at.titleBar === 0, `the window's content moved up by ${at.root} px (title bar at ${at.titleBar})`);
        assert(at.panel === 0, `the panel's head and player scrolled out of sight by ${at.panel} px`);
        assert(at.page === 0, `the minutes scrolled by ${at.page} px`);
        assert(at.turnInList, 'the current turn is outside the transcript list');
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  for (const [width, height] of [[1200, 800], [960, 600]]) {
    await check(`main (${width} × ${height}): the transcript panel stays beside the minutes scrolled to their end`, async () => {
      const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}`, width, height, 'terang', {
        answers: { meeting: cached(rapat) },
      });
      try {
        await waitText(page, 'aksi-ringkas', '1/2 selesai');
        const at = await page.evaluate(async () => {
          const view = document.querySelector('.halaman');
          view.scrollTop = view.scrollHeight;
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          const box = view.getBoundingClientRect();
          const panel = document.querySelector('.panel-transkrip').getBoundingClientRect();
          return { scrolled: view.scrollTop, top: Math.round(panel.top - box.top), bottom: Math.round(box.bottom - panel.bottom) };
        });
        assert(at.scrolled > 0, `the minutes fit the window (${at.scrolled} px to scroll): nothing is checked`);
        assert(at.top >= 0 && at.bottom >= 0, `the panel is ${-at.top} px above the view, ${-at.bottom} px below it, with the minutes scrolled by ${at.scrolled} px`);
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  // Eight speakers the backend only numbered: the naming panel opens by itself.
  const eightUnnamed = {
    ...rapat,
    speaker_map: {},
    transcripts: [{ content: Array.from({ length: 40 }, (_, i) => ({ speaker: `Pembicara ${(i % 8) + 1}`, text: `Kalimat nomor ${i} dari rapat ini.`, timestamp_s: i * 30 })) }],
  };
  for (const [width, height] of [[1200, 800], [960, 600]]) {
    await check(`main (${width} × ${height}): the naming panel of eight speakers leaves the transcript room for its turns`, async () => {
      const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}`, width, height, 'terang', {
        answers: { meeting: cached(eightUnnamed) },
      });
      try {
        await waitText(page, 'sp-hint-Pembicara 8', '5 giliran bicara');
        const at = await page.evaluate(() => {
          const list = document.querySelector('.giliran-daftar').getBoundingClientRect();
          const panel = document.querySelector('.panel-transkrip').getBoundingClientRect();
          return { list: Math.round(list.height), inside: list.bottom <= panel.bottom + 1 };
        });
        assert(at.list >= 120 && at.inside, `the transcript list has ${at.list} px${at.inside ? '' : ', cut off by the panel'}`);
        // The rows that do not fit scroll inside the naming panel.
        await page.locator('[data-testid="sp-input-Pembicara 8"]').scrollIntoViewIfNeeded();
        assert(await page.locator('[data-testid="sp-input-Pembicara 8"]').isVisible(), 'the last speaker cannot be reached');
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  // An address of the media origin whose every load fails: given up after
  // the fresh one fails too, the longer reason shows.
  const csp = (await fetch(`${base}/index.html`)).headers.get('content-security-policy') ?? '';
  // The production bucket's path, the second of the allowed media sources.
  const bucket = csp.split('; ').find((d) => d.startsWith('media-src '))?.split(' ')[2] ?? 'https://invalid/';
  const failing = `${bucket}rekaman/rec-1/audio.ogg`;
  for (const [width, height, tema, audio, reason] of [
    [1200, 800, 'terang', null, 'Audio butuh koneksi internet'],
    [960, 600, 'gelap', failing, 'Audio tidak bisa diputar di aplikasi. Buka di web.'],
  ]) {
    await check(`main (${width} × ${height}, ${tema}): "${reason}" leaves the waveform its width and stays inside the player`, async () => {
      const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}`, width, height, tema, {
        // Each load of the meeting is a fresh answer, as the backend's is.
        setup: (meeting) => {
          let n = 0;
          window.__fakeShell.answers.meeting = () => ({ data: meeting, from_cache: false, fetched_at: new Date(Date.now() + n++).toISOString() });
        },
        arg: { ...rapat, audio_url: audio },
        beforeLoad: (p) => p.route('**/rekaman/**', (r) => r.abort()),
      });
      try {
        await waitText(page, 'audio-tidak-ada', reason);
        const out = await page.evaluate(() => {
          const box = (s) => document.querySelector(s).getBoundingClientRect();
          const player = box('.pemutar');
          const wave = box('.gelombang');
          const text = box('[data-testid="audio-tidak-ada"]');
          const apart = text.right <= wave.left + 1 || wave.right <= text.left + 1 || text.bottom <= wave.top + 1 || wave.bottom <= text.top + 1;
          const inside = text.left >= player.left - 1 && text.right <= player.right + 1 && text.bottom <= player.bottom + 1;
          return { wave: Math.round(wave.width), player: Math.round(player.width), apart, inside };
        });
        assert(out.wave >= out.player / 2, `the waveform is ${out.wave} px wide in a player of ${out.player} px`);
        assert(out.apart, 'the reason is drawn over the waveform');
        assert(out.inside, 'the reason runs out of the player');
        // The refused loads of the audio are the point here.
        const audioFailures = (p) => p.includes('rekaman/rec-1/audio.ogg') || p === 'console: Failed to load resource: net::ERR_FAILED';
        await clean(page, audio ? problems.filter((p) => !audioFailures(p)) : problems);
      } finally {
        await context.close();
      }
    });
  }

  await check('main: tick an action item, copy the minutes, rename a speaker', async () => {
    const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}`, 1200, 800, 'terang', {
      answers: { meeting: cached(rapat), meeting_patch_summary: {} },
      setup: () => {
        window.__fakeShell.answers.meeting_patch_speakers = (args) => ({ speaker_map: { 'Pembicara 1': 'Dewi', ...args.speakers } });
      },
    });
    try {
      await waitText(page, 'aksi-ringkas', '1/2 selesai');
      await page.click('[data-testid="aksi-cek-0"]');
      await waitText(page, 'aksi-ringkas', '2/2 selesai');
      const patch = await calls(page, 'meeting_patch_summary');
      const want = [{ id: rapat.id, patch: { action_items: [
        { task: 'Kirim rincian biaya cloud', owner: 'Pembicara 2', due_date: '2025-11-10', priority: 'Tinggi', done: true },
        { task: 'Siapkan undangan rapat lanjutan', owner: '', due_date: null, priority: 'Rendah', done: true },
      ] } }];
      assert(JSON.stringify(patch) === JSON.stringify(want), `patch: ${JSON.stringify(patch)}`);

      // Back to the loaded state, so the copy equals the golden one.
      await page.click('[data-testid="aksi-cek-0"]');
      await waitText(page, 'aksi-ringkas', '1/2 selesai');
      await until(page, () => !document.querySelector('[data-testid="aksi-cek-0"]').disabled, null, 'the checkbox');
      await page.click('[data-testid="salin"]');
      await waitText(page, 'salin', 'Tersalin');
      await page.click('[data-testid="salin-wa"]');
      await waitText(page, 'salin-wa', 'Tersalin untuk WA');
      const copies = (await calls(page, 'clipboard_write')).map((c) => c.text);
      assert(copies[0] === fixture('rapat.md'), `Markdown copy differs:\n${copies[0]}`);
      assert(copies[1] === fixture('rapat.wa.txt'), `WhatsApp copy differs:\n${copies[1]}`);

      const input = page.locator('[data-testid="sp-input-Pembicara 2"]');
      await input.fill('Agus');
      await input.press('Enter');
      await waitText(page, 'sp-hint-Pembicara 2', 'Tersimpan · label asli Pembicara 2');
      const named = await calls(page, 'meeting_patch_speakers');
      assert(JSON.stringify(named) === JSON.stringify([{ id: rapat.id, speakers: { 'Pembicara 2': 'Agus' } }]), JSON.stringify(named));
      const summary = await text(page, 'ringkasan');
      assert(summary === 'Dewi memaparkan anggaran Q1. Agus meminta rincian biaya _cloud_.', summary);
      const transcript = await page.locator('.giliran-daftar').innerText();
      assert(transcript.includes('Agus') && !transcript.includes('Pembicara 2'), transcript);
      await page.click('[data-testid="salin"]');
      await waitCalls(page, 'clipboard_write', 3);
      const renamed = (await calls(page, 'clipboard_write'))[2].text;
      assert(renamed.includes('- Peserta: Dewi, Agus') && renamed.includes('[00:01:02] Agus: '), renamed);
      await clean(page, problems);
    } finally {
      await context.close();
    }
  });

  for (const tema of ['terang', 'gelap']) {
    await check(`main (${tema}): the update dialog from download to install`, async () => {
      const base = { status: 'tersedia', versi_baru: '0.5.0', catatan_rilis: '- Notulen lebih cepat\n- Perbaikan rekaman', wajib: false, progres_unduh: null, pesan_galat: null, bertanda_tangan_ov: true, tampilkan_dialog: true };
      const { context, page, problems } = await openWindow('main', '/beranda', 1200, 800, tema, {
        answers: { updater_state: base, meetings: cached([]), upload_queue_list: [], updater_window_opened: '0.4.2' },
      });
      try {
        await waitText(page, 'dialog-pembaruan', 'Talvoro v0.5.0 tersedia');
        const d = await text(page, 'dialog-pembaruan');
        for (const w of ['Bertanda tangan OV', 'Versi baru siap diunduh dengan persetujuan Anda.', 'Notulen lebih cepat', 'Perbaikan rekaman', 'Nanti', 'Unduh & perbarui'])
          assert(d.includes(w), `dialog lacks "${w}": ${d}`);
        await waitText(page, 'toast-sesudah-perbarui', 'Talvoro diperbarui ke v0.4.2');
        await page.screenshot({ path: path.join(artifacts, `main-pembaruan-${tema}.png`) });
        const focused = await page.evaluate(() => document.activeElement?.getAttribute('data-testid'));
        assert(focused === 'dialog-pembaruan-utama', `focus on ${focused}`);
        await page.keyboard.press('Control+K');
        assert((await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))) === 'dialog-pembaruan-utama', 'Ctrl+K moved the focus');
        await page.click('[data-testid="dialog-pembaruan-utama"]');
        await waitCalls(page, 'updater_download', 1);
        await page.evaluate((s) => window.__fakeShell.emit('updater:state', { ...s, status: 'mengunduh', progres_unduh: 40 }), base);
        await waitText(page, 'dialog-pembaruan-teks', 'Mengunduh pembaruan · 40%');
        // The busy button keeps its label in place, invisible.
        const busy = await page.locator('[data-testid="dialog-pembaruan-utama"]').textContent();
        assert(busy === 'Mengunduh (40%)…', `download button: ${busy}`);
        await page.evaluate((s) => window.__fakeShell.emit('updater:state', { ...s, status: 'siap_pasang', progres_unduh: 100 }), base);
        await waitText(page, 'dialog-pembaruan', 'Talvoro v0.5.0 siap dipasang');
        await waitText(page, 'dialog-pembaruan-utama', 'Perbarui sekarang');
        await page.click('[data-testid="dialog-pembaruan-utama"]');
        await waitCalls(page, 'updater_install_restart', 1);
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  for (const tema of ['terang', 'gelap']) {
    await check(`main (${tema}): a failed meeting offers free reprocessing; a processing one shows its stage and its progress bar`, async () => {
      const failed = { ...rapat, status: 'failed', error_code: 'NETWORK_INTERRUPTED', retry_count: 1, max_retries: 3, summaries: [], transcripts: [] };
      const { context, page, problems } = await openWindow('main', `/notulen/${rapat.id}`, 1200, 800, tema, {
        answers: { meeting: cached(failed), meeting_retry_process: null },
      });
      try {
        await waitText(page, 'detail-gagal', 'Gagal. Kuota tidak terpotong');
        const card = await text(page, 'detail-gagal');
        for (const w of ['Koneksi terputus saat memproses — silakan proses ulang gratis.', 'Anda masih memiliki 2 dari 3 kesempatan proses ulang gratis.', 'Proses ulang gratis (sisa 2/3)', `ID rapat: ${rapat.id}`])
          assert(card.includes(w), `failure card lacks "${w}": ${card}`);
        assert(await page.locator('[data-testid="salin"]').isDisabled(), 'copy enabled for a failed meeting');
        await page.screenshot({ path: path.join(artifacts, `main-notulen-gagal-${tema}.png`) });
        await page.click('[data-testid="detail-coba-proses-ulang"]');
        await waitCalls(page, 'meeting_retry_process', 1);
        await waitCalls(page, 'meeting', 2);
        await page.evaluate((m) => {
          window.__fakeShell.answers.meeting = { data: { ...m, status: 'processing', processing_stage: 'summarizing', processing_progress: 76 }, from_cache: false, fetched_at: new Date().toISOString() };
          window.__fakeShell.emit('meeting:ready', { meeting_id: m.id, judul: 'x' });
        }, failed);
        await waitText(page, 'detail-memproses', 'Tahap 3 dari 4 · Menyusun notulen resmi');
        assert((await text(page, 'detail-memproses')).includes('76%'), 'percent');
        const hidden = await hiddenTracks(page);
        assert(hidden.length === 0, `progress bar: ${hidden.join('; ')}`);
        await page.screenshot({ path: path.join(artifacts, `main-notulen-proses-${tema}.png`) });
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  for (const status of ['recording', 'paused']) {
    await check(`main: while ${status}, the sidebar's stop button shows the recording mark as an 8-pixel dot`, async () => {
      const recording = { status, id: 'rec-1', judul: 'Rapat Zoom', aplikasi_id: 'zoom', platform: 'zoom', peserta_sumber: 'aplikasi', jatuh_ke_suara_pc: false, started_at: null, durasi_detik: 61 };
      const { context, page, problems } = await openWindow('main', '/beranda', 1200, 800, 'terang', {
        answers: { recording_state: recording, meetings: cached([]), upload_queue_list: [] },
      });
      try {
        await until(page, () => document.querySelector('[data-testid="side-berhenti"] .rec-dot') !== null, null, 'the stop button');
        const box = await page.evaluate(() => {
          const at = (s) => document.querySelector(`[data-testid="side-berhenti"] ${s}`).getBoundingClientRect();
          const [dot, key, button] = [at('.rec-dot'), at('.kbd'), document.querySelector('[data-testid="side-berhenti"]').getBoundingClientRect()];
          return { dot: [Math.round(dot.width), Math.round(dot.height)], keyRight: Math.round(button.right - key.right) };
        });
        assert(box.dot[0] === 8 && box.dot[1] === 8, `recording mark drawn ${box.dot[0]} × ${box.dot[1]} px`);
        assert(box.keyRight === 14, `the key hint ends ${box.keyRight} px from the button's edge`);
        await clean(page, problems);
      } finally {
        await context.close();
      }
    });
  }

  await check('main (gelap): before the script runs the page is already dark', async () => {
    // The page as it is before the interface's first render: its script held back.
    const { context, page } = await openWindow('main', '/beranda', 1200, 800, 'gelap', {
      beforeLoad: (p) => p.route('**/assets/*.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' })),
    });
    try {
      const bg = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, document.documentElement.hasAttribute('data-tema')]);
      assert(bg[0] === 'rgb(15, 23, 51)' && bg[1] === false, `before the script: ${bg}`);
    } finally {
      await context.close();
    }
  });
}
