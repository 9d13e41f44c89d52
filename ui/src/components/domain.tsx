import { useState } from 'react';
import { bridge } from '../bridge/bridge';
import { useApp } from '../context';
import {
  formatNumber,
  listTime,
  liveBlock,
  liveIsOn,
  liveMinutesHint,
  liveMultiplier,
  liveQuotaMinutes,
  maxMinutesPerMeeting,
  multiplierText,
  newRate,
  planLabel,
  platformInfo,
  processingFailureText,
  processingText,
  quotaBlock,
  quotaBlockText,
  quotaFigures,
  retryAllowance,
  retryText,
  shortDuration,
  statusCategory,
} from '../lib/format';
import type { LiveStateSnapshot, MeetingSummary, Profile } from '../types';
import { Button, Switch } from './basics';
import { Icon } from './Icon';

const NBSP = '\u00a0';
const ignore = () => {};

function QuotaValue({ me }: { me: Profile | null | undefined }) {
  const f = quotaFigures(me);
  if (f.countsMeetings)
    return (
      <>
        <b>{formatNumber(f.used)}</b>/<b>{formatNumber(f.total)}</b> rapat
      </>
    );
  if (f.total !== null)
    return (
      <>
        <b>{formatNumber(f.used)}</b> dari {formatNumber(f.total)} menit
      </>
    );
  return <>Tanpa batas menit</>;
}

function QuotaBar({ me }: { me: Profile | null | undefined }) {
  const f = quotaFigures(me);
  if (f.total === null) return null;
  return (
    <div
      className={`meter${f.full ? ' penuh' : ''}`}
      role="meter"
      aria-label={f.countsMeetings ? 'Kuota rapat terpakai bulan ini' : 'Kuota menit terpakai bulan ini'}
      aria-valuemin={0}
      aria-valuemax={f.total}
      aria-valuenow={Math.min(f.used, f.total)}
    >
      <i style={{ width: `${f.fill * 100}%` }} />
    </div>
  );
}

export function QuotaMeter({ me, gaya = 'side' }: { me: Profile | null | undefined; gaya?: 'side' | 'atur' | 'tray' }) {
  const f = quotaFigures(me);
  const block = quotaBlock(me);
  const max = maxMinutesPerMeeting(me);
  const plan = planLabel(me?.plan?.name);
  if (gaya === 'atur') {
    let line;
    if (f.countsMeetings)
      line = `${formatNumber(f.used)}/${formatNumber(f.total)} rapat bulan ini${max !== null ? ` (maks ${formatNumber(max)} mnt/rapat)` : ''}`;
    else if (f.total !== null) line = `${formatNumber(f.used)} dari ${formatNumber(f.total)} menit terpakai bulan ini`;
    else line = 'Tanpa batas menit';
    return (
      <div className="kuota kuota-atur">
        <p>{line}</p>
        <QuotaBar me={me} />
      </div>
    );
  }
  if (gaya === 'tray') {
    return (
      <div className="kuota kuota-tray" data-testid="kuota-tray">
        <p>
          <span>Paket {plan}</span>{' '}
          <span>
            <QuotaValue me={me} />
            {f.countsMeetings && max !== null && ` · maks${NBSP}${formatNumber(max)}${NBSP}mnt/rapat`}
          </span>
        </p>
        <QuotaBar me={me} />
      </div>
    );
  }
  return (
    <div className="kuota kuota-side" data-testid="kuota-side">
      <p className="kuota-cap">Kuota bulan ini</p>
      <p className="kuota-nilai">
        <QuotaValue me={me} />
      </p>
      <QuotaBar me={me} />
      {block ? (
        <p className="kuota-kaki habis">{quotaBlockText(block)}</p>
      ) : (
        <p className="kuota-kaki">
          {f.countsMeetings && max !== null ? `Paket ${plan}, maks${NBSP}${formatNumber(max)}${NBSP}mnt/rapat` : `Paket ${plan}`}
        </p>
      )}
    </div>
  );
}

export function StatusChip({ status, stage, progress }: { status: unknown; stage: unknown; progress: unknown }) {
  const cat = statusCategory(status);
  if (cat === 'selesai')
    return (
      <span className="st st-ok">
        <span className="dot" />
        Selesai
      </span>
    );
  if (cat === 'gagal')
    return (
      <span className="st st-bad">
        <Icon name="alert" size={14} />
        Gagal. Kuota tidak terpotong
      </span>
    );
  return (
    <span className="st st-proses">
      <span className="spin" aria-hidden="true" />
      {processingText(stage, progress)}
    </span>
  );
}

export function MeetingRow({
  meeting,
  online = true,
  retrying,
  onOpen,
  onRetry,
  now,
}: {
  meeting: MeetingSummary;
  online?: boolean;
  retrying?: boolean;
  onOpen: (id: string) => void;
  onRetry?: (id: string) => void;
  now?: Date;
}) {
  const failed = statusCategory(meeting.status) === 'gagal';
  const p = platformInfo(meeting.platform, meeting.source);
  const title = (typeof meeting.title === 'string' ? meeting.title.trim() : '') || 'Rapat tanpa judul';
  const left = retryAllowance(meeting.retry_count, meeting.max_retries).left;
  const rt = retryText(meeting.retry_count, meeting.max_retries);
  return (
    <div className={`row-wrap${failed ? ' gagal' : ''}`} data-testid="baris-rapat-wrap">
      <button type="button" className="row" data-testid="baris-rapat" onClick={() => onOpen(meeting.id)}>
        <Icon name={p.icon} size={18} />
        <span className="row-teks">
          <b title={title}>{title}</b>
          <span className="row-sub">{failed ? `${p.label} · ${processingFailureText(meeting.error_code)}` : p.label}</span>
        </span>
        <StatusChip status={meeting.status} stage={meeting.processing_stage} progress={meeting.processing_progress} />
        <span className="num row-durasi">{shortDuration(meeting.duration_seconds)}</span>
        <span className="num row-waktu">{listTime(meeting.created_at, now)}</span>
      </button>
      {failed && onRetry && (
        <Button
          kecil
          ikon="retry"
          data-testid="btn-coba-proses-ulang"
          disabled={!online || retrying || left === 0}
          title={!online ? 'Butuh koneksi internet' : left === 0 ? 'Batas proses ulang tercapai' : rt}
          onClick={() => onRetry(meeting.id)}
        >
          {retrying ? 'Mengantrekan…' : rt}
        </Button>
      )}
    </div>
  );
}

export function NewRateNotice({ me }: { me: Profile | null | undefined }) {
  const r = newRate(me);
  if (!r) return null;
  return (
    <p className="tarif-baru" data-testid="tarif-baru">
      <Icon name="info" size={14} />
      <span>
        Mulai <b>{r.date}</b>, live memakai kuota {r.multiplier}.
      </span>
    </p>
  );
}

export function LiveModeChooser({ me, live, onChange }: { me: Profile | null | undefined; live: boolean; onChange: (v: boolean) => void }) {
  const { online } = useApp();
  const block = liveBlock(me);
  const m = liveMultiplier(me);
  const liveDisabled = block !== null || !online;
  const lockIcon = block?.planHelps === true;
  const hint = liveMinutesHint(me);
  return (
    <div className="mode-catat" data-testid="mode-catat">
      <fieldset>
        <legend className="sr">Cara transkrip</legend>
        <label className="mode-pilih">
          <input type="radio" name="mode-catat" checked={!live} onChange={() => onChange(false)} />
          <span>Transkrip setelah rapat</span>
        </label>
        <label className={`mode-pilih${lockIcon ? ' terkunci' : ''}`}>
          {lockIcon && <Icon name="lock" size={14} />}
          <input type="radio" name="mode-catat" checked={live} disabled={liveDisabled} onChange={() => onChange(true)} />
          <span>Live saat rapat</span>
          {!liveDisabled && m > 1 && <span className="tag tag-aksi">kuota {multiplierText(m)}</span>}
        </label>
      </fieldset>
      {block?.planHelps ? (
        <p className="mode-ket">
          {block.text}{' '}
          <button type="button" className="tautan" disabled={!online} onClick={() => bridge.open_web({ kind: 'langganan' }).catch(ignore)}>
            Lihat paket
          </button>
        </p>
      ) : block ? null : online ? (
        hint && <p className="mode-ket">{hint}</p>
      ) : (
        <p className="mode-ket">Live perlu internet.</p>
      )}
      <NewRateNotice me={me} />
    </div>
  );
}

export function LiveSwitch({ live, durasiDetik }: { live: LiveStateSnapshot; durasiDetik: number }) {
  const { online } = useApp();
  const [busy, setBusy] = useState(false);
  const on = liveIsOn(live);
  const mult = Number.isFinite(live.quota_multiplier) && live.quota_multiplier > 1 ? multiplierText(live.quota_multiplier) : null;
  let status: string;
  if (live.status === 'tanpa_live') status = 'Tersedia di Solo & Tim';
  else if (live.live_on_resume) status = 'Menyala lagi saat rapat dilanjutkan';
  else if (live.status === 'unavailable') status = 'Gagal tersambung. Rekaman tetap berjalan.';
  else if (on || live.live_used_seconds > 0)
    status = `${formatNumber(liveQuotaMinutes(live, durasiDetik))} menit kuota terpakai${mult ? ` (live ${mult})` : ' rapat ini'}`;
  else if (live.status === 'live_exhausted') status = 'Sisa kuota tidak cukup untuk live';
  else if (mult) status = `Bila dinyalakan, pakai ${mult} kuota`;
  else status = 'Mati';

  const set = (enabled: boolean) => {
    setBusy(true);
    bridge
      .live_set(enabled)
      .catch(ignore)
      .finally(() => setBusy(false));
  };

  let control;
  if (live.status === 'tanpa_live')
    control = (
      <button type="button" className="tautan" disabled={!online} onClick={() => bridge.open_web({ kind: 'langganan' }).catch(ignore)}>
        <Icon name="lock" size={14} /> Lihat paket
      </button>
    );
  else if (live.status === 'live_exhausted')
    control =
      live.remaining_seconds !== 0 ? (
        <button type="button" className="tautan" disabled={busy || !online} onClick={() => set(true)}>
          Coba lagi
        </button>
      ) : null;
  else control = <Switch checked={on} label="Live" disabled={busy || (!online && !on)} onChange={set} />;

  return (
    <div className="saklar-live" data-testid="saklar-live">
      <b>Live</b>
      <span className="saklar-live-status" data-testid="kuota-rapat">
        {status}
      </span>
      {control}
    </div>
  );
}
