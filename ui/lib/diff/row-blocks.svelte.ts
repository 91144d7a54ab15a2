// Geometry of a long list of rows that is built only near the viewport. The rows are grouped in
// blocks; a block that is not live is an empty element of the height it last had, or of an estimate
// from the heights learnt per kind of row. The web view pays for elements, not for rows, so tens of
// thousands of rows cost as much as the few blocks on screen.

export const BLOCK_SIZE = 50;
export const DEFAULT_ROW_HEIGHT = 20;

export class RowBlocks {
  readonly rowCount: number;
  readonly count: number;
  // Read by the template: which blocks hold their rows, and the height of those that do not.
  readonly live: boolean[];
  readonly placeholder: number[];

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
    this.live = $state(new Array<boolean>(this.count).fill(false));
    this.placeholder = $state(Array.from(this.#heights));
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

  liveBlocks(): number[] {
    const out: number[] = [];
    for (let b = Math.max(0, this.#from); b <= this.#to && b < this.count; b++) out.push(b);
    if (this.#pinned >= 0 && !(this.#pinned >= this.#from && this.#pinned <= this.#to)) out.push(this.#pinned);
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

  // Makes blocks from..to live (and the pinned one); answers whether anything changed.
  setRange(from: number, to: number): boolean {
    from = Math.max(0, from);
    to = Math.min(this.count - 1, to);
    if (from === this.#from && to === this.#to) return false;
    const oldFrom = this.#from;
    const oldTo = this.#to;
    const wasLive = (b: number) => (b >= oldFrom && b <= oldTo) || b === this.#pinned;
    this.#from = from;
    this.#to = to;
    for (let b = oldFrom; b <= oldTo; b++) if (!this.isLive(b)) this.#setLive(b, false);
    for (let b = from; b <= to; b++) if (!wasLive(b)) this.#setLive(b, true);
    return true;
  }

  // Keeps one block live wherever the viewport is, so that a far row exists before it is scrolled to.
  pin(block: number): void {
    const old = this.#pinned;
    this.#pinned = block;
    if (old >= 0 && !this.isLive(old)) this.#setLive(old, false);
    if (block >= 0 && block < this.count) this.#setLive(block, true);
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
    for (let b = 0; b < this.count; b++) {
      if (this.#measured[b]) continue;
      const estimate = this.#estimate(b);
      if (estimate !== this.#heights[b]) {
        this.#heights[b] = estimate;
        this.#tops = null;
      }
      if (!this.isLive(b) && this.placeholder[b] !== estimate) this.placeholder[b] = estimate;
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

  #setLive(block: number, live: boolean): void {
    // A block leaving the screen keeps the height it had, so nothing below it moves.
    if (!live && this.placeholder[block] !== this.#heights[block]) this.placeholder[block] = this.#heights[block];
    this.live[block] = live;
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
