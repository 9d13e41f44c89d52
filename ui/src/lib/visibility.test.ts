import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { followVisibility } from './visibility';

let hidden = false;
Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
const setHidden = (value: boolean) => {
  hidden = value;
  document.dispatchEvent(new Event('visibilitychange'));
};

describe('a hidden window holds its animations still', () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    hidden = false;
    document.documentElement.removeAttribute('data-tersembunyi');
    document.head.innerHTML = '';
    document.body.innerHTML = '';
  });

  it('marks the root while the page is hidden, from the start and on every change', () => {
    hidden = true;
    stop = followVisibility();
    const root = document.documentElement;
    expect(root.hasAttribute('data-tersembunyi')).toBe(true);
    setHidden(false);
    expect(root.hasAttribute('data-tersembunyi')).toBe(false);
    setHidden(true);
    expect(root.hasAttribute('data-tersembunyi')).toBe(true);
    stop();
    stop = null;
    setHidden(false);
    expect(root.hasAttribute('data-tersembunyi')).toBe(true);
  });

  it('pauses a running animation, such as the recording dot, while marked', () => {
    const style = document.createElement('style');
    style.textContent = readFileSync(path.join(__dirname, '../styles/kontrol.css'), 'utf8');
    document.head.append(style);
    document.body.innerHTML = '<span class="rec-dot"></span>';
    const dot = document.querySelector('.rec-dot')!;
    stop = followVisibility();
    expect(getComputedStyle(dot).animationPlayState).not.toBe('paused');
    setHidden(true);
    expect(getComputedStyle(dot).animationPlayState).toBe('paused');
    setHidden(false);
    expect(getComputedStyle(dot).animationPlayState).not.toBe('paused');
  });
});
