// Release notes of the interface's own versions, one file per version in ui/rilis.
export interface CatatanRilis {
  versi: string;
  catatan: string[];
  wajib: boolean;
  min_version: string | null;
}

const files = import.meta.glob<{ default: Omit<CatatanRilis, 'versi'> }>('../rilis/*.json', { eager: true });

function parts(v: string): number[] {
  return v.split('.').map((n) => Number(n));
}

export const RELEASE_NOTES: CatatanRilis[] = Object.entries(files)
  .map(([path, mod]) => ({ versi: path.replace(/^.*\//, '').replace(/\.json$/, ''), ...mod.default }))
  .sort((a, b) => {
    const x = parts(a.versi), y = parts(b.versi);
    for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i];
    return 0;
  });
