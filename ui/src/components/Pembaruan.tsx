// The update dialog, which leads from a found version through the download to
// the installation, and the toast shown once after an update.
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { bridge } from '../bridge/bridge';
import { isAppError } from '../lib/errors';
import { releaseNoteLines, updateDialogView } from '../lib/pembaruan';
import { RELEASE_NOTES } from '../rilis';
import type { UpdaterStateSnapshot } from '../types';
import { Button } from './basics';
import { Icon } from './Icon';

const ignore = () => {};

function enabledButtons(root: HTMLElement): HTMLButtonElement[] {
  return [...root.querySelectorAll('button')].filter((b) => !b.disabled);
}

export function UpdateDialog({ updater }: { updater: UpdaterStateSnapshot }) {
  const view = updateDialogView(updater);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  const [dismissed, setDismissed] = useState(false);
  const [shownFor, setShownFor] = useState(view.versi);
  if (shownFor !== view.versi) {
    // A new version brings the dialog back with no old failure.
    setShownFor(view.versi);
    setFailure('');
    setDismissed(false);
  }
  if (dismissed) return null;
  return (
    <UpdateDialogBox
      view={view}
      updater={updater}
      busy={busy}
      failure={failure}
      onPrimary={async () => {
        setBusy(true);
        setFailure('');
        try {
          if (updater.status === 'siap_pasang') await bridge.updater_install_restart();
          else await bridge.updater_download();
        } catch (e) {
          const msg = isAppError(e) ? String(e.message ?? '') : '';
          setFailure(msg || 'Pembaruan belum dapat dipasang. Coba lagi.');
        } finally {
          setBusy(false);
        }
      }}
      onDismiss={() => {
        setDismissed(true);
        bridge.updater_snooze(view.versi).catch(ignore);
      }}
    />
  );
}

function UpdateDialogBox({
  view,
  updater,
  busy,
  failure,
  onPrimary,
  onDismiss,
}: {
  view: ReturnType<typeof updateDialogView>;
  updater: UpdaterStateSnapshot;
  busy: boolean;
  failure: string;
  onPrimary: () => void;
  onDismiss: () => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const lines = releaseNoteLines(updater.catatan_rilis);
  const failureText = failure || (updater.status === 'galat' ? updater.pesan_galat ?? '' : '');

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    // The dialog comes up on its own: when it goes, the focus goes back where
    // it was rather than to the top of the page with the dialog's buttons.
    const before = document.activeElement;
    if (typeof d.showModal === 'function' && !d.open) d.showModal();
    else d.setAttribute('open', '');
    d.querySelector<HTMLButtonElement>('[data-testid="dialog-pembaruan-utama"]')?.focus();
    return () => {
      if (typeof d.close === 'function' && d.open) d.close();
      const now = document.activeElement;
      if (before instanceof HTMLElement && before.isConnected && (now === null || now === document.body)) before.focus();
    };
  }, []);

  const cancel = () => {
    if (view.bisaNanti) onDismiss();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDialogElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      cancel();
      return;
    }
    if (e.key !== 'Tab' || !ref.current) return;
    const buttons = enabledButtons(ref.current);
    if (buttons.length === 0) {
      e.preventDefault();
      return;
    }
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    const at = document.activeElement;
    if (e.shiftKey && (at === first || !ref.current.contains(at))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (at === last || !ref.current.contains(at))) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <dialog
      ref={ref}
      className="modal-pembaruan lembar"
      data-testid="dialog-pembaruan"
      aria-modal="true"
      aria-labelledby="dialog-pembaruan-judul"
      aria-describedby="dialog-pembaruan-teks"
      onCancel={(e) => {
        e.preventDefault();
        cancel();
      }}
      onKeyDown={onKeyDown}
    >
      <header className="modal-kepala">
        <span className="modal-ikon">
          <Icon name="download" size={20} />
        </span>
        <h2 id="dialog-pembaruan-judul">{view.judul}</h2>
        <span className="tag tag-aksi">{view.lencana}</span>
      </header>
      <p id="dialog-pembaruan-teks" className="modal-teks" data-testid="dialog-pembaruan-teks">
        {view.teks}
      </p>
      {lines.length > 0 && (
        <ul className="catatan-rilis" aria-label="Yang baru di versi ini">
          {lines.map((l, i) => (
            <li key={i}>
              <Icon name="check" size={14} />
              <span>{l}</span>
            </li>
          ))}
        </ul>
      )}
      {failureText && (
        <p className="modal-galat" role="alert" data-testid="dialog-pembaruan-galat">
          <Icon name="alert" size={14} />
          <span>{failureText}</span>
        </p>
      )}
      <div className="modal-aksi">
        {view.bisaNanti && (
          <Button varian="teks" disabled={busy} data-testid="dialog-pembaruan-nanti" onClick={onDismiss}>
            Nanti
          </Button>
        )}
        <Button
          varian="utama"
          ikon={view.ikonTombol ? 'download' : undefined}
          memuat={busy || view.mengunduh}
          data-testid="dialog-pembaruan-utama"
          onClick={onPrimary}
        >
          {view.tombol}
        </Button>
      </div>
    </dialog>
  );
}

const TOAST_MS = 7000;

export function AfterUpdateToast({ versi, onClose }: { versi: string; onClose: () => void }) {
  const lines = RELEASE_NOTES.find((n) => n.versi === versi)?.catatan ?? [];
  const [open, setOpen] = useState(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (open) return;
    const t = setTimeout(() => closeRef.current(), TOAST_MS);
    return () => clearTimeout(t);
  }, [open]);
  return (
    <div className="toast-perbarui" role="status" data-testid="toast-sesudah-perbarui">
      <div className="toast-baris">
        <Icon name="check" />
        <span className="toast-judul">Talvoro diperbarui ke v{versi}</span>
        {lines.length > 0 && (
          <button type="button" className="tautan" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            Yang baru
          </button>
        )}
        <Button varian="teks" kecil ikon="x" aria-label="Tutup" title="Tutup" onClick={onClose} />
      </div>
      {open && (
        <ul className="catatan-rilis">
          {lines.map((l, i) => (
            <li key={i}>
              <Icon name="check" size={14} />
              <span>{l}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
