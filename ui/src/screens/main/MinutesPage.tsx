// One meeting: its processing while the backend works, its failure with free
// reprocessing, and the minutes beside the transcript once they are ready.
import { type ReactNode, memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bridge } from '../../bridge/bridge';
import { Button, OfflineBanner } from '../../components/basics';
import { usePageFocus } from '../../components/hooks';
import { Icon } from '../../components/Icon';
import { useApp } from '../../context';
import { isAppError } from '../../lib/errors';
import {
  clockTime,
  dueLabel,
  fullTime,
  longDuration,
  platformInfo,
  processingFailureText,
  processingStage,
  retryAllowance,
  retryText,
  speakerDot,
  speakerText,
  statusCategory,
} from '../../lib/format';
import {
  type ActionItem,
  type MeetingData,
  type MinutesRecord,
  type SpeakerMap,
  type Turn,
  decisionTimes,
  minutesAsMarkdown,
  minutesAsWhatsApp,
  minutesWithNames,
  normaliseMinutes,
  normaliseSpeakerMap,
  transcriptSpeakers,
  transcriptTurns,
  transcriptWithNames,
} from '../../lib/minutes';
import { navigate } from '../../lib/router';
import { useEvent } from '../../lib/useEvent';
import { useRefetch } from '../../lib/useRefetch';
import type { AppError } from '../../types';
import { TranscriptPanel } from './TranscriptPanel';
import { type Player, useAudio } from './useAudio';

const ignore = () => {};
const FLASH_MS = 1800;
const PREVIEW_POSITION_S = 1318;
const MAX_SPEAKERS_SHOWN = 6;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const titleOf = (m: MeetingData | null) => str(m?.title).trim() || 'Rapat tanpa judul';

// A short-lived outcome of a button ("Tersalin", "Gagal menyalin").
function useFlash<T>(): [T | null, (v: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    value,
    (v: T) => {
      clearTimeout(timer.current);
      setValue(v);
      timer.current = setTimeout(() => setValue(null), FLASH_MS);
    },
  ];
}

function WebButton({ id, varian = 'teks' }: { id: string; varian?: 'teks' | 'kedua' }) {
  const { online } = useApp();
  return (
    <Button
      varian={varian}
      ikon="ext"
      title="Mindmap, bagikan, dan ekspor DOCX/PDF ada di web"
      disabled={!online}
      alasan="Butuh koneksi internet"
      onClick={() => bridge.open_web({ kind: 'notulen', id }).catch(ignore)}
    >
      Buka di web
    </Button>
  );
}

function MetaLine({ meeting, speakers }: { meeting: MeetingData; speakers?: string[] }) {
  const p = platformInfo(meeting.platform, meeting.source);
  const duration = longDuration(meeting.duration_seconds);
  return (
    <div className="meta" data-testid="meta">
      <span className="meta-item">
        <Icon name={p.icon} size={14} /> {p.label}
      </span>
      <span className="meta-item">{fullTime(meeting.started_at || meeting.created_at)}</span>
      {duration && <span className="meta-item">{duration}</span>}
      {speakers && speakers.length > 0 && (
        <span className="meta-item meta-pembicara" aria-label="Pembicara">
          {speakers.slice(0, MAX_SPEAKERS_SHOWN).map((s) => (
            <span key={s} className="meta-nama">
              <span className="dot" style={{ background: speakerDot(s) }} />
              {s}
            </span>
          ))}
          {speakers.length > MAX_SPEAKERS_SHOWN && <span>+{speakers.length - MAX_SPEAKERS_SHOWN}</span>}
        </span>
      )}
    </div>
  );
}

const ERRORS: Record<string, [string, string]> = {
  not_found: ['Rapat tidak ditemukan', 'Rapat ini mungkin sudah dihapus dari akun Anda.'],
  retention_expired: [
    'Di luar masa simpan paket',
    'Rapat ini lebih lama dari masa simpan paket Anda. Naikkan paket di web untuk membukanya lagi.',
  ],
  offline: [
    'Notulen ini belum tersimpan di komputer',
    'Sambungkan ke internet untuk membukanya. Notulen yang pernah dibuka tetap bisa dibaca saat offline.',
  ],
};

function ErrorState({ id, error, onReload }: { id: string; error: AppError; onReload: () => void }) {
  const [heading, body] = ERRORS[error.code] ?? ['Notulen gagal dimuat', 'Server talvoro tidak menjawab. Notulen Anda tetap aman di akun.'];
  const { online } = useApp();
  return (
    <div className="galat-isi" role="alert" data-testid="detail-galat">
      <h2>{heading}</h2>
      <p>{body}</p>
      <div className="galat-aksi">
        <Button varian="utama" ikon="retry" onClick={onReload}>
          Coba lagi
        </Button>
        {error.code !== 'not_found' && error.code !== 'offline' && (
          <button type="button" className="tautan" disabled={!online} onClick={() => bridge.open_web({ kind: 'notulen', id }).catch(ignore)}>
            Buka di web
          </button>
        )}
      </div>
    </div>
  );
}

function Placeholder() {
  return (
    <div className="detail-badan">
      <div className="dokumen" aria-label="Memuat notulen" aria-busy="true">
        <div className="kr kr-judul-besar" style={{ width: '58%' }} />
        <div className="kr kr-baris-teks" style={{ width: '40%' }} />
        {[0, 1, 2].map((b) => (
          <div key={b} className="kr-blok">
            {[100, 96, 92, 70].map((w) => (
              <div key={w} className="kr kr-baris-teks" style={{ width: `${w}%` }} />
            ))}
          </div>
        ))}
      </div>
      <aside className="panel-transkrip lembar" aria-label="Transkrip dan audio">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="kr-giliran">
            <div className="kr kr-pendek" />
            <div className="kr kr-baris-teks" />
          </div>
        ))}
      </aside>
    </div>
  );
}

function FailedView({ meeting, id, onReload }: { meeting: MeetingData; id: string; onReload: () => void }) {
  const { online } = useApp();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState('');
  const [copied, flashCopied] = useFlash<boolean>();
  const a = retryAllowance(meeting.retry_count, meeting.max_retries);
  const retry = async () => {
    setRunning(true);
    setFailure('');
    try {
      await bridge.meeting_retry_process(id);
      onReload();
    } catch (e) {
      setFailure((isAppError(e) && e.message) || 'Gagal memicu proses ulang.');
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="kartu-gagal" role="alert" data-testid="detail-gagal">
      <h2>Gagal. Kuota tidak terpotong</h2>
      <p data-testid="detail-gagal-teks">{failure || processingFailureText(meeting.error_code)}</p>
      <p className="jaminan">
        <Icon name="shield" size={14} />
        <span>
          {a.left === 0
            ? `Batas proses ulang gratis (${a.max} kali) untuk rapat ini tercapai. Unggah ulang di web atau hubungi dukungan dengan ID rapat.`
            : `Kuota rapat dan menit hanya dihitung saat notulen selesai disusun. Anda masih memiliki ${a.left} dari ${a.max} kesempatan proses ulang gratis.`}
        </span>
      </p>
      <div className="galat-aksi">
        <Button
          varian="utama"
          ikon="retry"
          data-testid="detail-coba-proses-ulang"
          disabled={!online || running || a.left === 0}
          alasan={!online ? 'Butuh koneksi internet' : undefined}
          onClick={retry}
        >
          {running ? 'Mengantrekan…' : retryText(meeting.retry_count, meeting.max_retries)}
        </Button>
        <Button
          ikon={copied ? 'check' : 'copy'}
          data-testid="detail-salin-id"
          onClick={() => bridge.clipboard_write(id).then(() => flashCopied(true), ignore)}
        >
          {copied ? 'ID rapat tersalin' : 'Salin ID rapat'}
        </Button>
      </div>
      <p className="kecil">
        ID rapat: <span className="mono bisa-pilih">{id}</span>
      </p>
    </div>
  );
}

function ProcessingView({ meeting }: { meeting: MeetingData }) {
  const p = processingStage(meeting.processing_stage, meeting.processing_progress);
  return (
    <div className="kartu-proses" role="status" aria-live="polite" data-testid="detail-memproses">
      <p className="proses-judul">
        <span className="spin" aria-hidden="true" />
        <span>
          Tahap {p.step} dari 4 · {p.label}
        </span>
        <span className="num">{p.percent}%</span>
      </p>
      <div className="progres" role="progressbar" aria-label="Progres pemrosesan notulen" aria-valuemin={0} aria-valuemax={100} aria-valuenow={p.percent}>
        <i style={{ width: `${p.percent}%` }} />
      </div>
      <ol className="stepper" data-testid="detail-stepper">
        {p.stages.map((s, i) => (
          <li key={s.label} className={`tahap tahap-${s.status}`}>
            <span className="tahap-no">{s.status === 'selesai' ? <Icon name="check" size={14} /> : i + 1}</span>
            <span className="tahap-judul">{s.label}</span>
            <span className="tahap-status">{s.status === 'selesai' ? 'Selesai' : s.status === 'berjalan' ? 'Berjalan' : 'Menunggu'}</span>
          </li>
        ))}
      </ol>
      <p className="kecil">Kuota hanya dihitung bila notulen selesai disusun. Anda boleh menutup jendela ini — kami kabari saat siap.</p>
    </div>
  );
}

function TimeButton({ at, label, tersedia, seek }: { at: number; label: string; tersedia: boolean; seek: Player['seek'] }) {
  return (
    <button type="button" className="waktu num" aria-label={label} disabled={!tersedia} onClick={() => seek(at, true)}>
      <Icon name="play" size={12} />
      {clockTime(at)}
    </button>
  );
}

function Section({ title, count, marker, children, extra }: { title: string; count?: ReactNode; marker?: string; children: ReactNode; extra?: ReactNode }) {
  return (
    <section className="bagian" data-testid={marker}>
      <h2 className="bagian-judul">
        {title}
        {count !== undefined && <span className="bagian-jumlah num">{count}</span>}
        {extra}
      </h2>
      {children}
    </section>
  );
}

function Identity({ r }: { r: MinutesRecord }) {
  const id = r.identitas_rapat;
  const rows: [string, string | null][] = [
    ['Hari, tanggal', id.hari_tanggal],
    ['Waktu', id.waktu],
    ['Tempat / tautan', id.tempat_tautan],
    ['Pimpinan rapat', id.pimpinan_rapat],
    ['Notulis', id.notulis],
  ];
  const set = rows.filter(([, v]) => v);
  if (set.length === 0 && id.peserta.length === 0) return null;
  return (
    <dl className="identitas" aria-label="Identitas rapat" data-testid="identitas-rapat">
      {set.map(([k, v]) => (
        <div key={k} className="identitas-baris">
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
      {id.peserta.length > 0 && (
        <div className={`identitas-baris${id.peserta.length > 5 ? ' penuh' : ''}`}>
          <dt>Peserta ({id.peserta.length})</dt>
          <dd>{id.peserta.join(', ')}</dd>
        </div>
      )}
    </dl>
  );
}

function ActionRow({
  item,
  index,
  disabled,
  online,
  onToggle,
}: {
  item: ActionItem;
  index: number;
  disabled: boolean;
  online: boolean;
  onToggle: (i: number) => void;
}) {
  const due = dueLabel(item.due_date);
  return (
    <li className={`aksi-baris${item.done ? ' selesai' : ''}`}>
      <label className="aksi-tugas">
        <input
          type="checkbox"
          data-testid={`aksi-cek-${index}`}
          checked={item.done}
          disabled={disabled}
          title={!online ? 'Butuh koneksi internet' : item.done ? 'Tandai belum selesai' : 'Tandai selesai'}
          onChange={() => onToggle(index)}
        />
        <span className="aksi-teks">
          {item.task}
          {item.done && <span className="sr"> (selesai)</span>}
        </span>
      </label>
      <span className="aksi-pemilik">
        {item.owner ? (
          <>
            <span className="dot" style={{ background: speakerDot(item.owner) }} />
            <span style={{ color: speakerText(item.owner) }}>{item.owner}</span>
          </>
        ) : (
          <span className="kecil">Belum ada</span>
        )}
      </span>
      <span className={`aksi-tenggat num${due?.today ? ' hari-ini' : ''}`}>{due ? due.text : 'Tanpa tenggat'}</span>
    </li>
  );
}

// Kept while its props stay: the player's position changes several times a
// second and none of the minutes depend on it, only the time buttons on
// whether the audio can be played.
const MinutesView = memo(function MinutesView({
  meeting,
  r,
  turns,
  tersedia,
  seek,
  actionFailure,
  actionSaved,
  saving,
  onToggle,
}: {
  meeting: MeetingData;
  r: MinutesRecord;
  turns: Turn[];
  tersedia: boolean;
  seek: Player['seek'];
  actionFailure: string;
  actionSaved: boolean;
  saving: boolean;
  onToggle: (i: number) => void;
}) {
  const { online } = useApp();
  const { heading } = usePageFocus();
  const speakers = r.identitas_rapat.peserta.length > 0 ? r.identitas_rapat.peserta : [...new Set(turns.map((t) => t.speaker).filter((s) => s !== ''))];
  const done = r.action_items.filter((a) => a.done).length;
  const times = useMemo(() => decisionTimes(r.decisions, turns), [r.decisions, turns]);
  const p = r.pengesahan;
  return (
    <article className="dokumen bisa-pilih" data-testid="detail-isi">
      <h1 ref={heading} tabIndex={-1} className="dokumen-judul">
        {titleOf(meeting)}
      </h1>
      <MetaLine meeting={meeting} speakers={speakers} />
      <Identity r={r} />
      <Section title="Ringkasan">
        <p className="ringkasan" data-testid="ringkasan">
          {r.executive_summary || 'Tidak ada ringkasan tercatat di rapat ini.'}
        </p>
      </Section>
      {r.pembahasan_agenda.length > 0 && (
        <Section title="Pembahasan" count={r.pembahasan_agenda.length} marker="pembahasan-agenda">
          <ol className="agenda">
            {r.pembahasan_agenda.map((a, i) => (
              <li key={i} className="agenda-item">
                <h3>
                  <span className="num">{i + 1}.</span> {a.agenda || `Agenda ${i + 1}`}
                  {a.timestamp_mulai_s !== null && (
                    <TimeButton at={a.timestamp_mulai_s} label={`Putar agenda ${i + 1} dari ${clockTime(a.timestamp_mulai_s)}`} tersedia={tersedia} seek={seek} />
                  )}
                </h3>
                {a.ringkasan && <p>{a.ringkasan}</p>}
                {a.poin.length > 0 && (
                  <ul className="poin">
                    {a.poin.map((pt, j) => (
                      <li key={j}>{pt}</li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ol>
        </Section>
      )}
      <Section title="Keputusan" count={r.decisions.length > 0 ? r.decisions.length : undefined}>
        {r.decisions.length > 0 ? (
          <ul className="keputusan">
            {r.decisions.map((d, i) => {
              const at = times[i];
              return (
                <li key={i}>
                  <p>
                    <span className="sw">{d.text}</span>
                    {at !== null && <TimeButton at={at} label={`Putar dari ${clockTime(at)}`} tersedia={tersedia} seek={seek} />}
                  </p>
                  {d.context && <p className="kecil">{d.context}</p>}
                </li>
              );
            })}
          </ul>
        ) : (
          <p className="kecil" data-testid="keputusan-kosong">
            Tidak ada keputusan tercatat di rapat ini.
          </p>
        )}
      </Section>
      <Section
        title="Aksi"
        count={
          r.action_items.length > 0 ? (
            <span data-testid="aksi-ringkas">
              {done}/{r.action_items.length} selesai
            </span>
          ) : undefined
        }
        extra={
          actionFailure ? (
            <span className="aksi-status galat" role="alert">
              {actionFailure}
            </span>
          ) : actionSaved ? (
            <span className="aksi-status" role="status">
              Tersimpan
            </span>
          ) : null
        }
      >
        {r.action_items.length > 0 ? (
          <ul className="aksi">
            {r.action_items.map((a, i) => (
              <ActionRow key={i} item={a} index={i} online={online} disabled={!online || saving} onToggle={onToggle} />
            ))}
          </ul>
        ) : (
          <p className="kecil">Tidak ada aksi tercatat di rapat ini.</p>
        )}
      </Section>
      {p && (p.pimpinan_nama || p.notulis_nama) && (
        <section className="pengesahan" aria-label="Pengesahan notulen">
          <h2 className="bagian-judul">Pengesahan</h2>
          <div className="pengesahan-kolom">
            <div>
              <p className="kecil">Pimpinan rapat</p>
              <p>
                <b>{p.pimpinan_nama || '—'}</b>
              </p>
              {p.pimpinan_jabatan && <p className="kecil">{p.pimpinan_jabatan}</p>}
            </div>
            <div>
              <p className="kecil">Notulis</p>
              <p>
                <b>{p.notulis_nama || '—'}</b>
              </p>
              {p.tanggal_pengesahan && <p className="kecil">{p.tanggal_pengesahan}</p>}
            </div>
          </div>
        </section>
      )}
    </article>
  );
});

export function MinutesPage({ id, state }: { id: string; state: string | null }) {
  const { online } = useApp();
  const { heading } = usePageFocus();
  const load = useRefetch(() => bridge.meeting(id), [id]);
  const cached = load.status === 'siap' && load.data && typeof load.data === 'object' ? load.data : null;
  const meeting: MeetingData | null = cached && cached.data && typeof cached.data === 'object' ? cached.data : null;
  const fetchedAt = cached?.fetched_at ?? null;
  const fromCache = cached?.from_cache === true;

  // Back online after being offline: fetch again without a click.
  const reload = load.reload;
  const wasOnline = useRef(online);
  useEffect(() => {
    if (online && !wasOnline.current) reload();
    wasOnline.current = online;
  }, [online, reload]);
  useEvent<{ meeting_id: string }>('meeting:ready', (p) => {
    if (p?.meeting_id === id) load.reload();
  });

  // A copy from the cache has no audio address: keep the last one seen. A
  // fresh answer without one means the meeting has no audio.
  const lastAudio = useRef<string | null>(null);
  const audioNow = str(meeting?.audio_url);
  if (audioNow) lastAudio.current = audioNow;
  const audioUrl = audioNow || (fromCache ? lastAudio.current : null);

  const [actionOverride, setActionOverride] = useState<ActionItem[] | null>(null);
  const [mapOverride, setMapOverride] = useState<SpeakerMap | null>(null);
  const [savingIndex, setSavingIndex] = useState<number | null>(null);
  const [actionSaved, flashActionSaved] = useFlash<boolean>();
  const [actionFailure, setActionFailure] = useState('');
  const [copyMd, flashCopyMd] = useFlash<'ok' | 'galat'>();
  const [copyWa, flashCopyWa] = useFlash<'ok' | 'galat'>();
  // An answer that comes while a tick is being saved may have been read before
  // the save: the tick stays shown until the save ends and the next answer.
  const savingAction = useRef(false);
  useEffect(() => {
    if (!savingAction.current) setActionOverride(null);
    setMapOverride(null);
  }, [id, fetchedAt]);

  const loaded = useMemo(() => (meeting ? normaliseMinutes(meeting) : null), [meeting]);
  const rawTurns = useMemo(() => (meeting ? transcriptTurns(meeting) : []), [meeting]);
  const speakers = useMemo(() => transcriptSpeakers(rawTurns), [rawTurns]);
  // Kept from render to render: every position update of the player renders
  // the page, and the names put into a long transcript and the decisions'
  // times looked up in it follow only the meeting and the names.
  const speakerMap = useMemo(() => mapOverride ?? normaliseSpeakerMap(meeting?.speaker_map), [mapOverride, meeting]);
  const record: MinutesRecord | null = useMemo(
    () => loaded && (actionOverride ? { ...loaded, action_items: actionOverride } : loaded),
    [loaded, actionOverride],
  );
  const shownRecord = useMemo(() => record && minutesWithNames(record, speakerMap), [record, speakerMap]);
  const turns = useMemo(() => transcriptWithNames(rawTurns, speakerMap), [rawTurns, speakerMap]);

  const lastTurnAt = rawTurns.length > 0 ? rawTurns[rawTurns.length - 1].timestamp_s : null;
  const length =
    typeof meeting?.duration_seconds === 'number' && meeting.duration_seconds > 0
      ? meeting.duration_seconds
      : rawTurns.length > 0
        ? (lastTurnAt ?? 0) + 30
        : 0;
  const preview = state === 'diputar';
  const ready = meeting !== null && statusCategory(meeting.status) === 'selesai';
  const minutesShown = load.status === 'siap' && ready;
  // The audio waits for a fresh link only while the reload can still bring one.
  const reloadForAudio = () => load.refresh().then((r) => (r && typeof r === 'object' ? (r.fetched_at ?? null) : undefined));
  const player = useAudio(audioUrl, length, preview ? PREVIEW_POSITION_S : 0, reloadForAudio, fetchedAt, preview, minutesShown, online);

  const toggleAction = async (index: number) => {
    if (!online || savingIndex !== null || !record) return;
    const before = record.action_items;
    const next = before.map((a, i) => (i === index ? { ...a, done: !a.done } : a));
    setActionOverride(next);
    setSavingIndex(index);
    setActionFailure('');
    savingAction.current = true;
    try {
      await bridge.meeting_patch_summary(id, {
        action_items: next.map(({ task, owner, due_date, priority, done }) => ({ task, owner, due_date, priority, done })),
      });
      flashActionSaved(true);
    } catch (e) {
      setActionOverride(before);
      setActionFailure((isAppError(e) && e.message) || 'Status aksi belum tersimpan. Coba lagi.');
    } finally {
      savingAction.current = false;
      setSavingIndex(null);
    }
  };

  // The same function from render to render, so that the minutes view is kept
  // while only the player's position changes.
  const toggleRef = useRef(toggleAction);
  toggleRef.current = toggleAction;
  const onToggle = useCallback((index: number) => void toggleRef.current(index), []);

  // The answer's map may hold emptied names, untrimmed labels or values that
  // are no text, as the meeting's does: it is read the same way, so a removed
  // name shows the label again and not a blank.
  const nameSpeaker = async (label: string, name: string) => {
    const answer = await bridge.meeting_patch_speakers(id, { [label]: name });
    const map = answer && typeof answer === 'object' ? (answer as { speaker_map?: unknown }).speaker_map : undefined;
    setMapOverride(normaliseSpeakerMap(map));
  };

  const copy = (kind: 'md' | 'wa') => {
    if (!meeting || !record) return;
    const withAudio = { ...meeting, audio_url: audioUrl };
    const text = kind === 'md' ? minutesAsMarkdown(withAudio, record, speakerMap) : minutesAsWhatsApp(withAudio, record, speakerMap);
    const flash = kind === 'md' ? flashCopyMd : flashCopyWa;
    bridge.clipboard_write(text).then(
      () => flash('ok'),
      () => flash('galat'),
    );
  };

  const crumb = meeting ? titleOf(meeting) : 'Notulen';
  const failed = meeting !== null && statusCategory(meeting.status) === 'gagal';

  let content: ReactNode;
  if (load.status === 'memuat') content = <Placeholder />;
  else if (load.status === 'galat') content = <ErrorState id={id} error={load.error} onReload={load.reload} />;
  else if (!meeting) content = <ErrorState id={id} error={{ code: 'server', message: '' }} onReload={load.reload} />;
  else if (!ready && meeting)
    content = (
      <div className="detail-badan">
        <article className="dokumen">
          <h1 ref={heading} tabIndex={-1} className="dokumen-judul">
            {titleOf(meeting)}
          </h1>
          <MetaLine meeting={meeting} />
          {failed ? <FailedView meeting={meeting} id={id} onReload={load.reload} /> : <ProcessingView meeting={meeting} />}
        </article>
        <aside className="panel-transkrip lembar" aria-label="Transkrip dan audio">
          <header className="pt-kepala">
            <h2>Transkrip dan audio</h2>
          </header>
          <p className="pt-kosong">
            {failed ? 'Transkrip tidak tersedia karena proses gagal.' : 'Transkrip muncul di sini setelah rekaman selesai diproses.'}
          </p>
        </aside>
      </div>
    );
  else if (meeting && shownRecord)
    content = (
      <div className="detail-badan">
        <MinutesView
          meeting={meeting}
          r={shownRecord}
          turns={turns}
          tersedia={player.tersedia}
          seek={player.seek}
          saving={savingIndex !== null}
          onToggle={onToggle}
          actionFailure={actionFailure}
          actionSaved={actionSaved === true}
        />
        <TranscriptPanel turns={turns} speakers={speakers} speakerMap={speakerMap} online={online} player={player} onName={nameSpeaker} />
      </div>
    );

  return (
    <div className="lembar halaman detail" aria-busy={load.status === 'memuat' || undefined} data-testid="detail">
      <header className="detail-atas">
        <nav className="jejak" aria-label="Jejak">
          <button type="button" className="tautan" onClick={() => navigate('/beranda')}>
            Rapat
          </button>
          <Icon name="right" size={14} />
          <span className="jejak-judul">{crumb}</span>
        </nav>
        <div className="detail-tombol">
          <WebButton id={id} />
          <Button
            ikon={copyWa === 'ok' ? 'check' : copyWa === 'galat' ? 'alert' : 'chat'}
            disabled={!ready}
            alasan="Notulen belum siap"
            data-testid="salin-wa"
            onClick={() => copy('wa')}
          >
            {copyWa === 'ok' ? 'Tersalin untuk WA' : copyWa === 'galat' ? 'Gagal menyalin' : 'Salin untuk WhatsApp'}
          </Button>
          <Button
            varian="utama"
            ikon={copyMd === 'ok' ? 'check' : copyMd === 'galat' ? 'alert' : 'copy'}
            disabled={!ready}
            alasan="Notulen belum siap"
            data-testid="salin"
            onClick={() => copy('md')}
          >
            {copyMd === 'ok' ? 'Tersalin' : copyMd === 'galat' ? 'Gagal menyalin' : 'Salin notulen'}
          </Button>
        </div>
      </header>
      {(!online || fromCache) && load.status !== 'galat' && <OfflineBanner fetchedAt={fromCache ? fetchedAt : null} />}
      {content}
    </div>
  );
}
