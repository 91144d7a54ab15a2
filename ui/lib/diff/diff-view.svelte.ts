// The diff view's state and commands: find, the hunk cursor, the layout switch that keeps the
// place, the sideways extent and the window's keys. DiffView binds it to its elements and draws it.
import { tick } from 'svelte';
import { buildUnifiedTable, changeStops, unifiedIndexOf, type DiffResult, type RowCounter, type UnifiedTable } from './diff-model';
import { SEPARATOR as SEPARATOR_LINE, FILE as FILE_LINE, NO_LINE, type DiffTable } from './diff-table';
import { matchingRows, prepareFind, readyForSearch } from './find';
import { widestLine } from './long-lines';

export type ViewMode = 'split' | 'unified';

// What the state asks of a drawn list of rows.
export interface RowList {
  reveal(index: number): Promise<void>;
  topIndex(): number;
  placeAtTop(index: number): Promise<void>;
}

// What the state asks of the drawn view.
export interface DiffViewHooks {
  // The list of rows of a layout, while it is drawn.
  list(mode: ViewMode): RowList | undefined;
  // Brings the drawn element with this id into view; nothing when there is none.
  showElement(elementId: string): void;
  focusFind(): void;
}

// The rows that match the find text, in order, with their ids and a flag per row of the table.
export interface Matches {
  rows: number[];
  ids: string[];
  flags: Uint8Array;
}

export type KeyPress = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'preventDefault'>;

interface KeyRule {
  key: string[];
  // Ctrl or Meta; left out, either way.
  command?: boolean;
  shift?: boolean;
  when?: (view: DiffViewState) => boolean;
  // Left out, the page keeps the key's default action too.
  keepDefault?: boolean;
  run: (view: DiffViewState) => void;
}

// Tried in order: the first rule that applies acts.
const KEY_MAP: KeyRule[] = [
  { key: ['f'], command: true, run: (view) => void view.openFind() },
  { key: ['Escape'], when: (view) => view.searchOpen, keepDefault: true, run: (view) => view.closeFind() },
  { key: ['G', 'g'], command: true, shift: true, run: (view) => view.previousMatch() },
  { key: ['g'], command: true, shift: false, run: (view) => view.nextMatch() },
  { key: ['ArrowDown'], command: true, run: (view) => view.nextHunk() },
  { key: ['ArrowUp'], command: true, run: (view) => view.previousHunk() }
];

// Kinds of row for height estimates: a hunk header, a row with text, a row with none.
const SEPARATOR = 0;
const TEXT = 1;
const BLANK = 2;
export const ROW_KIND_COUNT = 3;

// Plain loops over the table's columns: they run over every row of a diff of millions.
export function kindsOf(t: DiffTable, lines: ArrayLike<number>, second?: ArrayLike<number>): Uint8Array {
  const { lineKind, lineStart, lineEnd } = t;
  const kinds = new Uint8Array(lines.length);
  for (let k = 0; k < lines.length; k++) {
    const line = lines[k];
    const other = second ? second[k] : NO_LINE;
    if (line !== NO_LINE && (lineKind[line] === SEPARATOR_LINE || lineKind[line] === FILE_LINE)) kinds[k] = SEPARATOR;
    else if ((line !== NO_LINE && lineEnd[line] > lineStart[line]) || (other !== NO_LINE && lineEnd[other] > lineStart[other])) kinds[k] = TEXT;
    else kinds[k] = BLANK;
  }
  return kinds;
}

// A value made by the first call and kept for the later ones.
function once<T>(make: () => T): () => T {
  let made: { value: T } | null = null;
  return () => (made ??= { value: make() }).value;
}

// A cursor belongs to the diff it was moved in: a new diff starts it again at the first place.
interface Cursor {
  diff: DiffResult | null;
  index: number;
}

export class DiffViewState {
  viewMode = $state<ViewMode>('split');
  wordWrapOn = $state(false);
  searchOpen = $state(false);
  #searchText = $state('');
  #match = $state.raw<Cursor>({ diff: null, index: 0 });
  #hunk = $state.raw<Cursor>({ diff: null, index: 0 });
  // The table whose text prepareFind has made ready for searching.
  #prepared = $state.raw<DiffTable | null>(null);

  // Measured by the view: the split body's width, a code character's and a line-number gutter's.
  splitWidth = $state(0);
  charWidth = $state(0);
  gutterWidth = $state(0);

  readonly #getDiff: () => DiffResult;
  readonly #hooks: DiffViewHooks;
  readonly #counter: RowCounter = { value: 0 };

  constructor(diff: () => DiffResult, hooks: DiffViewHooks) {
    this.#getDiff = diff;
    this.#hooks = hooks;
  }

  diff = $derived(this.#getDiff());
  // The paired rows of all hunks in compact form: nothing is made for a row until it is shown.
  table = $derived(this.diff.table);

  // Built once per diff, and only when the unified layout is shown.
  #unifiedOfTable = $derived.by(() => {
    const table = this.table;
    return once(() => buildUnifiedTable(table, this.#counter));
  });
  unified = $derived<UnifiedTable | null>(this.viewMode === 'unified' ? this.#unifiedOfTable() : null);

  splitKinds = $derived(kindsOf(this.table, this.table.rowLeft, this.table.rowRight));
  unifiedKinds = $derived(this.unified ? kindsOf(this.table, this.unified.line) : new Uint8Array(0));

  get searchText(): string {
    return this.#searchText;
  }

  // Every change of the text starts again at the first match.
  set searchText(text: string) {
    this.#searchText = text;
    this.#setMatch(0);
  }

  // A large text is searched only once made ready; a small one at once.
  #searchable = $derived(this.#prepared === this.table || readyForSearch(this.table));

  // null while a large text is still being made ready: the search runs once it is.
  matches = $derived.by((): Matches | null => {
    if (!this.#searchable) return null;
    const table = this.table;
    const rows = matchingRows(table, this.#searchText);
    const flags = new Uint8Array(rows.length === 0 ? 0 : table.rowCount);
    for (const r of rows) flags[r] = 1;
    return { rows, ids: rows.map((r) => table.rowId(r)), flags };
  });
  matchCount = $derived(this.matches?.ids.length ?? 0);
  currentMatch = $derived(this.#match.diff === this.diff ? this.#match.index : 0);
  currentMatchId = $derived(this.matchCount === 0 ? null : this.matches!.ids[this.currentMatch % this.matchCount]);
  // Empty for the moment a large text is still being made ready: no count is known yet.
  matchLabel = $derived(
    this.matches === null ? '' : this.matchCount === 0 ? 'No results' : `${this.currentMatch + 1} of ${this.matchCount}`
  );

  // The rows the hunk keys stop at, one per hunk.
  #hunkStops = $derived(changeStops(this.table));
  hunkCount = $derived(this.#hunkStops.length);
  currentHunk = $derived(this.#hunk.diff === this.diff ? this.#hunk.index : 0);
  // Differing binary files have no hunks, and "No changes" would read as identical.
  hunkLabel = $derived(
    this.diff.isBinary ? 'Binary files' : this.hunkCount === 0 ? 'No changes' : `Hunk ${this.currentHunk + 1} of ${this.hunkCount}`
  );

  // Sideways scrolling of the split body: how far the widest shown line reaches past its column.
  #widest = $derived(widestLine(this.table));
  splitExtent = $derived.by(() => {
    if (this.wordWrapOn || this.viewMode !== 'split' || this.splitWidth === 0 || this.charWidth === 0) return 0;
    // Each text column: half of what the gutters and the divider leave, less the cell's padding.
    const column = (this.splitWidth - 2 * this.gutterWidth - 1) / 2 - 16;
    return Math.max(0, Math.ceil(this.#widest * this.charWidth - column + 16));
  });

  isMatchRow(row: number): boolean {
    return this.matches?.flags[row] === 1;
  }

  #setMatch(index: number): void {
    this.#match = { diff: this.diff, index };
  }

  // While the find bar is open, the text is made ready for searching ahead of the first search.
  // Meant to run in an effect: it gives back what stops the preparation.
  keepFindReady(): (() => void) | undefined {
    if (!this.searchOpen) return;
    const table = this.table;
    let wanted = true;
    void prepareFind(table, () => wanted).then(() => {
      if (wanted) this.#prepared = table;
    });
    return () => {
      wanted = false;
    };
  }

  openFind = async (): Promise<void> => {
    this.searchOpen = true;
    this.#setMatch(0);
    await tick();
    this.#hooks.focusFind();
  };

  closeFind = (): void => {
    this.searchOpen = false;
    this.searchText = '';
  };

  nextMatch = (): void => {
    if (this.matchCount === 0) return;
    this.#setMatch((this.currentMatch + 1) % this.matchCount);
    void this.#scrollToRow('row-' + this.currentMatchId);
  };

  previousMatch = (): void => {
    if (this.matchCount === 0) return;
    this.#setMatch((this.currentMatch - 1 + this.matchCount) % this.matchCount);
    void this.#scrollToRow('row-' + this.currentMatchId);
  };

  nextHunk = (): void => {
    if (this.hunkCount === 0) return;
    this.#moveToHunk((this.currentHunk + 1) % this.hunkCount);
  };

  previousHunk = (): void => {
    if (this.hunkCount === 0) return;
    this.#moveToHunk((this.currentHunk - 1 + this.hunkCount) % this.hunkCount);
  };

  #moveToHunk(index: number): void {
    this.#hunk = { diff: this.diff, index };
    void this.#scrollToRow('row-' + this.table.rowId(this.#hunkStops[index]));
  }

  toggleWordWrap = (): void => {
    this.wordWrapOn = !this.wordWrapOn;
  };

  // The row at the top of the viewport stays at the top in the other layout.
  toggleLayout = async (): Promise<void> => {
    const index = this.#hooks.list(this.viewMode)?.topIndex() ?? 0;
    const row = index > 0 ? (this.viewMode === 'split' ? index : (this.unified?.row[index] ?? -1)) : -1;
    this.viewMode = this.viewMode === 'split' ? 'unified' : 'split';
    if (row < 0) return;
    await tick();
    const target = this.viewMode === 'split' ? row : this.unified ? unifiedIndexOf(this.unified, row) : -1;
    if (target >= 0) await this.#hooks.list(this.viewMode)?.placeAtTop(target);
  };

  // A row far from the viewport is not drawn: the list draws it first, then it is brought into view.
  async #scrollToRow(elementId: string): Promise<void> {
    const row = this.table.rowOfId(elementId.startsWith('row-') ? elementId.slice(4) : elementId);
    if (row >= 0) {
      const list = this.#hooks.list(this.viewMode);
      if (this.viewMode === 'split') await list?.reveal(row);
      else if (this.unified) {
        const index = unifiedIndexOf(this.unified, row);
        if (index >= 0) await list?.reveal(index);
      }
    }
    this.#hooks.showElement(elementId);
  }

  // The window's keys, wherever the focus is.
  onKey = (e: KeyPress): void => {
    const command = e.ctrlKey || e.metaKey;
    const rule = KEY_MAP.find(
      (r) =>
        r.key.includes(e.key) &&
        (r.command === undefined || r.command === command) &&
        (r.shift === undefined || r.shift === e.shiftKey) &&
        (r.when === undefined || r.when(this))
    );
    if (!rule) return;
    if (!rule.keepDefault) e.preventDefault();
    rule.run(this);
  };

  // In the find input: Enter moves on, Shift+Enter back.
  onFindKey = (e: KeyPress): void => {
    if (e.key !== 'Enter') return;
    if (e.shiftKey) this.previousMatch();
    else this.nextMatch();
  };
}
