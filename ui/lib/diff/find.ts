// Find in a diff: which rows match a text, and where to mark it inside a line.
import { NO_LINE, type DiffTable } from './diff-table';

export interface MarkPiece {
  text: string;
  mark: boolean;
}

// The blocks of a table in lower case, each made when first needed: undefined until then, null for
// a block where lowering changes its length (İ becomes i̇), so that offsets no longer agree.
const lowered = new WeakMap<DiffTable, (string | null | undefined)[]>();

function loweredBlocks(table: DiffTable): (string | null | undefined)[] {
  let out = lowered.get(table);
  if (out === undefined) {
    out = new Array<string | null | undefined>(table.blocks.length).fill(undefined);
    lowered.set(table, out);
  }
  return out;
}

function loweredBlock(table: DiffTable, b: number): string | null {
  const out = loweredBlocks(table);
  let low = out[b];
  if (low === undefined) {
    const block = table.blocks[b];
    low = block.toLowerCase();
    if (low.length !== block.length) low = null;
    out[b] = low;
  }
  return low;
}

// A text up to this long is made ready for searching within the search itself; a longer one is
// made ready a block per task first (prepareFind), so that no search holds the page still for it.
export const SEARCH_AT_ONCE = 16 << 20;

// Whether a search of the table runs at once: a small text, or a large one made ready.
export function readyForSearch(table: DiffTable): boolean {
  let length = 0;
  for (const block of table.blocks) length += block.length;
  if (length <= SEARCH_AT_ONCE) return true;
  return loweredBlocks(table).every((low) => low !== undefined) && lineRows.has(table);
}

// Lowers the table's blocks a block per task, as the find bar opens: lowering a diff of hundreds of
// megabytes at the first search would hold the page still. Stops as soon as `wanted` answers false;
// a search before the end lowers what is left itself.
export async function prepareFind(table: DiffTable, wanted: () => boolean): Promise<void> {
  for (let b = 0; b < table.blocks.length; b++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!wanted()) return;
    loweredBlock(table, b);
  }
  if (wanted()) rowsOfLines(table);
}

// The rows, in order, whose left or right content holds the text, ignoring case. A match never
// straddles two lines, nor the two sides of a row.
export function matchingRows(table: DiffTable, searchText: string): number[] {
  // No line holds a line feed.
  if (searchText === '' || searchText.includes('\n') || table.lineCount === 0) return [];
  const query = searchText.toLowerCase();
  const hit = new Uint8Array(table.rowCount);
  const lineRow = rowsOfLines(table);
  // A block's lines follow one another.
  for (let first = 0; first < table.lineCount; ) {
    const b = table.blockOf(first);
    let end = first + 1;
    while (end < table.lineCount && table.blockOf(end) === b) end++;
    const text = loweredBlock(table, b);
    if (text === null) {
      for (let line = first; line < end; line++) if (table.content(line).toLowerCase().includes(query)) hit[lineRow[line]] = 1;
    } else {
      // One scan of the whole block; each find is placed in its line by the lines' offsets.
      let line = first;
      for (let at = text.indexOf(query); at >= 0; ) {
        while (line + 1 < end && table.contentStart(line + 1) <= at) line++;
        if (at >= table.contentStart(line) && at + query.length <= table.contentEnd(line)) {
          hit[lineRow[line]] = 1;
          // The rest of this line cannot add anything.
          if (line + 1 >= end) break;
          at = text.indexOf(query, table.contentStart(line + 1));
        } else {
          at = text.indexOf(query, at + 1);
        }
      }
    }
    first = end;
  }
  const rows: number[] = [];
  for (let r = 0; r < hit.length; r++) if (hit[r]) rows.push(r);
  return rows;
}

const lineRows = new WeakMap<DiffTable, Int32Array>();

// The row that shows each line.
function rowsOfLines(table: DiffTable): Int32Array {
  let out = lineRows.get(table);
  if (!out) {
    out = new Int32Array(table.lineCount);
    for (let r = 0; r < table.rowCount; r++) {
      if (table.rowLeft[r] !== NO_LINE) out[table.rowLeft[r]] = r;
      if (table.rowRight[r] !== NO_LINE) out[table.rowRight[r]] = r;
    }
    lineRows.set(table, out);
  }
  return out;
}

// Cuts a line into plain and marked pieces: every occurrence of the query, ignoring case, from the
// left and without overlap, the query taken literally.
export function markPieces(text: string, query: string): MarkPiece[] {
  if (query === '' || text === '') return text === '' ? [] : [{ text, mark: false }];
  const needle = query.toLowerCase();
  let hay = text.toLowerCase();
  // Lower-casing can lengthen a character (İ becomes i̇): then map every lowered unit back to the
  // character it came from, so marks always fall on whole characters of the original.
  let origin: Int32Array | null = null;
  if (hay.length !== text.length) {
    const pieces: string[] = [];
    const starts: number[] = [];
    let at = 0;
    for (const ch of text) {
      const low = ch.toLowerCase();
      pieces.push(low);
      for (let u = 0; u < low.length; u++) starts.push(at);
      at += ch.length;
    }
    hay = pieces.join('');
    starts.push(text.length);
    origin = Int32Array.from(starts);
  }
  const pieces: MarkPiece[] = [];
  let plainFrom = 0;
  let from = 0;
  for (;;) {
    const found = hay.indexOf(needle, from);
    if (found < 0) break;
    const end = found + needle.length;
    let start = origin ? origin[found] : found;
    let stop = origin ? origin[end] : end;
    // A match ending inside a lengthened character takes the whole character.
    if (origin && end < hay.length && origin[end] === origin[end - 1]) {
      let next = end;
      while (next < hay.length && origin[next] === origin[end - 1]) next++;
      stop = origin[next];
    }
    if (start < plainFrom) start = plainFrom;
    if (start > plainFrom) pieces.push({ text: text.slice(plainFrom, start), mark: false });
    if (stop > start) pieces.push({ text: text.slice(start, stop), mark: true });
    plainFrom = Math.max(plainFrom, stop);
    from = end;
  }
  if (plainFrom < text.length) pieces.push({ text: text.slice(plainFrom), mark: false });
  return pieces;
}
