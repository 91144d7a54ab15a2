// A stand-in host for component tests: answers calls from a table of handlers and delivers events
// the way the real host does (emit reaches every listener, this page included).
import { setTransport } from '$lib/host';
import { deliverEvent } from '$lib/host/transport';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[];
  // The calls the page withdrew, as their args.
  withdrawn: Record<string, unknown>[];
  handlers: Record<string, Handler>;
  callsOf(cmd: string): Record<string, unknown>[];
  // An event coming from the host side (a menu choice, a file drop).
  hostEmit(event: string, payload?: unknown): void;
  restore(): void;
}

export function installFakeHost(handlers: Record<string, Handler> = {}): FakeHost {
  const host: FakeHost = {
    calls: [],
    withdrawn: [],
    handlers: {
      'event:listen': () => null,
      'event:unlisten': () => null,
      'event:emit': (args) => {
        queueMicrotask(() => deliverEvent(String(args.event), args.payload ?? null));
        return null;
      },
      'app:version': () => '1.0.0',
      'window-state:restore_state': () => null,
      ...handlers
    },
    callsOf: (cmd) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    hostEmit: (event, payload = null) => deliverEvent(event, payload),
    restore: () => setTransport(null)
  };
  setTransport(async (cmd, args, signal) => {
    host.calls.push({ cmd, args });
    const handler = host.handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    // Handlers may return a value, a promise, or throw a string like the real host's rejections.
    if (!signal) return await handler(args);
    const answer = Promise.resolve().then(() => handler(args));
    // As the real transport: a withdrawn call rejects, whatever the host answers later.
    const withdrawn = new Promise<never>((_, reject) =>
      signal.addEventListener('abort', () => {
        host.withdrawn.push(args);
        reject('The call was withdrawn');
      }, { once: true })
    );
    answer.catch(() => {});
    return await Promise.race([answer, withdrawn]);
  });
  return host;
}

// A call that stays under way until the test settles it.
export function pending() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { handler: (() => promise) as Handler, resolve, reject };
}
