// A merge under way: the user's resolutions, the current conflict, the last save's outcome and the
// list's place. The shell keeps it while the other mode is shown, so a glance at the diff loses
// nothing; opening other files ends it. The merge view shows it and scrolls to it.
import { baseName } from '$lib/common/base-name';
import { errorText } from '$lib/common/error-text';
import { allResolved, conflictsOf, unresolvedCount, type MergeFile, type Resolution } from './merge-model';
import { saveMergedFile, unclosedNotice, withResolution } from './merge-view';

// Where the top of the list's viewport is: the item there and how far down into it.
export interface ListPlace {
  index: number;
  offset: number;
}

export class MergeSession {
  // Held raw: the file is replaced on every change, never changed in place.
  workingFile = $state.raw<MergeFile>(null!);
  currentConflict = $state(0);
  saveMessage = $state<string | null>(null);
  saveError = $state<string | null>(null);
  // Kept as the list scrolls and given back to a list drawn again; nothing draws from it.
  place: ListPlace | null = null;

  conflicts = $derived(conflictsOf(this.workingFile));
  total = $derived(this.conflicts.length);
  unresolved = $derived(unresolvedCount(this.workingFile));
  canSave = $derived(this.total > 0 && allResolved(this.workingFile));
  unclosed = $derived(unclosedNotice(this.workingFile));

  #saveSequence = 0;

  constructor(file: MergeFile) {
    this.workingFile = file;
  }

  applyResolution = (conflictId: string, resolution: Resolution): void => {
    const index = this.conflicts.findIndex((c) => c.id === conflictId);
    if (index >= 0) this.currentConflict = index;
    this.workingFile = withResolution(this.workingFile, conflictId, resolution);
    this.saveMessage = null;
  };

  // The conflict before or after the current one, round the ends; null without conflicts.
  step(by: 1 | -1): number | null {
    if (this.total === 0) return null;
    this.currentConflict = (this.currentConflict + by + this.total) % this.total;
    return this.currentConflict;
  }

  save = async (): Promise<void> => {
    const sequence = ++this.#saveSequence;
    this.saveError = null;
    this.saveMessage = null;
    const file = this.workingFile;
    try {
      await saveMergedFile(file);
      if (sequence === this.#saveSequence) this.saveMessage = 'Saved to ' + baseName(file.outputPath);
    } catch (error) {
      // Only the last save started speaks: it is the one whose text ends up on disk.
      if (sequence === this.#saveSequence) this.saveError = errorText(error);
    }
  };
}
