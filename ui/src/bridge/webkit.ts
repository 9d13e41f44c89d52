// The transport of the Linux webview shell (WebKitGTK). The shell injects its
// page API before the interface's own scripts:
//
//   window.__TALVORO__.invoke(name, args) -> Promise
//       resolves with the command's JSON value; rejects with the AppError
//       object {code, message}, or with a plain text when the shell refused
//       the call (not granted, unknown command, bad argument)
//   window.__TALVORO__.listen(event, fn) -> unlisten
//       fn gets the payload, already parsed, in the order emitted
//
// and a message handler "talvoroWindow" for the title bar's window moves
// ("drag", "toggle_maximize"); the shell decides whether the window may
// maximize.
import { SHELL_START_DRAGGING, SHELL_TOGGLE_MAXIMIZE } from './grants';
import { type Transport, type Unlisten, setTransportDetector } from './transport';

export interface PageApi {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: (payload: unknown) => void): () => void;
}

export interface WindowOps {
  postMessage(op: string): unknown;
}

declare global {
  interface Window {
    __TALVORO__?: PageApi;
    webkit?: { messageHandlers?: Record<string, WindowOps | undefined> };
  }
}

function isAppError(reason: unknown): boolean {
  return (
    !!reason &&
    typeof reason === 'object' &&
    typeof (reason as { code?: unknown }).code === 'string' &&
    typeof (reason as { message?: unknown }).message === 'string'
  );
}

function refusalText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

const WINDOW_OPS: Record<string, string> = {
  [SHELL_START_DRAGGING]: 'drag',
  [SHELL_TOGGLE_MAXIMIZE]: 'toggle_maximize',
};

export function createWebkitTransport(api: PageApi, windowOps?: WindowOps): Transport {
  return {
    async invoke(command, args) {
      try {
        return await api.invoke(command, args);
      } catch (reason) {
        throw isAppError(reason) ? reason : refusalText(reason);
      }
    },
    async shell(command) {
      const op = WINDOW_OPS[command];
      if (!op || !windowOps) throw `perintah jendela ${command} tidak dikenal`;
      await windowOps.postMessage(op);
    },
    async listen(event, handler): Promise<Unlisten> {
      const off = api.listen(event, handler);
      let removed = false;
      return () => {
        if (removed) return;
        removed = true;
        off();
      };
    },
  };
}

setTransportDetector(() => {
  if (typeof window === 'undefined' || !window.__TALVORO__) return null;
  return createWebkitTransport(window.__TALVORO__, window.webkit?.messageHandlers?.talvoroWindow);
});
