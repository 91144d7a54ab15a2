// The diff model in compact form: the diff text kept whole, and per line and per row a few numbers
// in typed arrays (where a line's content lies in the text, its type, its numbers; which lines a
// row shows). A diff of millions of lines costs some 50 bytes a line beyond its text, and the
// objects of the model are made only for the rows someone looks at.
//
// Ids are those the objects would draw from the page-wide counter one by one: within a hunk, its
// lines, then the hunk, then its rows, so a hunk only keeps the first of its ids.

export const SEPARATOR = 0;
export const ADDED = 1;
export const REMOVED = 2;
export const UNCHANGED = 3;
// No line on this side of the row.
export const NO_LINE = -1;

export type LineKind = typeof SEPARATOR | typeof ADDED | typeof REMOVED | typeof UNCHANGED;

// "No number" in the number columns.
const NO_NUMBER = -1;

// git's line for differing binary files, e.g. "Binary files a/x and b/y differ".
const BINARY_LINE = /^Binary files .* differ\r?$/;
const HUNK_HEADER = /@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export interface HunkHeader {
  leftStart: number;
  rightStart: number;
}

export function parseHunkHeader(line: string): HunkHeader {
  const match = HUNK_HEADER.exec(line);
  if (!match) return { leftStart: 0, rightStart: 0 };
  return { leftStart: parseInt(match[1], 10), rightStart: parseInt(match[2], 10) };
}

// Puts removed and added lines side by side, over the kinds of one hunk's lines from `start` to
// `end`: calls `emit(left, right)` once per row with line indices or NO_LINE.
export function pairKinds(kinds: ArrayLike<number>, start: number, end: number, emit: (left: number, right: number) => void): void {
  let i = start;
  while (i < end) {
    const kind = kinds[i];
    if (kind === REMOVED) {
      const removedStart = i;
      while (i < end && kinds[i] === REMOVED) i++;
      const addedStart = i;
      while (i < end && kinds[i] === ADDED) i++;
      const removed = addedStart - removedStart;
      const added = i - addedStart;
      for (let k = 0; k < Math.max(removed, added); k++) {
        emit(k < removed ? removedStart + k : NO_LINE, k < added ? addedStart + k : NO_LINE);
      }
    } else if (kind === ADDED) {
      // An added line that does not follow a removed run stands alone.
      emit(NO_LINE, i);
      i++;
    } else {
      emit(i, i);
      i++;
    }
  }
}

// The lines a paired row gives in the unified layout, in order: the header; else the removed
// line, the added line, the unchanged line, each where there is one.
export function unifiedSides(leftKind: number, rightKind: number, emit: (side: 'left' | 'right') => void): void {
  if (leftKind === SEPARATOR) {
    emit('left');
    return;
  }
  if (leftKind === REMOVED) emit('left');
  if (rightKind === ADDED) emit('right');
  if (leftKind === UNCHANGED) emit('left');
}

export interface DiffTableParts {
  text: string;
  lineStart: Uint32Array;
  lineEnd: Uint32Array;
  lineKind: Uint8Array;
  leftNumber: Float64Array;
  rightNumber: Float64Array;
  rowLeft: Int32Array;
  rowRight: Int32Array;
  // Per hunk, and one more entry at the end: where its lines and rows begin.
  hunkLineStart: Uint32Array;
  hunkRowStart: Uint32Array;
  // Per hunk: the id of its first line, and the start lines of its header.
  hunkFirstId: Float64Array;
  hunkLeftStart: Float64Array;
  hunkRightStart: Float64Array;
  addedCount: number;
  removedCount: number;
  sawBinaryLine: boolean;
}

export class DiffTable {
  readonly text: string;
  readonly lineCount: number;
  readonly rowCount: number;
  readonly hunkCount: number;
  readonly addedCount: number;
  readonly removedCount: number;
  readonly sawBinaryLine: boolean;
  readonly lineKind: Uint8Array;
  // Where each line's content lies in the text: from lineStart up to lineEnd.
  readonly lineStart: Uint32Array;
  readonly lineEnd: Uint32Array;
  readonly rowLeft: Int32Array;
  readonly rowRight: Int32Array;
  readonly hunkRowStart: Uint32Array;
  readonly #p: DiffTableParts;

  constructor(parts: DiffTableParts) {
    this.#p = parts;
    this.text = parts.text;
    this.lineKind = parts.lineKind;
    this.lineStart = parts.lineStart;
    this.lineEnd = parts.lineEnd;
    this.rowLeft = parts.rowLeft;
    this.rowRight = parts.rowRight;
    this.hunkRowStart = parts.hunkRowStart;
    this.lineCount = parts.lineKind.length;
    this.rowCount = parts.rowLeft.length;
    this.hunkCount = parts.hunkFirstId.length;
    this.addedCount = parts.addedCount;
    this.removedCount = parts.removedCount;
    this.sawBinaryLine = parts.sawBinaryLine;
  }

  content(line: number): string {
    return this.text.substring(this.#p.lineStart[line], this.#p.lineEnd[line]);
  }

  // Where the line's content lies in the text.
  contentStart(line: number): number {
    return this.#p.lineStart[line];
  }

  contentEnd(line: number): number {
    return this.#p.lineEnd[line];
  }

  leftNumber(line: number): number | null {
    const n = this.#p.leftNumber[line];
    return n === NO_NUMBER ? null : n;
  }

  rightNumber(line: number): number | null {
    const n = this.#p.rightNumber[line];
    return n === NO_NUMBER ? null : n;
  }

  hunkLeftStart(hunk: number): number {
    return this.#p.hunkLeftStart[hunk];
  }

  hunkRightStart(hunk: number): number {
    return this.#p.hunkRightStart[hunk];
  }

  hunkLineRange(hunk: number): [number, number] {
    return [this.#p.hunkLineStart[hunk], this.#p.hunkLineStart[hunk + 1]];
  }

  // The hunk holding a row (or, with `ofLine`, a line).
  hunkOf(index: number, ofLine = false): number {
    const starts = ofLine ? this.#p.hunkLineStart : this.#p.hunkRowStart;
    let lo = 0;
    let hi = this.hunkCount - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= index) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  #linesIn(hunk: number): number {
    return this.#p.hunkLineStart[hunk + 1] - this.#p.hunkLineStart[hunk];
  }

  lineIdNumber(line: number): number {
    const h = this.hunkOf(line, true);
    return this.#p.hunkFirstId[h] + (line - this.#p.hunkLineStart[h]);
  }

  hunkIdNumber(hunk: number): number {
    return this.#p.hunkFirstId[hunk] + this.#linesIn(hunk);
  }

  rowIdNumber(row: number): number {
    const h = this.hunkOf(row);
    return this.#p.hunkFirstId[h] + this.#linesIn(h) + 1 + (row - this.#p.hunkRowStart[h]);
  }

  rowId(row: number): string {
    return String(this.rowIdNumber(row));
  }

  // The row with this id, or -1.
  rowOfId(id: string): number {
    if (!/^\d+$/.test(id) || this.hunkCount === 0) return -1;
    const n = Number(id);
    let lo = 0;
    let hi = this.hunkCount - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.#p.hunkFirstId[mid] <= n) lo = mid;
      else hi = mid - 1;
    }
    const first = this.#p.hunkFirstId[lo] + this.#linesIn(lo) + 1;
    const row = this.#p.hunkRowStart[lo] + (n - first);
    return n >= first && row < this.#p.hunkRowStart[lo + 1] ? row : -1;
  }
}

// Reads git's unified diff of two files (see parseUnifiedDiff for the rules) into a table; ids are
// taken from `takeIds(n)`, which hands out n consecutive ids and answers the first.
export function parseDiffTable(input: string, takeIds: (n: number) => number): DiffTable {
  const text = String(input);
  const length = text.length;
  // No more lines (or rows) than line breaks and one; the columns are cut to size at the end.
  let most = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) most++;
  const lineStart = new Uint32Array(most);
  const lineEnd = new Uint32Array(most);
  const lineKind = new Uint8Array(most);
  const leftNumber = new Float64Array(most);
  const rightNumber = new Float64Array(most);
  const rowLeft = new Int32Array(most);
  const rowRight = new Int32Array(most);
  const hunkLineStart: number[] = [];
  const hunkRowStart: number[] = [];
  const hunkFirstId: number[] = [];
  const hunkLeftStart: number[] = [];
  const hunkRightStart: number[] = [];
  let lines = 0;
  let rows = 0;
  let left = 0;
  let right = 0;
  let inHunk = false;
  let sawBinaryLine = false;
  let addedCount = 0;
  let removedCount = 0;

  const emitRow = (l: number, r: number) => {
    rowLeft[rows] = l;
    rowRight[rows] = r;
    rows++;
  };
  const closeHunk = () => {
    const first = hunkLineStart[hunkLineStart.length - 1];
    const rowsBefore = rows;
    pairKinds(lineKind, first, lines, emitRow);
    hunkFirstId.push(takeIds(lines - first + 1 + rows - rowsBefore));
  };

  for (let pos = 0; pos <= length; ) {
    let end = text.indexOf('\n', pos);
    if (end < 0) end = length;
    const first = text.charCodeAt(pos);
    let kind = -1;
    let leftNo = NO_NUMBER;
    let rightNo = NO_NUMBER;
    let start = pos + 1;
    if (first === 64 && text.charCodeAt(pos + 1) === 64) {
      // "@@": a hunk header.
      if (inHunk) closeHunk();
      const header = parseHunkHeader(text.substring(pos, end));
      left = header.leftStart;
      right = header.rightStart;
      inHunk = true;
      hunkLineStart.push(lines);
      hunkRowStart.push(rows);
      hunkLeftStart.push(left);
      hunkRightStart.push(right);
      kind = SEPARATOR;
      start = pos;
    } else if (!inHunk) {
      if (end > pos && BINARY_LINE.test(text.substring(pos, end))) sawBinaryLine = true;
    } else if (first === 43) {
      kind = ADDED;
      rightNo = right++;
      addedCount++;
    } else if (first === 45) {
      kind = REMOVED;
      leftNo = left++;
      removedCount++;
    } else if (first === 32) {
      kind = UNCHANGED;
      leftNo = left++;
      rightNo = right++;
    }
    // The "\ No newline at end of file" marker, the empty piece after the last line break and
    // anything else move no counter.
    if (kind >= 0) {
      lineStart[lines] = start;
      lineEnd[lines] = end;
      lineKind[lines] = kind;
      leftNumber[lines] = leftNo;
      rightNumber[lines] = rightNo;
      lines++;
    }
    pos = end + 1;
  }
  if (inHunk) closeHunk();
  hunkLineStart.push(lines);
  hunkRowStart.push(rows);

  return new DiffTable({
    text,
    lineStart: lineStart.subarray(0, lines),
    lineEnd: lineEnd.subarray(0, lines),
    lineKind: lineKind.subarray(0, lines),
    leftNumber: leftNumber.subarray(0, lines),
    rightNumber: rightNumber.subarray(0, lines),
    rowLeft: rowLeft.subarray(0, rows),
    rowRight: rowRight.subarray(0, rows),
    hunkLineStart: Uint32Array.from(hunkLineStart),
    hunkRowStart: Uint32Array.from(hunkRowStart),
    hunkFirstId: Float64Array.from(hunkFirstId),
    hunkLeftStart: Float64Array.from(hunkLeftStart),
    hunkRightStart: Float64Array.from(hunkRightStart),
    addedCount,
    removedCount,
    sawBinaryLine
  });
}
