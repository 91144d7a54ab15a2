import { afterEach, describe, expect, it } from 'vitest';
import { emit, invoke, listen } from '$lib/host';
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
