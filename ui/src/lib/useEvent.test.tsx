import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeShell, fakeTransport } from '../bridge/fake';
import { setTransport } from '../bridge/transport';
import type { Transport } from '../bridge/transport';
import { useEvent } from './useEvent';

function Listener({ onEvent }: { onEvent: (p: unknown) => void }) {
  useEvent('upload:changed', onEvent);
  return null;
}

describe('useEvent', () => {
  it('removes a listener whose effect was cleaned up before `on` resolved', async () => {
    const shell = new FakeShell('main');
    const base = fakeTransport(shell);
    // The shell answers the listen request only when the test says so.
    const gates: (() => void)[] = [];
    const slow: Transport = {
      ...base,
      listen: (e, h) => new Promise((resolve) => gates.push(() => resolve(base.listen(e, h)))),
    };
    setTransport(slow);
    const got: unknown[] = [];
    const { unmount } = render(<Listener onEvent={(p) => got.push(p)} />);
    unmount();
    await act(async () => gates.forEach((g) => g()));
    await act(async () => {});
    expect(shell.listenerCount('upload:changed')).toBe(0);
    shell.emit('upload:changed', []);
    expect(got).toEqual([]);
  });

  it('calls the newest handler with the payload', async () => {
    const shell = new FakeShell('main');
    setTransport(fakeTransport(shell));
    const got: string[] = [];
    const { rerender } = render(<Listener onEvent={() => got.push('lama')} />);
    rerender(<Listener onEvent={() => got.push('baru')} />);
    await act(async () => {});
    act(() => shell.emit('upload:changed', []));
    expect(got).toEqual(['baru']);
  });
});
