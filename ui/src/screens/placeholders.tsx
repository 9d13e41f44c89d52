// First forms of the window screens: the window chrome, the route and the
// shared pieces. Each window's full screen replaces its function here.
import { LogoMark, TitleBar } from '../components/basics';

export { MainShell } from './main/MainShell';

export function OnboardingWindow() {
  return (
    <div className="jendela" data-testid="jendela-onboarding">
      <TitleBar maksimal={false} />
      <main className="jendela-isi sambut">
        <LogoMark size={48} />
        <h1>Selamat datang di talvoro</h1>
        <p>Rekam rapat dan dapatkan notulen resmi secara otomatis.</p>
      </main>
    </div>
  );
}

export function TrayPopup() {
  return (
    <div className="flyout" data-testid="jendela-tray">
      <header className="flyout-kepala">
        <LogoMark size={20} />
        <b>talvoro</b>
      </header>
    </div>
  );
}

export function MeetingPill() {
  return (
    <div className="pil-wadah" data-testid="jendela-pil">
      <div className="pil">
        <LogoMark size={20} />
        <span>Rapat terdeteksi</span>
      </div>
    </div>
  );
}

export function LivePanel() {
  return (
    <div className="jendela panel" data-testid="jendela-panel">
      <TitleBar kecil maksimal={false} judul="Panel live" />
      <main className="jendela-isi">
        <p className="kecil">Belum ada rekaman berjalan.</p>
      </main>
    </div>
  );
}
