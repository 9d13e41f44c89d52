// First forms of the window screens: the window chrome, the route and the
// shared pieces. Each window's full screen replaces its function here.
import kosongGelap from '../assets/img/kosong-gelap.webp';
import kosongTerang from '../assets/img/kosong-terang.webp';
import { Banner, TitleBar } from '../components/basics';
import { useWindowFocus } from '../components/hooks';
import { useApp } from '../context';
import type { Route } from '../lib/router';

export function MainShell({ route }: { route: Route }) {
  const { tema, online, info } = useApp();
  const focused = useWindowFocus();
  return (
    <div className={`jendela${focused ? '' : ' tidak-aktif'}`} data-testid="jendela-main">
      <TitleBar />
      <main className="jendela-isi beranda">
        {!online && <Banner jenis="warn" judul="Sedang offline" teks="Aksi ke server menunggu koneksi." />}
        <div className="kosong">
          <img src={tema === 'gelap' ? kosongGelap : kosongTerang} width={220} height={220} alt="" />
          <h2>Belum ada notulen.</h2>
          <p className="num">{route.path}</p>
          {info && <p className="kecil">versi {info.version}</p>}
        </div>
      </main>
    </div>
  );
}

export { OnboardingWindow } from './onboarding/OnboardingWindow';
export { TrayPopup } from './tray/TrayPopup';
export { MeetingPill } from './pill/MeetingPill';
export { LivePanel } from './live/LivePanel';
