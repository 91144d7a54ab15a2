import { describe, expect, it } from 'vitest';
import { RowHeights } from './row-heights';
import { SPACER_CAP, ScrollMap } from './scroll-map';

const VIEW = 600;
// 2.1 million rows of 20px: 42 million pixels, more than the web view lays out.
const TALL = 2_100_000;
const rows = (count: number) => new RowHeights(new Uint8Array(count), 1);
const MAX_SCROLL = SPACER_CAP - VIEW;

// The row at the bottom edge of the viewport when the scroller is at `scroll`.
function bottomRow(h: RowHeights, map: ScrollMap, scroll: number): number {
  return h.indexAt(map.follow(scroll, h.totalHeight(), VIEW) + VIEW - 1);
}

describe('ScrollMap', () => {
  it.each([
    // [rows, scroll, list offset, why]
    [1000, 0, 0, 'a list that fits: the top'],
    [1000, 7_777, 7_777, 'a list that fits: any offset is the scroll position'],
    [800_000, 15_999_400, 15_999_400, 'exactly the cap still scrolls one to one'],
    [TALL, MAX_SCROLL, TALL * 20 - VIEW, 'too tall: the end of the scrollbar is the end of the list'],
    [TALL, MAX_SCROLL / 2, (TALL * 20 - VIEW) / 2, 'too tall: halfway down the thumb is halfway down the list']
  ])('%i rows at scroll %d show offset %d: %s', (count, scroll, offset) => {
    const h = rows(count);
    const map = new ScrollMap();
    expect(map.spacerHeight(h.totalHeight())).toBe(Math.min(count * 20, SPACER_CAP));
    expect(map.follow(scroll, h.totalHeight(), VIEW)).toBeCloseTo(offset, 3);
  });

  it('reaches the last row of a too tall list from the scrollbar and from a jump', () => {
    const h = rows(TALL);
    const map = new ScrollMap();
    expect(bottomRow(h, map, MAX_SCROLL)).toBe(TALL - 1);

    // A jump to the last row: the scroll position it answers is inside the spacer and shows it.
    const scroll = map.place(h.topOf(TALL - 1), h.totalHeight(), VIEW);
    expect(scroll).toBeLessThanOrEqual(MAX_SCROLL);
    expect(bottomRow(h, map, scroll)).toBe(TALL - 1);
    expect(h.topOf(TALL - 1) - map.shift).toBeLessThanOrEqual(SPACER_CAP - 20);
  });

  it('moves the rows by the real pixels of a wheel step, and keeps the place of a jump', () => {
    const h = rows(TALL);
    const map = new ScrollMap();
    const scroll = map.place(h.topOf(1_500_000), h.totalHeight(), VIEW);
    expect(h.indexAt(map.follow(scroll, h.totalHeight(), VIEW))).toBe(1_500_000);
    expect(map.follow(scroll + 100, h.totalHeight(), VIEW)).toBe(h.topOf(1_500_005));
    expect(map.follow(scroll + 60, h.totalHeight(), VIEW)).toBe(h.topOf(1_500_003));
    // A step near the top moves by pixels too, though the thumb is far from the top.
    map.place(h.topOf(10), h.totalHeight(), VIEW);
    expect(map.follow(0, h.totalHeight(), VIEW)).toBeGreaterThan(0);
  });

  it('moves monotonically through wheel steps, drags and resting, and the wheel alone reaches the end', () => {
    const h = rows(TALL);
    const total = h.totalHeight();
    const map = new ScrollMap();
    let scroll = 0;
    let last = map.follow(scroll, total, VIEW);
    // Steps of a wheel, of a page and of a dragged thumb, resting after each gesture.
    for (const step of [100, 100, 600, 120_000, 40, 2_000_000, 100, 100]) {
      scroll = Math.min(scroll + step, MAX_SCROLL);
      const offset = map.follow(scroll, total, VIEW);
      expect(offset).toBeGreaterThanOrEqual(last);
      last = offset;
      const rest = map.rest(total, VIEW);
      if (rest !== null) {
        expect(map.follow((scroll = rest), total, VIEW)).toBe(offset);
        // Resting moves the thumb where it tells the place shown, not the rows.
        expect(rest / MAX_SCROLL).toBeCloseTo(offset / (total - VIEW), 5);
      }
    }
    // Wheel steps from near the end, resting now and then, get to the last row.
    scroll = map.place(total - VIEW - 50_000, total, VIEW);
    last = map.follow(scroll, total, VIEW);
    for (let gesture = 0; gesture < 200 && bottomRow(h, map, scroll) < TALL - 1; gesture++) {
      for (let k = 0; k < 10; k++) {
        scroll = Math.min(scroll + 100, MAX_SCROLL);
        const offset = map.follow(scroll, total, VIEW);
        expect(offset).toBeGreaterThanOrEqual(last);
        last = offset;
      }
      scroll = map.rest(total, VIEW) ?? scroll;
    }
    expect(bottomRow(h, map, scroll)).toBe(TALL - 1);
  });

  it.each([
    // [target row, smooth, why]
    [1_000_010, true, 'a row a few lines away is reached smoothly by real pixels'],
    [2_000_000, false, 'a far row is reached at once where the thumb points'],
    [TALL - 1, false, 'the last row is reached']
  ])('reaching row %i from row 1,000,000: smooth %s: %s', (row, smooth) => {
    const h = rows(TALL);
    const total = h.totalHeight();
    const map = new ScrollMap();
    map.follow(map.place(h.topOf(1_000_000), total, VIEW), total, VIEW);
    const aim = Math.min(h.topOf(row), total - VIEW);
    const reach = map.reach(aim, total, VIEW);
    expect(reach.smooth).toBe(smooth);
    expect(reach.top).toBeGreaterThanOrEqual(0);
    expect(reach.top).toBeLessThanOrEqual(MAX_SCROLL);
    expect(map.follow(reach.top, total, VIEW)).toBeCloseTo(aim, 0);
  });

  it('keeps the rows still when rows above them change height, also on a list that fits', () => {
    const map = new ScrollMap();
    expect(map.shiftBy(40, 1000 * 20, VIEW)).toBe(false);
    const total = TALL * 20;
    const scroll = map.place(20_000_000, total, VIEW);
    expect(map.shiftBy(40, total, VIEW)).toBe(true);
    expect(map.follow(scroll, total, VIEW)).toBe(20_000_040);
  });
});
