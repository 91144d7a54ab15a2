import { afterEach, describe, expect, it } from 'vitest';
import { AppShellState } from './app-shell.svelte';
import { installFakeHost, pending, type FakeHost, type Handler } from '../../test/fake-host';

const P = '/usr/bin/pellivar';
const DIFF = ['diff --git a/a b/b', '--- a/a', '+++ b/b', '@@ -1,2 +1,2 @@', ' same', '-old', '+new', ''].join('\n');
const CONFLICTED = ['<<<<<<< HEAD', 'mine', '=======', 'theirs', '>>>>>>> topic', ''].join('\n');

let host: FakeHost;
afterEach(() => host?.restore());

const settle = () => new Promise((r) => setTimeout(r, 0));

const stored = () => JSON.parse(localStorage.getItem('recentFilePairs') ?? '[]') as { leftPath: string; rightPath: string }[];
const pairs = (list: { leftPath: string; rightPath: string }[]) => list.map((p) => `${p.leftPath}|${p.rightPath}`);

function makeShell(handlers: Record<string, Handler> = {}) {
  host = installFakeHost({ get_launch_args: () => [P], run_git_diff: () => DIFF, ...handlers });
  return { shell: new AppShellState() };
}

describe('shell start from the launch arguments', () => {
  it('opens the diff of --local against --remote without recording it', async () => {
    const run = pending();
    localStorage.setItem('recentFilePairs', JSON.stringify([{ leftPath: '/o/1', rightPath: '/o/2', date: '', id: '/o/1|/o/2' }]));
    const { shell } = makeShell({
      get_launch_args: () => [P, '--local', '/t/a.txt', '--remote', '/t/b.txt'],
      run_git_diff: run.handler
    });
    const started = shell.start();
    await settle();
    // While it runs the picker shows both files, loading.
    expect([shell.appMode, shell.diffScreen, shell.leftPath, shell.rightPath, shell.diffLoading]).toEqual([
      'diff',
      'welcome',
      '/t/a.txt',
      '/t/b.txt',
      true
    ]);
    run.resolve(DIFF);
    await started;
    expect(host.callsOf('run_git_diff')).toEqual([
      { leftPath: '/t/a.txt', rightPath: '/t/b.txt', ignoreWhitespace: false }
    ]);
    expect(shell.diffScreen).toBe('diff');
    expect(shell.diff?.leftPath).toBe('/t/a.txt');
    expect(shell.diff?.addedCount).toBe(1);
    expect(shell.diffLoading).toBe(false);
    expect(pairs(shell.recentFiles)).toEqual(['/o/1|/o/2']);
    expect(pairs(stored())).toEqual(['/o/1|/o/2']);
    expect([shell.showBack, shell.showExport]).toEqual([true, true]);
  });

  it('opens merge mode on --merged when both sides are given, reading nothing else', async () => {
    const { shell } = makeShell({
      get_launch_args: () => [P, '--local', '/t/l', '--remote', '/t/r', '--base', '/t/b', '--merged', '/t/m.txt'],
      'fs:read_text_file': () => CONFLICTED
    });
    await shell.start();
    expect(host.callsOf('fs:read_text_file')).toEqual([{ path: '/t/m.txt' }]);
    expect(host.callsOf('run_git_diff')).toEqual([]);
    expect([shell.appMode, shell.mergeScreen, shell.conflictedFilePath]).toEqual(['merge', 'merge', '/t/m.txt']);
    expect(shell.mergeFile?.inputPath).toBe('/t/m.txt');
    expect(shell.mergeFile?.sections.some((s) => s.type === 'conflict')).toBe(true);
    expect([shell.showBack, shell.showExport]).toEqual([true, false]);
  });

  it('stays on the merge picker with the reason when the merged file cannot be read', async () => {
    const { shell } = makeShell({
      get_launch_args: () => [P, '--local', 'l', '--remote', 'r', '--merged', '/deep/down/m.txt'],
      'fs:read_text_file': () => Promise.reject('forbidden path: /deep/down/m.txt')
    });
    await shell.start();
    expect([shell.appMode, shell.mergeScreen, shell.mergeLoading]).toEqual(['merge', 'welcome', false]);
    expect(shell.conflictedFilePath).toBe('/deep/down/m.txt');
    expect(shell.mergeError).toBe('Could not read file: forbidden path: /deep/down/m.txt');
  });

  it('sees a conflict on the first line behind a byte-order mark', async () => {
    const { shell } = makeShell({
      get_launch_args: () => [P, '--local', 'l', '--remote', 'r', '--merged', '/t/m'],
      'fs:read_text_file': () => '\uFEFF' + CONFLICTED
    });
    await shell.start();
    expect(shell.mergeFile?.sections.map((s) => s.type)).toEqual(['conflict']);
  });

  const nothing: [string, Handler][] = [
    ['a failing get_launch_args', () => Promise.reject('Command get_launch_args not found')],
    ['--merged alone', () => [P, '--merged', '/t/m']],
    ['--local as the last argument', () => [P, '--remote', 'b', '--local']]
  ];
  for (const [name, handler] of nothing) {
    it(`shows the empty diff picker after ${name}, and still listens`, async () => {
      const { shell } = makeShell({ get_launch_args: handler });
      await shell.start();
      expect([shell.appMode, shell.diffScreen, shell.leftPath, shell.diffError]).toEqual(['diff', 'welcome', null, null]);
      expect(host.callsOf('run_git_diff')).toEqual([]);
      expect(host.callsOf('fs:read_text_file')).toEqual([]);
      host.hostEmit('show-about');
      expect(shell.showAbout).toBe(true);
    });
  }

  it('shows a failed launch-time diff on the picker', async () => {
    const { shell } = makeShell({
      get_launch_args: () => [P, '--local', 'a', '--remote', 'b'],
      run_git_diff: () => Promise.reject('fatal: Could not access \'a\'')
    });
    await shell.start();
    expect([shell.diffScreen, shell.diffError, shell.diff]).toEqual(['welcome', "fatal: Could not access 'a'", null]);
  });
});

describe('shell start: onboarding and host events', () => {
  it('shows the onboarding before the launch arguments are even answered', async () => {
    const args = pending();
    localStorage.setItem('recentFilePairs', JSON.stringify([{ leftPath: '/o/1', rightPath: '/o/2' }]));
    const { shell } = makeShell({ get_launch_args: args.handler });
    const started = shell.start();
    expect(pairs(shell.recentFiles)).toEqual(['/o/1|/o/2']);
    expect(shell.showOnboarding).toBe(true);
    args.resolve([P]);
    await started;
  });

  it('does not show the onboarding once completed', async () => {
    localStorage.setItem('hasCompletedOnboarding', 'true');
    const { shell } = makeShell();
    await shell.start();
    expect(shell.showOnboarding).toBe(false);
  });

  it('loses events sent before the launch-time diff finished', async () => {
    const run = pending();
    const { shell } = makeShell({ get_launch_args: () => [P, '--local', 'a', '--remote', 'b'], run_git_diff: run.handler });
    const started = shell.start();
    await settle();
    host.hostEmit('show-about');
    host.hostEmit('show-settings');
    run.resolve(DIFF);
    await started;
    expect([shell.showAbout, shell.showSettings]).toEqual([false, false]);

    host.hostEmit('show-settings');
    expect([shell.showAbout, shell.showSettings]).toEqual([false, true]);
    host.hostEmit('show-about');
    expect(shell.showAbout).toBe(true);
    expect(host.callsOf('event:listen').map((a) => a.event)).toEqual(['show-about', 'show-settings']);
  });

  it('ends its start when the listening cannot be set up', async () => {
    const { shell } = makeShell({ 'event:listen': () => Promise.reject('Command event:listen not allowed by ACL') });
    await expect(shell.start()).rejects.toBe('Command event:listen not allowed by ACL');
    host.hostEmit('show-about');
    expect(shell.showAbout).toBe(false);
  });

  it('ends both listenings when it goes away, also when that happens mid-start', async () => {
    const { shell } = makeShell();
    await shell.start();
    shell.stop();
    host.hostEmit('show-about');
    expect(shell.showAbout).toBe(false);
    expect(host.callsOf('event:unlisten')).toHaveLength(2);

    const listening = pending();
    const second = makeShell({ 'event:listen': listening.handler }).shell;
    const started = second.start();
    await settle();
    second.stop();
    listening.resolve(null);
    await started;
    host.hostEmit('show-about');
    host.hostEmit('show-settings');
    expect(second.showAbout).toBe(false);
    expect(host.callsOf('event:listen')).toHaveLength(1);
  });
});

describe('shell handlers', () => {
  async function shellShowingDiff(handlers: Record<string, Handler> = {}) {
    const made = makeShell({ get_launch_args: () => [P, '--local', '/t/a', '--remote', '/t/b'], ...handlers });
    await made.shell.start();
    expect(made.shell.diffScreen).toBe('diff');
    return made;
  }

  it('swaps: records the swapped pair first and diffs it', async () => {
    const { shell } = await shellShowingDiff();
    await shell.swap();
    expect([shell.leftPath, shell.rightPath]).toEqual(['/t/b', '/t/a']);
    expect(pairs(shell.recentFiles)).toEqual(['/t/b|/t/a']);
    expect(pairs(stored())).toEqual(['/t/b|/t/a']);
    expect(host.callsOf('run_git_diff').at(-1)).toEqual({ leftPath: '/t/b', rightPath: '/t/a', ignoreWhitespace: false });
    expect(shell.diff?.leftPath).toBe('/t/b');
  });

  it('keeps the previous diff on screen when a swap fails, with paths and recent list already swapped', async () => {
    const { shell } = await shellShowingDiff();
    const before = shell.diff;
    host.handlers.run_git_diff = () => Promise.reject('git diff failed with exit code 128');
    await shell.swap();
    expect(shell.diff).toBe(before);
    expect(shell.diffScreen).toBe('diff');
    expect([shell.leftPath, shell.rightPath]).toEqual(['/t/b', '/t/a']);
    expect(pairs(stored())).toEqual(['/t/b|/t/a']);
    // Only the picker shows the error, and going back clears it.
    expect(shell.diffError).toBe('git diff failed with exit code 128');
    shell.back();
    expect([shell.diffScreen, shell.diffError, shell.diff]).toEqual(['welcome', null, null]);
  });

  it('re-runs with whitespace ignored, keeps the diff when that fails, and uses the flag for the next compare', async () => {
    const { shell } = await shellShowingDiff();
    const before = shell.diff;
    host.handlers.run_git_diff = () => Promise.reject('boom');
    await shell.toggleWhitespace(true);
    expect(host.callsOf('run_git_diff').at(-1)).toEqual({ leftPath: '/t/a', rightPath: '/t/b', ignoreWhitespace: true });
    expect(shell.diff).toBe(before);
    expect(shell.ignoreWhitespace).toBe(true);

    host.handlers.run_git_diff = () => DIFF;
    shell.back();
    expect([shell.leftPath, shell.rightPath]).toEqual(['/t/a', '/t/b']);
    await shell.compare();
    expect(host.callsOf('run_git_diff').at(-1)).toEqual({ leftPath: '/t/a', rightPath: '/t/b', ignoreWhitespace: true });
    expect(shell.diffScreen).toBe('diff');
  });

  it('toggles whitespace without running anything when no diff is shown', async () => {
    const { shell } = makeShell();
    await shell.start();
    await shell.toggleWhitespace(true);
    expect(shell.ignoreWhitespace).toBe(true);
    expect(host.callsOf('run_git_diff')).toEqual([]);
  });

  it('compares only with both files chosen, recording the pair', async () => {
    const { shell } = makeShell();
    await shell.start();
    shell.leftPath = '/t/x';
    await shell.compare();
    expect(stored()).toEqual([]);
    shell.rightPath = '/t/y';
    await shell.compare();
    expect(pairs(stored())).toEqual(['/t/x|/t/y']);
    expect(pairs(shell.recentFiles)).toEqual(['/t/x|/t/y']);
    expect(host.callsOf('run_git_diff')).toEqual([{ leftPath: '/t/x', rightPath: '/t/y', ignoreWhitespace: false }]);
  });

  it('opens a recent pair, moving it to the front', async () => {
    localStorage.setItem(
      'recentFilePairs',
      JSON.stringify([
        { leftPath: '/1', rightPath: '/2' },
        { leftPath: '/3', rightPath: '/4' }
      ])
    );
    const { shell } = makeShell();
    await shell.start();
    expect(pairs(shell.recentFiles)).toEqual(['/1|/2', '/3|/4']);
    await shell.openRecent(shell.recentFiles[1]);
    expect([shell.leftPath, shell.rightPath]).toEqual(['/3', '/4']);
    expect(pairs(shell.recentFiles)).toEqual(['/3|/4', '/1|/2']);
    expect(host.callsOf('run_git_diff').at(-1)).toEqual({ leftPath: '/3', rightPath: '/4', ignoreWhitespace: false });
    expect(shell.diffScreen).toBe('diff');
  });

  it('reads a large diff that comes in blocks in steps, to the same diff as its text whole', async () => {
    const body = Array.from({ length: 60_000 }, (_, k) => ` line ${k} of the unchanged text\n`);
    const text = ['@@ -1,60000 +1,60001 @@\n', ...body, '+the last\n'].join('');
    const blocks = text.split(/(?<=\n)/).reduce<string[]>((out, line, k) => (k % 20_000 === 0 ? out.push(line) : (out[out.length - 1] += line), out), []);
    expect(blocks.length).toBeGreaterThan(2);
    const { shell } = makeShell({ run_git_diff: () => blocks });
    await shell.runDiff('/t/a', '/t/b', false);
    const hunk = shell.diff!.hunks[0];
    expect([shell.diffScreen, shell.diff!.addedCount, hunk.lines.length, hunk.lines.at(-1)!.content]).toEqual(['diff', 1, 60_002, 'the last']);
    expect(shell.diff!.table.blocks).toEqual(blocks);
  });

  it('offers export only for a diff with differences, in diff mode, and reports no failure', async () => {
    const { shell } = await shellShowingDiff({ 'dialog:save': () => Promise.reject('dialog broke') });
    expect(shell.showExport).toBe(true);
    await expect(shell.exportDiff()).resolves.toBeUndefined();
    // The export asks for a fresh diff of the shown files, with whitespace always included.
    expect(host.callsOf('run_git_diff').at(-1)).toEqual({ leftPath: '/t/a', rightPath: '/t/b', ignoreWhitespace: false });
    expect(host.callsOf('dialog:save')).toHaveLength(1);

    shell.switchMode('merge');
    expect([shell.showExport, shell.showBack]).toEqual([false, false]);
    shell.switchMode('diff');
    expect(shell.diffScreen).toBe('diff');

    host.handlers.run_git_diff = () => '';
    await shell.swap();
    expect(shell.diff?.isIdentical).toBe(true);
    expect([shell.showExport, shell.showBack]).toEqual([false, true]);

    // A binary pair differs, but a patch of it could not be applied.
    host.handlers.run_git_diff = () => 'diff --git a/t/b b/t/a\nindex 1..2 100644\nBinary files a/t/b and b/t/a differ\n';
    await shell.swap();
    expect([shell.diff?.isIdentical, shell.diff?.isBinary]).toEqual([false, true]);
    expect([shell.showExport, shell.showBack]).toEqual([false, true]);
    await shell.exportDiff();
    expect(host.callsOf('dialog:save')).toHaveLength(1);
  });

  it('goes back in merge mode to an empty picker, and keeps the other mode as it was', async () => {
    const { shell } = makeShell({
      get_launch_args: () => [P, '--local', 'l', '--remote', 'r', '--merged', '/t/m'],
      'fs:read_text_file': () => CONFLICTED
    });
    await shell.start();
    shell.back();
    expect([shell.mergeScreen, shell.mergeFile, shell.conflictedFilePath, shell.appMode]).toEqual([
      'welcome',
      null,
      null,
      'merge'
    ]);
    await shell.openConflictedFile();
    expect(host.callsOf('fs:read_text_file')).toHaveLength(1);
  });
});

describe('a diff the page no longer waits for', () => {
  const OTHER = ['diff --git a/c b/d', '--- a/c', '+++ b/d', '@@ -1 +1 @@', '-c', '+d', ''].join('\n');
  const slowPair = { leftPath: '/t/slow-a', rightPath: '/t/slow-b', date: '', id: '/t/slow-a|/t/slow-b' };
  const smallPair = { leftPath: '/t/c', rightPath: '/t/d', date: '', id: '/t/c|/t/d' };

  it.each([
    ['a new comparison', (shell: AppShellState) => shell.openRecent(smallPair), 'diff', '/t/c'],
    ['Back', (shell: AppShellState) => shell.back(), 'welcome', undefined]
  ])('is withdrawn by %s, and its late answer or error changes nothing', async (_reason, act, screen, shownLeft) => {
    for (const late of ['answer', 'error'] as const) {
      const slow = pending();
      const { shell } = makeShell({ run_git_diff: (args) => (args.leftPath === '/t/slow-a' ? slow.handler(args) : OTHER) });
      await shell.start();
      const first = shell.openRecent(slowPair);
      await settle();
      // Back shows on the diff screen only: a re-run while a diff is shown.
      if (screen === 'welcome') shell.diffScreen = 'diff';
      expect(shell.diffLoading).toBe(true);
      await act(shell);
      expect(host.withdrawn).toEqual([{ leftPath: '/t/slow-a', rightPath: '/t/slow-b', ignoreWhitespace: false }]);
      if (late === 'answer') slow.resolve(DIFF);
      else slow.reject('Failed to run git: Operation canceled (os error 125)');
      await first;
      await settle();
      expect([shell.diffScreen, shell.diff?.leftPath, shell.diffError, shell.diffLoading]).toEqual([screen, shownLeft, null, false]);
      host.restore();
    }
  });

  it('keeps loading while the newer run is under way', async () => {
    const slow = pending();
    const newer = pending();
    const { shell } = makeShell({ run_git_diff: (args) => (args.leftPath === '/t/slow-a' ? slow.handler(args) : newer.handler(args)) });
    await shell.start();
    void shell.openRecent(slowPair);
    await settle();
    const second = shell.openRecent(smallPair);
    await settle();
    expect(shell.diffLoading).toBe(true);
    newer.resolve(OTHER);
    await second;
    expect([shell.diffScreen, shell.diff?.leftPath, shell.diffLoading]).toEqual(['diff', '/t/c', false]);
  });
});
