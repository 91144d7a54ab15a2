import { describe, expect, it, vi } from 'vitest';
import { subscription } from './subscription';

function deferred() {
  let answer!: (unlisten: () => void) => void;
  let refuse!: (error: unknown) => void;
  const promise = new Promise<() => void>((res, rej) => ((answer = res), (refuse = rej)));
  return { promise, answer, refuse };
}

const settle = () => new Promise((res) => setTimeout(res, 0));

describe('subscription', () => {
  it.each([
    ['the cleanup comes after the host answered', true],
    ['the cleanup comes before the host answered: the listening ends once it is in place', false]
  ])('%s', async (_case, answeredFirst) => {
    const host = deferred();
    const unlisten = vi.fn();
    const cleanup = subscription(() => host.promise);
    if (answeredFirst) {
      host.answer(unlisten);
      await settle();
      expect(unlisten).not.toHaveBeenCalled();
      cleanup();
    } else {
      cleanup();
      host.answer(unlisten);
      await settle();
    }
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('takes a refused listening quietly, and its cleanup still runs', async () => {
    const host = deferred();
    const cleanup = subscription(() => host.promise);
    host.refuse('Command event:listen not allowed by ACL');
    await settle();
    expect(() => cleanup()).not.toThrow();
  });
});
