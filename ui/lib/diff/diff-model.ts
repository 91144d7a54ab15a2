// The diff model: git's unified diff of two files turned into hunks, paired rows for the split
// layout and flat rows for the unified layout. Pure data work; every function accepts any text.
// The hunks' lines and rows are made as objects only when read; the diff view reads the compact
// table beneath them.
import {
  ADDED,
  FILE,
  NO_LINE,
  REMOVED,
  SEPARATOR,
  UNCHANGED,
  DiffTableParser,
  pairKinds,
  parseDiffTable,
  unifiedSides,
  type DiffTable,
  type LineKind
} from './diff-table';
import type { TextAnswer } from '$lib/host';

export { parseHunkHeader, type HunkHeader } from './diff-table';

// 'file': the name of one file pair where two folders are compared, or one of that pair's lines
// shown with it ("Binary files … differ", git's mode lines).
export type DiffLineType = 'contextSeparator' | 'added' | 'removed' | 'unchanged' | 'file';

export interface DiffLine {
  id: string;
  type: DiffLineType;
  content: string;
  lineNumberLeft: number | null;
  lineNumberRight: number | null;
}

export interface PairedRow {
  id: string;
  leftLine: DiffLine | null;
  rightLine: DiffLine | null;
}

export interface Hunk {
  id: string;
  lines: DiffLine[];
  leftStartLine: number;
  rightStartLine: number;
  pairedLines: PairedRow[];
}

export interface DiffResult {
  leftPath: string;
  rightPath: string;
  hunks: Hunk[];
  addedCount: number;
  removedCount: number;
  // False for differing binary files, which git reports without any hunk.
  isIdentical: boolean;
  isBinary: boolean;
  // The same diff in compact form, which the view reads.
  table: DiffTable;
}

export interface UnifiedRow {
  id: string;
  rowId: string;
  type: DiffLineType;
  content: string;
  lineNumberLeft: number | null;
  lineNumberRight: number | null;
}

// The row counter of one diff view: the last number handed out, 0 before the first row.
export interface RowCounter {
  value: number;
}

let lastDiffId = 0;

// One counter for the whole page, so the objects of a re-run diff never reuse an earlier id.
export function nextDiffId(): string {
  lastDiffId += 1;
  return String(lastDiffId);
}

// Hands out n ids at once, as n calls of nextDiffId would; answers the first.
function takeDiffIds(n: number): number {
  const first = lastDiffId + 1;
  lastDiffId += n;
  return first;
}

const TYPES: DiffLineType[] = ['contextSeparator', 'added', 'removed', 'unchanged', 'file'];
const KINDS: Record<DiffLineType, LineKind> = { contextSeparator: SEPARATOR, added: ADDED, removed: REMOVED, unchanged: UNCHANGED, file: FILE };

// The length in characters of a diff text, whole or in blocks, without joining them.
export function diffTextLength(text: TextAnswer): number {
  if (typeof text === 'string') return text.length;
  let length = 0;
  if (Array.isArray(text)) for (const block of text) length += block.length;
  return length;
}

// The text may come in blocks (see TextAnswer); the model is the same as of the text joined.
export function parseUnifiedDiff(text: TextAnswer, leftPath: string, rightPath: string): DiffResult {
  return resultOf(parseDiffTable(text, takeDiffIds), leftPath, rightPath);
}

// The same, pausing with `pause()` whenever it has run for `slice` milliseconds since the last
// pause, between blocks: a diff of hundreds of megabytes then never holds the page for the whole read.
export async function parseUnifiedDiffInSteps(
  text: TextAnswer,
  leftPath: string,
  rightPath: string,
  pause: () => Promise<void>,
  slice = 50
): Promise<DiffResult> {
  const parser = new DiffTableParser(text, takeDiffIds);
  let since = performance.now();
  for (let b = 0; b < parser.blockCount; b++) {
    if (b > 0 && performance.now() - since >= slice) {
      await pause();
      since = performance.now();
    }
    parser.readBlock(b);
  }
  return resultOf(parser.finish(), leftPath, rightPath);
}

function resultOf(table: DiffTable, leftPath: string, rightPath: string): DiffResult {
  const hunks: Hunk[] = [];
  for (let h = 0; h < table.hunkCount; h++) hunks.push(hunkAt(table, h));
  return {
    leftPath,
    rightPath,
    hunks,
    addedCount: table.addedCount,
    removedCount: table.removedCount,
    isIdentical: hunks.length === 0 && !table.sawBinaryLine,
    isBinary: hunks.length === 0 && table.sawBinaryLine,
    table
  };
}

// One line of the table as a model object.
export function lineAt(table: DiffTable, line: number): DiffLine {
  return {
    id: String(table.lineIdNumber(line)),
    type: TYPES[table.lineKind[line]],
    content: table.content(line),
    lineNumberLeft: table.leftNumber(line),
    lineNumberRight: table.rightNumber(line)
  };
}

// One row of the table as a model object; both sides are one object where the row shows one line.
export function rowAt(table: DiffTable, row: number): PairedRow {
  const l = table.rowLeft[row];
  const r = table.rowRight[row];
  const leftLine = l === NO_LINE ? null : lineAt(table, l);
  const rightLine = r === NO_LINE ? null : r === l ? leftLine : lineAt(table, r);
  return { id: table.rowId(row), leftLine, rightLine };
}

// A hunk whose lines and rows become objects when they are first read.
function hunkAt(table: DiffTable, h: number): Hunk {
  let lines: DiffLine[] | undefined;
  let rows: PairedRow[] | undefined;
  const build = () => {
    const [first, end] = table.hunkLineRange(h);
    lines = [];
    for (let i = first; i < end; i++) lines.push(lineAt(table, i));
    const rowEnd = table.hunkRowStart[h + 1];
    rows = [];
    for (let r = table.hunkRowStart[h]; r < rowEnd; r++) {
      const id = table.rowId(r);
      const l = table.rowLeft[r];
      const rr = table.rowRight[r];
      rows.push({ id, leftLine: l === NO_LINE ? null : lines[l - first], rightLine: rr === NO_LINE ? null : lines[rr - first] });
    }
  };
  return {
    id: String(table.hunkIdNumber(h)),
    leftStartLine: table.hunkLeftStart(h),
    rightStartLine: table.hunkRightStart(h),
    get lines() {
      if (!lines) build();
      return lines!;
    },
    get pairedLines() {
      if (!rows) build();
      return rows!;
    }
  };
}

export function pairLines(lines: DiffLine[]): PairedRow[] {
  const rows: PairedRow[] = [];
  const kinds = lines.map((line) => KINDS[line.type]);
  pairKinds(kinds, 0, lines.length, (l, r) => {
    rows.push({ id: nextDiffId(), leftLine: l === NO_LINE ? null : lines[l], rightLine: r === NO_LINE ? null : lines[r] });
  });
  return rows;
}

export function buildUnifiedRows(rows: PairedRow[], counter: RowCounter): UnifiedRow[] {
  const out: UnifiedRow[] = [];
  for (const row of rows) {
    const { leftLine, rightLine } = row;
    const kindOf = (line: DiffLine | null) => (line ? KINDS[line.type] : NO_LINE);
    unifiedSides(kindOf(leftLine), kindOf(rightLine), (side) => {
      const line = (side === 'left' ? leftLine : rightLine)!;
      counter.value += 1;
      out.push({ id: String(counter.value), rowId: row.id, type: line.type, content: line.content, lineNumberLeft: line.lineNumberLeft, lineNumberRight: line.lineNumberRight });
    });
  }
  return out;
}

// The unified layout's rows over a table: for each, the paired row it comes from and the line it
// shows; ids follow one another from `firstId`.
export interface UnifiedTable {
  count: number;
  row: Int32Array;
  line: Int32Array;
  firstId: number;
}

export function buildUnifiedTable(table: DiffTable, counter: RowCounter): UnifiedTable {
  let count = 0;
  const kinds = table.lineKind;
  const kindOf = (line: number) => (line === NO_LINE ? NO_LINE : kinds[line]);
  for (let r = 0; r < table.rowCount; r++) unifiedSides(kindOf(table.rowLeft[r]), kindOf(table.rowRight[r]), () => count++);
  const row = new Int32Array(count);
  const line = new Int32Array(count);
  let k = 0;
  for (let r = 0; r < table.rowCount; r++) {
    const l = table.rowLeft[r];
    const rr = table.rowRight[r];
    unifiedSides(kindOf(l), kindOf(rr), (side) => {
      row[k] = r;
      line[k] = side === 'left' ? l : rr;
      k++;
    });
  }
  const firstId = counter.value + 1;
  counter.value += count;
  return { count, row, line, firstId };
}

export function unifiedRowAt(table: DiffTable, rows: UnifiedTable, k: number): UnifiedRow {
  const line = rows.line[k];
  return {
    id: String(rows.firstId + k),
    rowId: table.rowId(rows.row[k]),
    type: TYPES[table.lineKind[line]],
    content: table.content(line),
    lineNumberLeft: table.leftNumber(line),
    lineNumberRight: table.rightNumber(line)
  };
}

// The first unified row that comes from a paired row, or -1.
export function unifiedIndexOf(rows: UnifiedTable, row: number): number {
  let lo = 0;
  let hi = rows.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows.row[mid] < row) lo = mid + 1;
    else hi = mid;
  }
  return lo < rows.count && rows.row[lo] === row ? lo : -1;
}

// The lines of context git keeps around a change by default: changes fewer than twice as many
// unchanged lines apart share one hunk.
export const HUNK_CONTEXT = 3;

// Where the hunk keys stop: the first changed row of each hunk as git would cut the diff at its
// default context. The host asks git for all lines as context, which would make one hunk of any
// ordinary pair. A hunk never runs across a header row (another hunk of the text, or the next
// file of two folders), and a file of two folders without a changed row (binary, a mode change)
// is a stop of its own at its name.
export function changeStops(table: DiffTable): Uint32Array {
  const { rowLeft, rowRight, lineKind, hunkRowStart, hunkCount } = table;
  const stops: number[] = [];
  for (let h = 0; h < hunkCount; h++) {
    const end = hunkRowStart[h + 1];
    let found = false;
    // Unchanged rows since the last changed row.
    let gap = Infinity;
    for (let r = hunkRowStart[h]; r < end; r++) {
      const l = rowLeft[r];
      const right = rowRight[r];
      if ((l !== NO_LINE && lineKind[l] === REMOVED) || (right !== NO_LINE && lineKind[right] === ADDED)) {
        if (gap > 2 * HUNK_CONTEXT) stops.push(r);
        gap = 0;
        found = true;
      } else if (l !== NO_LINE && lineKind[l] === UNCHANGED) gap++;
      else gap = Infinity;
    }
    if (!found) stops.push(hunkRowStart[h]);
  }
  return Uint32Array.from(stops);
}
