// The settings page inside the main window, one section at a time.
import type { Route } from '../../lib/router';
import type { ProfileLoad } from './MainShell';

export function SettingsPage({ bagian }: { bagian: string; me: ProfileLoad; route: Route }) {
  return (
    <div className="lembar halaman" data-testid="pengaturan">
      <h1>Pengaturan</h1>
      <p className="kecil">{bagian}</p>
    </div>
  );
}
