import { describe, expect, it } from 'vitest';
import { BLOCK_SIZE, RowBlocks } from './row-blocks.svelte';

// Kinds: 0 separator, 1 text.
const kinds = (count: number, separatorEvery = 0) =>
  Uint8Array.from({ length: count }, (_, k) => (separatorEvery && k % separatorEvery === 0 ? 0 : 1));

describe('RowBlocks', () => {
  it('estimates blocks from the row heights learnt per kind', () => {
    const blocks = new RowBlocks(kinds(BLOCK_SIZE * 2 + 10, 10), 2);
    expect(blocks.count).toBe(3);
    expect(blocks.totalHeight()).toBe((BLOCK_SIZE * 2 + 10) * 20);
    expect(blocks.learn(1, 24)).toBe(true);
    expect(blocks.learn(1, 24.2)).toBe(false);
    blocks.reestimate();
    // Each full block holds 5 separators (20px) and 45 text rows (24px).
    expect(blocks.heightOf(0)).toBe(5 * 20 + 45 * 24);
    expect(blocks.heightOf(2)).toBe(20 + 9 * 24);
  });

  it('finds the block under an offset, clamped to the list', () => {
    const blocks = new RowBlocks(kinds(BLOCK_SIZE * 4), 2);
    const h = BLOCK_SIZE * 20;
    expect([-50, 0, h - 1, h, 3.5 * h, 99 * h].map((y) => blocks.blockAt(y))).toEqual([0, 0, 0, 1, 3, 3]);
  });

  it('keeps a measured height across estimates until it is made stale', () => {
    const blocks = new RowBlocks(kinds(BLOCK_SIZE * 3), 2);
    blocks.setRange(0, 1);
    expect(blocks.measure(0, 1500)).toBe(500);
    expect(blocks.measure(1, 1000)).toBe(0);
    blocks.setRange(2, 2);
    // Off screen, the measured blocks stand in with the heights they had.
    expect(blocks.segments()).toEqual([
      { key: 'g0-2', block: -1, height: 2500 },
      { key: 'b2', block: 2, height: 0 }
    ]);
    blocks.learn(1, 26);
    blocks.reestimate();
    expect([blocks.heightOf(0), blocks.heightOf(1), blocks.heightOf(2)]).toEqual([1500, 1000, 1300]);
    // Heights changed (wrapping, font size): blocks off screen go back to estimates.
    blocks.invalidate();
    expect([blocks.heightOf(0), blocks.topOf(2)]).toEqual([1300, 2600]);
    expect(blocks.segments()[0]).toEqual({ key: 'g0-2', block: -1, height: 2600 });
  });

  it('keeps a pinned block live wherever the range goes, in document order, until the next pin', () => {
    const blocks = new RowBlocks(kinds(BLOCK_SIZE * 10), 2);
    const h = BLOCK_SIZE * 20;
    blocks.setRange(3, 4);
    blocks.pin(8);
    expect(blocks.segments()).toEqual([
      { key: 'g0-3', block: -1, height: 3 * h },
      { key: 'b3', block: 3, height: 0 },
      { key: 'b4', block: 4, height: 0 },
      { key: 'g5-8', block: -1, height: 3 * h },
      { key: 'b8', block: 8, height: 0 },
      { key: 'g9-10', block: -1, height: h }
    ]);
    blocks.pin(1);
    expect(blocks.liveBlocks()).toEqual([1, 3, 4]);
    blocks.pin(4);
    expect(blocks.liveBlocks()).toEqual([3, 4]);
    const version = blocks.version;
    expect(blocks.setRange(3, 4)).toBe(false);
    expect(blocks.version).toBe(version);
  });

  it('handles an empty list', () => {
    const blocks = new RowBlocks(kinds(0), 2);
    expect([blocks.count, blocks.totalHeight(), blocks.blockAt(100)]).toEqual([0, 0, 0]);
    expect(blocks.liveBlocks()).toEqual([]);
  });
});
