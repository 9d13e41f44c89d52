// The home page: the account's meetings by date, with the recordings still
// waiting on this PC above them.
import { useEffect, useState } from 'react';
import kosongGelap from '../../assets/img/kosong-gelap.webp';
import kosongTerang from '../../assets/img/kosong-terang.webp';
import { bridge } from '../../bridge/bridge';
import { Banner, Button, OfflineBanner } from '../../components/basics';
import { MeetingRow } from '../../components/domain';
import { usePageFocus } from '../../components/hooks';
import { Icon } from '../../components/Icon';
import { useApp } from '../../context';
import { isAppError } from '../../lib/errors';
import {
  listTime,
  platformInfo,
  processingFailureText,
  processingText,
  quotaBlock,
  quotaBlockText,
  retryAllowance,
  retryText,
  shortDuration,
  statusSummary,
} from '../../lib/format';
import {
  type AntreanUnggahItem,
  type StatusFilter,
  groupByDate,
  localQueueRows,
  meetingEntries,
  meetingRows,
  mergeWithQueue,
  statusCounts,
} from '../../lib/home';
import { navigate } from '../../lib/router';
import { useEvent } from '../../lib/useEvent';
import { useRefetch } from '../../lib/useRefetch';
import type { MeetingSummary } from '../../types';
import type { ProfileLoad } from './MainShell';

const ignore = () => {};
const LIST_LIMIT = 50;
const FILTERS: [StatusFilter, string][] = [
  ['semua', 'Semua'],
  ['selesai', 'Selesai'],
  ['diproses', 'Diproses'],
];

function firstName(nama: unknown): string {
  return typeof nama === 'string' ? nama.trim().split(/\s+/)[0] ?? '' : '';
}

function useUploadQueue(deps: unknown[]): AntreanUnggahItem[] {
  const [queue, setQueue] = useState<AntreanUnggahItem[]>([]);
  useEffect(() => {
    let alive = true;
    bridge.upload_queue_list().then((q) => {
      if (alive && Array.isArray(q)) setQueue(q as AntreanUnggahItem[]);
    }, ignore);
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  useEvent<AntreanUnggahItem[]>('upload:changed', (q) => {
    if (Array.isArray(q)) setQueue(q);
  });
  return queue;
}

function useReprocess(onDone: () => void) {
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const [failure, setFailure] = useState('');
  const run = async (id: string) => {
    setRunning((s) => new Set(s).add(id));
    setFailure('');
    try {
      await bridge.meeting_retry_process(id);
    } catch (e) {
      setFailure((isAppError(e) && e.message) || 'Gagal memulai proses ulang.');
    } finally {
      onDone();
      setRunning((s) => {
        const n = new Set(s);
        n.delete(id);
        return n;
      });
    }
  };
  return { running, failure, run };
}

export function HomePage({ me, search, onStart }: { me: ProfileLoad; search: string; onStart: () => void }) {
  const { auth, online, backOnline, tema } = useApp();
  const list = useRefetch(() => bridge.meetings(), [auth?.status, backOnline]);
  const queue = useUploadQueue([auth?.status, online]);
  const [filter, setFilter] = useState<StatusFilter>('semua');
  const reprocess = useReprocess(list.reload);
  const { heading } = usePageFocus();
  useEvent('meeting:ready', () => list.reload());

  const profile = me.status === 'siap' ? me.data?.data ?? null : null;
  const block = quotaBlock(profile);
  const meetings: MeetingSummary[] = list.status === 'siap' ? meetingEntries(list.data?.data) : [];
  const local = localQueueRows(queue, meetings);
  const empty = list.status === 'siap' && meetings.length === 0 && local.length === 0;
  const nama = profile?.user?.nama ?? (auth?.status === 'signed_in' ? auth.user.nama : '');

  let lead: string;
  if (list.status === 'siap') {
    const name = firstName(nama);
    lead = `${name ? `Halo, ${name}. ` : 'Halo. '}${empty ? 'Notulen rapat Anda terkumpul di sini.' : statusSummary(...statusCounts(meetings))}`;
  } else if (list.status === 'memuat') lead = 'Memuat rapat Anda…';
  else lead = 'Halo. Ini rapat Anda.';

  const fromCache = list.status === 'siap' && list.data?.from_cache === true;

  return (
    <div className="lembar halaman" data-testid="beranda">
      <header className="halaman-kepala">
        <div>
          <h1 ref={heading} tabIndex={-1}>
            Rapat
          </h1>
          <p className="halaman-lead" data-testid="beranda-lead">
            {lead}
          </p>
        </div>
        {!empty && list.status !== 'galat' && (
          <div className="seg" role="group" aria-label="Saring status">
            {FILTERS.map(([id, label]) => (
              <button key={id} type="button" id={`saring-${id}`} aria-pressed={filter === id} onClick={() => setFilter(id)}>
                {label}
              </button>
            ))}
          </div>
        )}
      </header>
      <div className="banner-tumpuk">
        {(!online || fromCache) && <OfflineBanner fetchedAt={fromCache ? list.data?.fetched_at : null} />}
        {me.status === 'galat' && me.error.code !== 'offline' && me.error.code !== 'unauthorized' && list.status !== 'galat' && (
          <div data-testid="banner-me-galat">
            <Banner
              jenis="warn"
              ikon="alert"
              judul="Akun terhubung, info paket belum termuat"
              teks="Anda sudah masuk. Kuota menit akan muncul kembali setelah server merespons."
              aksi={
                <Button kecil ikon="retry" onClick={me.reload}>
                  Coba lagi
                </Button>
              }
            />
          </div>
        )}
        {reprocess.failure && <Banner jenis="bad" judul="Proses ulang gagal dimulai" teks={reprocess.failure} />}
        {online && block === null && profile?.live_available === false && profile.live_unavailable_reason === 'provider_unavailable' && (
          <div data-testid="banner-live-unavailable-beranda">
            <Banner
              jenis="info"
              judul="Transkrip live sedang tidak tersedia"
              teks="Rekaman rapat tetap berjalan dan notulen dibuat setelah rapat selesai."
            />
          </div>
        )}
        {block !== null && (
          <div data-testid="banner-kuota">
            <Banner
              jenis="warn"
              ikon="gauge"
              judul={quotaBlockText(block)}
              teks="Notulen yang sudah ada tetap bisa dibaca."
              aksi={
                <Button
                  kecil
                  ikon="ext"
                  disabled={!online}
                  alasan="Butuh koneksi internet"
                  onClick={() => bridge.open_web({ kind: 'langganan' }).catch(ignore)}
                >
                  Kelola paket di web
                </Button>
              }
            />
          </div>
        )}
      </div>
      {list.status === 'memuat' ? (
        <ListPlaceholder />
      ) : list.status === 'galat' ? (
        <div className="galat-isi" role="alert" data-testid="beranda-galat">
          <h2>{list.error.code === 'offline' ? 'Belum ada data tersimpan' : 'Daftar rapat gagal dimuat'}</h2>
          <p>
            {list.error.code === 'offline'
              ? 'Komputer ini sedang offline dan belum pernah memuat rapat Anda. Sambungkan ke internet lalu coba lagi.'
              : 'Server talvoro tidak menjawab. Rekaman dan notulen Anda tetap aman di akun.'}
          </p>
          <Button varian="utama" ikon="retry" onClick={list.reload}>
            Coba lagi
          </Button>
        </div>
      ) : empty ? (
        <div className="kosong" data-testid="beranda-kosong">
          <img src={tema === 'gelap' ? kosongGelap : kosongTerang} width={220} height={220} alt="" />
          <h2>Belum ada rapat</h2>
          <p>Mulai catat saat rapat berikutnya. Rapat yang Anda unggah di talvoro juga muncul di sini.</p>
          <div className="kosong-aksi">
            <Button varian="utama" ikon="mic" disabled={block !== null} alasan={quotaBlockText(block)} onClick={onStart}>
              Mulai catat
            </Button>
            <Button ikon="ext" disabled={!online} alasan="Butuh koneksi internet" onClick={() => bridge.open_web({ kind: 'unggah' }).catch(ignore)}>
              Unggah rekaman di web
            </Button>
          </div>
        </div>
      ) : (
        <MeetingList
          meetings={meetings}
          queue={queue}
          local={local}
          filter={filter}
          search={search}
          retrying={reprocess.running}
          onRetry={reprocess.run}
        />
      )}
    </div>
  );
}

function ListPlaceholder() {
  return (
    <div className="daftar" aria-busy="true" aria-label="Memuat rapat">
      <div className="kr kr-cap" />
      {[62, 56, 50, 44, 38].map((w) => (
        <div key={w} className="kr-baris">
          <div className="kr kr-ikon" />
          <div className="kr kr-judul" style={{ width: `${w}%` }} />
          <div className="kr kr-pendek" />
        </div>
      ))}
    </div>
  );
}

function MeetingList({
  meetings,
  queue,
  local,
  filter,
  search,
  retrying,
  onRetry,
}: {
  meetings: MeetingSummary[];
  queue: AntreanUnggahItem[];
  local: AntreanUnggahItem[];
  filter: StatusFilter;
  search: string;
  retrying: ReadonlySet<string>;
  onRetry: (id: string) => void;
}) {
  const { online } = useApp();
  const rows = meetingRows(meetings, local, filter, search);
  const groups = groupByDate(rows);
  const q = search.trim();
  return (
    <div className="daftar" data-testid="daftar-rapat">
      {local.length > 0 && (filter === 'semua' || filter === 'diproses') && (
        <section className="grup" aria-label="Antrean unggah lokal">
          <h3 className="grup-cap">
            <span>Antrean lokal</span>
            <span className="num">{local.length} rekaman</span>
          </h3>
          {local.map((item) => (
            <LocalQueueRow key={item.rec_id} item={item} retrying={!!item.meeting_id && retrying.has(item.meeting_id)} onRetry={onRetry} />
          ))}
        </section>
      )}
      {groups.length === 0 && local.length === 0 && (
        <p className="tanpa-hasil" data-testid="tanpa-hasil">
          {q ? `Tidak ada rapat berjudul “${q}”.` : 'Tidak ada rapat dengan status ini.'}
        </p>
      )}
      {groups.map((g, i) => (
        <section key={`${g.name}-${i}`} className="grup" aria-label={g.name}>
          <h3 className="grup-cap">
            <span>{g.name}</span>
            <span className="num">{g.rows.length} rapat</span>
          </h3>
          {g.rows.map((m) => (
            <MeetingRow
              key={m.id}
              meeting={mergeWithQueue(m, queue)}
              online={online}
              retrying={retrying.has(m.id)}
              onOpen={(id) => navigate(`/notulen/${id}`)}
              onRetry={onRetry}
            />
          ))}
        </section>
      ))}
      {meetings.length >= LIST_LIMIT && (
        <p className="lebih-lama">
          Rapat yang lebih lama ada di{' '}
          <button type="button" className="tautan" disabled={!online} onClick={() => bridge.open_web({ kind: 'dashboard' }).catch(ignore)}>
            talvoro
          </button>
          .
        </p>
      )}
    </div>
  );
}

function queueStatusText(item: AntreanUnggahItem): string {
  switch (item.status) {
    case 'gagal_unggah':
      return 'Gagal. Rekaman aman';
    case 'gagal_proses':
      return 'Gagal. Kuota tidak terpotong';
    case 'mengunggah':
      return 'Mengunggah';
    case 'memproses':
      return processingText(item.processing_stage, item.processing_progress);
    default:
      return 'Menunggu unggah';
  }
}

// The item's own creation time; without one it has only just been made.
function queueTime(item: AntreanUnggahItem): string {
  const ms = item.dibuat_ms;
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return 'Baru saja';
  return listTime(new Date(ms).toISOString()) || 'Baru saja';
}

function LocalQueueRow({ item, retrying, onRetry }: { item: AntreanUnggahItem; retrying: boolean; onRetry: (id: string) => void }) {
  const { online } = useApp();
  const p = platformInfo(item.platform, 'record');
  const failed = item.status === 'gagal_unggah' || item.status === 'gagal_proses';
  let sub: string;
  if (item.status === 'gagal_unggah') sub = `${item.error_message || 'Rekaman aman di komputer ini.'} Kuota tidak terpotong.`;
  else if (item.status === 'gagal_proses') sub = `${p.label} · ${processingFailureText(item.error_code)}`;
  else sub = `${p.label} · Tersimpan lokal`;
  const left = retryAllowance(item.retry_count, item.max_retries).left;
  return (
    <div className={`row-wrap antrean${failed ? ' gagal' : ''}`} data-testid={`antrean-${item.status}`}>
      <div className="row">
        <Icon name={p.icon} size={18} />
        <span className="row-teks">
          <b title={item.judul}>{item.judul}</b>
          <span className="row-sub">{sub}</span>
        </span>
        <span className={`st ${failed ? 'st-bad' : 'st-proses'}`}>
          {failed ? <Icon name="alert" size={14} /> : <span className="spin" aria-hidden="true" />}
          {queueStatusText(item)}
        </span>
        <span className="num row-durasi">{shortDuration(item.durasi_detik)}</span>
        <span className="num row-waktu">{queueTime(item)}</span>
      </div>
      {item.status === 'gagal_unggah' && (
        <div className="row-aksi">
          <Button kecil ikon="retry" data-testid="btn-unggah-lagi" disabled={!online} onClick={() => bridge.upload_retry(item.rec_id).catch(ignore)}>
            Coba lagi
          </Button>
          <Button kecil varian="teks" ikon="folder" onClick={() => bridge.local_recordings_open_folder().catch(ignore)}>
            Buka folder rekaman
          </Button>
        </div>
      )}
      {item.status === 'gagal_proses' && item.meeting_id && (
        <div className="row-aksi">
          <Button
            kecil
            ikon="retry"
            data-testid="btn-coba-proses-ulang"
            disabled={!online || left === 0 || retrying}
            onClick={() => onRetry(item.meeting_id!)}
          >
            {retrying ? 'Mengantrekan…' : retryText(item.retry_count, item.max_retries)}
          </Button>
        </div>
      )}
    </div>
  );
}
