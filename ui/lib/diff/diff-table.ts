// The diff model in compact form: the diff text kept as it came, in one or more blocks that are
// never joined, and per line and per row a few numbers in typed arrays (which block holds a line's
// content and where in it, its type, its numbers; which lines a row shows). A diff of millions of
// lines costs a few numbers a line beyond its text, and the objects of the model are made only for
// the rows someone looks at.
//
// Ids are those the objects would draw from the page-wide counter one by one: within a hunk, its
// lines, then the hunk, then its rows, so a hunk only keeps the first of its ids.

import type { TextAnswer } from '$lib/host';

export const SEPARATOR = 0;
export const ADDED = 1;
export const REMOVED = 2;
export const UNCHANGED = 3;
// The name of one file pair where two folders are compared, or one of that pair's own lines shown
// with it ("Binary files … differ", git's mode lines).
export const FILE = 4;
// No line on this side of the row.
export const NO_LINE = -1;

export type LineKind = typeof SEPARATOR | typeof ADDED | typeof REMOVED | typeof UNCHANGED | typeof FILE;

// "No number" in the number columns.
const NO_NUMBER = -1;

// git's line for differing binary files, e.g. "Binary files a/x and b/y differ".
export const BINARY_LINE = /^Binary files .* differ\r?$/;
const HUNK_HEADER = /@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

// Where the file's name lies in a header the host writes for a file pair of two folders, which
// names the file alike on both sides: "diff --git a/NAME b/NAME", or with both names quoted. A diff
// of two files names two different paths.
export function folderPartName(line: string): [number, number] | null {
  const at = 'diff --git '.length;
  const n = line.length - at;
  const bare = (n - 5) / 2;
  if (bare > 0 && Number.isInteger(bare) && line.startsWith('a/', at) && line.startsWith(' b/', at + 2 + bare)) {
    if (line.substr(at + 2, bare) === line.substr(at + 5 + bare, bare)) return [at + 5 + bare, line.length];
  }
  const quoted = (n - 9) / 2;
  if (quoted > 0 && Number.isInteger(quoted) && line.startsWith('"a/', at) && line.startsWith('" "b/', at + 3 + quoted) && line.endsWith('"')) {
    if (line.substr(at + 3, quoted) === line.substr(at + 8 + quoted, quoted)) return [at + 8 + quoted, line.length - 1];
  }
  return null;
}

// What the header of one file pair of two folders says beyond its name.
export interface FilePart {
  // The name came in double quotes, with C escapes inside.
  quoted: boolean;
  // "added", "removed" (", empty" without any content), "link added", or why the pair was not
  // compared; empty for a pair changed in place.
  note: string;
}

// The host's line for a pair of two folders it could not compare, e.g. "Not compared: the left side is a socket".
const NOT_COMPARED = 'Not compared: ';
// git's mode lines, shown with the name.
const MODE_LINE = /^(old|new) mode \d+$/;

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
  if (leftKind === SEPARATOR || leftKind === FILE) {
    emit('left');
    return;
  }
  if (leftKind === REMOVED) emit('left');
  if (rightKind === ADDED) emit('right');
  if (leftKind === UNCHANGED) emit('left');
}

export interface DiffTableParts {
  blocks: readonly string[];
  lineBlock: Uint16Array | Uint32Array;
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
  fileParts: number;
  // Per name line of a file pair.
  partOfLine: Map<number, FilePart>;
}

export class DiffTable {
  readonly blocks: readonly string[];
  readonly lineCount: number;
  readonly rowCount: number;
  readonly hunkCount: number;
  readonly addedCount: number;
  readonly removedCount: number;
  readonly sawBinaryLine: boolean;
  // How many file pairs of two folders the text names; 0 for a diff of two files.
  readonly fileParts: number;
  readonly lineKind: Uint8Array;
  // Where each line's content lies in its block: from lineStart up to lineEnd.
  readonly lineBlock: Uint16Array | Uint32Array;
  readonly lineStart: Uint32Array;
  readonly lineEnd: Uint32Array;
  readonly rowLeft: Int32Array;
  readonly rowRight: Int32Array;
  readonly hunkRowStart: Uint32Array;
  readonly #p: DiffTableParts;

  constructor(parts: DiffTableParts) {
    this.#p = parts;
    this.blocks = parts.blocks;
    this.lineBlock = parts.lineBlock;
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
    this.fileParts = parts.fileParts;
  }

  // What the header of the file pair named on this line says; undefined for any other line.
  filePart(line: number): FilePart | undefined {
    return this.#p.partOfLine.get(line);
  }

  content(line: number): string {
    return this.#p.blocks[this.#p.lineBlock[line]].substring(this.#p.lineStart[line], this.#p.lineEnd[line]);
  }

  // The block that holds the line's content, and where the content lies in it.
  blockOf(line: number): number {
    return this.#p.lineBlock[line];
  }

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
// taken from `takeIds(n)`, which hands out n consecutive ids and answers the first. The text is read
// in the blocks it came in, never joined; a block that does not end in a line feed ends its last
// line there.
export function parseDiffTable(input: TextAnswer, takeIds: (n: number) => number): DiffTable {
  const parser = new DiffTableParser(input, takeIds);
  for (let b = 0; b < parser.blockCount; b++) parser.readBlock(b);
  return parser.finish();
}

// The same reading one block at a time, in order, so that a caller can pause in between.
export class DiffTableParser {
  readonly blockCount: number;
  readonly #blocks: readonly string[];
  readonly #takeIds: (n: number) => number;
  readonly #lineBlock: Uint16Array | Uint32Array;
  readonly #lineStart: Uint32Array;
  readonly #lineEnd: Uint32Array;
  readonly #lineKind: Uint8Array;
  readonly #leftNumber: Float64Array;
  readonly #rightNumber: Float64Array;
  readonly #rowLeft: Int32Array;
  readonly #rowRight: Int32Array;
  readonly #hunkLineStart: number[] = [];
  readonly #hunkRowStart: number[] = [];
  readonly #hunkFirstId: number[] = [];
  readonly #hunkLeftStart: number[] = [];
  readonly #hunkRightStart: number[] = [];
  #lines = 0;
  #rows = 0;
  #left = 0;
  #right = 0;
  #inHunk = false;
  // Between a folder pair's name and its first hunk header: git's header lines of that pair.
  #inPartHeader = false;
  #fileParts = 0;
  readonly #partOfLine = new Map<number, FilePart>();
  // The file pair being read: its record, whether anything (a hunk, a binary line) came with it,
  // and what its header said.
  #part: FilePart | null = null;
  #partHasBody = false;
  #partStatus = '';
  #partReasons: string[] = [];
  #sawBinaryLine = false;
  #addedCount = 0;
  #removedCount = 0;

  constructor(input: TextAnswer, takeIds: (n: number) => number) {
    const blocks = Array.isArray(input) ? Array.from(input, String) : [String(input)];
    this.#blocks = blocks.length > 0 ? blocks : [''];
    this.blockCount = this.#blocks.length;
    this.#takeIds = takeIds;
    // No more lines (or rows) than line breaks and one a block; the columns are cut to size at the end.
    let most = 0;
    for (const text of this.#blocks) {
      most++;
      for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) most++;
    }
    this.#lineBlock = this.blockCount <= 0xffff ? new Uint16Array(most) : new Uint32Array(most);
    this.#lineStart = new Uint32Array(most);
    this.#lineEnd = new Uint32Array(most);
    this.#lineKind = new Uint8Array(most);
    this.#leftNumber = new Float64Array(most);
    this.#rightNumber = new Float64Array(most);
    this.#rowLeft = new Int32Array(most);
    this.#rowRight = new Int32Array(most);
  }

  #emitRow = (l: number, r: number) => {
    this.#rowLeft[this.#rows] = l;
    this.#rowRight[this.#rows] = r;
    this.#rows++;
  };

  #closePart(): void {
    const part = this.#part;
    if (!part) return;
    const status = this.#partStatus && !this.#partHasBody && !this.#partStatus.startsWith('link') ? `${this.#partStatus}, empty` : this.#partStatus;
    part.note = this.#partReasons.length > 0 ? NOT_COMPARED + this.#partReasons.join('; ') : status;
    this.#part = null;
  }

  // A header line of the file pair being read; true when it is shown with the name.
  #partLine(line: string): boolean {
    if (BINARY_LINE.test(line)) {
      this.#partHasBody = true;
      return true;
    }
    if (MODE_LINE.test(line)) return true;
    const mode = /^(new|deleted) file mode (\d+)$/.exec(line);
    if (mode) this.#partStatus = (mode[2] === '120000' ? 'link ' : '') + (mode[1] === 'new' ? 'added' : 'removed');
    else if (line.startsWith(NOT_COMPARED)) this.#partReasons.push(line.slice(NOT_COMPARED.length));
    return false;
  }

  #closeHunk(): void {
    const first = this.#hunkLineStart[this.#hunkLineStart.length - 1];
    const rowsBefore = this.#rows;
    pairKinds(this.#lineKind, first, this.#lines, this.#emitRow);
    this.#hunkFirstId.push(this.#takeIds(this.#lines - first + 1 + this.#rows - rowsBefore));
  }

  // Reads block `b`; blocks are read in order, each once, before finish().
  readBlock(b: number): void {
    const text = this.#blocks[b];
    const length = text.length;
    const lineBlock = this.#lineBlock;
    const lineStart = this.#lineStart;
    const lineEnd = this.#lineEnd;
    const lineKind = this.#lineKind;
    const leftNumber = this.#leftNumber;
    const rightNumber = this.#rightNumber;
    let lines = this.#lines;
    let left = this.#left;
    let right = this.#right;
    for (let pos = 0; pos <= length; ) {
      let end = text.indexOf('\n', pos);
      if (end < 0) end = length;
      const first = text.charCodeAt(pos);
      let kind = -1;
      let leftNo = NO_NUMBER;
      let rightNo = NO_NUMBER;
      let start = pos + 1;
      let contentEnd = end;
      let part: [number, number] | null = null;
      if (first === 64 && text.charCodeAt(pos + 1) === 64) {
        // "@@": a hunk header.
        this.#lines = lines;
        const header = parseHunkHeader(text.substring(pos, end));
        left = header.leftStart;
        right = header.rightStart;
        this.#partHasBody = true;
        if (this.#inPartHeader) {
          // A folder pair's first hunk goes on in the hunk its name opened.
          this.#hunkLeftStart[this.#hunkLeftStart.length - 1] = left;
          this.#hunkRightStart[this.#hunkRightStart.length - 1] = right;
          this.#inPartHeader = false;
        } else {
          if (this.#inHunk) this.#closeHunk();
          this.#inHunk = true;
          this.#hunkLineStart.push(lines);
          this.#hunkRowStart.push(this.#rows);
          this.#hunkLeftStart.push(left);
          this.#hunkRightStart.push(right);
        }
        kind = SEPARATOR;
        start = pos;
      } else if (first === 100 && text.startsWith('diff --git ', pos) && (part = folderPartName(text.substring(pos, end)))) {
        // A file pair of two folders: its name opens a hunk, so that a pair without hunks (binary
        // files, a mode change) shows too.
        this.#lines = lines;
        if (this.#inHunk) this.#closeHunk();
        this.#closePart();
        this.#part = { quoted: text.charCodeAt(pos + 'diff --git '.length) === 34, note: '' };
        this.#partOfLine.set(lines, this.#part);
        this.#partHasBody = false;
        this.#partStatus = '';
        this.#partReasons = [];
        this.#inHunk = true;
        this.#inPartHeader = true;
        this.#fileParts++;
        this.#hunkLineStart.push(lines);
        this.#hunkRowStart.push(this.#rows);
        this.#hunkLeftStart.push(0);
        this.#hunkRightStart.push(0);
        kind = FILE;
        start = pos + part[0];
        contentEnd = pos + part[1];
      } else if (this.#inPartHeader) {
        if (end > pos && this.#partLine(text.substring(pos, end))) {
          kind = FILE;
          start = pos;
        }
      } else if (!this.#inHunk) {
        if (end > pos && BINARY_LINE.test(text.substring(pos, end))) this.#sawBinaryLine = true;
      } else if (first === 100 && text.startsWith('diff ', pos)) {
        // The next file pair's header, as when two folders are compared: no line of a hunk begins
        // with "d", and the header's own "---" and "+++" lines are not removed or added lines.
        this.#lines = lines;
        this.#closeHunk();
        this.#inHunk = false;
      } else if (first === 43) {
        kind = ADDED;
        rightNo = right++;
        this.#addedCount++;
      } else if (first === 45) {
        kind = REMOVED;
        leftNo = left++;
        this.#removedCount++;
      } else if (first === 32) {
        kind = UNCHANGED;
        leftNo = left++;
        rightNo = right++;
      }
      // The "\ No newline at end of file" marker, the empty piece after a block's last line break
      // and anything else move no counter.
      if (kind >= 0) {
        lineBlock[lines] = b;
        lineStart[lines] = start;
        lineEnd[lines] = contentEnd;
        lineKind[lines] = kind;
        leftNumber[lines] = leftNo;
        rightNumber[lines] = rightNo;
        lines++;
      }
      pos = end + 1;
    }
    this.#lines = lines;
    this.#left = left;
    this.#right = right;
  }

  finish(): DiffTable {
    if (this.#inHunk) this.#closeHunk();
    this.#closePart();
    this.#inHunk = false;
    this.#inPartHeader = false;
    const lines = this.#lines;
    const rows = this.#rows;
    this.#hunkLineStart.push(lines);
    this.#hunkRowStart.push(rows);
    return new DiffTable({
      blocks: this.#blocks,
      lineBlock: this.#lineBlock.subarray(0, lines),
      lineStart: this.#lineStart.subarray(0, lines),
      lineEnd: this.#lineEnd.subarray(0, lines),
      lineKind: this.#lineKind.subarray(0, lines),
      leftNumber: this.#leftNumber.subarray(0, lines),
      rightNumber: this.#rightNumber.subarray(0, lines),
      rowLeft: this.#rowLeft.subarray(0, rows),
      rowRight: this.#rowRight.subarray(0, rows),
      hunkLineStart: Uint32Array.from(this.#hunkLineStart),
      hunkRowStart: Uint32Array.from(this.#hunkRowStart),
      hunkFirstId: Float64Array.from(this.#hunkFirstId),
      hunkLeftStart: Float64Array.from(this.#hunkLeftStart),
      hunkRightStart: Float64Array.from(this.#hunkRightStart),
      addedCount: this.#addedCount,
      removedCount: this.#removedCount,
      sawBinaryLine: this.#sawBinaryLine,
      fileParts: this.#fileParts,
      partOfLine: this.#partOfLine
    });
  }
}
