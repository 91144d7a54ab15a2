// The web view lays out no block taller than about 33.5 million pixels, so a list taller than
// SPACER_CAP scrolls over a spacer of that height, and its offsets are mapped to the list's own.
// The map keeps the list offset at the scroll position as a shift between the two: a move of a few
// viewports (wheel, keys, a smooth jump nearby) moves the rows by the same pixels, a longer one (the
// scrollbar dragged) lands where the thumb points, and `rest` puts the thumb back where it tells
// the place shown, without moving the rows, so that the rest of the list stays reachable.

export const SPACER_CAP = 16_000_000;
// Moves up to this many viewports keep the pixels real.
const NEAR = 2;

export class ScrollMap {
  #scroll = 0;
  // The list offset minus the scroll position; 0 while the list fits.
  #shift = 0;

  get shift(): number {
    return this.#shift;
  }

  spacerHeight(total: number): number {
    return Math.min(total, SPACER_CAP);
  }

  tall(total: number): boolean {
    return total > SPACER_CAP;
  }

  // The list offset shown at a scroll position, after a move from the last one seen.
  follow(scroll: number, total: number, view: number): number {
    if (total <= SPACER_CAP) {
      this.#scroll = scroll;
      this.#shift = 0;
      return scroll;
    }
    if (Math.abs(scroll - this.#scroll) > NEAR * view) this.#shift = proportional(scroll, total, view) - scroll;
    this.#scroll = scroll;
    return this.#clamp(total, view);
  }

  // The scroll position that shows the list offset y; the next `follow` at it answers y.
  place(y: number, total: number, view: number): number {
    if (total <= SPACER_CAP) return y;
    const maxScroll = SPACER_CAP - view;
    const maxList = Math.max(total - view, 0);
    const target = Math.min(Math.max(y, 0), maxList);
    this.#scroll = Math.round(maxList > 0 ? (target / maxList) * maxScroll : 0);
    this.#shift = target - this.#scroll;
    return this.#scroll;
  }

  // Where to scroll to show the list offset y: smoothly by real pixels when it is near, else at
  // once where the thumb points.
  reach(y: number, total: number, view: number): { top: number; smooth: boolean } {
    if (total <= SPACER_CAP) return { top: y, smooth: true };
    const top = this.#scroll + y - this.#clamp(total, view);
    if (Math.abs(top - this.#scroll) <= NEAR * view && top >= 0 && top <= SPACER_CAP - view) return { top, smooth: true };
    return { top: this.place(y, total, view), smooth: false };
  }

  // Rows above the place shown changed height: the same rows stay shown without scrolling.
  // Answers false while the list fits, where the scroll position moves instead.
  shiftBy(delta: number, total: number, view: number): boolean {
    if (total <= SPACER_CAP) return false;
    this.#shift += delta;
    this.#clamp(total, view);
    return true;
  }

  // The scroll position whose thumb tells the place shown now, or null while it does already.
  rest(total: number, view: number): number | null {
    if (total <= SPACER_CAP) return null;
    const scroll = this.#scroll;
    const settled = this.place(this.#scroll + this.#shift, total, view);
    return Math.abs(settled - scroll) >= 1 ? settled : null;
  }

  #clamp(total: number, view: number): number {
    const y = Math.min(Math.max(this.#scroll + this.#shift, 0), Math.max(total - view, 0));
    this.#shift = y - this.#scroll;
    return y;
  }
}

// The list offset at the same fraction of the way down as the scroll position.
function proportional(scroll: number, total: number, view: number): number {
  const maxScroll = SPACER_CAP - view;
  return maxScroll > 0 ? (Math.min(Math.max(scroll, 0), maxScroll) / maxScroll) * Math.max(total - view, 0) : 0;
}
