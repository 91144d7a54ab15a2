import { afterEach, describe, expect, it, vi } from 'vitest';
import { emit, invoke, invokeUntil, listen, readTextFile } from '$lib/host';
import { installFakeHost, type FakeHost } from '../../test/fake-host';

let host: FakeHost;
afterEach(() => host?.restore());

describe('host bridge', () => {
  it('rejects with the host plain error text', async () => {
    host = installFakeHost({ run_git_diff: () => Promise.reject('Failed to run git: boom') });
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).rejects.toBe(
      'Failed to run git: boom'
    );
  });

  it('delivers an emitted event to a listener of this page until it unlistens', async () => {
    host = installFakeHost();
    const seen: unknown[] = [];
    const stop = await listen<null>('show-about', (e) => seen.push(e.payload));
    await emit('show-about');
    await Promise.resolve();
    stop();
    await emit('show-about');
    await Promise.resolve();
    expect(seen).toEqual([null]);
    expect(host.callsOf('event:unlisten')).toHaveLength(1);
  });
});

describe('web view transport', () => {
  const posted: string[] = [];
  const install = (answer: (message: string) => Promise<unknown>) => {
    posted.length = 0;
    window.webkit = {
      messageHandlers: {
        pellivar: {
          postMessage: (message: string) => {
            posted.push(message);
            return answer(message);
          }
        }
      }
    };
  };
  afterEach(() => {
    delete window.webkit;
    delete window.__pellivarEarly;
    delete window.__pellivarTake;
    vi.unstubAllGlobals();
  });

  it('numbers a call the page may withdraw, tells the host when it does, and takes no answer after', async () => {
    const answers: ((reply: unknown) => void)[] = [];
    install((m) => (m.includes('withdraw') ? Promise.resolve('') : new Promise((resolve) => answers.push(resolve))));
    const taken: string[] = [];
    window.__pellivarTake = (id) => taken.push(id);
    const runs = [new AbortController(), new AbortController()];
    const calls = runs.map((run) =>
      invokeUntil(run.signal, 'run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })
    );
    const numbers = posted.map((m) => JSON.parse(m).call as number);
    expect(numbers[1]).toBe(numbers[0] + 1);
    runs[0].abort();
    expect(JSON.parse(posted.at(-1)!)).toEqual({ withdraw: numbers[0] });
    answers[0]({ answer: 'pellivar://localhost/.answer/0123', id: '0123', text: true });
    await expect(calls[0]).rejects.toBe('The call was withdrawn');
    expect(taken).toEqual([]);
    const withdrawnAlready = new AbortController();
    withdrawnAlready.abort();
    await expect(invokeUntil(withdrawnAlready.signal, 'get_launch_args')).rejects.toBe('The call was withdrawn');
    void calls[1].catch(() => {});
  });

  it('says so when the host released an answer before the page took it, fetching nothing', async () => {
    window.__pellivarTake = (_id, callback) => callback('the answer was released before the page took it');
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (address: string) => {
      fetched.push(address);
      return new Response('', { status: 404, statusText: 'Not Found' });
    });
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', id: '0123', text: true }));
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).rejects.toBe(
      "The host's answer was released before the page took it"
    );
    expect(fetched).toEqual([]);
  });

  it('says so as well when the scheme is told the answer was released', async () => {
    vi.stubGlobal('fetch', async () => new Response('the answer was released before the page took it', { status: 410 }));
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', id: '0123', text: true }));
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).rejects.toBe(
      "The host's answer was released before the page took it"
    );
  });

  it('parses the JSON text the host answers and unwraps the error text it rejects with', async () => {
    install((m) => (m.includes('run_git_diff') ? Promise.reject(new Error('Failed to run git: boom')) : Promise.resolve('["pellivar"]')));
    await expect(invoke('get_launch_args')).resolves.toEqual(['pellivar']);
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).rejects.toBe(
      'Failed to run git: boom'
    );
  });

  it('answers the first call identical to one the document posted early from that answer, once', async () => {
    install(() => Promise.resolve('["pellivar","fresh"]'));
    const early = JSON.stringify({ cmd: 'get_launch_args', args: {} });
    window.__pellivarEarly = { [early]: Promise.resolve('["pellivar","--local","a","--remote","b"]') };
    await expect(invoke('get_launch_args')).resolves.toEqual(['pellivar', '--local', 'a', '--remote', 'b']);
    expect(posted).toEqual([]);
    await expect(invoke('get_launch_args')).resolves.toEqual(['pellivar', 'fresh']);
    expect(posted).toEqual([early]);
  });

  it('does not answer another call from an early one', async () => {
    install(() => Promise.resolve('"diff text"'));
    window.__pellivarEarly = { [JSON.stringify({ cmd: 'get_launch_args', args: {} })]: Promise.resolve('[]') };
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).resolves.toBe('diff text');
    expect(posted).toHaveLength(1);
  });

  // The host holds a large answer and replies with where to fetch it.
  it.each([
    ['a text answer is the body itself, never parsed', { text: true }, '"quoted" [not json', '"quoted" [not json'],
    ['a JSON answer is parsed', { text: false }, '{"rows":[1,2]}', { rows: [1, 2] }]
  ])('fetches a held answer once: %s', async (_reason, kind, body, expected) => {
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (address: string) => {
      fetched.push(address);
      return new Response(body, { status: 200 });
    });
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', ...kind }));
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).resolves.toEqual(expected);
    expect(fetched).toEqual(['pellivar://localhost/.answer/0123']);
  });

  // The page decodes a held text a few megabytes at a time, whatever the pieces it arrives in.
  it.each([
    ['a character cut between two arriving pieces', '+café ✓\n'.repeat(3), [5, 9, 17]],
    ['a character across the end of a decoded block', 'x'.repeat((4 << 20) - 1) + 'é✓ tail', [1 << 20, (4 << 20) + 1]]
  ])('decodes a held text whole: %s', async (_reason, text, cuts) => {
    const bytes = new TextEncoder().encode(text);
    const ends = [0, ...cuts, bytes.length];
    vi.stubGlobal('fetch', async () => {
      const stream = new ReadableStream<Uint8Array>({
        start(controller) {
          for (let k = 1; k < ends.length; k++) controller.enqueue(bytes.slice(ends[k - 1], ends[k]));
          controller.close();
        }
      });
      return new Response(stream, { status: 200 });
    });
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', text: true }));
    const got = await invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false });
    expect(got === text).toBe(true);
  });

  // Where the host's web process extension is loaded, the body comes from it and nothing is fetched.
  it.each([
    ['a text answer is the body itself, never parsed', { text: true }, ['"quoted" [not json'], '"quoted" [not json'],
    ['a text answer in several blocks stays in them, unjoined', { text: true }, ['a\n', 'b\n', 'c'], ['a\n', 'b\n', 'c']],
    ['a JSON answer is parsed', { text: false }, ['{"rows":[1,2]}'], { rows: [1, 2] }],
    ['a JSON answer in several blocks is parsed whole', { text: false }, ['{"rows":\n', '[1,2]}'], { rows: [1, 2] }]
  ])('takes a held answer through the extension once: %s', async (_reason, kind, body, expected) => {
    const taken: string[] = [];
    window.__pellivarTake = (id, callback) => {
      taken.push(id);
      setTimeout(() => callback(null, body));
    };
    vi.stubGlobal('fetch', async () => {
      throw new Error('fetched');
    });
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', id: '0123', ...kind }));
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).resolves.toEqual(expected);
    expect(taken).toEqual(['0123']);
  });

  type Callback = (error: string | null, blocks?: readonly string[]) => void;
  it.each([
    ['the host refuses', (callback: Callback) => callback('answer not found')],
    ['no text comes with the success', (callback: Callback) => callback(null)],
    ['no block comes with the success', (callback: Callback) => callback(null, [])],
    ['the extension throws', () => {
      throw new TypeError('__pellivarTake: the second argument must be a function');
    }]
  ])('fetches the answer over the scheme when the extension gives none: %s', async (_reason, answer) => {
    window.__pellivarTake = (_id, callback) => answer(callback);
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (address: string) => {
      fetched.push(address);
      return new Response('kept by the host', { status: 200 });
    });
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', id: '0123', text: true }));
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).resolves.toBe(
      'kept by the host'
    );
    expect(fetched).toEqual(['pellivar://localhost/.answer/0123']);
  });

  it('rejects with a plain text when neither the extension nor the scheme gives the answer', async () => {
    window.__pellivarTake = (_id, callback) => callback('answer not found');
    vi.stubGlobal('fetch', async () => new Response('', { status: 404, statusText: 'Not Found' }));
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', id: '0123', text: true }));
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).rejects.toBe(
      "The host's answer could not be read"
    );
  });

  // A file's text arrives whole to its reader, its byte-order mark kept, whichever way it came.
  it.each([
    ['through the extension in blocks', 'take'],
    ['over the scheme', 'fetch']
  ])('reads a large text file whole, its byte-order mark kept: %s', async (_reason, way) => {
    const blocks = ['\uFEFFa\n', '<<<<<<< mine\n', 'b\n'];
    if (way === 'take') window.__pellivarTake = (_id, callback) => setTimeout(() => callback(null, blocks));
    vi.stubGlobal('fetch', async () => new Response(new TextEncoder().encode(blocks.join('')), { status: 200 }));
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', id: '0123', text: true }));
    await expect(readTextFile('/home/u/big.txt')).resolves.toBe('\uFEFFa\n<<<<<<< mine\nb\n');
  });

  it('rejects with a plain text when a held answer cannot be fetched', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Load failed');
    });
    install(() => Promise.resolve({ answer: 'pellivar://localhost/.answer/0123', text: true }));
    await expect(invoke('run_git_diff', { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false })).rejects.toBe(
      "The host's answer could not be read"
    );
  });
});
