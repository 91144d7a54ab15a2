// The controller of a long list shown through a fixed pool of row elements (VirtualRows renders
// it): which items the pool shows as the viewport moves, the heights the rows report, and jumps to
// a row. It reads and moves only the scroll container it is given and the rows the component says
// it filled, so it runs as well on stand-ins.
import { tick } from 'svelte';
import { RowHeights, poolSize, poolWindow, type RowsEdit } from './row-heights';
import { ScrollMap } from './scroll-map';

// What the engine reads of the scroll container and moves.
export interface RowsViewport {
  scrollTop: number;
  readonly clientHeight: number;
  scrollTo?(options: ScrollToOptions): void;
}

// The component's props the engine follows (getters, so that derived values track them).
export interface RowsInput {
  readonly kinds: ArrayLike<number>;
  readonly kindCount: number;
  readonly keyed: boolean;
  readonly pinned: number;
  readonly selfSized?: (kind: number) => boolean;
  // The group an item belongs to (the rows of one conflict), or -1: a group's shown items are
  // rendered together, in one element of the group's.
  readonly groupOf?: (index: number) => number;
  // New kinds are the old list edited in one place, not a new list: heights outside the edit stay.
  readonly edits?: boolean;
}

// Shown items rendered together: a group's consecutive items, or one item outside any group.
export interface RowsRun {
  key: number;
  group: number;
  items: number[];
}

// Watches the rows' sizes; the engine says which rows to watch.
export interface RowsWatcher<E> {
  observe(row: E): void;
  unobserve(row: E): void;
}

// A row's reported height.
export interface RowSize<E> {
  target: E;
  height: number;
}

// Extra rows filled above and below the viewport, in viewports; none for the first frame, so that
// the first rows show as soon as they can.
const OVERSCAN = 0.5;
// A viewport that moved by this many viewports since the last fill refills on the next frame
// anyway (the pool stays only while it moves less than two thirds of the overscan), so the rows
// beyond it are never seen: only the viewport is filled until the scrolling slows or stops.
const FAST = 0.5;
const SETTLE_MS = 120;
// While a jump is still this many viewports from its row, the rows flown past are not measured.
const FLYING = 3;

export class RowsEngine<E extends object = Element> {
  readonly #input: RowsInput;

  #lastHeights: RowHeights | undefined;
  heights = $derived.by(() => {
    const { kinds, kindCount, edits } = this.#input;
    const last = this.#lastHeights;
    const next = edits && last?.kindCount === kindCount ? last.edited(kinds) : new RowHeights(kinds, kindCount);
    this.#lastHeights = next;
    return next;
  });

  // The pool: elements for items from..to-1, the k-th element showing item from + k. Moving
  // elements to the other end would keep more of them filled, but the web view rebuilds the boxes
  // of a moved element, which costs more than giving it new text.
  from = $state(0);
  to = $state(0);
  // An item shown in its place beside the pool until the next jump.
  pin = $state(-1);
  // A list too tall for the web view scrolls over a shorter spacer: the rows are lifted by the
  // map's shift.
  lift = $state(0);

  // The pinned item outside the pool's items: the pool shows it next to them, off screen.
  readonly pinnedOut = $derived.by(() => {
    const { keyed, pinned } = this.#input;
    return keyed && pinned >= 0 && pinned < this.heights.count && (pinned < this.from || pinned >= this.to) ? pinned : -1;
  });
  // The revealed item outside the pool's items, or -1.
  readonly #pinOut = $derived(
    this.pin >= 0 && this.pin < this.heights.count && this.pin !== this.pinnedOut && (this.pin < this.from || this.pin >= this.to) ? this.pin : -1
  );
  // A revealed item of the group the pool begins or ends in is shown in the pool, next to that
  // group's rows, so that the group has one element.
  readonly #pinJoins = $derived.by(() => {
    const pin = this.#pinOut;
    const groupOf = this.#input.groupOf;
    if (pin < 0 || !groupOf || this.from >= this.to) return false;
    const group = groupOf(pin);
    return group >= 0 && groupOf(pin < this.from ? this.from : this.to - 1) === group;
  });
  readonly shown = $derived.by(() => {
    const extra: number[] = [];
    if (this.pinnedOut >= 0) extra.push(this.pinnedOut);
    if (this.#pinJoins) extra.push(this.#pinOut);
    extra.sort((a, b) => a - b);
    const out = extra.filter((k) => k < this.from);
    for (let k = this.from, end = Math.min(this.to, this.heights.count); k < end; k++) out.push(k);
    for (const k of extra) if (k >= this.to) out.push(k);
    return out;
  });
  readonly pinShown = $derived(this.#pinJoins ? -1 : this.#pinOut);
  readonly runs = $derived.by(() => {
    const groupOf = this.#input.groupOf;
    const out: RowsRun[] = [];
    for (const index of this.shown) {
      const group = groupOf ? groupOf(index) : -1;
      const last = out[out.length - 1];
      if (group >= 0 && last?.group === group) last.items.push(index);
      else out.push({ key: group >= 0 ? -1 - group : index, group, items: [index] });
    }
    return out;
  });

  // The geometry follows the inputs, and is written again when the heights change in place.
  total = $derived(this.heights.totalHeight());
  mainTop = $derived(this.#mainTop());
  pinTop = $derived(this.#pinTop());

  readonly #map = new ScrollMap();
  #viewport: RowsViewport | undefined;
  #watcher: RowsWatcher<E> | undefined;
  #viewHeight = 0;
  #overscan = 0;
  #lastTop = 0;
  #size = 1;
  #settleTimer: ReturnType<typeof setTimeout> | undefined;
  #frameRequest = 0;
  #laterTimer: ReturnType<typeof setTimeout> | undefined;
  // The item a jump aims at, aimed at again when heights above it turn out different.
  #target = -1;
  #aims = 0;
  // Where the viewport puts the row aimed at: centred, or starting with it.
  #align: 'center' | 'start' = 'center';

  // Which item each row element shows (refreshed after every fill), the height it last reported,
  // and the item that height has been recorded for.
  readonly #slotRow = new Map<E, number>();
  #reported = new WeakMap<E, number>();
  #recorded = new WeakMap<E, number>();
  readonly #observed = new Set<E>();

  constructor(input: RowsInput) {
    this.#input = input;
  }

  spacerHeight(): number {
    return this.#map.spacerHeight(this.total);
  }

  // The scroll container is there; `watcher` reports the rows' sizes to `resized`.
  attach(viewport: RowsViewport, watcher?: RowsWatcher<E>): void {
    this.#viewport = viewport;
    this.#viewHeight = viewport.clientHeight;
    this.#watcher = watcher;
  }

  detach(): void {
    clearTimeout(this.#settleTimer);
    clearTimeout(this.#laterTimer);
    cancelAnimationFrame(this.#frameRequest);
    this.#watcher = undefined;
    this.#observed.clear();
    this.#reported = new WeakMap();
  }

  // The scroll container changed size.
  viewResized(height: number): void {
    this.#viewHeight = height;
    this.update();
  }

  // A new list of items, or the container just attached. The first time, the rows around the
  // viewport are filled once the first rows are painted (the task after the next frame); answers
  // how to cancel that.
  reset(): (() => void) | undefined {
    const edit = this.heights.edit;
    this.heights.edit = null;
    if (edit) this.#edited(edit);
    else {
      this.pin = -1;
      this.#target = -1;
      this.#recorded = new WeakMap();
      this.#lastTop = this.#listTop();
      this.update();
    }
    if (this.#overscan !== 0) return undefined;
    let later: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      later = setTimeout(() => {
        this.#overscan = OVERSCAN;
        this.update();
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(later);
    };
  }

  // The list was edited in one place: the items after the edit keep their rows and the row at the
  // top of the viewport stays where it is, unless the edit holds it.
  #edited({ at, removed, added, shift }: RowsEdit): void {
    const moved = (k: number) => (k < at ? k : k >= at + removed ? k + added - removed : -1);
    this.pin = moved(this.pin);
    this.#target = moved(this.#target);
    this.#recorded = new WeakMap();
    const from = this.from;
    const to = this.to;
    this.from = Math.max(0, moved(from) < 0 ? at : moved(from));
    this.to = Math.max(this.from, to <= at ? to : to >= at + removed ? to + added - removed : at + added);
    const viewport = this.#viewport;
    if (viewport && shift !== 0) {
      const h = this.heights;
      const view = this.#viewportHeight();
      const end = h.topOf(at + added);
      // The list offset at the top of the viewport, before the edit moved anything.
      const top = this.#map.follow(viewport.scrollTop, h.totalHeight() - shift, view);
      if (top >= end - shift && !this.#map.shiftBy(shift, h.totalHeight(), view)) viewport.scrollTop = top + shift;
    }
    this.#lastTop = this.#listTop();
    this.update();
    this.#afterFrame();
  }

  // The rows' layout changed (word wrap): the heights measured off screen are stale.
  relayout(): void {
    this.heights.invalidate();
    this.#recorded = new WeakMap();
    this.#remeasured();
    this.update();
    this.#afterFrame();
  }

  scrolled(): void {
    this.#armSettle();
    this.update();
  }

  // The user taking over ends any aiming at a row.
  userScroll(): void {
    this.#target = -1;
  }

  // Moves the pool to the viewport.
  update(): void {
    const h = this.heights;
    if (!this.#viewport) return;
    const view = this.#viewportHeight();
    const top = this.#listTop();
    const fast = Math.abs(top - this.#lastTop) >= view * FAST;
    this.#lastTop = top;
    // The settle timer brings the overscan back.
    if (fast) this.#armSettle();
    const extra = fast ? 0 : view * this.#overscan;
    const n = poolSize(view, 2 * extra, h.leastHeight());
    const from = this.from;
    const to = this.to;
    // Refilling moves every element's item, so the pool stays while the viewport is well inside it.
    const margin = extra / 3;
    if (n === this.#size && to <= h.count && to - from === Math.min(n, h.count)) {
      const covers = (from === 0 || h.topOf(from) <= top - margin) && (to === h.count || h.topOf(to) >= top + view + margin);
      if (covers) return;
    }
    const [f, t] = poolWindow(h, top, extra, n);
    if (f === from && t === to && n === this.#size) return;
    this.#size = n;
    this.from = f;
    this.to = t;
  }

  // After a fill: the pool's row elements in order (showing `shown`), and the pinned row's; every
  // new element is watched.
  filled(rows: ArrayLike<E>, pinRow: E | null | undefined): void {
    const slotRow = this.#slotRow;
    const shown = this.shown;
    slotRow.clear();
    for (let k = 0; k < rows.length; k++) slotRow.set(rows[k], shown[k]);
    if (pinRow && this.pinShown >= 0) slotRow.set(pinRow, this.pinShown);
    const watcher = this.#watcher;
    if (watcher) {
      for (const el of this.#observed) {
        if (!slotRow.has(el)) {
          watcher.unobserve(el);
          this.#observed.delete(el);
        }
      }
      for (const el of slotRow.keys()) {
        if (!this.#observed.has(el)) {
          watcher.observe(el);
          this.#observed.add(el);
        }
      }
    }
    this.#afterFrame();
  }

  resized(entries: Iterable<RowSize<E>>): void {
    const h = this.heights;
    const selfSized = this.#input.selfSized;
    let stale = false;
    for (const { target, height } of entries) {
      const item = this.#slotRow.get(target);
      if (item === undefined) continue;
      // The same item at a new height: the font or the width changed, for the rows off screen too;
      // or the row changed by itself, and only it is measured again.
      if (this.#recorded.get(target) === item && height > 0 && Math.abs(h.heightOf(item) - height) >= 0.5) {
        if (selfSized?.(h.kindOf(item))) this.#recorded.delete(target);
        else stale = true;
      }
      this.#reported.set(target, height);
    }
    if (stale) {
      h.invalidate([...this.#slotRow.values()]);
      this.#recorded = new WeakMap();
      this.#remeasured();
    }
    this.#record(stale);
  }

  // Shows an item wherever the viewport is; answers once its row is in the document.
  async reveal(index: number): Promise<void> {
    if (index < 0 || index >= this.heights.count) return;
    this.pin = index;
    await tick();
  }

  // The first item whose bottom is below the top of the viewport.
  topIndex(): number {
    if (!this.#viewport || this.heights.count === 0) return 0;
    return this.heights.indexAt(this.#listTop() + 1);
  }

  // The item at the top of the viewport, and how far the viewport's top is into it.
  topPlace(): { index: number; offset: number } {
    const index = this.topIndex();
    if (!this.#viewport || this.heights.count === 0) return { index, offset: 0 };
    return { index, offset: Math.max(0, this.#listTop() - this.heights.topOf(index)) };
  }

  // Scrolls so that the item starts at the top of the viewport (or the viewport starts `offset`
  // into it), at once.
  async placeAtTop(index: number, offset = 0): Promise<void> {
    const viewport = this.#viewport;
    if (!viewport || index < 0 || index >= this.heights.count) return;
    this.#target = -1;
    viewport.scrollTop = this.#map.place(this.heights.topOf(index) + offset, this.heights.totalHeight(), this.#viewportHeight());
    this.update();
    await tick();
  }

  // Aims at the item a row element shows, to centre it. Answers whether the engine scrolls there
  // itself: the web view cannot place a row beyond the spacer of a list too tall for it.
  aimAt(row: E): boolean {
    this.#target = this.#slotRow.get(row) ?? -1;
    this.#aims = 0;
    this.#align = 'center';
    if (!this.#map.tall(this.heights.totalHeight())) return false;
    this.#aim();
    return true;
  }

  // Scrolls smoothly until the item starts at the top of the viewport; answers once its row is in
  // the document.
  async scrollToTop(index: number): Promise<void> {
    if (!this.#viewport || index < 0 || index >= this.heights.count) return;
    await this.reveal(index);
    this.#target = index;
    this.#aims = 0;
    this.#align = 'start';
    this.#aim();
  }

  #mainTop(): number {
    const h = this.heights;
    let above = 0;
    for (const k of this.shown) {
      if (k >= this.from) break;
      above += h.heightOf(k);
    }
    return h.topOf(this.from) - above - this.lift;
  }

  #pinTop(): number {
    return this.pinShown < 0 ? 0 : this.heights.topOf(this.pinShown) - this.lift;
  }

  // The heights changed in place: the list's height and the pools' offsets follow.
  #remeasured(): void {
    this.total = this.heights.totalHeight();
    this.mainTop = this.#mainTop();
    this.pinTop = this.#pinTop();
  }

  #viewportHeight(): number {
    return this.#viewHeight || this.#viewport?.clientHeight || (typeof window === 'undefined' ? 0 : window.innerHeight) || 800;
  }

  // The list offset at the top of the viewport.
  #listTop(): number {
    const top = this.#map.follow(this.#viewport?.scrollTop ?? 0, this.heights.totalHeight(), this.#viewportHeight());
    this.lift = this.#map.shift;
    return top;
  }

  #armSettle(): void {
    clearTimeout(this.#settleTimer);
    this.#settleTimer = setTimeout(() => this.#settled(), SETTLE_MS);
  }

  // An element given another item of the same height reports nothing; once the frame is laid out,
  // its last height is the new item's.
  #afterFrame(): void {
    if (this.#frameRequest || this.#laterTimer !== undefined) return;
    this.#frameRequest = requestAnimationFrame(() => {
      this.#frameRequest = 0;
      this.#laterTimer = setTimeout(() => {
        this.#laterTimer = undefined;
        this.#record();
      });
    });
  }

  #flying(): boolean {
    const target = this.#target;
    if (!this.#viewport || target < 0 || target >= this.heights.count) return false;
    const view = this.#viewportHeight();
    return Math.abs(this.heights.topOf(target) - (this.#listTop() + view / 2)) > FLYING * view;
  }

  // The scrolling has stopped for a while. A jump that stopped short of its row (the web view ends
  // a smooth scroll when it is slow to paint) is taken up again, a few times at most.
  #settled(): void {
    // The viewport is still: the rows around it are filled again.
    this.update();
    if (this.#record()) return;
    if (this.#target >= 0 && Math.abs(this.#aimedTop() - this.#listTop()) > 2 && this.#aims < 5) {
      this.#aims++;
      this.#aim();
      return;
    }
    this.#target = -1;
    const rest = this.#map.rest(this.heights.totalHeight(), this.#viewportHeight());
    if (rest !== null && this.#viewport) {
      this.#viewport.scrollTop = rest;
      this.update();
    }
  }

  // Records the heights the shown rows were laid out at; keeps the row at the top of the viewport
  // still when rows above it turn out taller or shorter than assumed. Answers whether any changed.
  #record(moved = false): boolean {
    const h = this.heights;
    const viewport = this.#viewport;
    if (!viewport || h.count === 0) return false;
    // A long jump passes thousands of rows in a few frames; what they measure would only move the
    // row it aims at while it flies. The rows near it are measured once it is close.
    if (this.#flying()) return false;
    const top = this.#listTop();
    const anchor = h.indexAt(top);
    const before = h.topOf(anchor);
    const kindCount = this.#input.kindCount;
    const least = new Float64Array(kindCount).fill(Infinity);
    let changed = moved;
    for (const [el, item] of this.#slotRow) {
      const height = this.#reported.get(el);
      if (height === undefined || !(height > 0) || item >= h.count) continue;
      const kind = h.kindOf(item);
      if (height < least[kind]) least[kind] = height;
      if (this.#recorded.get(el) === item) continue;
      this.#recorded.set(el, item);
      if (h.measure(item, height) !== 0) changed = true;
    }
    for (let k = 0; k < kindCount; k++) if (least[k] < Infinity && h.learn(k, least[k])) changed = true;
    if (!changed) return false;
    this.#remeasured();
    const shift = h.topOf(anchor) - before;
    if (this.#target >= 0) this.#aim();
    else if (shift !== 0 && !this.#map.shiftBy(shift, h.totalHeight(), this.#viewportHeight())) viewport.scrollTop = top + shift;
    this.update();
    return true;
  }

  // Where the viewport centres the row aimed at (or starts with it), as far as the list can scroll.
  #aimedTop(): number {
    const h = this.heights;
    const target = this.#target;
    const view = this.#viewportHeight();
    const top = this.#align === 'start' ? h.topOf(target) : h.topOf(target) + h.heightOf(target) / 2 - view / 2;
    return Math.max(0, Math.min(top, h.totalHeight() - view));
  }

  // Scrolls smoothly to where the row aimed at is now known to be.
  #aim(): void {
    const viewport = this.#viewport;
    if (!viewport || this.#target < 0 || this.#target >= this.heights.count) return;
    this.#listTop();
    const { top, smooth } = this.#map.reach(this.#aimedTop(), this.heights.totalHeight(), this.#viewportHeight());
    if (smooth) viewport.scrollTo?.({ top, behavior: 'smooth' });
    else {
      viewport.scrollTop = top;
      this.update();
    }
  }
}
