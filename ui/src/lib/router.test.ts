import { describe, expect, it } from 'vitest';
import { parseRoute } from './router';

describe('parseRoute', () => {
  it.each([
    ['', '/beranda', ['beranda'], null],
    ['#', '/beranda', ['beranda'], null],
    ['#/tray', '/tray', ['tray'], null],
    ['#/notulen/abc-123?state=diputar', '/notulen/abc-123', ['notulen', 'abc-123'], 'diputar'],
    ['#/pengaturan/akun', '/pengaturan/akun', ['pengaturan', 'akun'], null],
    ['/pil?state=hitung&state=x', '/pil', ['pil'], 'hitung'],
    ['#//panel/', '//panel/', ['panel'], null],
    ['##/x', '#/x', ['#', 'x'], null],
  ])('%s', (hash, path, parts, state) => {
    const r = parseRoute(hash);
    expect(r.path).toBe(path);
    expect(r.parts).toEqual(parts);
    expect(r.query.get('state')).toBe(state);
  });
});
