import type { Tema } from '../types';

// Sets the theme attribute; while the class "ganti-tema" is on the root every
// transition is off, so the whole interface recolours at once.
export function applyTema(tema: Tema, root: HTMLElement = document.documentElement): void {
  if (root.getAttribute('data-tema') === tema) return;
  root.classList.add('ganti-tema');
  root.setAttribute('data-tema', tema);
  requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove('ganti-tema')));
}

export function systemTema(): Tema {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
    ? 'gelap'
    : 'terang';
}
