// Find in a diff: which rows match a text, and where to mark it inside a line.
import type { PairedRow } from './diff-model';

export interface MarkPiece {
  text: string;
  mark: boolean;
}

const lowered = new WeakMap<PairedRow[], string[]>();

// Both sides of each row in lower case, joined by a line feed (a find text never holds one, so a
// match cannot straddle the two). Built once per list of rows, on the first search.
function loweredRows(rows: PairedRow[]): string[] {
  let out = lowered.get(rows);
  if (!out) {
    out = new Array<string>(rows.length);
    for (let k = 0; k < rows.length; k++) {
      const { leftLine, rightLine } = rows[k];
      const left = leftLine?.content ?? '';
      out[k] = leftLine === rightLine ? left.toLowerCase() : (left + '\n' + (rightLine?.content ?? '')).toLowerCase();
    }
    lowered.set(rows, out);
  }
  return out;
}

// The ids of the rows, in order, whose left or right content holds the text, ignoring case.
export function matchingRowIds(rows: PairedRow[], searchText: string): string[] {
  if (searchText === '') return [];
  const query = searchText.toLowerCase();
  const texts = loweredRows(rows);
  const ids: string[] = [];
  if (query.includes('\n')) {
    for (let k = 0; k < rows.length; k++) {
      const { leftLine, rightLine } = rows[k];
      if ((leftLine?.content ?? '').toLowerCase().includes(query) || (rightLine?.content ?? '').toLowerCase().includes(query)) ids.push(rows[k].id);
    }
    return ids;
  }
  for (let k = 0; k < texts.length; k++) if (texts[k].includes(query)) ids.push(rows[k].id);
  return ids;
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
