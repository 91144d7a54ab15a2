import { describe, expect, it, vi } from 'vitest';
import { parseUnifiedDiff, unifiedRowAt, type DiffResult } from './diff-model';
import { DiffViewState, type KeyPress, type ViewMode } from './diff-view.svelte';

function diffOf(body: string): DiffResult {
  return parseUnifiedDiff(`diff --git a/x b/y\n--- a/x\n+++ b/y\n${body}`, '/a/left.txt', '/b/right.txt');
}

// Three hunks of one change each; "foo" is in the first and the last.
const threeHunks = () =>
  diffOf('@@ -1,2 +1,2 @@\n a\n-foo one\n+bar one\n@@ -10,2 +10,2 @@\n b\n-x\n+y\n@@ -20,2 +20,2 @@\n c\n-FOO two\n+z\n');

// 600 changed pairs first: the unified layout has 600 more rows above a later row than the split one.
function pairsFirst(): DiffResult {
  const body = ['@@ -1,2000 +1,2000 @@'];
  for (let k = 1; k <= 600; k++) body.push(`-old ${k}`);
  for (let k = 1; k <= 600; k++) body.push(`+new ${k}`);
  for (let k = 601; k <= 2000; k++) body.push(` same ${k}`);
  return diffOf(body.join('\n') + '\n');
}

// The state over a diff the test can replace, with lists and a page that record what is asked of them.
function makeView(first: DiffResult, drawn = true) {
  let diff = $state.raw(first);
  const asked: string[] = [];
  const top: Record<ViewMode, number> = { split: 0, unified: 0 };
  const list = (mode: ViewMode) => ({
    reveal: async (index: number) => void asked.push(`reveal ${mode} ${index}`),
    topIndex: () => top[mode],
    placeAtTop: async (index: number) => void asked.push(`top ${mode} ${index}`)
  });
  const lists = { split: list('split'), unified: list('unified') };
  const view = new DiffViewState(() => diff, {
    list: (mode) => (drawn ? lists[mode] : undefined),
    showElement: (id) => void asked.push(`show ${id}`),
    focusFind: () => void asked.push('focus')
  });
  return { view, asked, top, replace: (next: DiffResult) => (diff = next) };
}

const key = (k: string, init: Partial<KeyPress> = {}) => {
  const e = { key: k, ctrlKey: false, metaKey: false, shiftKey: false, prevented: false, ...init } as KeyPress & { prevented: boolean };
  e.preventDefault = () => void (e.prevented = true);
  return e;
};
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('DiffViewState: the window keys', () => {
  // Each press starts from the find bar open on "foo" (two matches), at match 1 and hunk 1.
  it.each([
    ['Ctrl+F opens find, keeping the text', key('f', { ctrlKey: true }), true, { searchOpen: true, match: 0, hunk: 0 }],
    ['Escape closes find and keeps the default', key('Escape'), false, { searchOpen: false, match: 0, hunk: 0 }],
    ['Meta+G moves to the next match', key('g', { metaKey: true }), true, { searchOpen: true, match: 1, hunk: 0 }],
    ['Ctrl+Shift+G goes back, wrapping', key('G', { ctrlKey: true, shiftKey: true }), true, { searchOpen: true, match: 1, hunk: 0 }],
    ['Ctrl+Shift+g goes back too', key('g', { ctrlKey: true, shiftKey: true }), true, { searchOpen: true, match: 1, hunk: 0 }],
    ['G without Shift is no command', key('G', { ctrlKey: true }), false, { searchOpen: true, match: 0, hunk: 0 }],
    ['g without the command key is typing', key('g'), false, { searchOpen: true, match: 0, hunk: 0 }],
    ['Ctrl+ArrowDown moves to the next hunk', key('ArrowDown', { ctrlKey: true }), true, { searchOpen: true, match: 0, hunk: 1 }],
    ['Meta+ArrowUp wraps to the last hunk', key('ArrowUp', { metaKey: true }), true, { searchOpen: true, match: 0, hunk: 2 }],
    ['ArrowDown alone scrolls the page', key('ArrowDown'), false, { searchOpen: true, match: 0, hunk: 0 }]
  ])('%s', async (_, press, prevented, after) => {
    const { view } = makeView(threeHunks());
    await view.openFind();
    view.searchText = 'foo';
    view.onKey(press);
    expect(press.prevented).toBe(prevented);
    expect({ searchOpen: view.searchOpen, match: view.currentMatch, hunk: view.currentHunk }).toEqual(after);
    expect(view.searchText).toBe(after.searchOpen ? 'foo' : '');
  });

  it('leaves Escape alone while find is closed', () => {
    const { view } = makeView(threeHunks());
    const press = key('Escape');
    view.onKey(press);
    expect(press.prevented).toBe(false);
    expect(view.searchOpen).toBe(false);
  });

  it('moves with Enter and back with Shift+Enter in the find input, other keys typing', () => {
    const { view } = makeView(threeHunks());
    view.searchText = 'foo';
    view.onFindKey(key('Enter'));
    expect(view.matchLabel).toBe('2 of 2');
    view.onFindKey(key('x'));
    expect(view.matchLabel).toBe('2 of 2');
    view.onFindKey(key('Enter', { shiftKey: true }));
    expect(view.matchLabel).toBe('1 of 2');
  });
});

describe('DiffViewState: find', () => {
  it('derives the matches once per text, with ids, flags and the counter', async () => {
    const diff = threeHunks();
    const { view, asked } = makeView(diff);
    await view.openFind();
    expect(asked).toEqual(['focus']);
    expect([view.matches?.ids, view.currentMatchId]).toEqual([[], null]);
    view.searchText = 'FOO';
    const [first, second] = [diff.hunks[0].pairedLines[2].id, diff.hunks[2].pairedLines[2].id];
    expect(view.matches!.ids).toEqual([first, second]);
    expect(view.matches!.rows.map((r) => view.isMatchRow(r))).toEqual([true, true]);
    expect(Array.from({ length: diff.table.rowCount }, (_, r) => view.isMatchRow(r)).filter(Boolean)).toHaveLength(2);
    expect([view.matchLabel, view.currentMatchId]).toEqual(['1 of 2', first]);
    view.nextMatch();
    expect([view.matchLabel, view.currentMatchId]).toEqual(['2 of 2', second]);
    view.searchText = 'absent';
    expect([view.matchLabel, view.currentMatchId, view.isMatchRow(0)]).toEqual(['No results', null, false]);
  });

  it('starts again at the first match on every change of the text, also back to an earlier text', () => {
    const { view } = makeView(threeHunks());
    view.searchText = 'o';
    view.nextMatch();
    expect(view.currentMatch).toBe(1);
    view.searchText = 'on';
    expect(view.currentMatch).toBe(0);
    view.searchText = 'o';
    expect(view.currentMatch).toBe(0);
  });

  it('moves nowhere without a match', async () => {
    const { view, asked } = makeView(threeHunks());
    view.searchText = 'absent';
    view.nextMatch();
    view.previousMatch();
    await settle();
    expect([view.currentMatch, asked]).toEqual([0, []]);
  });

  it('searches a large text only once it is made ready, and stops making it ready when asked', async () => {
    const line = ' ' + 'x'.repeat(99) + '\n';
    const block = line.repeat(60_000);
    const blocks = ['--- a/x\n+++ b/y\n@@ -1,180001 +1,180001 @@\n' + block, block, block + '-a needle\n+a NEEDLE too\n'];
    const stopped = makeView(parseUnifiedDiff(blocks, '/a/big.txt', '/b/big.txt'));
    stopped.view.searchOpen = true;
    stopped.view.searchText = 'needle';
    stopped.view.keepFindReady()!();
    await new Promise((r) => setTimeout(r, 50));
    expect(stopped.view.matches).toBeNull();

    const { view } = makeView(parseUnifiedDiff(blocks, '/a/big.txt', '/b/big.txt'));
    expect(view.keepFindReady()).toBeUndefined();
    view.searchOpen = true;
    view.searchText = 'needle';
    view.keepFindReady();
    expect([view.matches, view.matchLabel]).toEqual([null, '']);
    await vi.waitFor(() => expect(view.matchLabel).toBe('1 of 1'), { timeout: 10000 });
  });
});

describe('DiffViewState: hunks and scrolling', () => {
  it('starts at hunk 1 and wraps both ways, scrolling to the first changed row of each', async () => {
    const diff = threeHunks();
    const { view, asked } = makeView(diff);
    // Each hunk: its header, one unchanged line, then the change.
    const change = (h: number) => diff.hunks[h].pairedLines[2].id;
    const row = (h: number) => diff.table.hunkRowStart[h] + 2;
    expect(view.hunkLabel).toBe('Hunk 1 of 3');
    view.nextHunk();
    await settle();
    expect(view.hunkLabel).toBe('Hunk 2 of 3');
    view.previousHunk();
    view.previousHunk();
    await settle();
    expect(view.hunkLabel).toBe('Hunk 3 of 3');
    expect(asked).toEqual([
      `reveal split ${row(1)}`,
      `show row-${change(1)}`,
      `reveal split ${row(0)}`,
      `reveal split ${row(2)}`,
      `show row-${change(0)}`,
      `show row-${change(2)}`
    ]);
  });

  it('reveals the first unified row of a pair in the unified layout', async () => {
    const diff = threeHunks();
    const { view, asked } = makeView(diff);
    await view.toggleLayout();
    view.searchText = 'foo';
    view.nextMatch();
    await settle();
    const pair = diff.table.rowOfId(view.currentMatchId!);
    // Unified: four rows for each earlier hunk, its header and "c", then the removed line.
    expect(view.unified!.row[10]).toBe(pair);
    expect(asked).toEqual([`reveal unified 10`, `show row-${view.currentMatchId}`]);
  });

  it.each([
    ['Binary files', parseUnifiedDiff('diff --git a/x b/y\nindex 1..2 100644\nBinary files a/x and b/y differ\n', 'x', 'y')],
    ['No changes', diffOf('')]
  ])('says "%s" and moves nowhere without hunks', async (label, diff) => {
    const { view, asked } = makeView(diff);
    view.nextHunk();
    view.previousHunk();
    await settle();
    expect([view.hunkLabel, view.hunkCount, view.currentHunk, asked]).toEqual([label, 0, 0, []]);
  });

  it('starts both cursors again for a new diff and keeps the layout, wrap and find text', async () => {
    const { view, replace } = makeView(threeHunks());
    view.toggleWordWrap();
    view.searchText = 'foo';
    view.nextMatch();
    view.nextHunk();
    await view.toggleLayout();
    expect([view.currentMatch, view.currentHunk]).toEqual([1, 1]);
    replace(threeHunks());
    expect([view.currentMatch, view.currentHunk, view.matchLabel, view.hunkLabel]).toEqual([0, 0, '1 of 2', 'Hunk 1 of 3']);
    expect([view.viewMode, view.wordWrapOn, view.searchText]).toEqual(['unified', true, 'foo']);
    view.nextHunk();
    expect(view.currentHunk).toBe(1);
  });
});

describe('DiffViewState: layouts', () => {
  it('keeps the row at the top of the viewport at the top, there and back', async () => {
    const { view, asked, top } = makeView(pairsFirst());
    top.split = 1000;
    await view.toggleLayout();
    // The header, 600 pairs as 1,200 rows, then 399 unchanged rows above the kept one.
    expect([view.viewMode, asked]).toEqual(['unified', ['top unified 1600']]);
    top.unified = 1600;
    await view.toggleLayout();
    expect([view.viewMode, asked.at(-1)]).toEqual(['split', 'top split 1000']);
    // A removed row of a pair keeps its pair.
    top.split = 0;
    top.unified = 2;
    await view.toggleLayout();
    await view.toggleLayout();
    expect(asked.slice(2)).toEqual(['top split 1']);
  });

  it('places nothing from the very top or before the rows are drawn', async () => {
    const atTop = makeView(pairsFirst());
    await atTop.view.toggleLayout();
    await atTop.view.toggleLayout();
    const undrawn = makeView(pairsFirst(), false);
    await undrawn.view.toggleLayout();
    expect([atTop.view.viewMode, atTop.asked, undrawn.view.viewMode, undrawn.asked]).toEqual(['split', [], 'unified', []]);
  });

  it('builds the unified rows only while that layout shows, once per diff, with new ids for a new diff', async () => {
    const { view, replace } = makeView(threeHunks());
    expect([view.unified, view.unifiedKinds.length]).toEqual([null, 0]);
    await view.toggleLayout();
    const firstIds = () => Array.from({ length: view.unified!.count }, (_, k) => unifiedRowAt(view.table, view.unified!, k).id);
    const ids = firstIds();
    expect(ids).toHaveLength(12);
    expect(view.unifiedKinds).toEqual(Uint8Array.from([0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1]));
    await view.toggleLayout();
    await view.toggleLayout();
    expect(firstIds()).toEqual(ids);
    replace(threeHunks());
    expect(firstIds().some((id) => ids.includes(id))).toBe(false);
  });

  it.each([
    // The widest line is 12 characters wide; each column gets (width − 2 gutters − divider) / 2 − padding.
    ['reaches past the column', { splitWidth: 201, charWidth: 10, gutterWidth: 50 }, {}, 120 - 34 + 16],
    ['rounds up', { splitWidth: 201, charWidth: 10.05, gutterWidth: 50 }, {}, 103],
    ['is none when the column is wider', { splitWidth: 1000, charWidth: 10, gutterWidth: 50 }, {}, 0],
    ['is none before the width is known', { splitWidth: 0, charWidth: 10, gutterWidth: 50 }, {}, 0],
    ['is none before a character is measured', { splitWidth: 201, charWidth: 0, gutterWidth: 50 }, {}, 0],
    ['is none with word wrap', { splitWidth: 201, charWidth: 10, gutterWidth: 50 }, { wrap: true }, 0],
    ['is none in the unified layout', { splitWidth: 201, charWidth: 10, gutterWidth: 50 }, { unified: true }, 0]
  ])('the sideways extent %s', async (_, sizes, mode: { wrap?: boolean; unified?: boolean }, extent) => {
    const { view } = makeView(diffOf('@@ -1 +1 @@\n-twelve chars\n+short\n'));
    Object.assign(view, sizes);
    if (mode.wrap) view.toggleWordWrap();
    if (mode.unified) await view.toggleLayout();
    expect(view.splitExtent).toBe(extent);
  });
});
