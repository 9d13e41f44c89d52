// For tests: renders `ui` inside the application context, talking to `shell`
// as a window's page talks to the native side, and lets its first answers in.
import { act, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { type FakeShell, fakeTransport } from '../bridge/fake';
import { setTransport } from '../bridge/transport';
import { AppContextProvider } from '../context';

export async function mountInApp(shell: FakeShell, ui: ReactElement): Promise<FakeShell> {
  setTransport(fakeTransport(shell));
  await act(async () => {
    render(<AppContextProvider>{ui}</AppContextProvider>);
  });
  return shell;
}
