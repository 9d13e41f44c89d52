// Sign-in through the web browser: start an attempt, compare the pairing code,
// paste the long code when the link back does not arrive.
import { type FormEvent, useEffect, useRef, useState } from 'react';
import { bridge } from '../bridge/bridge';
import { useApp } from '../context';
import { isAppError, toAppError } from '../lib/errors';
import {
  BAD_CODE_TEXT,
  EXPIRED_ATTEMPT_TEXT,
  EXPIRED_CODE_TEXT,
  NO_REPLY_MS,
  signInCode,
  signInErrorText,
} from '../lib/signin';
import { useEvent } from '../lib/useEvent';
import { Banner, Button } from './basics';
import { useFocusHandOff, useViewFocus } from './hooks';
import { Icon } from './Icon';

const OFFLINE_TEXT = 'Masuk butuh koneksi internet';
// `Button` is of type "button" unless told otherwise; this one submits its form.
const SUBMIT = { type: 'submit' } as object;

function errorTextOf(e: unknown): string {
  const err = isAppError(e) ? toAppError(e) : { code: 'server', message: '' };
  return signInErrorText(err.code, err.message);
}

// Starts an attempt; the waiting state arrives through "auth:changed".
function useStartSignIn() {
  const [busy, setBusy] = useState(false);
  const start = async (onError: (text: string) => void) => {
    setBusy(true);
    try {
      await bridge.auth_sign_in();
    } catch (e) {
      onError(isAppError(e) && e.code === 'offline' ? OFFLINE_TEXT : 'Peramban tidak bisa dibuka. Coba lagi.');
    } finally {
      setBusy(false);
    }
  };
  return { busy, start };
}

function useElapsed(startedAt: string | null): number {
  const since = startedAt ? new Date(startedAt).getTime() : NaN;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!startedAt) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [startedAt]);
  return Number.isFinite(since) ? Math.max(0, now - since) : 0;
}

// `utama`: the panel is the window's main content (its title is the page's h1).
export function SignInPanel({
  judul = 'Masuk ke talvoro',
  ulang = false,
  utama = false,
}: {
  judul?: string;
  ulang?: boolean;
  utama?: boolean;
}) {
  const { auth } = useApp();
  // The start view's failure text lives here: a new attempt started from the
  // waiting view whose browser does not open takes that view away (the
  // attempt it showed went with it), and the start view that follows shows why.
  // Any other view, or another attempt, leaves it behind.
  const [startError, setStartError] = useState('');
  const startShown = auth?.status !== 'signed_in' && auth?.status !== 'waiting';
  const attempt = auth?.status === 'waiting' ? auth.started_at : null;
  useEffect(() => {
    if (!startShown) setStartError('');
  }, [startShown, attempt]);
  const startShownNow = useRef(startShown);
  startShownNow.current = startShown;
  const goneStartFailed = (text: string) => {
    if (startShownNow.current) setStartError(text);
  };
  if (auth?.status === 'signed_in') return <SignedInView />;
  if (auth?.status === 'waiting')
    return <CodeEntry key={auth.started_at} pairing={auth.pairing} startedAt={auth.started_at} onGoneStartFailed={goneStartFailed} />;
  return <StartView judul={judul} ulang={ulang} utama={utama} error={startError} setError={setStartError} />;
}

function SignedInView() {
  const view = useViewFocus();
  return (
    <section ref={view.root} className="masuk" data-testid="masuk-sudah">
      <h2 ref={view.heading} tabIndex={-1}>
        Sudah masuk
      </h2>
      <p className="masuk-lead">Membuka talvoro…</p>
    </section>
  );
}

function StartView({
  judul,
  ulang,
  utama,
  error,
  setError,
}: {
  judul: string;
  ulang: boolean;
  utama: boolean;
  error: string;
  setError: (text: string) => void;
}) {
  const { online } = useApp();
  const { busy, start } = useStartSignIn();
  const view = useViewFocus();
  return (
    <section ref={view.root} className="masuk" data-testid="masuk-mulai">
      {utama ? (
        <h1 ref={view.heading} tabIndex={-1}>
          {judul}
        </h1>
      ) : (
        <h2 ref={view.heading} tabIndex={-1}>
          {judul}
        </h2>
      )}
      <p className="masuk-lead">
        {ulang
          ? 'Perangkat ini diputus dari akun atau sesinya kedaluwarsa. Masuk lagi lewat peramban untuk memuat rapat Anda.'
          : 'Masuk dengan akun talvoro lewat peramban. Rapat yang Anda catat di sini masuk ke akun yang sama.'}
      </p>
      <ul className="janji">
        <li>
          <Icon name="browser" size={18} />
          <p>
            <b>Masuk terjadi di peramban</b> Kata sandi Anda tidak pernah diketik di aplikasi ini.
          </p>
        </li>
        <li>
          <Icon name="shield" size={18} />
          <p>
            <b>Cocokkan kode sebelum mengizinkan</b> Aplikasi menampilkan kode singkat. Izinkan hanya bila kode di peramban sama.
          </p>
        </li>
      </ul>
      {!online && <Banner jenis="warn" judul={OFFLINE_TEXT} teks="Tombol masuk aktif lagi saat tersambung." />}
      {online && error && <Banner jenis="bad" judul={error} />}
      <div className="masuk-aksi">
        <Button
          varian="utama"
          ikon="browser"
          disabled={!online}
          alasan={OFFLINE_TEXT}
          memuat={busy}
          data-testid="masuk-peramban"
          onClick={() => {
            setError('');
            void start(setError);
          }}
        >
          Masuk lewat peramban
        </Button>
      </div>
    </section>
  );
}

// `onGoneStartFailed`: where a failed new attempt's text goes once this view has gone.
function CodeEntry({
  pairing,
  startedAt,
  onGoneStartFailed,
}: {
  pairing: string;
  startedAt: string;
  onGoneStartFailed: (text: string) => void;
}) {
  const { online } = useApp();
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const elapsed = useElapsed(startedAt);
  const [opened, setOpened] = useState(false);
  const [input, setInput] = useState('');
  const [error, setError] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const { busy: restarting, start } = useStartSignIn();
  const view = useViewFocus();
  // The form takes the place of its link.
  const opener = useFocusHandOff<HTMLButtonElement>('kode', 'give');
  const field = useFocusHandOff<HTMLInputElement>('kode', 'take');

  useEvent<{ code: string; message: string }>('auth:error', (p) => {
    setError(signInErrorText(String(p?.code ?? 'server'), String(p?.message ?? '')));
  });

  const noReply = elapsed >= NO_REPLY_MS;
  const expiredCode = error === EXPIRED_CODE_TEXT;
  const showForm = (opened || noReply || error !== '') && !expiredCode;
  const offerRetry = expiredCode || error === EXPIRED_ATTEMPT_TEXT;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const code = signInCode(input);
    if (code === null) {
      setError(BAD_CODE_TEXT);
      return;
    }
    setError('');
    setSubmitting(true);
    try {
      await bridge.auth_submit_code(code);
    } catch (err) {
      setError(errorTextOf(err));
    } finally {
      setSubmitting(false);
    }
  };

  const guarded = (op: () => Promise<unknown>) => () => {
    op().catch((err) => setError(errorTextOf(err)));
  };

  return (
    <section ref={view.root} className="masuk" data-testid="masuk-menunggu">
      <h2 ref={view.heading} tabIndex={-1}>
        {expiredCode ? EXPIRED_CODE_TEXT : 'Lanjutkan di peramban'}
      </h2>
      <p className="masuk-lead" role={expiredCode ? 'alert' : undefined}>
        {expiredCode
          ? 'Kode masuk berlaku dua menit dan hanya sekali pakai. Tekan Coba lagi untuk membuat kode baru di peramban.'
          : 'Halaman izin talvoro sudah terbuka di peramban. Klik Izinkan bila kode di sana sama dengan kode ini.'}
      </p>
      {!expiredCode && (
        <div className="kode-cocok" aria-live="polite">
          <span className="kode-label">Kode pencocokan</span>
          <span className="kode-nilai mono bisa-pilih" data-testid="kode-pencocokan">
            {pairing}
          </span>
          <span className="kode-tunggu">
            {noReply ? (
              <>
                <Icon name="alert" size={14} /> Belum ada balasan dari peramban
              </>
            ) : (
              <>
                <span className="spin" aria-hidden="true" /> Menunggu balasan peramban…
              </>
            )}
          </span>
          {!showForm && (
            <button ref={opener} type="button" className="tautan" data-testid="buka-form-kode" onClick={() => setOpened(true)}>
              Masukkan kode dari peramban
            </button>
          )}
        </div>
      )}
      {!online && <Banner jenis="warn" judul={OFFLINE_TEXT} teks="Balasan peramban diproses saat tersambung lagi." />}
      {showForm && (
        <form className="kode-form" onSubmit={submit} noValidate>
          <label htmlFor="kode-masuk">Masukkan kode dari peramban</label>
          <div className="kode-baris">
            <input
              ref={field}
              id="kode-masuk"
              className="bisa-pilih mono"
              data-testid="kode-masuk"
              value={input}
              placeholder="Tempel kode dari halaman Izinkan"
              autoComplete="off"
              spellCheck={false}
              aria-invalid={error !== '' || undefined}
              aria-describedby="kode-ket"
              onChange={(e) => setInput(e.target.value)}
            />
            <Button
              {...SUBMIT}
              varian="kedua"
              disabled={!online || input.trim() === ''}
              alasan={!online ? 'Butuh koneksi internet' : 'Tempel kode dulu'}
              memuat={submitting}
              data-testid="kode-kirim"
            >
              Masuk
            </Button>
          </div>
          {error ? (
            <p id="kode-ket" className="kode-galat" role="alert" data-testid="kode-galat">
              {error}
            </p>
          ) : (
            <p id="kode-ket" className="kecil">
              Setelah Izinkan, halaman peramban menampilkan kode panjang dengan tombol Salin.
            </p>
          )}
        </form>
      )}
      <div className="masuk-aksi">
        <Button varian="teks" data-testid="masuk-batal" onClick={guarded(() => bridge.auth_cancel())}>
          Batal
        </Button>
        {offerRetry ? (
          <Button
            varian="utama"
            ikon="retry"
            disabled={!online}
            alasan="Butuh koneksi internet"
            memuat={restarting}
            data-testid="masuk-coba-lagi"
            onClick={() => {
              setError('');
              void start((text) => (shown.current ? setError(text) : onGoneStartFailed(text)));
            }}
          >
            Coba lagi
          </Button>
        ) : (
          <Button varian="kedua" ikon="ext" data-testid="masuk-buka-lagi" onClick={guarded(() => bridge.auth_reopen_browser())}>
            Buka lagi di peramban
          </Button>
        )}
      </div>
    </section>
  );
}
