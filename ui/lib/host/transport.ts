// The wire between the page and the host. The host answers each posted call with a JSON text, or
// rejects it with a plain error string; a large answer it holds instead, for the page to take once:
// through the host's web process extension where it is loaded, else from the address it replies
// with. Tests swap the transport for a fake host.

// Once `signal` aborts, the page no longer waits: the host is told, so it can stop the work, and
// the call rejects.
export type Transport = (cmd: string, args: Record<string, unknown>, signal?: AbortSignal) => Promise<unknown>;

// A text the host answers: one string, or for a large one blocks that joined are the text, each
// but the last ending in a line feed. One string of hundreds of megabytes would hold the page
// still, so the diff parser reads the blocks as they are and only a caller that wants the text
// whole joins them, through wholeText.
export type TextAnswer = string | readonly string[];

// The text as one string, for a caller that needs it so (a file to write or to parse whole).
export function wholeText(text: TextAnswer): string {
  return typeof text === 'string' ? text : text.join('');
}

interface HostMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, HostMessageHandler | undefined> };
    __pellivarDeliver?: (event: string, payload: unknown) => void;
    // The host's web process extension: hands over a held answer's body from memory, once, as
    // blocks of text cut at line ends that joined are the body.
    __pellivarTake?: (id: string, callback: (error: string | null, blocks?: readonly string[]) => void) => void;
    // Calls the page's document posted before its modules loaded, by message text (see app.html).
    __pellivarEarly?: Record<string, Promise<unknown> | undefined>;
  }
}

// The answer of a call the document already posted with exactly this message; taken once.
function takeEarly(message: string): Promise<unknown> | undefined {
  const early = window.__pellivarEarly;
  const reply = early?.[message];
  if (reply) delete early[message];
  return reply;
}

// The reply for a large answer: its id, where to fetch it, and whether its body is the answer's
// text itself (else its JSON).
interface HeldAnswer {
  answer: string;
  id: string;
  text: boolean;
}

const DECODE_BLOCK = 4 << 20;

// The body as text, decoded as it arrives: the web view's own text() decodes a large body in one
// go and holds the page still for as long as that takes.
async function readText(response: Response): Promise<string> {
  if (!response.body) return response.text();
  const reader = response.body.getReader();
  // A leading byte-order mark is part of the file's text: saving it back must keep it.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  // Bytes are decoded a few megabytes at a time: a piece per arriving chunk would leave tens of
  // thousands of small strings to collect, one piece for the whole body holds the page still.
  const pieces: string[] = [];
  const block = new Uint8Array(DECODE_BLOCK);
  let used = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (let at = 0; at < value.length; ) {
      const n = Math.min(value.length - at, block.length - used);
      block.set(value.subarray(at, at + n), used);
      used += n;
      at += n;
      if (used === block.length) {
        pieces.push(decoder.decode(block, { stream: true }));
        used = 0;
      }
    }
  }
  pieces.push(decoder.decode(block.subarray(0, used)));
  return pieces.join('');
}

async function fetchBody(address: string): Promise<string> {
  const response = await fetch(address, { cache: 'no-store' });
  // The host says in the body why it does not serve the answer.
  if (!response.ok) throw await response.text();
  return readText(response);
}

const isBlocks = (value: unknown): value is readonly string[] =>
  Array.isArray(value) && value.length > 0 && value.every((block) => typeof block === 'string');

// The body as strings made from the host's memory: no reading in pieces, no joining.
function takeBody(take: NonNullable<Window['__pellivarTake']>, id: string): Promise<readonly string[]> {
  return new Promise((resolve, reject) => {
    take(id, (error, blocks) => (error === null && isBlocks(blocks) ? resolve(blocks) : reject(error)));
  });
}

// What the host says of an answer the page came for too late, through the extension or over the scheme.
const RELEASED = 'the answer was released before the page took it';

// A text answer stays in blocks (a single one as a plain string); a JSON answer is parsed whole.
async function takeHeld(held: HeldAnswer): Promise<unknown> {
  let body: TextAnswer;
  try {
    const take = window.__pellivarTake;
    // When the extension could not hand it over, the host keeps the answer for our scheme.
    body = take
      ? await takeBody(take, held.id).catch((error) => {
          if (error === RELEASED) throw RELEASED;
          return fetchBody(held.answer);
        })
      : await fetchBody(held.answer);
  } catch (error) {
    throw error === RELEASED ? "The host's answer was released before the page took it" : "The host's answer could not be read";
  }
  if (typeof body !== 'string' && body.length === 1) body = body[0];
  if (held.text) return body;
  return JSON.parse(wholeText(body));
}

// Numbers the calls the page may withdraw, so the host knows which one it no longer waits for.
let lastCall = 0;

const WITHDRAWN = 'The call was withdrawn';

const webkitTransport: Transport = async (cmd, args, signal) => {
  const handler = window.webkit?.messageHandlers?.pellivar;
  if (!handler) throw 'The host bridge is not available';
  if (signal?.aborted) throw WITHDRAWN;
  let reply: unknown;
  const call = signal ? ++lastCall : 0;
  const withdraw = () => void handler.postMessage(JSON.stringify({ withdraw: call })).catch(() => {});
  signal?.addEventListener('abort', withdraw, { once: true });
  try {
    const message = JSON.stringify(signal ? { cmd, args, call } : { cmd, args });
    reply = await (takeEarly(message) ?? handler.postMessage(message));
  } catch (error) {
    // The web view wraps the host's text in an Error; the page wants the bare text.
    throw error instanceof Error ? error.message : String(error);
  } finally {
    signal?.removeEventListener('abort', withdraw);
  }
  // Not taken: the host lets an answer go that nobody takes.
  if (signal?.aborted) throw WITHDRAWN;
  if (reply !== null && typeof reply === 'object') return takeHeld(reply as HeldAnswer);
  return typeof reply === 'string' && reply !== '' ? JSON.parse(reply) : null;
};

let transport: Transport = webkitTransport;

export function setTransport(next: Transport | null): void {
  transport = next ?? webkitTransport;
}

export function call(cmd: string, args: Record<string, unknown> = {}, signal?: AbortSignal): Promise<unknown> {
  return transport(cmd, args, signal);
}

type Deliver = (event: string, payload: unknown) => void;
const deliverers = new Set<Deliver>();

export function onDeliver(fn: Deliver): () => void {
  deliverers.add(fn);
  return () => deliverers.delete(fn);
}

// The host evaluates `window.__pellivarDeliver(name, payload)` to hand an event to this page.
export function deliverEvent(event: string, payload: unknown): void {
  for (const fn of [...deliverers]) fn(event, payload);
}

if (typeof window !== 'undefined') window.__pellivarDeliver = deliverEvent;
