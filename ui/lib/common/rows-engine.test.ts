import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RowsEngine, type RowsInput } from './rows-engine.svelte';
import { SPACER_CAP } from './scroll-map';
import { cell } from '../../test/cell.svelte';

// The engine on stand-ins: a 400-pixel viewport that keeps the offset it is given, and one row
// object per item (as keyed rows are), filled the way the component fills them after a change.
function setUp(count: number, input: Partial<RowsInput> = {}) {
  const kinds = input.kinds ?? new Uint8Array(count);
  // The input's getters stay getters.
  const engine = new RowsEngine<object>(
    Object.defineProperties({ kindCount: 1, keyed: false, pinned: -1, kinds } as RowsInput, Object.getOwnPropertyDescriptors(input))
  );
  const viewport = {
    scrollTop: 0,
    clientHeight: 400,
    scrollTo: vi.fn((options: ScrollToOptions) => {
      viewport.scrollTop = options.top ?? 0;
    })
  };
  const rows = new Map<number, object>();
  const rowOf = (item: number) => rows.get(item) ?? rows.set(item, { item }).get(item)!;
  const fill = () => engine.filled(engine.shown.map(rowOf), engine.pinShown >= 0 ? rowOf(engine.pinShown) : null);
  const wait = (ms = 500) => {
    vi.advanceTimersByTime(ms);
    fill();
  };
  const scroll = (top: number) => {
    viewport.scrollTop = top;
    engine.scrolled();
    fill();
  };
  // Every shown row reports the height given for its item.
  const report = (height: (item: number) => number) => {
    engine.resized(engine.shown.map((item) => ({ target: rowOf(item), height: height(item) })));
    fill();
  };
  const pool = () => [engine.from, engine.to];
  engine.attach(viewport);
  engine.reset();
  fill();
  return { engine, viewport, rowOf, fill, wait, scroll, report, pool };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('RowsEngine: the pool', () => {
  it('fills the viewport first, the rows around it once painted, and only the viewport while it moves fast', () => {
    const t = setUp(2000);
    // Rows are 20 pixels until measured: 20 a viewport, two spare, and 10 each side at rest.
    const steps: [string, () => void, number[]][] = [
      ['first frame', () => {}, [0, 22]],
      ['painted', () => t.wait(), [0, 42]],
      ['a viewport and more at once', () => t.scroll(6000), [300, 322]],
      ['stopped', () => t.wait(), [290, 332]],
      ['a small move inside the pool', () => t.scroll(6040), [290, 332]],
      ['a move near its end', () => t.scroll(6200), [300, 342]],
      ['the end of the list', () => t.scroll(39600), [1978, 2000]]
    ];
    for (const [name, step, pool] of steps) {
      step();
      expect(t.pool(), name).toEqual(pool);
    }
    expect(t.engine.total).toBe(2000 * 20);
  });

  it('shows a pinned item beside the pool and a revealed one in its place', async () => {
    const keyed = setUp(2000, { keyed: true, pinned: 5 });
    keyed.wait();
    expect(keyed.engine.shown).toEqual(Array.from({ length: 42 }, (_, k) => k));
    keyed.scroll(20000);
    keyed.wait();
    expect(keyed.engine.shown).toEqual([5, ...Array.from({ length: 42 }, (_, k) => 990 + k)]);
    // The pinned row goes first, so the pool starts a row higher.
    expect(keyed.engine.mainTop).toBe(990 * 20 - 20);

    const plain = setUp(2000);
    plain.wait();
    await plain.engine.reveal(1500);
    expect(plain.engine.pinShown).toBe(1500);
    expect(plain.engine.pinTop).toBe(1500 * 20);
    await plain.engine.reveal(10);
    expect(plain.engine.pinShown).toBe(-1);
  });
});

describe('RowsEngine: measured heights', () => {
  it('keeps the row at the top of the viewport still when rows above it turn out taller', () => {
    const t = setUp(2000);
    t.wait();
    t.scroll(2000);
    t.wait();
    expect(t.pool()).toEqual([90, 132]);
    t.report((item) => (item < 100 ? 30 : 20));
    expect(t.engine.total).toBe(2000 * 20 + 100);
    expect(t.viewport.scrollTop).toBe(2100);
    expect(t.engine.topIndex()).toBe(100);
  });

  it('gives the place at the top of the viewport back as it was, part of a row included', async () => {
    const t = setUp(2000);
    t.wait();
    t.scroll(51 * 20 + 13);
    const place = t.engine.topPlace();
    expect(place).toEqual({ index: 51, offset: 13 });
    // A list drawn again over the same items comes back to the same place.
    const again = setUp(2000);
    await again.engine.placeAtTop(place.index, place.offset);
    expect(again.engine.topPlace()).toEqual(place);
  });

  it("learns a kind's one-line height from its rows, for the rows not shown too", () => {
    const t = setUp(2000);
    t.wait();
    t.report(() => 24);
    expect(t.engine.total).toBe(2000 * 24);
    // Taller rows of the kind seen later are measured as they are; the kind keeps its height.
    t.scroll(24 * 1000);
    t.wait();
    t.report(() => 30);
    expect(t.engine.heights.learntHeight(0)).toBe(24);
    expect(t.engine.total).toBe(2000 * 24 + 6 * t.engine.shown.length);
  });

  it.each([
    ['a row that resizes by itself is measured again alone', true, 2000 * 20 + 30 + 40],
    ['a row of another kind at a new height makes the rows off screen stale', false, 2000 * 20 + 40]
  ])('%s', (_, selfSized, total) => {
    const kinds = new Uint8Array(2000);
    kinds[1010] = 1;
    const t = setUp(2000, { kinds, kindCount: 2, selfSized: selfSized ? (kind) => kind === 1 : undefined });
    t.wait();
    t.report((item) => (item === 30 ? 50 : 20));
    t.scroll(t.engine.heights.topOf(1000));
    t.wait();
    t.report(() => 20);
    t.report((item) => (item === 1010 ? 60 : 20));
    expect(t.engine.heights.heightOf(1010)).toBe(60);
    expect(t.engine.heights.isMeasured(30)).toBe(selfSized);
    expect(t.engine.total).toBe(total);
  });

  it('forgets the heights of rows off screen when the layout changes', () => {
    const t = setUp(2000);
    t.wait();
    t.report((item) => (item === 30 ? 50 : 20));
    t.scroll(20000);
    t.wait();
    t.engine.relayout();
    t.fill();
    expect(t.engine.heights.isMeasured(30)).toBe(false);
    expect(t.engine.total).toBe(2000 * 20);
  });
});

describe('RowsEngine: jumps', () => {
  it.each([
    ['is taken up again when it stops short, a few times at most', false, 6],
    ['ends when the user takes over', true, 1]
  ])('a smooth jump to a row %s', async (_, userTakesOver, calls) => {
    const t = setUp(2000);
    t.wait();
    // The web view ends this smooth scroll halfway.
    t.viewport.scrollTo.mockImplementation((options: ScrollToOptions) => {
      t.viewport.scrollTop += ((options.top ?? 0) - t.viewport.scrollTop) / 2;
      t.engine.scrolled();
    });
    await t.engine.scrollToTop(1000);
    expect(t.viewport.scrollTo).toHaveBeenLastCalledWith({ top: 1000 * 20, behavior: 'smooth' });
    if (userTakesOver) t.engine.userScroll();
    t.wait(5000);
    expect(t.viewport.scrollTo).toHaveBeenCalledTimes(calls);
  });

  it('reaches any row of a list too tall for the web view, the rows shown where the viewport is', async () => {
    const count = 1_000_000;
    const t = setUp(count);
    t.wait();
    expect(t.engine.total).toBeGreaterThan(SPACER_CAP);
    expect(t.engine.spacerHeight()).toBe(SPACER_CAP);

    await t.engine.placeAtTop(600_000);
    t.fill();
    expect(t.engine.topIndex()).toBe(600_000);
    expect(t.viewport.scrollTop).toBeLessThan(SPACER_CAP);
    expect(t.engine.mainTop).toBe(t.viewport.scrollTop);

    // A far row: shown first, then centred at once, since a smooth scroll cannot get there.
    await t.engine.reveal(900_000);
    t.fill();
    expect(t.engine.aimAt(t.rowOf(900_000))).toBe(true);
    expect(t.viewport.scrollTo).not.toHaveBeenCalled();
    expect(t.engine.topIndex()).toBe(900_000 - 10);

    // A list that fits leaves the scrolling to the web view.
    const short = setUp(2000);
    expect(short.engine.aimAt(short.rowOf(0))).toBe(false);
  });
});

describe('RowsEngine: a group of many rows (a long conflict)', () => {
  // 100 lines, a block of a header, 20,000 rows and an end, 100 lines; resolved, the block's
  // parts take other kinds.
  const LINE = 0;
  const block = (rows: number, resolved = false) => {
    const kinds = new Uint8Array(100 + rows + 2 + 100);
    const [head, row, end] = resolved ? [4, 5, 6] : [1, 2, 3];
    kinds[100] = head;
    kinds.fill(row, 101, 101 + rows);
    kinds[101 + rows] = end;
    kinds.fill(LINE, 102 + rows);
    return kinds;
  };
  function setUpBlock(rows = 20_000) {
    const kinds = cell(block(rows));
    const groupOf = (item: number) => (item >= 100 && item < kinds.value.length - 100 ? 0 : -1);
    const t = setUp(0, {
      kindCount: 7,
      groupOf,
      edits: true,
      get kinds() {
        return kinds.value;
      }
    });
    t.wait();
    return { ...t, kinds };
  }
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => from + k);

  it('shows the rows near the viewport wherever it is, the block as one run of its shown rows', () => {
    const t = setUpBlock();
    const places: [string, number, { group: number; items: number[] }[]][] = [
      ['the top', 0, range(0, 42).map((k) => ({ group: -1, items: [k] }))],
      ['its middle', 10_100, [{ group: 0, items: range(10_090, 10_132) }]],
      ['its end', 20_095, [{ group: 0, items: range(20_085, 20_102) }, ...range(20_102, 20_127).map((k) => ({ group: -1, items: [k] }))]]
    ];
    for (const [name, item, runs] of places) {
      t.scroll(t.engine.heights.topOf(item));
      t.wait();
      expect(t.engine.runs.map(({ group, items }) => ({ group, items })), name).toEqual(runs);
    }
  });

  it('jumps into its middle, and shows its header inside the block when revealed from there', async () => {
    const t = setUpBlock();
    await t.engine.scrollToTop(10_100);
    t.fill();
    expect(t.engine.pinShown).toBe(10_100);
    expect(t.viewport.scrollTo).toHaveBeenLastCalledWith({ top: 10_100 * 20, behavior: 'smooth' });
    t.engine.scrolled();
    t.wait();
    expect(t.engine.topIndex()).toBe(10_100);
    expect(t.engine.pinShown).toBe(-1);

    // The header far above the pool: in the pool, just above its rows, not in a second element.
    await t.engine.reveal(100);
    t.fill();
    expect(t.engine.pinShown).toBe(-1);
    expect(t.engine.runs).toHaveLength(1);
    expect(t.engine.runs[0].items.slice(0, 2)).toEqual([100, t.engine.from]);
    expect(t.engine.mainTop).toBe(t.engine.from * 20 - 20);
  });

  it.each([
    ['below it keeps its row at the top of the viewport', 20_150, 160],
    ['inside it keeps the scroll position', 10_100, null]
  ])('a resolution that shrinks it, seen from %s, and keeps the heights learnt around it', (_, item, after) => {
    const t = setUpBlock();
    t.report((k) => (k < 10 ? 30 : 20));
    const top = t.engine.heights.topOf(item);
    t.scroll(top);
    t.wait();
    t.report(() => 20);
    t.kinds.value = block(10, true);
    t.engine.reset();
    t.fill();
    expect(t.engine.heights.count).toBe(212);
    expect(t.engine.heights.isMeasured(5)).toBe(true);
    expect(t.engine.total).toBe(212 * 20 + 10 * 10);
    if (after === null) expect(t.viewport.scrollTop).toBe(top);
    else {
      expect(t.engine.topIndex()).toBe(after);
      expect(t.viewport.scrollTop).toBe(t.engine.heights.topOf(after));
    }
    expect(t.engine.shown.every((k) => k < 212)).toBe(true);
  });
});
