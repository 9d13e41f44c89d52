// Injected before the page loads in the browser tests: a stand-in for the
// page API that the Linux shell injects (window.__TALVORO__ and the window
// handler "talvoroWindow"), answering from the same fake shell (and the same
// window grants) the unit tests use.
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

// Rejections as the shell gives them: the AppError object, or a plain text.
async function invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await shell.invoke(String(name), args ?? {});
  } catch (e) {
    if (e && typeof e === 'object' && 'code' in e) throw e;
    throw String(e instanceof Error ? e.message : e);
  }
}

function listen(event: string, fn: (payload: unknown) => void): () => void {
  let off: (() => void) | null = null;
  let removed = false;
  shell
    .listen(String(event), fn)
    .then((u) => (removed ? u() : (off = u)))
    .catch(() => {});
  return () => {
    removed = true;
    off?.();
  };
}

const ops: Record<string, string> = { drag: 'window|start_dragging', toggle_maximize: 'window|toggle_maximize' };
window.__TALVORO__ = Object.freeze({ invoke, listen });
window.webkit = {
  messageHandlers: { talvoroWindow: { postMessage: (op: unknown) => shell.shell(ops[String(op)] ?? String(op)) } },
};
