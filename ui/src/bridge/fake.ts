// A stand-in for the webview shell, for Vitest and the browser tests: it
// applies the real window grants, answers commands from scripted handlers,
// records every call and sends events to the page's listeners.
import { GRANTS, type Grants, SHELL_LISTEN, SHELL_UNLISTEN, windowMayCall } from './grants';
import type { EventHandler, Transport, Unlisten } from './transport';

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  refused: boolean;
}

export class FakeAppError {
  constructor(
    public code: string,
    public message: string,
  ) {}
}

export class FakeShell {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, Set<EventHandler>>();

  constructor(
    public label: string,
    public answers: Record<string, FakeHandler | unknown> = {},
    private readonly grants: Grants = GRANTS,
  ) {}

  // Answers like the shell: the result, an AppError object, or a plain-text refusal.
  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const refused = !windowMayCall(this.label, command, this.grants);
    this.calls.push({ command, args, refused });
    if (refused) throw `perintah ${command} tidak diizinkan untuk jendela ${this.label}`;
    if (!Object.prototype.hasOwnProperty.call(this.answers, command)) return null;
    const answer = this.answers[command];
    try {
      const value = typeof answer === 'function' ? await (answer as FakeHandler)(args) : answer;
      return value === undefined ? null : JSON.parse(JSON.stringify(value));
    } catch (e) {
      if (e instanceof FakeAppError) throw { code: e.code, message: e.message };
      throw e;
    }
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    if (!windowMayCall(this.label, SHELL_LISTEN, this.grants)) {
      throw `perintah ${SHELL_LISTEN} tidak diizinkan untuk jendela ${this.label}`;
    }
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      if (windowMayCall(this.label, SHELL_UNLISTEN, this.grants)) set?.delete(handler);
    };
  }

  async shell(command: string): Promise<void> {
    const refused = !windowMayCall(this.label, command, this.grants);
    this.calls.push({ command, args: {}, refused });
    if (refused) throw `perintah ${command} tidak diizinkan untuk jendela ${this.label}`;
  }

  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    const copy = JSON.parse(JSON.stringify(payload ?? null));
    for (const h of [...set]) h(copy);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  callsOf(command: string): FakeCall[] {
    return this.calls.filter((c) => c.command === command);
  }
}

export function fakeTransport(shell: FakeShell): Transport {
  return {
    invoke: (command, args) => shell.invoke(command, args),
    listen: (event, handler) => shell.listen(event, handler),
    shell: (command) => shell.shell(command),
  };
}
