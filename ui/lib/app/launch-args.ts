// Reading the arguments that `git difftool` and `git mergetool` start the program with.

export type AppMode = 'diff' | 'merge';

// The element right after the flag's first exact occurrence; a missing or empty value is null.
export function flagValue(args: readonly string[], flag: string): string | null {
  const at = args.indexOf(flag);
  if (at < 0 || at + 1 >= args.length) return null;
  const value = args[at + 1];
  return value === '' ? null : value;
}

export type LaunchPlan =
  | { mode: 'merge'; mergedPath: string }
  | { mode: 'diff'; leftPath: string; rightPath: string }
  | { mode: 'none' };

// Merge needs --merged with both sides; --base is accepted and never used.
export function launchPlan(args: readonly string[]): LaunchPlan {
  const local = flagValue(args, '--local');
  const remote = flagValue(args, '--remote');
  const merged = flagValue(args, '--merged');
  if (merged !== null && local !== null && remote !== null) return { mode: 'merge', mergedPath: merged };
  if (local !== null && remote !== null) return { mode: 'diff', leftPath: local, rightPath: remote };
  return { mode: 'none' };
}
