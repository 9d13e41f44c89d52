// For tests: runs `body` with a document whose `hidden` the test sets, as the
// shell does when it hides or shows a window; visible again afterwards.
import { act } from '@testing-library/react';

export async function withScriptedVisibility(body: (setHidden: (hidden: boolean) => Promise<void>) => Promise<void>) {
  let hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  const setHidden = (v: boolean) =>
    act(async () => {
      hidden = v;
      document.dispatchEvent(new Event('visibilitychange'));
    });
  try {
    await body(setHidden);
  } finally {
    hidden = false;
  }
}
