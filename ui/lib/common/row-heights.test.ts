import { describe, expect, it } from 'vitest';
import { RowHeights, poolSize, poolWindow } from './row-heights';

// Kinds: 0 separator, 1 text.
const kinds = (count: number, separatorEvery = 0) =>
  Uint8Array.from({ length: count }, (_, k) => (separatorEvery && k % separatorEvery === 0 ? 0 : 1));

// Rows 0..9 of 20px, then row 3 measured at 60 (it wraps) and row 7 at 10.
function measured(): RowHeights {
  const h = new RowHeights(kinds(10), 2);
  h.measure(3, 60);
  h.measure(7, 10);
  return h;
}

describe('RowHeights', () => {
  it.each([
    // [row, top] — tops are the running sums of the heights above.
    [0, 0, 'the first row starts at 0'],
    [3, 60, 'rows above the tall row are 20px'],
    [4, 120, 'the tall row counts 60'],
    [8, 190, 'the short row counts 10'],
    [10, 230, 'topOf(count) is the whole height'],
    [99, 230, 'past the end is clamped']
  ])('topOf(%i) is %i: %s', (row, top) => {
    expect(measured().topOf(row)).toBe(top);
  });

  it.each([
    // [offset, row] — the row covering the offset; a row's own top belongs to it.
    [-50, 0, 'above the list is the first row'],
    [0, 0, 'the top of the list'],
    [59.5, 2, 'inside the row before the tall one'],
    [60, 3, 'the top of the tall row'],
    [119, 3, 'the bottom pixel of the tall row'],
    [185, 7, 'inside the short row'],
    [190, 8, 'right below the short row'],
    [5000, 9, 'below the list is the last row']
  ])('indexAt(%d) is row %i: %s', (y, row) => {
    const h = measured();
    expect(h.indexAt(y)).toBe(row);
    // Index and offset agree: the row found starts at or above y, and the next one below it.
    if (y >= 0 && y < h.totalHeight()) expect(h.topOf(row) <= y && y < h.topOf(row + 1)).toBe(true);
  });

  it('agrees with plain sums on a long list with many measurements, and on every list length', () => {
    for (const count of [1, 2, 3, 7, 8, 9, 1000]) {
      const h = new RowHeights(kinds(count, 5), 2);
      const plain = Array.from({ length: count }, () => 20);
      for (let k = 0; k < count; k += 3) {
        const height = 20 + ((k * 7) % 45);
        h.measure(k, height);
        plain[k] = height;
      }
      let sum = 0;
      for (let k = 0; k < count; k++) {
        expect(h.topOf(k)).toBe(sum);
        expect(h.indexAt(sum)).toBe(k);
        expect(h.indexAt(sum + plain[k] - 0.5)).toBe(k);
        sum += plain[k];
      }
      expect(h.totalHeight()).toBe(sum);
    }
  });

  it('estimates rows not measured from the height learnt per kind, keeping measured ones', () => {
    const h = new RowHeights(kinds(20, 10), 2);
    expect(h.totalHeight()).toBe(400);
    h.measure(1, 50);
    // The first measurement of a kind sets it, either way.
    expect(h.learn(1, 24)).toBe(true);
    // Rows 0 and 10 are separators (20), row 1 is measured (50), the other 17 text rows are 24.
    expect(h.totalHeight()).toBe(2 * 20 + 50 + 17 * 24);
    // Close enough, or taller than a kind's one-line height (a row that wraps): no change.
    expect(h.learn(1, 24.2)).toBe(false);
    expect(h.learn(1, 40)).toBe(false);
    expect(h.learn(1, 22)).toBe(true);
    expect(h.heightOf(5)).toBe(22);
    expect(h.heightOf(1)).toBe(50);
  });

  it('forgets measured heights when the layout changes, except those it keeps, and learns again', () => {
    const h = new RowHeights(kinds(10), 2);
    h.learn(1, 20);
    h.measure(2, 60);
    h.measure(5, 80);
    h.invalidate([5]);
    expect([h.isMeasured(2), h.isMeasured(5), h.totalHeight()]).toEqual([false, true, 9 * 20 + 80]);
    // After the change a taller one-line height is taken again (a larger font).
    expect(h.learn(1, 26)).toBe(true);
    expect(h.heightOf(2)).toBe(26);
  });

  it('ignores heights of 0 (nothing laid out) and rows outside the list', () => {
    const h = new RowHeights(kinds(3), 2);
    expect([h.measure(1, 0), h.measure(-1, 30), h.measure(3, 30), h.learn(1, 0)]).toEqual([0, 0, 0, false]);
    expect(h.totalHeight()).toBe(60);
  });

  it.each([
    // [separator every, separator height, least]
    [2, 8, 8, 'a kind of many low rows'],
    [100, 8, 20, 'a few low rows'],
    [100, 30, 20, 'a few tall rows'],
    [1, 8, 8, 'a list of one kind']
  ])('sizes pools by the lowest kind of the rows that count: %i, %i → %i (%s)', (every, low, least) => {
    const h = new RowHeights(kinds(1000, every), 2);
    h.learn(0, low);
    expect(h.leastHeight()).toBe(least);
  });

  it('keeps the heights outside the stretch an edit replaced, and says where it is', () => {
    const h = new RowHeights(kinds(10), 2);
    h.measure(1, 30);
    h.measure(8, 40);
    h.measure(5, 50);
    // Rows 4..6 (kind 1) become two separators.
    const next = h.edited(Uint8Array.from([1, 1, 1, 1, 0, 0, 1, 1, 1]));
    expect(next.edit).toEqual({ at: 4, removed: 3, added: 2, shift: -(50 + 20 + 20) + 2 * 20 });
    expect([next.heightOf(1), next.heightOf(7), next.isMeasured(4)]).toEqual([30, 40, false]);
    expect(next.totalHeight()).toBe(h.totalHeight() - 50);
  });

  it('handles an empty list', () => {
    const h = new RowHeights(kinds(0), 2);
    expect([h.count, h.totalHeight(), h.indexAt(100), h.topOf(0)]).toEqual([0, 0, 0, 0]);
    expect(poolWindow(h, 0, 0, 10)).toEqual([0, 0]);
  });
});

describe('poolWindow', () => {
  // 1000 rows of 20px; the pool has 50 elements and starts 200px above the viewport.
  const h = new RowHeights(kinds(1000), 2);
  it.each([
    [0, [0, 50], 'at the top the window starts at the first row'],
    [150, [0, 50], 'less than the extra height down: still from the first row'],
    [10_000, [490, 540], 'a jump to the middle: filled from 10 rows above the viewport'],
    [10_010, [490, 540], 'half a row further: the same rows'],
    [19_990, [950, 1000], 'at the end the window moves back to stay full'],
    [99_999, [950, 1000], 'past the end as well']
  ])('scrolled to %i shows rows %j: %s', (top, window) => {
    expect(poolWindow(h, top, 200, 50)).toEqual(window);
  });

  it('shows every row of a list shorter than the pool', () => {
    expect(poolWindow(new RowHeights(kinds(7), 2), 300, 200, 50)).toEqual([0, 7]);
  });

  it('sizes the pool for the viewport and the extra height at the smallest row, within bounds', () => {
    expect(poolSize(673, 673, 20)).toBe(70);
    expect(poolSize(400, 0, 20)).toBe(22);
    // A row height of 0 (nothing laid out yet) or a huge viewport does not make thousands.
    expect(poolSize(800, 0, 0)).toBe(202);
    expect(poolSize(100_000, 0, 20)).toBe(600);
  });
});
