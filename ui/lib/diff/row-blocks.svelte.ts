// Geometry of a long list of rows that is built only near the viewport. The rows are grouped in
// blocks; the blocks that are not live are stood in for by empty gaps of the height they last had,
// or of an estimate from the heights learnt per kind of row. The web view pays for elements, not
// for rows, so tens of thousands of rows cost about as much as the few blocks on screen.

export const BLOCK_SIZE = 50;
export const DEFAULT_ROW_HEIGHT = 20;

// What the scroll container holds, in order: live blocks with their rows, and gaps between them.
export type Segment = { key: string; block: number; height: 0 } | { key: string; block: -1; height: number };

export class RowBlocks {
  readonly rowCount: number;
  readonly count: number;
  // Goes up whenever the segments change: a block comes or goes, or a gap changes height.
  version = $state(0);

  #heights: Float64Array;
  #measured: Uint8Array;
  #kindCounts: Uint32Array;
  #kinds: number;
  #learnt: Float64Array;
  #tops: Float64Array | null = null;
  #from = 0;
  #to = -1;
  #pinned = -1;

  // `kinds` holds one small integer per row (what decides its height when it shows one line).
  constructor(kinds: ArrayLike<number>, kindCount: number, rowHeight = DEFAULT_ROW_HEIGHT) {
    this.rowCount = kinds.length;
    this.count = Math.ceil(kinds.length / BLOCK_SIZE);
    this.#kinds = kindCount;
    this.#kindCounts = new Uint32Array(this.count * kindCount);
    for (let row = 0; row < kinds.length; row++) this.#kindCounts[Math.floor(row / BLOCK_SIZE) * kindCount + kinds[row]]++;
    this.#learnt = new Float64Array(kindCount).fill(rowHeight);
    this.#heights = new Float64Array(this.count);
    this.#measured = new Uint8Array(this.count);
    for (let b = 0; b < this.count; b++) this.#heights[b] = this.#estimate(b);
  }

  rowsOf(block: number): [start: number, end: number] {
    return [block * BLOCK_SIZE, Math.min(this.rowCount, (block + 1) * BLOCK_SIZE)];
  }

  blockOfRow(row: number): number {
    return Math.floor(row / BLOCK_SIZE);
  }

  isLive(block: number): boolean {
    return (block >= this.#from && block <= this.#to) || block === this.#pinned;
  }

  // In document order.
  liveBlocks(): number[] {
    const out: number[] = [];
    const pinned = this.#pinned >= 0 && this.#pinned < this.count && !(this.#pinned >= this.#from && this.#pinned <= this.#to) ? this.#pinned : -1;
    if (pinned >= 0 && pinned < this.#from) out.push(pinned);
    for (let b = Math.max(0, this.#from); b <= this.#to && b < this.count; b++) out.push(b);
    if (pinned > this.#to) out.push(pinned);
    return out;
  }

  segments(): Segment[] {
    const out: Segment[] = [];
    let next = 0;
    const gap = (from: number, to: number) => {
      if (to > from) out.push({ key: `g${from}-${to}`, block: -1, height: this.topOf(to) - this.topOf(from) });
    };
    for (const b of this.liveBlocks()) {
      gap(next, b);
      out.push({ key: `b${b}`, block: b, height: 0 });
      next = b + 1;
    }
    gap(next, this.count);
    return out;
  }

  topOf(block: number): number {
    return this.#topsArray()[block];
  }

  totalHeight(): number {
    return this.#topsArray()[this.count];
  }

  heightOf(block: number): number {
    return this.#heights[block];
  }

  // The block that covers the offset y (clamped to the first and last block).
  blockAt(y: number): number {
    const tops = this.#topsArray();
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (tops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return Math.max(0, lo);
  }

  // Makes blocks from..to live (besides the pinned one); answers whether that changed anything.
  setRange(from: number, to: number): boolean {
    from = Math.max(0, from);
    to = Math.min(this.count - 1, to);
    if (from === this.#from && to === this.#to) return false;
    this.#from = from;
    this.#to = to;
    this.version++;
    return true;
  }

  // Keeps one block live wherever the viewport is, so that a far row exists before it is scrolled to.
  pin(block: number): void {
    if (block === this.#pinned) return;
    this.#pinned = block;
    this.version++;
  }

  // Records the laid-out height of a live block; answers the change from what was assumed.
  measure(block: number, height: number): number {
    const delta = height - this.#heights[block];
    this.#measured[block] = 1;
    if (delta !== 0) {
      this.#heights[block] = height;
      this.#tops = null;
    }
    return delta;
  }

  isMeasured(block: number): boolean {
    return this.#measured[block] === 1;
  }

  // One-line height of a kind of row; answers whether it changed what the estimates use.
  learn(kind: number, height: number): boolean {
    if (!(height > 0) || Math.abs(this.#learnt[kind] - height) < 0.5) return false;
    this.#learnt[kind] = height;
    return true;
  }

  // Estimates again every block that has not been measured since its rows last changed height.
  reestimate(): void {
    let changed = false;
    for (let b = 0; b < this.count; b++) {
      if (this.#measured[b]) continue;
      const estimate = this.#estimate(b);
      if (estimate !== this.#heights[b]) {
        this.#heights[b] = estimate;
        changed = true;
      }
    }
    if (changed) {
      this.#tops = null;
      this.version++;
    }
  }

  // Row heights have changed (wrapping, font size): what was measured off screen no longer holds.
  invalidate(): void {
    for (let b = 0; b < this.count; b++) if (!this.isLive(b)) this.#measured[b] = 0;
    this.reestimate();
  }

  #estimate(block: number): number {
    let sum = 0;
    for (let k = 0; k < this.#kinds; k++) sum += this.#kindCounts[block * this.#kinds + k] * this.#learnt[k];
    return sum;
  }

  #topsArray(): Float64Array {
    if (!this.#tops) {
      const tops = new Float64Array(this.count + 1);
      for (let b = 0; b < this.count; b++) tops[b + 1] = tops[b] + this.#heights[b];
      this.#tops = tops;
    }
    return this.#tops;
  }
}
