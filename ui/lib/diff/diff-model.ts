// The diff model: git's unified diff of two files turned into hunks, paired rows for the split
// layout and flat rows for the unified layout. Pure data work; every function accepts any text.

export type DiffLineType = 'contextSeparator' | 'added' | 'removed' | 'unchanged';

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
}

export interface UnifiedRow {
  id: string;
  rowId: string;
  type: DiffLineType;
  content: string;
  lineNumberLeft: number | null;
  lineNumberRight: number | null;
}

export interface HunkHeader {
  leftStart: number;
  rightStart: number;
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

const HUNK_HEADER = /@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export function parseHunkHeader(line: string): HunkHeader {
  const match = HUNK_HEADER.exec(line);
  if (!match) return { leftStart: 0, rightStart: 0 };
  return { leftStart: parseInt(match[1], 10), rightStart: parseInt(match[2], 10) };
}

// git's line for differing binary files, e.g. "Binary files a/x and b/y differ".
const BINARY_LINE = /^Binary files .* differ\r?$/;

export function parseUnifiedDiff(text: string, leftPath: string, rightPath: string): DiffResult {
  const hunks: Hunk[] = [];
  let lines: DiffLine[] = [];
  let left = 0;
  let right = 0;
  let leftStart = 0;
  let rightStart = 0;
  let inHunk = false;
  let isBinary = false;
  let addedCount = 0;
  let removedCount = 0;

  const closeHunk = () => {
    const id = nextDiffId();
    hunks.push({ id, lines, leftStartLine: leftStart, rightStartLine: rightStart, pairedLines: pairLines(lines) });
    lines = [];
  };

  for (const line of String(text).split('\n')) {
    if (line.startsWith('@@')) {
      if (inHunk) closeHunk();
      ({ leftStart, rightStart } = parseHunkHeader(line));
      left = leftStart;
      right = rightStart;
      inHunk = true;
      lines.push({ id: nextDiffId(), type: 'contextSeparator', content: line, lineNumberLeft: null, lineNumberRight: null });
      continue;
    }
    if (!inHunk) {
      if (BINARY_LINE.test(line)) isBinary = true;
      continue;
    }
    switch (line[0]) {
      case '+':
        lines.push({ id: nextDiffId(), type: 'added', content: line.slice(1), lineNumberLeft: null, lineNumberRight: right++ });
        addedCount++;
        break;
      case '-':
        lines.push({ id: nextDiffId(), type: 'removed', content: line.slice(1), lineNumberLeft: left++, lineNumberRight: null });
        removedCount++;
        break;
      case ' ':
        lines.push({ id: nextDiffId(), type: 'unchanged', content: line.slice(1), lineNumberLeft: left++, lineNumberRight: right++ });
        break;
      // The "\ No newline at end of file" marker, the empty piece after the last line break and
      // anything else move no counter.
    }
  }
  if (inHunk) closeHunk();

  return {
    leftPath,
    rightPath,
    hunks,
    addedCount,
    removedCount,
    isIdentical: hunks.length === 0 && !isBinary,
    isBinary: hunks.length === 0 && isBinary
  };
}

export function pairLines(lines: DiffLine[]): PairedRow[] {
  const rows: PairedRow[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.type === 'removed') {
      const removedStart = i;
      while (i < lines.length && lines[i].type === 'removed') i++;
      const addedStart = i;
      while (i < lines.length && lines[i].type === 'added') i++;
      const removed = addedStart - removedStart;
      const added = i - addedStart;
      for (let k = 0; k < Math.max(removed, added); k++) {
        rows.push({
          id: nextDiffId(),
          leftLine: k < removed ? lines[removedStart + k] : null,
          rightLine: k < added ? lines[addedStart + k] : null
        });
      }
    } else if (line.type === 'added') {
      // An added line that does not follow a removed run stands alone.
      rows.push({ id: nextDiffId(), leftLine: null, rightLine: line });
      i++;
    } else {
      rows.push({ id: nextDiffId(), leftLine: line, rightLine: line });
      i++;
    }
  }
  return rows;
}

export function buildUnifiedRows(rows: PairedRow[], counter: RowCounter): UnifiedRow[] {
  const out: UnifiedRow[] = [];
  const emit = (rowId: string, line: DiffLine, left: number | null, right: number | null) => {
    counter.value += 1;
    out.push({ id: String(counter.value), rowId, type: line.type, content: line.content, lineNumberLeft: left, lineNumberRight: right });
  };
  for (const row of rows) {
    const { leftLine, rightLine } = row;
    if (leftLine?.type === 'contextSeparator') {
      emit(row.id, leftLine, null, null);
      continue;
    }
    if (leftLine?.type === 'removed') emit(row.id, leftLine, leftLine.lineNumberLeft, null);
    if (rightLine?.type === 'added') emit(row.id, rightLine, null, rightLine.lineNumberRight);
    if (leftLine?.type === 'unchanged') emit(row.id, leftLine, leftLine.lineNumberLeft, leftLine.lineNumberRight);
  }
  return out;
}
