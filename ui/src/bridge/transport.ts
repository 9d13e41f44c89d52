// How the interface reaches the native side. A transport carries named
// commands with one JSON argument object, and named events with a JSON
// payload. The webview shell provides the real one; tests plug in a fake.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  // Resolves with the command's JSON result. Rejects with the AppError object
  // {code, message} when the command failed, or with a plain text when the
  // shell refused the call (not granted, unknown command, bad argument).
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Registers a handler for the named event; the handler gets the payload
  // alone. Resolves to the function that removes it.
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  // The shell's own window commands ("window|start_dragging",
  // "window|toggle_maximize"), used by the title bar's drag region.
  shell?(command: string): Promise<void>;
}

let current: Transport | null = null;

export function setTransport(transport: Transport | null): void {
  current = transport;
}

export function transport(): Transport {
  if (current) return current;
  current = detectTransport();
  return current;
}

// Set by webkit.ts; kept as a hook so that this module has no import cycle.
let detector: () => Transport | null = () => null;
export function setTransportDetector(fn: () => Transport | null): void {
  detector = fn;
}

function detectTransport(): Transport {
  const found = detector();
  if (found) return found;
  const refuse = () => Promise.reject('shell tidak tersedia');
  return { invoke: refuse, listen: refuse };
}
