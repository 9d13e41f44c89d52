// The shortcut, privacy, update and about sections of the settings.
import { useEffect, useState } from 'react';
import { bridge } from '../../../bridge/bridge';
import { Banner, Button, Switch } from '../../../components/basics';
import { useFocusHandOff } from '../../../components/hooks';
import { Icon } from '../../../components/Icon';
import { useApp } from '../../../context';
import { isAppError } from '../../../lib/errors';
import { releaseNoteLines } from '../../../lib/pembaruan';
import {
  type LocalSummary,
  localSummaryText,
  shortcutFromKey,
  systemName,
  updateSectionView,
  withDefaults,
} from '../../../lib/pengaturan';
import { useEvent } from '../../../lib/useEvent';
import { useDocumentHidden } from '../../live/hooks';
import { Group, Row, setSetting } from './rows';

const ignore = () => {};
const CONFLICT = 'Pintasan dipakai aplikasi lain';
const messageOf = (e: unknown, fallback: string) => (isAppError(e) && e.message) || fallback;

export function ShortcutCapture({
  value,
  onSave,
  message: startMessage,
  disabled,
}: {
  value: string;
  onSave: (shortcut: string) => Promise<unknown>;
  message?: string;
  disabled?: boolean;
}) {
  const [capturing, setCapturing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState(startMessage ?? '');
  const [hint, setHint] = useState('');

  useEffect(() => {
    if (!capturing) return;
    // Taken before any other handler of the window, and kept from the page.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        setCapturing(false);
        setHint('');
        return;
      }
      const combo = shortcutFromKey(e);
      if (combo === null) {
        setHint('Gunakan Ctrl, Alt, atau Shift bersama satu huruf, angka, atau F1–F12.');
        return;
      }
      setCapturing(false);
      setHint('');
      setSaving(true);
      onSave(combo)
        .catch((err) => setMessage(messageOf(err, CONFLICT)))
        .finally(() => setSaving(false));
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing, onSave]);

  return (
    <div className="pintasan">
      <div className="pintasan-baris">
        <span className="kbd" data-testid="pintasan-nilai">
          {capturing ? 'Tekan kombinasi tombol…' : value}
        </span>
        {capturing ? (
          <Button
            kecil
            varian="teks"
            onClick={() => {
              setCapturing(false);
              setHint('');
            }}
          >
            Batal
          </Button>
        ) : (
          <Button
            kecil
            memuat={saving}
            disabled={disabled}
            data-testid="pintasan-ubah"
            onClick={() => {
              setMessage('');
              setCapturing(true);
            }}
          >
            Ubah
          </Button>
        )}
      </div>
      {hint && <p className="kecil">{hint}</p>}
      {message && (
        <p className="kode-galat" role="alert" data-testid="pintasan-galat">
          {message}
        </p>
      )}
    </div>
  );
}

const saveShortcut = (s: string) => bridge.shortcut_set(s);

export function ShortcutSection({ preview }: { preview: string | null }) {
  const { pengaturan } = useApp();
  return (
    <Group judul="Pintasan keyboard" teks="Tekan pintasan global untuk mulai atau berhenti mencatat tanpa membuka jendela talvoro.">
      <Row judul="Mulai atau berhenti catat" teks="Berlaku di semua aplikasi Windows">
        <ShortcutCapture value={withDefaults(pengaturan).pintasan_rekam} onSave={saveShortcut} message={preview === 'bentrok' ? CONFLICT : undefined} />
      </Row>
      <Row judul="Tandai momen" teks="Saat panel live terbuka (tersedia di pembaruan live)">
        <span className="kbd">Ctrl+M</span>
      </Row>
    </Group>
  );
}

const NO_FILES: LocalSummary = { jumlah_berkas: 0, total_byte: 0, menunggu_unggah: 0 };

export function PrivacySection() {
  const { pengaturan, online } = useApp();
  const s = withDefaults(pengaturan);
  const [summary, setSummary] = useState<LocalSummary>(NO_FILES);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // The confirmation and the delete button take each other's place; the
  // confirmation receives the focus on its harmless choice.
  const askDelete = useFocusHandOff<HTMLButtonElement>('hapus-lokal');
  const confirmDelete = useFocusHandOff<HTMLButtonElement>('hapus-lokal', 'give');
  const cancelDelete = useFocusHandOff<HTMLButtonElement>('hapus-lokal');
  const loadSummary = () =>
    bridge.local_recordings_summary().then((r) => {
      if (r && typeof r === 'object') setSummary({ ...NO_FILES, ...r });
    }, ignore);
  // A finished recording or upload changes the files; so may the daily
  // clean-up while the window was hidden.
  const hidden = useDocumentHidden();
  useEffect(() => {
    if (!hidden) void loadSummary();
  }, [hidden]);
  useEvent('upload:changed', () => void loadSummary());
  const clear = async () => {
    setDeleting(true);
    try {
      await bridge.local_recordings_clear();
      setConfirming(false);
    } catch {
      // The confirmation stays open; a deletion that failed part-way may
      // still have removed files, and the summary shows what is left.
    } finally {
      setDeleting(false);
      void loadSummary();
    }
  };
  return (
    <>
      <Group
        judul="Penyimpanan audio lokal"
        teks="Audio lokal dihapus setelah terunggah dan terverifikasi di server. Berkas yang gagal diunggah tidak pernah dihapus otomatis."
      >
        <Row
          judul="Simpan salinan lokal 7 hari"
          teks={
            s.simpan_lokal_7_hari
              ? 'Salinan audio disimpan di komputer ini selama 7 hari setelah terunggah, lalu dihapus otomatis.'
              : 'Audio lokal dihapus segera setelah terunggah.'
          }
        >
          <Switch checked={s.simpan_lokal_7_hari} label="Simpan salinan lokal 7 hari" onChange={(v) => setSetting('simpan_lokal_7_hari', v)} />
        </Row>
        <Row marker="ringkasan-lokal" judul="Rekaman di komputer ini" teks={localSummaryText(summary)}>
          <Button kecil ikon="folder" data-testid="buka-folder" onClick={() => bridge.local_recordings_open_folder().catch(ignore)}>
            Buka folder rekaman
          </Button>
          {confirming ? (
            <>
              <Button ref={confirmDelete} kecil varian="utama" memuat={deleting} data-testid="konfirmasi-hapus-lokal" onClick={clear}>
                Ya, hapus
              </Button>
              <Button ref={cancelDelete} kecil varian="teks" onClick={() => setConfirming(false)}>
                Batal
              </Button>
            </>
          ) : (
            <Button
              ref={askDelete}
              kecil
              ikon="trash"
              data-testid="hapus-lokal"
              disabled={!(summary.jumlah_berkas > 0)}
              alasan="Tidak ada berkas lokal"
              onClick={() => setConfirming(true)}
            >
              Hapus rekaman lokal
            </Button>
          )}
        </Row>
      </Group>
      <Group judul="Pemberitahuan & sistem">
        <Row judul="Ingatkan beri tahu peserta" teks="Tampilkan pengingat dan tombol Salin pemberitahuan setiap kali mulai mencatat.">
          <Switch checked={s.ingatkan_peserta} label="Ingatkan beri tahu peserta" onChange={(v) => setSetting('ingatkan_peserta', v)} />
        </Row>
        <Row judul="Jalankan saat Windows menyala" teks="talvoro menunggu ringan di tray agar rapat terdeteksi otomatis.">
          <Switch checked={s.autostart} label="Jalankan saat Windows menyala" onChange={(v) => setSetting('autostart', v)} />
        </Row>
        <Row judul="Kebijakan privasi" teks="Penjelasan pengolahan suara, penyimpanan, dan hak data pribadi Anda.">
          <button type="button" className="tautan" disabled={!online} onClick={() => bridge.open_web({ kind: 'privasi' }).catch(ignore)}>
            Buka kebijakan privasi
          </button>
        </Row>
      </Group>
    </>
  );
}

export function UpdateSection() {
  const { updater, recording, info, pengaturan, online } = useApp();
  const view = updateSectionView(updater, recording, info, pengaturan);
  const s = withDefaults(pengaturan, updater?.kanal);
  const status = updater?.status ?? 'idle';
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [failure, setFailure] = useState('');
  // An action's failure speaks for the state it failed in: once the updater
  // reports another (a background or tray check, a download), that state
  // shows its own outcome.
  useEffect(() => setFailure(''), [updater]);

  const check = async () => {
    setChecking(true);
    setFailure('');
    try {
      if (status === 'tersedia') await bridge.updater_download();
      else await bridge.updater_check();
    } catch (e) {
      setFailure(messageOf(e, 'Gagal memeriksa pembaruan. Coba lagi.'));
    } finally {
      setChecking(false);
    }
  };
  const install = async () => {
    setInstalling(true);
    setFailure('');
    try {
      await bridge.updater_install_restart();
    } catch (e) {
      setFailure(messageOf(e, 'Belum bisa memasang pembaruan. Coba lagi.'));
    } finally {
      setInstalling(false);
    }
  };

  const heldReason = 'Selesaikan rekaman terlebih dahulu';
  const lines = releaseNoteLines(updater?.catatan_rilis);
  const failureText = failure || (status === 'galat' ? updater?.pesan_galat ?? '' : '');
  const downloading = status === 'mengunduh';
  const mandatoryLabel = downloading
    ? view.progress === null
      ? 'Mengunduh…'
      : `Mengunduh (${view.progress}%)…`
    : status === 'tersedia'
      ? 'Unduh & perbarui'
      : 'Mulai ulang sekarang';

  return (
    <>
      {view.mandatory && (
        <div data-testid="atur-pembaruan-wajib">
          <Banner
            jenis="warn"
            ikon="download"
            judul="Perbarui untuk melanjutkan"
            teks={`Versi ${view.v} diperlukan agar sinkronisasi tetap kompatibel. Rekaman lokal Anda tetap aman.`}
            aksi={
              <Button
                kecil
                varian="utama"
                ikon="download"
                data-testid="atur-mulai-ulang-wajib"
                memuat={installing || downloading || checking}
                disabled={view.heldBack || (!view.downloaded && status !== 'tersedia')}
                alasan={view.heldBack ? heldReason : 'Menunggu unduhan pembaruan selesai'}
                onClick={status === 'tersedia' ? check : install}
              >
                {mandatoryLabel}
              </Button>
            }
          />
        </div>
      )}
      {view.heldBack && view.downloaded && (
        <div data-testid="atur-pembaruan-ditunda">
          <Banner
            jenis="info"
            ikon="info"
            judul={view.recordingRuns ? 'Pemasangan ditunda saat merekam' : 'Menunggu unggahan selesai'}
            teks="Anda bisa memasang pembaruan setelah rekaman dan unggahan selesai."
          />
        </div>
      )}
      {failureText && (
        <div data-testid="atur-pembaruan-galat">
          <Banner jenis="bad" ikon="alert" judul="Pembaruan belum dapat diperiksa" teks={failureText} />
        </div>
      )}
      <Group
        judul="Pembaruan aplikasi"
        teks="Pembaruan diperiksa saat aplikasi menyala dan tiap 6 jam. Pemasangan berjalan pasif tanpa mengganggu rekaman."
      >
        <Row
          marker="atur-status-pembaruan"
          judul={`Versi sekarang: v${view.versi} (${view.kanal === 'beta' ? 'Kanal beta' : 'Kanal stabil'})`}
          teks={view.statusText}
        >
          {view.downloaded && !view.mandatory ? (
            <Button
              varian="utama"
              ikon="download"
              data-testid="atur-mulai-ulang"
              memuat={installing}
              disabled={view.heldBack}
              alasan={heldReason}
              onClick={install}
            >
              Mulai ulang sekarang
            </Button>
          ) : view.mandatory ? (
            <span className="tag tag-aksi">Wajib v{view.v}</span>
          ) : (
            <Button
              ikon="retry"
              data-testid="atur-periksa-pembaruan"
              memuat={checking || status === 'memeriksa' || downloading}
              disabled={!online}
              alasan="Butuh koneksi internet"
              onClick={check}
            >
              {status === 'tersedia' ? 'Unduh & perbarui' : status === 'galat' ? 'Coba lagi' : 'Periksa pembaruan'}
            </Button>
          )}
        </Row>
        {view.downloaded && updater?.versi_baru && (
          <div className="catatan-kartu" data-testid="catatan-rilis">
            <p className="catatan-kepala">
              <b>Pembaruan siap · v{updater.versi_baru}</b>
              <span className="tag tag-aksi">{updater.bertanda_tangan_ov ? 'Bertanda tangan OV' : 'Kanal beta'}</span>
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
          </div>
        )}
      </Group>
      <Group judul="Preferensi pembaruan">
        <Row
          judul="Pembaruan otomatis"
          teks="Periksa dan unduh versi terbaru di latar belakang. Tidak pernah memulai ulang saat sedang merekam."
        >
          <Switch checked={s.pembaruan_otomatis} label="Pembaruan otomatis" onChange={(v) => setSetting('pembaruan_otomatis', v)} />
        </Row>
        <Row
          judul="Kanal pembaruan"
          teks="Beta menerima pembaruan lebih awal (belum bertanda tangan OV). Stabil untuk rilis publik bertanda tangan OV."
        >
          <select
            aria-label="Kanal pembaruan"
            data-testid="select-kanal"
            value={s.kanal_pembaruan}
            onChange={(e) => setSetting('kanal_pembaruan', e.target.value as 'beta' | 'stabil')}
          >
            <option value="beta">Beta</option>
            <option value="stabil">Stabil</option>
          </select>
        </Row>
      </Group>
    </>
  );
}

export function AboutSection() {
  const { info, tema, online } = useApp();
  return (
    <>
      <Group judul="talvoro untuk Windows">
        <Row judul="Versi" teks="Beta tertutup">
          <span className="bisa-pilih num" data-testid="versi">
            {info?.version ?? '—'}
          </span>
        </Row>
        <Row judul="Syarat sistem" teks="Windows 10 22H2 atau 11 (64-bit)">
          <span>{systemName(info?.os, info?.os_build)}</span>
        </Row>
        <Row judul="Tampilan" teks="Ikuti tema Windows. Ubah di Pengaturan Windows, Personalisasi, Warna.">
          <span>{tema === 'gelap' ? 'Gelap' : 'Terang'}</span>
        </Row>
      </Group>
      <Group judul="Privasi">
        <Row judul="Data Anda" teks="Token masuk disimpan di Windows Credential Manager. Rapat dan notulen tersimpan di akun talvoro.">
          <button type="button" className="tautan" disabled={!online} onClick={() => bridge.open_web({ kind: 'privasi' }).catch(ignore)}>
            Kebijakan privasi
          </button>
        </Row>
      </Group>
    </>
  );
}
