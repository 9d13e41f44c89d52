import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import rapat from '../../../e2e/fixtures/rapat.json';
import { FakeAppError, FakeShell } from '../../bridge/fake';
import { WindowView } from '../../WindowView';
import { mountInApp } from '../../testing/mount';
import { FakeAudio } from '../../testing/fakeAudio';
import { withScriptedVisibility } from '../../testing/visibility';
import { decisionTimes } from '../../lib/minutes';
import { dueLabel } from '../../lib/format';

// Counted, to show what a position update of the player recomputes: the
// decisions' times, and the action rows (each asks for its due label once per
// render).
vi.mock('../../lib/minutes', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../lib/minutes')>();
  return { ...actual, decisionTimes: vi.fn(actual.decisionTimes) };
});
vi.mock('../../lib/format', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../lib/format')>();
  return { ...actual, dueLabel: vi.fn(actual.dueLabel) };
});

const USER = { id: 'u-1', email: 'rina@contoh.id', nama: 'Rina Wulandari' };
const cached = (data: unknown) => ({ data, from_cache: false, fetched_at: '2026-12-16T03:00:00.000Z' });

async function openMain(hash: string, answers: Record<string, unknown>) {
  window.location.hash = hash;
  const shell = new FakeShell('main', {
    auth_state: { status: 'signed_in', user: USER },
    net_online: true,
    recording_state: { status: 'idle' },
    me: cached({ user: { nama: 'Rina Wulandari' }, plan: { name: 'solo' }, quota: {} }),
    meetings: cached([]),
    upload_queue_list: [],
    ...answers,
  });
  return mountInApp(shell, <WindowView />);
}

const flush = () => act(async () => {});

beforeEach(() => {
  window.location.hash = '';
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('minutes page', () => {
  it('ticking an action item sends the whole list; a second tick waits for the first save', async () => {
    let release: () => void = () => {};
    const shell = await openMain(`#/notulen/${rapat.id}`, {
      meeting: cached(rapat),
      meeting_patch_summary: () => new Promise<void>((r) => (release = r)),
    });
    expect(screen.getByTestId('aksi-ringkas').textContent).toBe('1/2 selesai');
    await act(async () => fireEvent.click(screen.getByTestId('aksi-cek-0')));
    expect(screen.getByTestId('aksi-ringkas').textContent).toBe('2/2 selesai');
    expect(screen.getByTestId('aksi-cek-1')).toHaveProperty('disabled', true);
    expect(shell.callsOf('meeting_patch_summary').map((c) => c.args)).toEqual([
      {
        id: rapat.id,
        patch: {
          action_items: [
            { task: 'Kirim rincian biaya cloud', owner: 'Pembicara 2', due_date: '2025-11-10', priority: 'Tinggi', done: true },
            { task: 'Siapkan undangan rapat lanjutan', owner: '', due_date: null, priority: 'Rendah', done: true },
          ],
        },
      },
    ]);
    await act(async () => release());
    expect(screen.getByTestId('aksi-cek-1')).toHaveProperty('disabled', false);
    expect(document.body.textContent).toContain('Tersimpan');
  });

  it('a failed tick puts the list back and shows the failure', async () => {
    await openMain(`#/notulen/${rapat.id}`, {
      meeting: cached(rapat),
      meeting_patch_summary: () => {
        throw new FakeAppError('server', '');
      },
    });
    await act(async () => fireEvent.click(screen.getByTestId('aksi-cek-0')));
    expect(screen.getByTestId('aksi-ringkas').textContent).toBe('1/2 selesai');
    expect(screen.getByRole('alert').textContent).toBe('Status aksi belum tersimpan. Coba lagi.');
  });

  it('names a speaker once for the minutes and the transcript', async () => {
    const shell = await openMain(`#/notulen/${rapat.id}`, {
      meeting: cached(rapat),
      meeting_patch_speakers: () => ({ speaker_map: { 'Pembicara 1': 'Dewi', 'Pembicara 2': 'Agus' } }),
    });
    // An unnamed generic label opens the panel by itself.
    const input = screen.getByTestId('sp-input-Pembicara 2') as HTMLInputElement;
    expect(screen.getByTestId('ringkasan').textContent).toContain('Pembicara 2 meminta');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'Pembicara 2' } });
    fireEvent.blur(input);
    expect(shell.callsOf('meeting_patch_speakers')).toHaveLength(0);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: ' Agus ' } });
    await act(async () => fireEvent.blur(input));
    expect(shell.callsOf('meeting_patch_speakers').map((c) => c.args)).toEqual([{ id: rapat.id, speakers: { 'Pembicara 2': 'Agus' } }]);
    expect(screen.getByTestId('ringkasan').textContent).toBe('Dewi memaparkan anggaran Q1. Agus meminta rincian biaya _cloud_.');
    const turns = screen.getAllByTestId('giliran-teks').map((t) => t.closest('li')!.textContent);
    expect(turns[1]).toContain('Agus');
    expect(screen.getByTestId('sp-hint-Pembicara 2').textContent).toBe('Tersimpan · label asli Pembicara 2');
  });

  it('a failed naming keeps the typed name to retry; putting the stored name back leaves nothing to retry', async () => {
    const shell = await openMain(`#/notulen/${rapat.id}`, {
      meeting: cached(rapat),
      meeting_patch_speakers: () => {
        throw new FakeAppError('offline', 'Tidak tersambung ke talvoro.id. Periksa koneksi internet Anda.');
      },
    });
    const input = screen.getByTestId('sp-input-Pembicara 2') as HTMLInputElement;
    const hint = () => screen.getByTestId('sp-hint-Pembicara 2').textContent;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'Agus' } });
    await act(async () => fireEvent.blur(input));
    expect(input.value).toBe('Agus');
    expect(hint()).toBe('Belum tersimpan. Tekan Enter untuk coba lagi.');
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key: 'Escape' });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(input.value).toBe('Pembicara 2');
    expect(hint()).toBe('2 giliran bicara');
    expect(shell.callsOf('meeting_patch_speakers')).toHaveLength(1);
  });

  // Zero-width characters, a word joiner and a byte-order mark: nothing a reader can see.
  const INVISIBLE = '\u200B\u200C\u200D\u2060\uFEFF';
  it.each([
    ['an unnamed speaker sends nothing', undefined, []],
    ['a named speaker gets the name removed', 'Agus', [{ id: rapat.id, speakers: { 'Pembicara 2': '' } }]],
  ])('a name of only invisible characters counts as empty: %s', async (_, stored, sent) => {
    const named = stored ? { 'Pembicara 1': 'Dewi', 'Pembicara 2': stored } : { 'Pembicara 1': 'Dewi' };
    const shell = await openMain(`#/notulen/${rapat.id}`, {
      meeting: cached({ ...rapat, speaker_map: named }),
      meeting_patch_speakers: () => ({ speaker_map: { 'Pembicara 1': 'Dewi' } }),
    });
    if (stored) fireEvent.click(screen.getByTestId('toggle-pembicara'));
    const input = screen.getByTestId('sp-input-Pembicara 2') as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: ` ${INVISIBLE} ` } });
    await act(async () => fireEvent.blur(input));
    expect(shell.callsOf('meeting_patch_speakers').map((c) => c.args)).toEqual(sent);
    expect(input.value).toBe('Pembicara 2');
    expect(screen.getByTestId('ringkasan').textContent).toBe('Dewi memaparkan anggaran Q1. Pembicara 2 meminta rincian biaya _cloud_.');
  });

  // The map a naming answers with, in the loose form the backend keeps speaker maps in.
  const loosenedMaps: [string, unknown][] = [
    ['an emptied name', { 'Pembicara 1': 'Dewi', 'Pembicara 2': '' }],
    ['a name that is no text', { 'Pembicara 1': 'Dewi', 'Pembicara 2': { nama: 'Agus' } }],
    ['an untrimmed label', { ' Pembicara 1 ': 'Dewi ' }],
  ];
  it.each(loosenedMaps)('a naming answered with %s shows the label where no name is set', async (_, speakerMap) => {
    await openMain(`#/notulen/${rapat.id}`, {
      meeting: cached({ ...rapat, speaker_map: { 'Pembicara 1': 'Dewi', 'Pembicara 2': 'Agus' } }),
      meeting_patch_speakers: () => ({ speaker_map: speakerMap }),
    });
    fireEvent.click(screen.getByTestId('toggle-pembicara'));
    const input = screen.getByTestId('sp-input-Pembicara 2') as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: '' } });
    await act(async () => fireEvent.blur(input));
    expect(screen.getByTestId('ringkasan').textContent).toBe('Dewi memaparkan anggaran Q1. Pembicara 2 meminta rincian biaya _cloud_.');
    expect(input.value).toBe('Pembicara 2');
    const turns = screen.getAllByTestId('giliran-teks').map((t) => t.closest('li')!.textContent);
    expect(turns[1]).toMatch(/^Pembicara 2/);
  });

  it('a meeting still processing shows the stepper, and the copy buttons wait for it', async () => {
    await openMain(`#/notulen/${rapat.id}`, {
      meeting: cached({ ...rapat, status: 'processing', processing_stage: 'summarizing', processing_progress: 95 }),
    });
    expect(screen.getByTestId('detail-memproses').textContent).toContain('Tahap 3 dari 4 · Menyusun notulen resmi91%');
    const steps = within(screen.getByTestId('detail-stepper')).getAllByRole('listitem').map((li) => li.textContent);
    expect(steps).toEqual(['MengunggahSelesai', 'MentranskripsiSelesai', '3Menyusun notulen resmiBerjalan', '4SiapMenunggu']);
    for (const id of ['salin', 'salin-wa']) {
      expect(screen.getByTestId(id)).toHaveProperty('disabled', true);
      expect(screen.getByTestId(id).getAttribute('title')).toBe('Notulen belum siap');
    }
  });

  it.each([
    ['not_found', 'Rapat tidak ditemukan', false],
    ['retention_expired', 'Di luar masa simpan paket', true],
    ['offline', 'Notulen ini belum tersimpan di komputer', false],
    ['server', 'Notulen gagal dimuat', true],
  ])('load failure %s shows "%s"', async (code, heading, web) => {
    await openMain('#/notulen/x', {
      meeting: () => {
        throw new FakeAppError(code, 'pesan');
      },
    });
    const box = screen.getByTestId('detail-galat');
    expect(within(box).getByRole('heading').textContent).toBe(heading);
    expect(within(box).queryByRole('button', { name: 'Buka di web' }) !== null).toBe(web);
  });

  it('an answer that arrives while a tick is being saved does not undo the tick on screen', async () => {
    let release: () => void = () => {};
    let answerReload: (v: unknown) => void = () => {};
    let loads = 0;
    await openMain(`#/notulen/${rapat.id}`, {
      meeting: () => (++loads === 1 ? cached(rapat) : new Promise((r) => (answerReload = r))),
      meeting_patch_summary: () => new Promise<void>((r) => (release = r)),
    });
    // A click into the window that had lost the focus: the focus reloads the
    // meeting, and the click ticks an item before that answer comes.
    const later = performance.now() + 5000;
    vi.spyOn(performance, 'now').mockReturnValue(later);
    act(() => void window.dispatchEvent(new Event('focus')));
    await act(async () => fireEvent.click(screen.getByTestId('aksi-cek-0')));
    expect(loads).toBe(2);
    await act(async () => answerReload({ ...cached(rapat), fetched_at: '2026-12-16T03:05:00.000Z' }));
    expect(screen.getByTestId('aksi-ringkas').textContent).toBe('2/2 selesai');
    await act(async () => release());
    expect(screen.getByTestId('aksi-ringkas').textContent).toBe('2/2 selesai');
    expect((screen.getByTestId('aksi-cek-0') as HTMLInputElement).checked).toBe(true);
    expect(document.body.textContent).toContain('Tersimpan');
  });

  it('a meeting that could not be loaded is called "Notulen" in the trail', async () => {
    await openMain('#/notulen/x', {
      meeting: () => {
        throw new FakeAppError('not_found', 'Data tidak ditemukan.');
      },
    });
    expect(screen.getByRole('navigation', { name: 'Jejak' }).textContent).toBe('RapatNotulen');
  });

  it('a copy from the cache plays the address seen before; a fresh answer without one has no audio', async () => {
    // jsdom has no media playback.
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    const withAudio = { ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=1' };
    const answers = [
      cached(withAudio),
      { ...cached({ ...rapat, audio_url: null }), from_cache: true },
      cached({ ...rapat, audio_url: null }),
    ];
    let n = 0;
    const shell = await openMain(`#/notulen/${rapat.id}`, { meeting: () => answers[Math.min(n++, answers.length - 1)] });
    expect(screen.queryByTestId('audio-tidak-ada')).toBeNull();
    shell.emit('meeting:ready', { meeting_id: rapat.id, judul: 'x' });
    await flush();
    expect(screen.queryByTestId('audio-tidak-ada')).toBeNull();
    shell.emit('meeting:ready', { meeting_id: rapat.id, judul: 'x' });
    await flush();
    expect(screen.getByTestId('audio-tidak-ada').textContent).toBe('Audio butuh koneksi internet');
  });

  // What the web meeting turns into while its audio plays here, and the view the page shows then.
  const goneWhilePlaying: [string, () => unknown, string][] = [
    [
      'deleted on the web',
      () => {
        throw new FakeAppError('not_found', 'Data tidak ditemukan.');
      },
      'detail-galat',
    ],
    [
      'processed again',
      () => ({ ...cached({ ...rapat, status: 'processing', audio_url: null }), fetched_at: '2026-12-16T03:05:00.000Z' }),
      'detail-memproses',
    ],
  ];
  it.each(goneWhilePlaying)('the audio stops when the minutes give way: %s', async (_, next, shown) => {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    try {
      let answer: () => unknown = () => cached({ ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=1' });
      const shell = await openMain(`#/notulen/${rapat.id}`, { meeting: () => answer() });
      await act(async () => fireEvent.click(screen.getByTestId('putar')));
      expect(FakeAudio.last()?.paused).toBe(false);
      answer = next;
      shell.emit('meeting:ready', { meeting_id: rapat.id, judul: 'x' });
      await flush();
      expect(screen.getByTestId(shown)).toBeTruthy();
      expect(FakeAudio.made.every((a) => a.paused)).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // A link that fails while the computer is offline: the reload brings no fresh link.
  const noFreshLink: [string, () => unknown][] = [
    [
      'the reload fails offline',
      () => {
        throw new FakeAppError('offline', 'Tidak tersambung ke talvoro.id. Periksa koneksi internet Anda.');
      },
    ],
    ['the reload answers from the cache', () => ({ ...cached({ ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=1' }), from_cache: true })],
  ];
  it.each(noFreshLink)('a failed link is no longer shown as reloading once %s; a fresh answer plays again', async (_, offline) => {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    try {
      let answer: () => unknown = () => cached({ ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=1' });
      const shell = await openMain(`#/notulen/${rapat.id}`, { meeting: () => answer() });
      answer = offline;
      await act(async () => void FakeAudio.last().dispatchEvent(new Event('error')));
      await flush();
      expect(shell.callsOf('meeting')).toHaveLength(2);
      expect(screen.getByTestId('audio-tidak-ada').textContent).toBe('Audio butuh koneksi internet');
      expect(screen.getByTestId('putar')).toHaveProperty('disabled', true);
      answer = () => ({ ...cached({ ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=2' }), fetched_at: '2026-12-16T03:10:00.000Z' });
      shell.emit('meeting:ready', { meeting_id: rapat.id, judul: 'x' });
      await flush();
      expect(screen.getByTestId('putar')).toHaveProperty('disabled', false);
      expect(FakeAudio.last().src).toBe('https://media.talvoro.id/a.ogg?sig=2');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('a link that failed while offline and again as the network came back plays once a fresh link comes', async () => {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    try {
      const fresh = (sig: number, at: string) => ({ ...cached({ ...rapat, audio_url: `https://media.talvoro.id/a.ogg?sig=${sig}` }), fetched_at: at });
      let answer: () => unknown = () => fresh(1, '2026-12-16T03:00:00.000Z');
      const shell = await openMain(`#/notulen/${rapat.id}`, { meeting: () => answer() });
      const fail = () => act(async () => void FakeAudio.last().dispatchEvent(new Event('error')));
      // Offline, the cache's copy keeps no audio address.
      answer = () => ({ ...cached({ ...rapat, audio_url: null }), from_cache: true });
      shell.emit('net:changed', { online: false });
      await flush();
      await fail();
      await flush();
      expect(screen.getByTestId('audio-tidak-ada').textContent).toBe('Audio butuh koneksi internet');
      // Back online, the storage is not reachable yet for a moment.
      answer = () => fresh(1, '2026-12-16T03:05:00.000Z');
      shell.emit('net:changed', { online: true });
      await flush();
      answer = () => fresh(2, '2026-12-16T03:06:00.000Z');
      await fail();
      await flush();
      expect(screen.getByTestId('putar')).toHaveProperty('disabled', false);
      expect(FakeAudio.last().src).toBe('https://media.talvoro.id/a.ogg?sig=2');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('the sound goes on while the window is minimised and stops when it is closed to the tray', async () => {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    try {
      await withScriptedVisibility(async (setHidden) => {
        const shell = await openMain(`#/notulen/${rapat.id}`, { meeting: cached({ ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=1' }) });
        await act(async () => fireEvent.click(screen.getByTestId('putar')));
        expect(FakeAudio.last().paused).toBe(false);
        // Minimised, the page is hidden and the sound goes on.
        await setHidden(true);
        expect(FakeAudio.last().paused).toBe(false);
        await setHidden(false);
        expect(screen.getByTestId('putar').getAttribute('aria-label')).toBe('Jeda audio');
        // Closed to the tray, the shell tells the page before it hides it.
        await act(async () => shell.emit('window:hidden', null));
        await setHidden(true);
        expect(FakeAudio.made.every((a) => a.paused)).toBe(true);
        await setHidden(false);
        expect(screen.getByTestId('putar').getAttribute('aria-label')).toBe('Putar audio');
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // A long meeting's decisions are each matched against every turn; a
  // position update (several a second while playing) must not redo that.
  it('a position update of the player does not look up the decisions\' times again', async () => {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    try {
      await openMain(`#/notulen/${rapat.id}`, { meeting: cached({ ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=1' }) });
      const looked = vi.mocked(decisionTimes).mock.calls.length;
      expect(looked).toBeGreaterThan(0);
      const el = FakeAudio.last();
      for (const t of [62.2, 62.5, 62.75, 126]) {
        el.currentTime = t;
        await act(async () => void el.dispatchEvent(new Event('timeupdate')));
      }
      expect(screen.getByTestId('waktu-putar').textContent).toBe('00:02:06');
      expect(vi.mocked(decisionTimes).mock.calls.length).toBe(looked);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // A long meeting has hundreds of action rows; the player reports its
  // position several times a second.
  it('a position update renders no action row again; the time buttons still seek and the ticks still save', async () => {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    try {
      const shell = await openMain(`#/notulen/${rapat.id}`, { meeting: cached({ ...rapat, audio_url: 'https://media.talvoro.id/a.ogg?sig=1' }) });
      const rows = () => vi.mocked(dueLabel).mock.calls.length;
      const before = rows();
      expect(before).toBeGreaterThan(0);
      const el = FakeAudio.last();
      for (const t of [1, 1.25, 1.5, 30]) {
        el.currentTime = t;
        await act(async () => void el.dispatchEvent(new Event('timeupdate')));
      }
      expect(screen.getByTestId('waktu-putar').textContent).toBe('00:00:30');
      expect(rows()).toBe(before);
      await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Putar dari 00:02:05' })));
      expect(el.currentTime).toBe(125);
      expect(el.paused).toBe(false);
      expect(screen.getByTestId('waktu-putar').textContent).toBe('00:02:05');
      await act(async () => fireEvent.click(screen.getByTestId('aksi-cek-0')));
      expect(screen.getByTestId('aksi-ringkas').textContent).toBe('2/2 selesai');
      expect(shell.callsOf('meeting_patch_summary')).toHaveLength(1);
      expect(screen.getByRole('status').textContent).toBe('Tersimpan');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('reloads on "meeting:ready" of this meeting only', async () => {
    const shell = await openMain(`#/notulen/${rapat.id}`, { meeting: cached(rapat) });
    shell.emit('meeting:ready', { meeting_id: 'lain', judul: 'x' });
    await flush();
    expect(shell.callsOf('meeting')).toHaveLength(1);
    shell.emit('meeting:ready', { meeting_id: rapat.id, judul: 'x' });
    await flush();
    expect(shell.callsOf('meeting')).toHaveLength(2);
  });
});

describe('home page', () => {
  const now = Date.now();
  const meetings = [
    { id: 'm1', title: 'Sprint', status: 'processing', processing_stage: 'transcribing', processing_progress: 30, created_at: new Date(now).toISOString() },
    { id: 'm2', title: 'Anggaran', status: 'completed', created_at: new Date(now).toISOString() },
  ];
  const q = (extra: object) => ({
    rec_id: 'rec-1',
    meeting_id: null,
    judul: 'Rapat tim',
    platform: 'zoom',
    durasi_detik: 1800,
    error_message: null,
    error_code: null,
    retry_count: 0,
    max_retries: 3,
    processing_stage: null,
    processing_progress: null,
    ...extra,
  });

  it('a processing queue item of a listed meeting shows in the meeting row, not as a local row', async () => {
    await openMain('#/beranda', {
      meetings: cached(meetings),
      upload_queue_list: [q({ meeting_id: 'm1', status: 'memproses', processing_stage: 'summarizing', processing_progress: 80 })],
    });
    expect(screen.queryByTestId('antrean-memproses')).toBeNull();
    const rows = screen.getAllByTestId('baris-rapat').map((r) => r.textContent);
    expect(rows[0]).toContain('Menyusun notulen resmi 80%');
    expect(screen.getByTestId('beranda-lead').textContent).toBe('Halo, Rina. 1 notulen selesai dan 1 sedang diproses.');
  });

  it('a failed upload of a listed meeting is a local row with its own time, and hides the meeting row', async () => {
    const shell = await openMain('#/beranda', {
      meetings: cached(meetings),
      upload_queue_list: [q({ meeting_id: 'm2', status: 'gagal_unggah', error_message: 'Server menolak berkas.', dibuat_ms: new Date('2025-03-04T05:00:00Z').getTime() })],
    });
    const row = screen.getByTestId('antrean-gagal_unggah');
    expect(row.textContent).toContain('Server menolak berkas. Kuota tidak terpotong.');
    expect(row.textContent).toContain('Gagal. Rekaman aman');
    expect(row.textContent).toContain('4 Mar 2025');
    expect(row.textContent).not.toContain('Baru saja');
    expect(screen.getAllByTestId('baris-rapat').map((r) => r.textContent)).toEqual([expect.stringContaining('Sprint')]);
    await act(async () => fireEvent.click(within(row).getByTestId('btn-unggah-lagi')));
    expect(shell.callsOf('upload_retry').map((c) => c.args)).toEqual([{ id: 'rec-1' }]);
    act(() => shell.emit('upload:changed', []));
    expect(screen.queryByTestId('antrean-gagal_unggah')).toBeNull();
  });

  it('an entry of the list that is not a meeting is left out; the meetings around it still show', async () => {
    await openMain('#/beranda', { meetings: cached([null, meetings[1], 'rapat', 7, [], meetings[0]]) });
    expect(screen.getAllByTestId('baris-rapat').map((r) => r.textContent)).toEqual([
      expect.stringContaining('Anggaran'),
      expect.stringContaining('Sprint'),
    ]);
    expect(screen.getByTestId('beranda-lead').textContent).toBe('Halo, Rina. 1 notulen selesai dan 1 sedang diproses.');
  });

  it('with only local rows under "Selesai" no "no meeting" line is shown', async () => {
    await openMain('#/beranda', { meetings: cached([meetings[0]]), upload_queue_list: [q({ status: 'menunggu_unggah' })] });
    fireEvent.click(screen.getByRole('button', { name: 'Selesai' }));
    expect(screen.queryByTestId('tanpa-hasil')).toBeNull();
    expect(screen.queryByTestId('antrean-menunggu_unggah')).toBeNull();
  });
});

describe('main shell', () => {
  it('an ended session shows the sign-in page and keeps the search off', async () => {
    await openMain('#/beranda', { auth_state: { status: 'expired' } });
    expect(screen.getByTestId('sesi-berakhir').textContent).toContain('Sesi berakhir. Masuk lagi');
    expect(screen.getByTestId('cari-rapat')).toHaveProperty('disabled', true);
    expect(screen.getByTestId('side-mulai')).toHaveProperty('disabled', true);
    expect(screen.getByTestId('side-mulai').getAttribute('title')).toBe('Masuk lagi untuk mencatat');
  });

  describe('signing in again from the sign-in page', () => {
    const waiting = { status: 'waiting', pairing: 'ABCD-EFGH', started_at: new Date().toISOString() };
    const signIn = (shell: FakeShell) => act(async () => shell.emit('auth:changed', { status: 'signed_in', user: USER }));

    it.each([
      ['#/beranda', 'Rapat'],
      ['#/pengaturan/akun', 'Pengaturan'],
    ])('on %s hands the focus to the heading "%s" of the page that comes', async (hash, heading) => {
      const shell = await openMain(hash, { auth_state: waiting });
      screen.getByTestId('masuk-buka-lagi').focus();
      await signIn(shell);
      expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1, name: heading }));
    });

    // Signed in from "Batal"'s focus onto a minutes page whose meeting is still loading.
    const signInOntoMinutes = async () => {
      let answer: (v: unknown) => void = () => {};
      const shell = await openMain(`#/notulen/${rapat.id}`, {
        auth_state: waiting,
        meeting: () => new Promise((r) => (answer = r)),
      });
      screen.getByTestId('masuk-batal').focus();
      await signIn(shell);
      return { shell, load: () => act(async () => answer(cached(rapat))) };
    };

    it('to a minutes page still loading: its heading takes the focus once it is there', async () => {
      const { load } = await signInOntoMinutes();
      expect(screen.queryByRole('heading', { level: 1 })).toBeNull();
      await load();
      expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
    });

    it('leaves a focus the user moved meanwhile, or that was never on the sign-in page', async () => {
      const { shell, load } = await signInOntoMinutes();
      const nav = screen.getByRole('link', { name: 'Pengaturan' });
      nav.focus();
      await load();
      expect(document.activeElement).toBe(nav);

      act(() => shell.emit('auth:changed', waiting));
      nav.focus();
      await signIn(shell);
      expect(document.activeElement).toBe(nav);
    });
  });

  it('typing a search on the settings page moves to home; Ctrl+K focuses the field', async () => {
    await openMain('#/pengaturan/akun', {});
    const field = screen.getByTestId('cari-rapat');
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'a' } });
    expect(window.location.hash).toBe('#/beranda');
  });

  it('Escape in the search empties it and leaves the page where it is', async () => {
    await openMain(`#/notulen/${rapat.id}`, { meeting: cached(rapat) });
    const field = screen.getByTestId('cari-rapat') as HTMLInputElement;
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(window.location.hash).toBe(`#/notulen/${rapat.id}`);
    fireEvent.change(field, { target: { value: 'ang' } });
    expect(window.location.hash).toBe('#/beranda');
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field.value).toBe('');
  });

  it("after a sign-out the next user never sees the previous user's profile", async () => {
    let answerMe: () => unknown = () => cached({ user: { nama: 'Rina Wulandari', email: 'rina@contoh.id' }, plan: { name: 'solo' }, quota: {} });
    const shell = await openMain('#/pengaturan/akun', { me: () => answerMe() });
    expect(screen.getByTestId('akun-nama').textContent).toBe('Rina Wulandari');
    act(() => shell.emit('auth:changed', { status: 'signed_out' }));
    answerMe = () => {
      throw new FakeAppError('offline', 'Tidak ada koneksi');
    };
    await act(async () => shell.emit('auth:changed', { status: 'signed_in', user: { id: 'u-2', email: 'budi@contoh.id', nama: 'Budi' } }));
    expect(screen.queryByTestId('akun-nama')).toBeNull();
    expect(document.body.textContent).not.toContain('Rina');
    expect(document.body.textContent).toContain('Data akun gagal dimuat');
  });

  it('starts with the live choice only and stops while recording', async () => {
    const shell = await openMain('#/beranda', {});
    await act(async () => fireEvent.click(screen.getByTestId('side-mulai')));
    expect(shell.callsOf('recording_start').map((c) => c.args)).toEqual([{ appid: null, title: null, pid: null, live: false }]);
    act(() => shell.emit('recording:state', { status: 'recording' }));
    await act(async () => fireEvent.click(screen.getByTestId('side-berhenti')));
    expect(shell.callsOf('recording_stop')).toHaveLength(1);
  });

  it('the start button that held the focus hands it to the stop button and back; focus elsewhere stays', async () => {
    const shell = await openMain('#/beranda', {});
    screen.getByTestId('side-mulai').focus();
    await act(async () => fireEvent.click(screen.getByTestId('side-mulai')));
    act(() => shell.emit('recording:state', { status: 'recording' }));
    expect(document.activeElement).toBe(screen.getByTestId('side-berhenti'));
    await act(async () => fireEvent.click(screen.getByTestId('side-berhenti')));
    act(() => shell.emit('recording:state', { status: 'idle' }));
    expect(document.activeElement).toBe(screen.getByTestId('side-mulai'));

    const field = screen.getByTestId('cari-rapat');
    field.focus();
    act(() => shell.emit('recording:state', { status: 'recording' }));
    expect(document.activeElement).toBe(field);
    act(() => field.blur());
    act(() => shell.emit('recording:state', { status: 'idle' }));
    expect(document.activeElement).toBe(document.body);
  });
});
