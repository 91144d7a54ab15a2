import type { UnlistenFn } from '$lib/host';

// Ties a host subscription to an `$effect`: starts it and answers the cleanup for the effect to
// return. The host answers the listening later; a cleanup that comes first ends the subscription
// as soon as it is in place. A listening the host refuses costs only what it would have delivered.
export function subscription(start: () => Promise<UnlistenFn>): () => void {
  let stop: UnlistenFn | undefined;
  let ended = false;
  start()
    .then((unlisten) => (ended ? unlisten() : (stop = unlisten)))
    .catch(() => {});
  return () => {
    ended = true;
    stop?.();
  };
}
