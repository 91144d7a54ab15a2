// The main window's state between its two work areas: the mode, each mode's screen, the flows that
// turn files into a diff or a merge file, the start from the launch arguments, and the overlay flags.
import { invoke, invokeUntil, listen, type UnlistenFn } from '$lib/host';
import { diffTextLength, parseUnifiedDiff, parseUnifiedDiffInSteps, type DiffResult } from '$lib/diff/diff-model';
import { addRecentPair, loadRecentPairs, type RecentFilePair } from '$lib/diff/recent-pairs';
import { exportPatch } from '$lib/diff/export-patch';
import type { MergeFile } from '$lib/merge/merge-model';
import { loadConflictedFile } from '$lib/merge/merge-view';
import { MergeSession } from '$lib/merge/merge-session.svelte';
import { errorText } from '$lib/common/error-text';
import { isOnboardingComplete } from '$lib/settings/settings-store';
import { launchPlan, type AppMode } from './launch-args';

// Characters from which a diff is large enough for its parsing and its first drawing to be tasks
// of their own (some 10,000 lines).
const LARGE_DIFF = 1_000_000;
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve));

export class AppShellState {
  appMode = $state<AppMode>('diff');

  diffScreen = $state<'welcome' | 'diff'>('welcome');
  leftPath = $state<string | null>(null);
  rightPath = $state<string | null>(null);
  diff = $state.raw<DiffResult | null>(null);
  diffLoading = $state(false);
  diffError = $state<string | null>(null);
  ignoreWhitespace = $state(false);
  recentFiles = $state.raw<RecentFilePair[]>([]);

  mergeScreen = $state<'welcome' | 'merge'>('welcome');
  conflictedFilePath = $state<string | null>(null);
  mergeFile = $state.raw<MergeFile | null>(null);
  // The merge under way on that file: kept while diff mode is shown, so that switching back finds
  // every resolution, the place and the last save as they were.
  mergeSession = $state.raw<MergeSession | null>(null);
  mergeLoading = $state(false);
  mergeError = $state<string | null>(null);

  showOnboarding = $state(false);
  showAbout = $state(false);
  showSettings = $state(false);

  showBack = $derived(this.appMode === 'diff' ? this.diffScreen === 'diff' : this.mergeScreen === 'merge');
  // A binary pair has no patch any tool could apply, so it offers none.
  showExport = $derived(
    this.appMode === 'diff' && this.diffScreen === 'diff' && this.diff !== null && !this.diff.isIdentical && !this.diff.isBinary
  );

  #unlisten: UnlistenFn[] = [];
  #stopped = false;
  // The diff the page waits for; a new one or Back withdraws it.
  #diffRun: AbortController | null = null;

  // Runs once. Host events are listened to only after the launch-time work is done; an event sent
  // before that is lost. A failure to listen ends the start there (the caller ignores it).
  async start(): Promise<void> {
    this.recentFiles = loadRecentPairs();
    if (!isOnboardingComplete()) this.showOnboarding = true;
    await this.startFromLaunchArgs();
    await this.#listen('show-about', () => (this.showAbout = true));
    await this.#listen('show-settings', () => (this.showSettings = true));
  }

  stop(): void {
    this.#stopped = true;
    for (const unlisten of this.#unlisten.splice(0)) unlisten();
  }

  async #listen(event: string, handler: () => void): Promise<void> {
    if (this.#stopped) return;
    const unlisten = await listen<null>(event, handler);
    // The shell may have gone away while the listening was being set up.
    if (this.#stopped) unlisten();
    else this.#unlisten.push(unlisten);
  }

  async startFromLaunchArgs(): Promise<void> {
    let args: unknown;
    try {
      args = await invoke('get_launch_args');
    } catch {
      return;
    }
    if (!Array.isArray(args)) return;
    const plan = launchPlan(args);
    if (plan.mode === 'merge') {
      this.conflictedFilePath = plan.mergedPath;
      this.appMode = 'merge';
      await this.openConflictedFile();
    } else if (plan.mode === 'diff') {
      this.leftPath = plan.leftPath;
      this.rightPath = plan.rightPath;
      this.appMode = 'diff';
      // Not a recent pair: git chose these files, the user did not.
      await this.runDiff(plan.leftPath, plan.rightPath, this.ignoreWhitespace);
    }
  }

  #withdrawDiff(): void {
    this.#diffRun?.abort();
    this.#diffRun = null;
  }

  // A new run withdraws the one before, so what shows is the last one asked for, and the host stops
  // the work nobody waits for.
  async runDiff(leftPath: string, rightPath: string, ignoreWhitespace: boolean): Promise<void> {
    this.#withdrawDiff();
    const run = new AbortController();
    this.#diffRun = run;
    this.diffLoading = true;
    this.diffError = null;
    try {
      const text = await invokeUntil(run.signal, 'run_git_diff', { leftPath, rightPath, ignoreWhitespace });
      // A large diff is read and drawn in tasks of their own, so that the page never stands still
      // for the whole of it; one in blocks is read a few blocks a task.
      const large = diffTextLength(text) >= LARGE_DIFF;
      if (large) await nextTask();
      const diff = large ? await parseUnifiedDiffInSteps(text, leftPath, rightPath, nextTask) : parseUnifiedDiff(text, leftPath, rightPath);
      if (large) await nextTask();
      if (run.signal.aborted) return;
      this.diff = diff;
      this.diffScreen = 'diff';
    } catch (error) {
      if (!run.signal.aborted) this.diffError = errorText(error);
    } finally {
      if (this.#diffRun === run) {
        this.#diffRun = null;
        this.diffLoading = false;
      }
    }
  }

  async openConflictedFile(): Promise<void> {
    const path = this.conflictedFilePath;
    if (path === null) return;
    this.mergeLoading = true;
    this.mergeError = null;
    try {
      // Fails with "Could not read file: " and the reason.
      const file = await loadConflictedFile(path);
      this.mergeFile = file;
      this.mergeSession = new MergeSession(file);
      this.mergeScreen = 'merge';
    } catch (error) {
      this.mergeError = errorText(error);
    } finally {
      this.mergeLoading = false;
    }
  }

  compare = async (): Promise<void> => {
    const { leftPath, rightPath } = this;
    if (!leftPath || !rightPath) return;
    this.recentFiles = addRecentPair(leftPath, rightPath);
    await this.runDiff(leftPath, rightPath, this.ignoreWhitespace);
  };

  openRecent = async (pair: RecentFilePair): Promise<void> => {
    this.leftPath = pair.leftPath;
    this.rightPath = pair.rightPath;
    this.recentFiles = addRecentPair(pair.leftPath, pair.rightPath);
    await this.runDiff(pair.leftPath, pair.rightPath, this.ignoreWhitespace);
  };

  swap = async (): Promise<void> => {
    if (!this.diff) return;
    const left = this.diff.rightPath;
    const right = this.diff.leftPath;
    this.leftPath = left;
    this.rightPath = right;
    this.recentFiles = addRecentPair(left, right);
    await this.runDiff(left, right, this.ignoreWhitespace);
  };

  toggleWhitespace = async (value: boolean): Promise<void> => {
    this.ignoreWhitespace = value;
    if (this.diff) await this.runDiff(this.diff.leftPath, this.diff.rightPath, value);
  };

  exportDiff = async (): Promise<void> => {
    if (!this.diff) return;
    await exportPatch(this.diff).catch(() => {});
  };

  closeDiff = (): void => {
    this.#withdrawDiff();
    this.diffLoading = false;
    this.diffScreen = 'welcome';
    this.diff = null;
    this.diffError = null;
  };

  closeMerge = (): void => {
    this.mergeScreen = 'welcome';
    this.mergeFile = null;
    this.mergeSession = null;
    this.mergeError = null;
    this.conflictedFilePath = null;
  };

  back = (): void => {
    if (this.appMode === 'diff') this.closeDiff();
    else this.closeMerge();
  };

  switchMode = (mode: AppMode): void => {
    this.appMode = mode;
  };
}
