import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import DiffView from './DiffView.svelte';
import SplitRow from './SplitRow.svelte';
import { parseUnifiedDiff, type DiffResult, type PairedRow } from './diff-model';

// Every scroll the view asks for, as the element id it was aimed at.
let scrolls: string[] = [];
beforeEach(() => {
  scrolls = [];
  Element.prototype.scrollIntoView = function (this: Element, options?: boolean | ScrollIntoViewOptions) {
    expect(options).toEqual({ behavior: 'smooth', block: 'center' });
    scrolls.push(this.id);
  };
});
afterEach(() => {
  delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
});

const settle = async () => {
  for (let k = 0; k < 4; k++) await tick();
};

function diffOf(body: string, left = '/a/left.txt', right = '/b/right.txt'): DiffResult {
  return parseUnifiedDiff(`diff --git a/x b/y\n--- a/x\n+++ b/y\n${body}`, left, right);
}

// Three hunks of one change each.
const threeHunks = () =>
  diffOf('@@ -1,2 +1,2 @@\n a\n-foo one\n+bar one\n@@ -10,2 +10,2 @@\n b\n-x\n+y\n@@ -20,2 +20,2 @@\n c\n-FOO two\n+z\n');

function mount(diff: DiffResult, props: Partial<{ ignoreWhitespace: boolean; onSwap: () => void; onToggleWhitespace: (v: boolean) => void }> = {}) {
  const onSwap = props.onSwap ?? vi.fn();
  const onToggleWhitespace = props.onToggleWhitespace ?? vi.fn();
  const view = render(DiffView, { diff, ignoreWhitespace: props.ignoreWhitespace ?? false, onSwap, onToggleWhitespace });
  return { ...view, onSwap, onToggleWhitespace };
}

const $ = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const $$ = (selector: string) => Array.from(document.querySelectorAll(selector)) as HTMLElement[];
const text = (selector: string) => $(selector)?.textContent?.trim() ?? null;
const press = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key, ...init });
const rowIds = (diff: DiffResult) => diff.hunks.flatMap((h) => h.pairedLines.map((r) => r.id));

async function find(query: string) {
  await press('f', { ctrlKey: true });
  await settle();
  const input = $('.search-input') as HTMLInputElement;
  await fireEvent.input(input, { target: { value: query } });
  await settle();
  return input;
}

describe('DiffView: find', () => {
  it('counts matching rows ignoring case, and Enter moves on and wraps', async () => {
    const diff = threeHunks();
    mount(diff);
    const input = await find('FOO');
    expect(document.activeElement).toBe(input);
    expect(text('.match-count')).toBe('1 of 2');
    expect(scrolls).toEqual([]);
    await fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(text('.match-count')).toBe('2 of 2');
    const second = diff.hunks[2].pairedLines[2].id;
    expect(scrolls).toEqual([`row-${second}`]);
    expect($(`#row-${second} .split-row`)?.classList.contains('search-current')).toBe(true);
    await fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(text('.match-count')).toBe('1 of 2');
  });

  it('goes back with Shift+Enter and the command key with Shift+G, wrapping to the last', async () => {
    mount(threeHunks());
    const input = await find('foo');
    await fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    await settle();
    expect(text('.match-count')).toBe('2 of 2');
    await press('G', { metaKey: true, shiftKey: true });
    await settle();
    expect(text('.match-count')).toBe('1 of 2');
    await press('g', { ctrlKey: true, shiftKey: true });
    await settle();
    expect(text('.match-count')).toBe('2 of 2');
    await press('g', { ctrlKey: true });
    await settle();
    expect(text('.match-count')).toBe('1 of 2');
  });

  it('searches a text of tens of megabytes once it is made ready, without a count before', async () => {
    // Three blocks cut at line ends, as a large answer arrives; the only match is in the last.
    const line = ' ' + 'x'.repeat(99) + '\n';
    const block = line.repeat(60_000);
    const blocks = ['--- a/x\n+++ b/y\n@@ -1,180001 +1,180001 @@\n' + block, block, block + '-a needle\n+a NEEDLE too\n'];
    const diff = parseUnifiedDiff(blocks, '/a/big.txt', '/b/big.txt');
    mount(diff);
    await find('needle');
    expect(text('.match-count')).toBe('');
    await vi.waitFor(() => expect(text('.match-count')).toBe('1 of 1'), { timeout: 10000 });
    await find('absent');
    expect(text('.match-count')).toBe('No results');
  });

  it('shows "No results" and moves nowhere when nothing matches', async () => {
    mount(threeHunks());
    const input = await find('absent');
    expect(text('.match-count')).toBe('No results');
    await fireEvent.keyDown(input, { key: 'Enter' });
    await press('g', { ctrlKey: true });
    for (const button of $$('.search-nav')) await fireEvent.click(button);
    await settle();
    expect(text('.match-count')).toBe('No results');
    expect(scrolls).toEqual([]);
  });

  it('resets the counter when the text changes and empties the text on close', async () => {
    mount(threeHunks());
    const input = await find('o');
    await press('g', { ctrlKey: true });
    await settle();
    expect(text('.match-count')).toBe('2 of 2');
    await fireEvent.input(input, { target: { value: 'on' } });
    await settle();
    expect(text('.match-count')).toBe('1 of 1');
    await press('Escape');
    await settle();
    expect($('.search-bar')).toBeNull();
    await press('f', { metaKey: true });
    await settle();
    expect(($('.search-input') as HTMLInputElement).value).toBe('');
    expect($('.match-count')).toBeNull();
  });

  it('lets Escape do nothing while the bar is closed, without taking the key', async () => {
    mount(threeHunks());
    const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    const findKey = new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, cancelable: true });
    window.dispatchEvent(findKey);
    expect(findKey.defaultPrevented).toBe(true);
  });

  it('marks occurrences as text, also inside markup characters', async () => {
    mount(diffOf('@@ -1 +1 @@\n-<b>&amp;</b> amp\n+zzzzzzzzzzzzzzzz\n'));
    await find('amp');
    const cell = $('.split-row .cell-removed code')!;
    // The row has no intra-line segments (too different), so it shows the marks.
    expect(cell.querySelectorAll('span')).toHaveLength(0);
    expect(Array.from(cell.querySelectorAll('mark')).map((m) => m.textContent)).toEqual(['amp', 'amp']);
    expect(cell.textContent).toBe('<b>&amp;</b> amp');
    expect(cell.querySelector('b')).toBeNull();
  });

  it('takes the query literally and marks markup characters in it', async () => {
    mount(diffOf('@@ -1 +1 @@\n-a <i> (x.*) <i>\n+unrelated text\n'));
    await find('<I>');
    const cell = $('.split-row .cell-removed code')!;
    expect(Array.from(cell.querySelectorAll('mark')).map((m) => m.textContent)).toEqual(['<i>', '<i>']);
    await fireEvent.input($('.search-input')!, { target: { value: '(x.*)' } });
    await settle();
    expect(Array.from(cell.querySelectorAll('mark')).map((m) => m.textContent)).toEqual(['(x.*)']);
  });

  it('shows segments rather than marks in a matching row that has them, and still outlines it', async () => {
    mount(diffOf('@@ -1 +1 @@\n-value = 1\n+value = 2\n'));
    await find('value');
    const row = $('.split-row')!;
    expect(row.classList.contains('search-current')).toBe(true);
    expect(row.querySelectorAll('mark')).toHaveLength(0);
    expect(Array.from(row.querySelectorAll('.word-hl-removed')).map((s) => s.textContent)).toEqual(['1']);
    expect(Array.from(row.querySelectorAll('.word-hl-added')).map((s) => s.textContent)).toEqual(['2']);
  });

  it('keeps the find state when switching layouts, and the unified rows of a match share its look', async () => {
    const diff = diffOf('@@ -1,2 +1,2 @@\n ctx\n-old foo\n+new bar\n');
    mount(diff);
    await find('foo');
    await fireEvent.click($('[title="Switch to unified view"]')!);
    await settle();
    expect(text('.match-count')).toBe('1 of 1');
    const pairId = diff.hunks[0].pairedLines[2].id;
    const rows = $$(`.unified-row`).filter((r) => r.id === `row-${pairId}`);
    expect(rows.map((r) => r.className.match(/u-(added|removed)/)?.[0])).toEqual(['u-removed', 'u-added']);
    for (const row of rows) {
      expect(row.classList.contains('search-current')).toBe(true);
      expect(row.querySelector('.u-content')!.classList.contains('search-match')).toBe(true);
    }
    expect($$('.unified-row mark')).toHaveLength(0);
    await press('g', { ctrlKey: true });
    await settle();
    // The removed row comes first, so it is the one scrolled to.
    expect(scrolls).toEqual([`row-${pairId}`]);
    expect(document.getElementById(`row-${pairId}`)!.classList.contains('u-removed')).toBe(true);
  });
});

describe('DiffView: hunks', () => {
  it('starts at hunk 1 and moves with the command key and arrows, wrapping both ways', async () => {
    const diff = threeHunks();
    mount(diff);
    expect(text('.hunk-label')).toBe('Hunk 1 of 3');
    await press('ArrowDown', { ctrlKey: true });
    await settle();
    expect(text('.hunk-label')).toBe('Hunk 2 of 3');
    // The change itself, below the hunk's header and its unchanged line.
    expect(scrolls).toEqual([`row-${diff.hunks[1].pairedLines[2].id}`]);
    await press('ArrowUp', { metaKey: true });
    await press('ArrowUp', { metaKey: true });
    await settle();
    expect(text('.hunk-label')).toBe('Hunk 3 of 3');
    await fireEvent.click($('[title="Next hunk (⌘↓)"]')!);
    await settle();
    expect(text('.hunk-label')).toBe('Hunk 1 of 3');
  });

  it('stays on a single hunk and scrolls to its change', async () => {
    const diff = diffOf('@@ -1 +1 @@\n-a\n+b\n');
    mount(diff);
    await press('ArrowDown', { ctrlKey: true });
    await settle();
    expect(text('.hunk-label')).toBe('Hunk 1 of 1');
    expect(scrolls).toEqual([`row-${diff.hunks[0].pairedLines[1].id}`]);
  });
  it('moves between two changes far apart in one hunk of every line, to the change itself', async () => {
    const body = ['@@ -1,3000 +1,3000 @@'];
    for (let k = 1; k <= 3000; k++) body.push(k === 5 || k === 2896 ? `-old ${k}\n+new ${k}` : ` line ${k}`);
    const diff = diffOf(body.join('\n') + '\n');
    mount(diff);
    expect(text('.hunk-label')).toBe('Hunk 1 of 2');
    await press('ArrowDown', { ctrlKey: true });
    await settle();
    expect(text('.hunk-label')).toBe('Hunk 2 of 2');
    const second = diff.hunks[0].pairedLines.find((r) => r.leftLine?.content === 'old 2896')!;
    expect(scrolls).toEqual([`row-${second.id}`]);
    expect(document.getElementById(`row-${second.id}`)).not.toBeNull();
  });
});

describe('DiffView: identical and binary files', () => {
  it('says the files are identical, with no hunks to move through', async () => {
    mount(diffOf(''));
    expect(text('.state-msg')).toBe('Files are identical.');
    expect(text('.sb-stats')).toBe('✓ Identical');
    expect(text('.hunk-label')).toBe('No changes');
    for (const title of ['Previous hunk (⌘↑)', 'Next hunk (⌘↓)']) expect(($(`[title="${title}"]`) as HTMLButtonElement).disabled).toBe(true);
    await find('anything');
    expect(text('.match-count')).toBe('No results');
  });

  it('says binary files differ and never calls them identical, in the status bar neither', () => {
    mount(parseUnifiedDiff('diff --git a/x b/y\nindex 1..2 100644\nBinary files a/x and b/y differ\n', 'x', 'y'));
    expect(text('.state-msg')).toBe('Binary files differ.');
    expect($('.stat-identical')).toBeNull();
    // "No changes" is what identical files say.
    expect(text('.hunk-label')).toBe('Binary files');
    for (const title of ['Previous hunk (⌘↑)', 'Next hunk (⌘↓)']) expect(($(`[title="${title}"]`) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('DiffView: two folders', () => {
  const folders = () =>
    parseUnifiedDiff(
      [
        'diff --git a/a.txt b/a.txt', '--- a/a.txt', '+++ b/a.txt', '@@ -1,2 +1,2 @@', ' one', '-two', '+2',
        'diff --git a/sub/b.txt b/sub/b.txt', '--- a/sub/b.txt', '+++ b/sub/b.txt', '@@ -1 +1 @@', '-x', '+y',
        'diff --git a/logo.png b/logo.png', 'Binary files a/logo.png and b/logo.png differ', ''
      ].join('\n'),
      '/tmp/git-difftool.X/left/',
      '/tmp/git-difftool.X/right/'
    );
  const names = () => Array.from(document.querySelectorAll('.file-row')).map((e) => e.textContent);

  it('names the file of every file pair above its rows, in both layouts', async () => {
    mount(folders());
    await settle();
    // git hands the folders over with a final slash.
    expect([text('.left-name'), text('.right-name')]).toEqual(['left', 'right']);
    expect(names()).toEqual(['a.txt', 'sub/b.txt', 'logo.png', 'Binary files a/logo.png and b/logo.png differ']);
    // Each name stands just before its pair's first hunk header.
    const rows = Array.from(document.querySelectorAll('.file-row, .separator-row')).map((e) => e.textContent?.trim());
    expect(rows.slice(0, 4)).toEqual(['a.txt', '@@ -1,2 +1,2 @@', 'sub/b.txt', '@@ -1 +1 @@']);
    expect(text('.hunk-label')).toBe('Hunk 1 of 3');
    await fireEvent.click($('[title="Switch to unified view"]')!);
    await settle();
    expect(text('.unified-headers .col-filename')).toBe('left → right');
    expect(Array.from(document.querySelectorAll('.unified-row.u-file')).map((e) => e.textContent)).toEqual([
      'a.txt', 'sub/b.txt', 'logo.png', 'Binary files a/logo.png and b/logo.png differ'
    ]);
  });

  it('says in the row what became of a pair and shows a byte that is not UTF-8 apart, in both layouts', async () => {
    mount(
      parseUnifiedDiff(
        [
          'diff --git "a/caf\\351" "b/caf\\351"', 'new file mode 100644', 'index 0000000..e69de29',
          'diff --git a/pipe b/pipe', 'Not compared: the left side is a named pipe', ''
        ].join('\n'),
        '/l',
        '/r'
      )
    );
    await settle();
    const shown = (selector: string) =>
      Array.from(document.querySelectorAll(selector)).map((e) => [e.querySelector('code')!.textContent, e.querySelector('.name-escape')?.textContent ?? '', e.querySelector('.file-note')?.textContent ?? '']);
    const expected = [['caf\\xE9', '\\xE9', 'added, empty'], ['pipe', '', 'Not compared: the left side is a named pipe']];
    expect(shown('.file-row')).toEqual(expected);
    await fireEvent.click($('[title="Switch to unified view"]')!);
    await settle();
    expect(shown('.unified-row .file-row')).toEqual(expected);
  });

  it('finds a file by its name, and shows no name for a diff of two files', async () => {
    mount(folders());
    await find('sub/b');
    expect(text('.match-count')).toBe('1 of 1');
    expect($('.file-row.search-current')!.textContent).toBe('sub/b.txt');
    document.body.innerHTML = '';
    mount(threeHunks());
    await settle();
    expect(names()).toEqual([]);
  });
});

describe('DiffView: headers, tools and new diffs', () => {
  it('shows base names with full-path tooltips and the swap button only in the split layout', async () => {
    const { onSwap } = mount(threeHunks());
    expect($('.left-name')!.textContent).toBe('left.txt');
    expect($('.left-name')!.title).toBe('/a/left.txt');
    expect($('.right-name')!.title).toBe('/b/right.txt');
    await fireEvent.click($('.swap-btn')!);
    expect(onSwap).toHaveBeenCalledOnce();
    await fireEvent.click($('[title="Switch to unified view"]')!);
    await settle();
    expect($('.swap-btn')).toBeNull();
    expect(text('.unified-headers .col-filename')).toBe('left.txt → right.txt');
    expect($('[title="Switch to split view"]')!.classList.contains('active')).toBe(true);
  });

  it('asks for the opposite whitespace setting and shows the current one', async () => {
    const { onToggleWhitespace, rerender } = mount(threeHunks());
    const tool = () => $('.sb-tools .icon-btn:nth-of-type(2)') as HTMLButtonElement;
    expect(tool().title).toBe('Ignore whitespace changes');
    await fireEvent.click(tool());
    expect(onToggleWhitespace).toHaveBeenLastCalledWith(true);
    await rerender({ ignoreWhitespace: true });
    expect(tool().title).toBe('Whitespace ignored — click to show');
    expect(tool().classList.contains('active')).toBe(true);
    await fireEvent.click(tool());
    expect(onToggleWhitespace).toHaveBeenLastCalledWith(false);
  });

  it('wraps rows when word wrap is on', async () => {
    mount(threeHunks());
    expect($('.split-row')!.style.whiteSpace).toBe('pre');
    await fireEvent.click($('[title="Word wrap off — click to turn on"]')!);
    expect($('.split-row')!.style.whiteSpace).toBe('pre-wrap');
    expect($('[title="Word wrap on — click to turn off"]')!.classList.contains('active')).toBe(true);
  });

  it('keeps layout, wrap and find text for a new diff, and starts again at hunk 1 and match 1', async () => {
    const { rerender } = mount(threeHunks());
    await fireEvent.click($('[title="Word wrap off — click to turn on"]')!);
    await find('foo');
    await press('g', { ctrlKey: true });
    await press('ArrowDown', { ctrlKey: true });
    await fireEvent.click($('[title="Switch to unified view"]')!);
    await settle();
    expect(text('.match-count')).toBe('2 of 2');
    expect(text('.hunk-label')).toBe('Hunk 2 of 3');
    const firstIds = $$('.unified-row').map((r) => r.id);
    await rerender({ diff: threeHunks() });
    await settle();
    expect(text('.match-count')).toBe('1 of 2');
    expect(text('.hunk-label')).toBe('Hunk 1 of 3');
    expect(($('.search-input') as HTMLInputElement).value).toBe('foo');
    expect($('.unified-row')!.style.whiteSpace).toBe('pre-wrap');
    expect($$('.unified-row').map((r) => r.id)).not.toEqual(firstIds);
  });
});

describe('DiffView: long diffs', () => {
  // 2,000 changed lines: far more rows than the view builds at once.
  const long = () => {
    const body = ['@@ -1,2000 +1,2000 @@'];
    for (let k = 1; k <= 2000; k++) body.push(k === 1900 ? ' needle here' : ` line ${k}`);
    body.push('@@ -3000 +3000 @@', '-last', '+LAST');
    return diffOf(body.join('\n') + '\n');
  };

  it('builds only the rows near the top, in order, keyed by their ids', () => {
    const diff = long();
    mount(diff);
    const shown = $$('.diff-scroll [id^="row-"]').map((r) => r.id);
    const all = rowIds(diff).map((id) => `row-${id}`);
    expect(shown.length).toBeGreaterThan(20);
    expect(shown.length).toBeLessThan(400);
    expect(shown).toEqual(all.slice(0, shown.length));
  });

  it('reaches a far row by find and a far hunk by its keys', async () => {
    const diff = long();
    mount(diff);
    const needle = diff.hunks[0].pairedLines.find((r) => r.leftLine?.content === 'needle here')!;
    expect(document.getElementById(`row-${needle.id}`)).toBeNull();
    const input = await find('NEEDLE');
    await fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(scrolls).toEqual([`row-${needle.id}`]);
    expect(document.getElementById(`row-${needle.id}`)!.querySelector('.split-row')!.classList.contains('search-current')).toBe(true);
    expect(document.querySelector(`#row-${needle.id} mark`)!.textContent).toBe('needle');

    await press('ArrowUp', { ctrlKey: true });
    await settle();
    const lastChange = diff.hunks[1].pairedLines[1].id;
    expect(scrolls.at(-1)).toBe(`row-${lastChange}`);
    expect(document.getElementById(`row-${lastChange}`)!.querySelector('.split-row .cell-removed')).not.toBeNull();
    // The rows built for a jump stay in document order with the rest.
    const shown = $$('.diff-scroll [id^="row-"]').map((r) => rowIds(diff).indexOf(r.id.slice(4)));
    expect(shown).toEqual([...shown].sort((a, b) => a - b));
  });

  it('reaches a far row in the unified layout', async () => {
    const diff = long();
    mount(diff);
    await fireEvent.click($('[title="Switch to unified view"]')!);
    await settle();
    await press('ArrowUp', { ctrlKey: true });
    await settle();
    const lastChange = diff.hunks[1].pairedLines[1].id;
    expect(scrolls).toEqual([`row-${lastChange}`]);
    expect(document.getElementById(`row-${lastChange}`)!.classList.contains('u-removed')).toBe(true);
  });
});

describe('DiffView: very long lines', () => {
  const huge = 'lorem ipsum '.repeat(100_000);
  const withNeedle = huge.slice(0, 900_000) + 'NEEDLE' + huge.slice(900_006);

  it('shows the first part with a note in both layouts, and find sees the hidden part', async () => {
    mount(diffOf(`@@ -1,2 +1,2 @@\n ${huge}\n-${huge}\n+${withNeedle}\n`));
    const codes = $$('.split-row .cell code');
    expect(codes).toHaveLength(4);
    for (const code of codes) {
      expect(code.firstChild!.textContent!.length).toBe(10_000);
      expect(code.querySelector('.long-note')!.textContent).toBe('… 1,190,000 more characters');
    }
    const input = await find('needle');
    expect(text('.match-count')).toBe('1 of 1');
    await fireEvent.keyDown(input, { key: 'Enter' });
    await fireEvent.click($('[title="Switch to unified view"]')!);
    await settle();
    const contents = $$('.u-content');
    expect(contents).toHaveLength(3);
    for (const code of contents) expect(code.querySelector('.long-note')!.textContent).toBe('… 1,190,000 more characters');
    expect(contents[2].classList.contains('search-match')).toBe(true);
  });
});

// The test document lays nothing out: within a describe that calls this, the body is 400 pixels
// high and every element keeps the scroll offset it is given.
function fakeScrollBody() {
  const scrollTops = new WeakMap<Element, number>();
  const originals = {
    scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')!,
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!
  };
  beforeEach(() => {
    Object.defineProperty(Element.prototype, 'scrollTop', {
      configurable: true,
      get(this: Element) {
        return scrollTops.get(this) ?? 0;
      },
      set(this: Element, value: number) {
        scrollTops.set(this, Math.max(0, value));
      }
    });
    Object.defineProperty(Element.prototype, 'clientHeight', {
      configurable: true,
      get(this: Element) {
        return this.classList.contains('diff-scroll') ? 400 : 0;
      }
    });
  });
  afterEach(() => {
    Object.defineProperty(Element.prototype, 'scrollTop', originals.scrollTop);
    Object.defineProperty(Element.prototype, 'clientHeight', originals.clientHeight);
  });
}

describe('DiffView: the place across a layout switch', () => {
  // A made-up layout, since the test document lays nothing out: every row 20 pixels high at its
  // position in its list (the first item its group of rows shows + its place in the group), the
  // body 400 pixels high.
  fakeScrollBody();
  const originalRect = Element.prototype.getBoundingClientRect;
  const box = (top: number, height: number) => ({ top, bottom: top + height, left: 0, right: 800, width: 800, height, x: 0, y: top }) as DOMRect;
  beforeEach(() => {
    Element.prototype.getBoundingClientRect = function (this: Element) {
      if (this.classList.contains('diff-scroll')) return box(0, 400);
      const first = this.parentElement?.dataset.first;
      if (this.id.startsWith('row-') && first !== undefined) {
        const index = Number(first) + Array.prototype.indexOf.call(this.parentElement!.children, this);
        return box(index * 20 - document.querySelector('.diff-scroll')!.scrollTop, 20);
      }
      return box(0, 0);
    };
  });
  afterEach(() => {
    Element.prototype.getBoundingClientRect = originalRect;
  });

  // The id of the first row whose bottom is below the top of the body.
  const topRowId = () => $$('.diff-scroll [id^="row-"]').find((r) => r.getBoundingClientRect().bottom > 1)?.id;

  it('keeps the row at the top of the viewport at the top, there and back', async () => {
    // 600 changed pairs first: the unified layout has 600 more rows above the kept row than the split one.
    const body = ['@@ -1,2000 +1,2000 @@'];
    for (let k = 1; k <= 600; k++) body.push(`-old ${k}`);
    for (let k = 1; k <= 600; k++) body.push(`+new ${k}`);
    for (let k = 601; k <= 2000; k++) body.push(` same ${k}`);
    const diff = diffOf(body.join('\n') + '\n');
    mount(diff);
    await settle();
    const scroller = $('.diff-scroll')!;
    scroller.scrollTop = 1000 * 20 + 7;
    await fireEvent.scroll(scroller);
    await settle();
    const kept = `row-${rowIds(diff)[1000]}`;
    expect(topRowId()).toBe(kept);

    await fireEvent.click($('[title="Switch to unified view"]')!);
    for (let k = 0; k < 3; k++) await settle();
    expect($('.unified-row')).not.toBeNull();
    expect(topRowId()).toBe(kept);
    expect($('.diff-scroll')!.scrollTop).toBe(1600 * 20);

    await fireEvent.click($('[title="Switch to split view"]')!);
    for (let k = 0; k < 3; k++) await settle();
    expect(topRowId()).toBe(kept);
    expect($('.diff-scroll')!.scrollTop).toBe(1000 * 20);
  });
});

describe('SplitRow', () => {
  const [hunk] = diffOf('@@ -1,3 +1,3 @@\n same\n-gone\n+new\n+extra\n').hunks;
  const rowAt = (k: number): PairedRow => hunk.pairedLines[k];

  it.each([
    [0, 'separator-row', []],
    [1, 'split-row', ['gutter cell-unchanged:1', 'cell cell-unchanged:same', 'gutter cell-unchanged:1', 'cell cell-unchanged:same']],
    [2, 'split-row', ['gutter cell-removed:2', 'cell cell-removed:gone', 'gutter cell-added:2', 'cell cell-added:new']],
    [3, 'split-row', ['gutter cell-placeholder:', 'cell cell-placeholder:', 'gutter cell-added:3', 'cell cell-added:extra']]
  ])('row %i is a %s with its cells', (k, kind, cells) => {
    const { container } = render(SplitRow, { row: rowAt(k) });
    const root = container.firstElementChild as HTMLElement;
    expect(root.className.split(' ')[0]).toBe(kind);
    if (kind === 'separator-row') {
      expect(Array.from(root.children).map((c) => c.className.split(' ')[0])).toEqual(['sep-gutter', 'sep-content', 'sep-divider', 'sep-gutter', 'sep-content']);
      expect(root.querySelector('code')!.textContent).toBe('@@ -1,3 +1,3 @@');
      return;
    }
    const shown = Array.from(root.children)
      .filter((c) => !c.classList.contains('panel-divider'))
      .map((c) => `${c.className.replace(/\s*svelte-\S+/g, '')}:${c.textContent}`);
    expect(shown).toEqual(cells);
    expect(root.children[2].className).toMatch(/panel-divider/);
  });

  it('shows no marks or outline on a separator row', () => {
    const { container } = render(SplitRow, { row: rowAt(0), isSearchMatch: true, isCurrentMatch: true, searchQuery: '@@' });
    expect(container.querySelector('mark')).toBeNull();
    expect(container.querySelector('.search-current')).toBeNull();
  });
});

describe('DiffView: the rows filled while the body scrolls', () => {
  // Nothing is measured, so every row counts as 20 pixels high: 20 rows a viewport.
  fakeScrollBody();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // The positions (in the list of rows) of the rows in the document.
  const shownRows = (ids: string[]) => $$('.diff-scroll [id^="row-"]').map((r) => ids.indexOf(r.id.slice(4)));
  const scrollTo = async (row: number) => {
    const scroller = $('.diff-scroll')!;
    scroller.scrollTop = row * 20;
    await fireEvent.scroll(scroller);
    await settle();
  };
  const rest = async () => {
    await vi.advanceTimersByTimeAsync(500);
    await settle();
  };

  it('fills only the viewport while it moves by a viewport a frame, and the rows around it once it slows or stops', async () => {
    const body = ['@@ -1,2000 +1,2000 @@'];
    for (let k = 1; k <= 2000; k++) body.push(` same ${k}`);
    const diff = diffOf(body.join('\n') + '\n');
    const ids = rowIds(diff);
    mount(diff);
    await rest();
    // At rest: half a viewport (10 rows) around the 20 shown ones.
    expect(shownRows(ids)).toEqual(Array.from({ length: 42 }, (_, k) => k));

    // A fling: each step a viewport or more. Every row of the viewport is there, and little else.
    for (const top of [300, 330, 800]) {
      await scrollTo(top);
      const shown = shownRows(ids);
      for (let k = top; k < top + 20; k++) expect(shown).toContain(k);
      expect(shown.length).toBeLessThanOrEqual(22);
    }
    // Stopped: the rows around the viewport are back.
    await rest();
    expect(shownRows(ids)).toEqual(Array.from({ length: 42 }, (_, k) => 790 + k));

    // Slowing down brings them back at once, without waiting for a stop.
    await scrollTo(1500);
    expect(shownRows(ids).length).toBeLessThanOrEqual(22);
    await scrollTo(1502);
    expect(shownRows(ids)).toEqual(Array.from({ length: 42 }, (_, k) => 1492 + k));
  });
});
