// Character-level highlighting of a removed line against the added line beside it.

export interface LineSegment {
  text: string;
  changed: boolean;
}

export interface LineSegments {
  removedSegments: LineSegment[];
  addedSegments: LineSegment[];
}

// Counted in UTF-16 code units; keeps the table at most 501 × 501 cells.
export const MAX_HIGHLIGHT_LENGTH = 500;

const scratch = new Uint16Array((MAX_HIGHLIGHT_LENGTH + 1) * (MAX_HIGHLIGHT_LENGTH + 1));

export function computeLineSegments(removedText: string, addedText: string): LineSegments | null {
  if (removedText.length > MAX_HIGHLIGHT_LENGTH || addedText.length > MAX_HIGHLIGHT_LENGTH) return null;

  // Code points, so a character outside the basic plane is never split.
  const a = Array.from(removedText);
  const b = Array.from(addedText);
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // One table for every call: only row 0 and column 0 need clearing, every other cell is written
  // before it is read.
  const table = scratch;
  table.fill(0, 0, width);
  for (let i = 1; i <= n; i++) table[i * width] = 0;
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      const at = i * width + j;
      if (a[i - 1] === b[j - 1]) table[at] = table[at - width - 1] + 1;
      else {
        const up = table[at - width];
        const leftCell = table[at - 1];
        table[at] = up > leftCell ? up : leftCell;
      }
    }
  }

  const removedChanged = new Uint8Array(n);
  const addedChanged = new Uint8Array(m);
  let changedCount = 0;
  let i = n;
  let j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] === b[j - 1]) {
      i--;
      j--;
    } else if (j > 0 && (i === 0 || table[i * width + j - 1] >= table[(i - 1) * width + j])) {
      // On a tie the added side's character is marked first; this picks which of two equally long
      // alignments shows (ab against ba keeps b and marks a on both sides).
      addedChanged[--j] = 1;
      changedCount++;
    } else {
      removedChanged[--i] = 1;
      changedCount++;
    }
  }

  const longer = Math.max(n, m);
  // changed / (2 × longer) ≥ 0.75, kept in integers so that exactly 0.75 is caught.
  if (longer === 0 || 2 * changedCount >= 3 * longer) return null;

  return { removedSegments: segmentsOf(a, removedChanged), addedSegments: segmentsOf(b, addedChanged) };
}

function segmentsOf(chars: string[], changed: Uint8Array): LineSegment[] {
  const segments: LineSegment[] = [];
  let start = 0;
  for (let k = 1; k <= chars.length; k++) {
    if (k === chars.length || changed[k] !== changed[start]) {
      segments.push({ text: chars.slice(start, k).join(''), changed: changed[start] === 1 });
      start = k;
    }
  }
  return segments;
}
