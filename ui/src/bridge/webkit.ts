// The transport of the Linux webview shell (WebKitGTK): one script message
// handler "talvoro" registered with a reply, so postMessage returns a promise.
//
//   page → shell   postMessage({kind: "invoke", cmd, args})
//                  postMessage({kind: "listen", event}) / ({kind: "unlisten", event})
//                  postMessage({kind: "shell", cmd})  the title bar's drag and maximize
//   shell → page   the promise resolves with {ok: value} or {err: {code, message}};
//                  a refusal rejects with plain text (an Error whose message is it)
//   events         the shell evaluates window.__talvoro.emit(event, payload)
//
// The shell is asked to listen once per event name; the handlers of that name
// live here and are called with the payload alone.
import { type EventHandler, type Transport, type Unlisten, setTransportDetector } from './transport';

export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __talvoro?: { emit(event: string, payload: unknown): void };
  }
}

function refusalText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

export function createWebkitTransport(handler: MessageHandler, target: Window = window): Transport {
  const handlers = new Map<string, Set<EventHandler>>();
  const listening = new Map<string, Promise<void>>();

  target.__talvoro = {
    emit(event, payload) {
      const set = handlers.get(event);
      if (!set) return;
      for (const h of [...set]) {
        try {
          h(payload);
        } catch (e) {
          // One faulty handler must not keep the others from their event.
          setTimeout(() => {
            throw e;
          });
        }
      }
    },
  };

  async function post(message: unknown): Promise<unknown> {
    let reply: unknown;
    try {
      reply = await handler.postMessage(message);
    } catch (reason) {
      throw refusalText(reason);
    }
    if (reply && typeof reply === 'object') {
      if ('err' in reply) throw (reply as { err: unknown }).err;
      if ('ok' in reply) return (reply as { ok: unknown }).ok;
    }
    throw 'jawaban shell tidak dikenal';
  }

  return {
    invoke(command, args) {
      return post({ kind: 'invoke', cmd: command, args });
    },
    async shell(command) {
      await post({ kind: 'shell', cmd: command });
    },
    async listen(event, h): Promise<Unlisten> {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(h);
      let ready = listening.get(event);
      if (!ready) {
        ready = post({ kind: 'listen', event }).then(() => undefined);
        listening.set(event, ready);
        ready.catch(() => listening.delete(event));
      }
      try {
        await ready;
      } catch (e) {
        set.delete(h);
        throw e;
      }
      let removed = false;
      return () => {
        if (removed) return;
        removed = true;
        const s = handlers.get(event);
        if (!s) return;
        s.delete(h);
        if (s.size === 0) {
          handlers.delete(event);
          listening.delete(event);
          post({ kind: 'unlisten', event }).catch(() => {});
        }
      };
    },
  };
}

setTransportDetector(() => {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.talvoro : undefined;
  return handler ? createWebkitTransport(handler) : null;
});
