// Injected before the page loads in the browser tests: a stand-in for the
// Linux shell's script message handler "talvoro", answering from the same
// fake shell (and the same window grants) the unit tests use.
import { FakeShell } from '../src/bridge/fake';

interface FakeConfig {
  label: string;
  answers: Record<string, unknown>;
}

declare global {
  interface Window {
    __TALVORO_FAKE__?: FakeConfig;
    __fakeShell?: FakeShell;
  }
}

const config = window.__TALVORO_FAKE__ ?? { label: 'main', answers: {} };
const shell = new FakeShell(config.label, config.answers);
window.__fakeShell = shell;
const unlisten = new Map<string, () => void>();

async function reply(message: { kind: string; cmd?: string; args?: Record<string, unknown>; event?: string }) {
  try {
    switch (message.kind) {
      case 'invoke':
        return { ok: await shell.invoke(String(message.cmd), message.args ?? {}) };
      case 'shell':
        await shell.shell(String(message.cmd));
        return { ok: null };
      case 'listen': {
        const event = String(message.event);
        unlisten.set(event, await shell.listen(event, (payload) => window.__talvoro?.emit(event, payload)));
        return { ok: null };
      }
      case 'unlisten':
        unlisten.get(String(message.event))?.();
        unlisten.delete(String(message.event));
        return { ok: null };
    }
  } catch (e) {
    if (e && typeof e === 'object' && 'code' in e) return { err: e };
    throw new Error(String(e));
  }
  throw new Error('pesan tidak dikenal');
}

window.webkit = { messageHandlers: { talvoro: { postMessage: (m: unknown) => reply(m as never) } } };
