// Geometry of a long list of rows of which only a window exists as elements. Each row has a height:
// the one it was measured at while it was shown, else the one-line height learnt for its kind. The
// heights are kept as running sums (a binary indexed tree), so the offset of a row, the row at an
// offset and a new measurement each cost O(log n), also on millions of rows, and no frame has to
// read the height of anything but the rows it just filled.

export const DEFAULT_ROW_HEIGHT = 20;
// A kind with fewer rows than one in RARE does not size the pool.
const RARE = 64;

// How a list was edited in one place: `removed` rows from `at` on gave way to `added` rows, and the
// rows after them moved down by `shift` pixels.
export interface RowsEdit {
  at: number;
  removed: number;
  added: number;
  shift: number;
}

export class RowHeights {
  readonly count: number;

  #kinds: ArrayLike<number>;
  #learnt: Float64Array;
  // A kind's first measurement sets its height; later ones only lower it, since a row seen later
  // may wrap and the smallest one shows one line.
  #learntOnce: Uint8Array;
  // 0 while a row has not been measured.
  #measured: Float32Array;
  // Running sums, 1-based: #tree[i] holds the heights of rows (i - lowbit(i), i].
  #tree: Float64Array;
  #top: number;
  // Rows of each kind.
  #counts: Uint32Array;
  // Set when these heights are an edit of others (`edited`).
  edit: RowsEdit | null = null;

  // `kinds` holds one small integer per row (what decides its height when it shows one line).
  constructor(kinds: ArrayLike<number>, kindCount: number, rowHeight = DEFAULT_ROW_HEIGHT) {
    this.count = kinds.length;
    this.#kinds = kinds;
    this.#learnt = new Float64Array(kindCount).fill(rowHeight);
    this.#learntOnce = new Uint8Array(kindCount);
    this.#measured = new Float32Array(this.count);
    this.#tree = new Float64Array(this.count + 1);
    this.#top = 1;
    while (this.#top * 2 <= this.count) this.#top *= 2;
    this.#counts = new Uint32Array(kindCount);
    for (let row = 0; row < this.count; row++) this.#counts[kinds[row]]++;
    this.#rebuild();
  }

  get kindCount(): number {
    return this.#learnt.length;
  }

  kindOf(row: number): number {
    return this.#kinds[row];
  }

  heightOf(row: number): number {
    return this.#measured[row] || this.#learnt[this.#kinds[row]];
  }

  // The offset of the top of a row; `topOf(count)` is the height of the whole list.
  topOf(row: number): number {
    let sum = 0;
    for (let i = Math.min(Math.max(row, 0), this.count); i > 0; i -= i & -i) sum += this.#tree[i];
    return sum;
  }

  totalHeight(): number {
    return this.topOf(this.count);
  }

  // The row that covers the offset y, clamped to the first and the last row (0 for no rows).
  indexAt(y: number): number {
    let pos = 0;
    let rest = y;
    for (let step = this.#top; step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= this.count && this.#tree[next] <= rest) {
        pos = next;
        rest -= this.#tree[next];
      }
    }
    return Math.max(0, Math.min(pos, this.count - 1));
  }

  // Records the laid-out height of a shown row; answers the change from what was assumed. A height
  // of 0 means no layout (a hidden view, or a test document) and changes nothing.
  measure(row: number, height: number): number {
    if (!(height > 0) || row < 0 || row >= this.count) return 0;
    const delta = height - this.heightOf(row);
    this.#measured[row] = height;
    if (delta !== 0) this.#add(row, delta);
    return delta;
  }

  isMeasured(row: number): boolean {
    return this.#measured[row] > 0;
  }

  learntHeight(kind: number): number {
    return this.#learnt[kind];
  }

  // The one-line height of the lowest kind of row that makes up a part of the list worth counting:
  // a few low rows (the ends of a list, of a block) do not make the rows around them any fewer.
  leastHeight(): number {
    let least = Infinity;
    let rare = Infinity;
    for (let kind = 0; kind < this.#learnt.length; kind++) {
      if (this.#counts[kind] === 0) continue;
      if (this.#counts[kind] * RARE >= this.count) least = Math.min(least, this.#learnt[kind]);
      else rare = Math.min(rare, this.#learnt[kind]);
    }
    return least < Infinity ? least : rare < Infinity ? rare : DEFAULT_ROW_HEIGHT;
  }

  // The one-line height of a kind of row, from the smallest shown row of that kind; answers whether
  // the rows not measured got new heights.
  learn(kind: number, height: number): boolean {
    if (!(height > 0)) return false;
    const once = this.#learntOnce[kind] === 1;
    this.#learntOnce[kind] = 1;
    if (Math.abs(this.#learnt[kind] - height) < 0.5 || (once && height > this.#learnt[kind])) return false;
    this.#learnt[kind] = height;
    this.#rebuild();
    return true;
  }

  // Row heights have changed (wrapping, font size, width): what was measured no longer holds,
  // except for the rows in `keep`, and the heights per kind are learnt again.
  invalidate(keep: ArrayLike<number> = []): void {
    const kept = Array.from(keep, (row) => [row, this.#measured[row]] as const);
    this.#measured.fill(0);
    this.#learntOnce.fill(0);
    for (const [row, height] of kept) this.#measured[row] = height;
    this.#rebuild();
  }

  // The heights of the list changed into `kinds` where it differs from this one (one stretch of
  // rows replaced): what was measured and learnt outside that stretch is kept.
  edited(kinds: ArrayLike<number>): RowHeights {
    const old = this.#kinds;
    const n = this.count;
    const m = kinds.length;
    const common = Math.min(n, m);
    let at = 0;
    while (at < common && old[at] === kinds[at]) at++;
    let tail = 0;
    while (tail < common - at && old[n - 1 - tail] === kinds[m - 1 - tail]) tail++;
    const next = new RowHeights(kinds, this.#learnt.length);
    next.#learnt.set(this.#learnt);
    next.#learntOnce.set(this.#learntOnce);
    next.#measured.set(this.#measured.subarray(0, at));
    next.#measured.set(this.#measured.subarray(n - tail), m - tail);
    next.#rebuild();
    next.edit = { at, removed: n - at - tail, added: m - at - tail, shift: next.topOf(m - tail) - this.topOf(n - tail) };
    return next;
  }

  #add(row: number, delta: number): void {
    for (let i = row + 1; i <= this.count; i += i & -i) this.#tree[i] += delta;
  }

  #rebuild(): void {
    const tree = this.#tree;
    const measured = this.#measured;
    const learnt = this.#learnt;
    const kinds = this.#kinds;
    const count = this.count;
    tree.fill(0);
    for (let i = 1; i <= count; i++) {
      tree[i] += measured[i - 1] || learnt[kinds[i - 1]];
      const up = i + (i & -i);
      if (up <= count) tree[up] += tree[i];
    }
  }
}

// The rows a pool of `size` elements shows: from the row `before` pixels above the top of the
// viewport on, moved back at the end of the list so that the pool stays full.
export function poolWindow(heights: RowHeights, scrollTop: number, before: number, size: number): [from: number, to: number] {
  if (heights.count === 0 || size <= 0) return [0, 0];
  const from = Math.max(0, Math.min(heights.indexAt(scrollTop - before), heights.count - size));
  return [from, Math.min(heights.count, from + size)];
}

// How many elements cover the viewport and the given extra height, at the smallest row height.
export function poolSize(viewport: number, extra: number, least: number): number {
  return Math.min(600, Math.ceil((viewport + extra) / Math.max(least, 4)) + 2);
}
