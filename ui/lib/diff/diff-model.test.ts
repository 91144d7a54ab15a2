import { describe, expect, it } from 'vitest';
import {
  buildUnifiedRows,
  buildUnifiedTable,
  changeStops,
  rowAt,
  unifiedIndexOf,
  unifiedRowAt,
  nextDiffId,
  pairLines,
  parseHunkHeader,
  parseUnifiedDiff,
  parseUnifiedDiffInSteps,
  type DiffLine,
  type DiffResult,
  type PairedRow
} from './diff-model';
import binaryFixture from './fixtures/binary-files.diff?raw';
import crlfFixture from './fixtures/crlf-line-ends.diff?raw';
import threeHunksFixture from './fixtures/three-hunks.diff?raw';
import headerLikeFixture from './fixtures/header-like-lines.diff?raw';
import noNewlineFixture from './fixtures/no-newline-at-end.diff?raw';

const HEAD = 'diff --git a/l b/r\nindex 1..2 100644\n--- a/l\n+++ b/r\n';

// A line as "type:content:left:right", e.g. "added:x:-:3", so expectations read at a glance.
const show = (line: DiffLine | null) =>
  line ? `${line.type}:${line.content}:${line.lineNumberLeft ?? '-'}:${line.lineNumberRight ?? '-'}` : 'none';
const showRow = (row: PairedRow) => `${show(row.leftLine)} | ${show(row.rightLine)}`;
const linesOf = (diff: DiffResult) => diff.hunks.flatMap((h) => h.lines.map(show));

describe('parseHunkHeader', () => {
  it.each([
    ['@@ -1,4 +1,5 @@', 1, 1],
    ['@@ -0,0 +1,3 @@', 0, 1],
    ['@@ -5 +5 @@', 5, 5],
    ['@@ -12,3 +40 @@ function context() {', 12, 40],
    ['xx @@ -7,1 +8,1 @@ found anywhere', 7, 8],
    ['@@ -007,1 +010,1 @@', 7, 10],
    ['@@ not a header', 0, 0],
    ['@@ -1,2,3 +1 @@', 0, 0],
    ['@@ -a +b @@', 0, 0],
    ['', 0, 0]
  ])('%j gives %i and %i', (line, leftStart, rightStart) => {
    expect(parseHunkHeader(line)).toEqual({ leftStart, rightStart });
  });
});

describe('parseUnifiedDiff', () => {
  it.each([
    ['empty text', ''],
    ['header lines without a hunk', HEAD],
    ['a lone line feed', '\n'],
    ['carriage returns only', '\r\r\r'],
    ['NUL characters', '\0\0\n\0']
  ])('%s: no hunks, identical, no counts', (_name, text) => {
    const diff = parseUnifiedDiff(text, 'l', 'r');
    expect(diff).toMatchObject({ hunks: [], addedCount: 0, removedCount: 0, isIdentical: true, isBinary: false, leftPath: 'l', rightPath: 'r' });
  });

  it('numbers the lines of an empty left file from the right start', () => {
    const diff = parseUnifiedDiff(HEAD + '@@ -0,0 +1,3 @@\n+a\n+b\n+c\n', 'l', 'r');
    expect(diff.hunks).toHaveLength(1);
    expect(diff.hunks[0]).toMatchObject({ leftStartLine: 0, rightStartLine: 1 });
    expect(linesOf(diff)).toEqual(['contextSeparator:@@ -0,0 +1,3 @@:-:-', 'added:a:-:1', 'added:b:-:2', 'added:c:-:3']);
    expect(diff).toMatchObject({ addedCount: 3, removedCount: 0, isIdentical: false });
  });

  it('opens a hunk on any line beginning "@@", numbering from 0 when it does not match', () => {
    const diff = parseUnifiedDiff('@@ broken\n x\n-y\n+z\n', 'l', 'r');
    expect(diff.hunks[0]).toMatchObject({ leftStartLine: 0, rightStartLine: 0 });
    expect(linesOf(diff)).toEqual(['contextSeparator:@@ broken:-:-', 'unchanged:x:0:0', 'removed:y:1:-', 'added:z:-:1']);
  });

  it('ignores everything before the first header and unknown lines inside a hunk', () => {
    const text = '+not counted\n-nor this\n@@ -3,2 +3,2 @@\n a\nstray\n\n-b\n+c\n';
    const diff = parseUnifiedDiff(text, 'l', 'r');
    expect(linesOf(diff)).toEqual(['contextSeparator:@@ -3,2 +3,2 @@:-:-', 'unchanged:a:3:3', 'removed:b:4:-', 'added:c:-:4']);
  });

  it('keeps carriage returns in a CRLF file (real git output)', () => {
    const diff = parseUnifiedDiff(crlfFixture, 'left/crlf.txt', 'right/crlf.txt');
    expect(linesOf(diff)).toEqual([
      'contextSeparator:@@ -1,4 +1,5 @@:-:-',
      'unchanged:alpha\r:1:1',
      'removed:beta\r:2:-',
      'added:beta two\r:-:2',
      'unchanged:gamma\r:3:3',
      'unchanged:delta\r:4:4',
      'added:epsilon\r:-:5'
    ]);
    expect(diff.hunks[0].pairedLines.map(showRow)[2]).toBe('removed:beta\r:2:- | added:beta two\r:-:2');
    expect(diff).toMatchObject({ addedCount: 2, removedCount: 1 });
  });

  it("skips git's no-newline markers without moving the numbers (real git output)", () => {
    const diff = parseUnifiedDiff(noNewlineFixture, 'l', 'r');
    expect(linesOf(diff)).toEqual([
      'contextSeparator:@@ -1,3 +1,4 @@:-:-',
      'unchanged:one:1:1',
      'unchanged:two:2:2',
      'removed:three:3:-',
      'added:three:-:3',
      'added:four:-:4'
    ]);
  });

  it('reads content lines that begin like file header lines (real git output)', () => {
    const diff = parseUnifiedDiff(headerLikeFixture, 'l', 'r');
    expect(linesOf(diff)).toEqual([
      'contextSeparator:@@ -1,3 +1,3 @@:-:-',
      'removed:-- dashes:1:-',
      'added:++ plus:-:1',
      'unchanged:keep:2:2',
      'removed:old line:3:-',
      'added:new line:-:3'
    ]);
    expect(diff).toMatchObject({ addedCount: 2, removedCount: 2 });
  });

  it('splits several hunks and restarts the numbers at each header (real git output)', () => {
    const diff = parseUnifiedDiff(threeHunksFixture, 'l', 'r');
    expect(diff.hunks.map((h) => [h.leftStartLine, h.rightStartLine, h.lines.length, h.pairedLines.length])).toEqual([
      [3, 3, 7, 6],
      [18, 18, 7, 6],
      [25, 25, 6, 6]
    ]);
    expect(show(diff.hunks[2].lines.at(-1)!)).toBe('unchanged:29:29:28');
    expect(diff).toMatchObject({ addedCount: 2, removedCount: 3, isIdentical: false });
    for (const hunk of diff.hunks) expect(hunk.pairedLines[0].leftLine).toBe(hunk.lines[0]);
  });

  it('marks differing binary files, which git reports without a hunk (real git output)', () => {
    const diff = parseUnifiedDiff(binaryFixture, 'left/blob.bin', 'right/blob.bin');
    expect(diff).toMatchObject({ hunks: [], isBinary: true, isIdentical: false, addedCount: 0, removedCount: 0 });
  });

  it('draws ids line by line, then the hunk, then its rows, before the next header', () => {
    const before = Number(nextDiffId());
    const diff = parseUnifiedDiff('@@ -1 +1 @@\n-a\n+b\n@@ -9 +9 @@\n x\n', 'l', 'r');
    const n = (k: number) => String(before + k);
    const [first, second] = diff.hunks;
    expect(first.lines.map((l) => l.id)).toEqual([n(1), n(2), n(3)]);
    expect(first.id).toBe(n(4));
    expect(first.pairedLines.map((r) => r.id)).toEqual([n(5), n(6)]);
    expect(second.lines.map((l) => l.id)).toEqual([n(7), n(8)]);
    expect(second.id).toBe(n(9));
    expect(second.pairedLines.map((r) => r.id)).toEqual([n(10), n(11)]);
    expect(nextDiffId()).toBe(n(12));
  });

  it('gives a second parse of the same text equal structures with greater ids', () => {
    const strip = (d: DiffResult) => JSON.parse(JSON.stringify(d, (k, v) => (k === 'id' ? undefined : v)));
    const once = parseUnifiedDiff(crlfFixture, 'l', 'r');
    const twice = parseUnifiedDiff(crlfFixture, 'l', 'r');
    expect(strip(twice)).toEqual(strip(once));
    const ids = (d: DiffResult) => d.hunks.flatMap((h) => [h.id, ...h.lines.map((l) => l.id), ...h.pairedLines.map((r) => r.id)]).map(Number);
    expect(Math.min(...ids(twice))).toBeGreaterThan(Math.max(...ids(once)));
  });

  it('reads the hunks of several file pairs, as two folders give, without their headers', () => {
    const text = [
      'diff --git a/dA/a.txt b/dB/a.txt', 'index 4cb29ea..ddc897f 100644', '--- a/dA/a.txt', '+++ b/dB/a.txt',
      '@@ -1,3 +1,3 @@', ' one', '-two', '+TWO', ' three',
      'diff --git a/dA/b.txt b/dB/b.txt', 'index 70c1eec..d71cc05 100644', '--- a/dA/b.txt', '+++ b/dB/b.txt',
      '@@ -1,3 +1,3 @@', ' x', '---- y', '++++ y', ' z',
      'diff --git a/dA/c.bin b/dB/c.bin', 'index 1111111..2222222 100644', 'Binary files a/dA/c.bin and b/dB/c.bin differ', ''
    ].join('\n');
    const diff = parseUnifiedDiff(text, 'dA', 'dB');
    expect(diff).toMatchObject({ addedCount: 2, removedCount: 2, isIdentical: false });
    expect(diff.hunks.map((h) => h.lines.map((l) => `${l.type}:${l.content}`))).toEqual([
      ['contextSeparator:@@ -1,3 +1,3 @@', 'unchanged:one', 'removed:two', 'added:TWO', 'unchanged:three'],
      ['contextSeparator:@@ -1,3 +1,3 @@', 'unchanged:x', 'removed:--- y', 'added:+++ y', 'unchanged:z']
    ]);
  });

  // What the host writes for two folders: each pair named alike on both sides by its path inside them.
  const FOLDERS = [
    'diff --git a/a.txt b/a.txt', 'index 4cb29ea..ddc897f 100644', '--- a/a.txt', '+++ b/a.txt',
    '@@ -1,2 +1,2 @@', ' one', '-two', '+TWO', '@@ -9 +9 @@', '-x', '+y',
    'diff --git a/sub/c.bin b/sub/c.bin', 'index 1111111..2222222 100644', 'Binary files a/sub/c.bin and b/sub/c.bin differ',
    'diff --git a/my notes.txt b/my notes.txt', 'new file mode 100644', 'index 0000000..3333333', '--- /dev/null', '+++ b/my notes.txt\t',
    '@@ -0,0 +1 @@', '+fresh',
    'diff --git "a/tab\\there" "b/tab\\there"', 'deleted file mode 100644', 'index 4444444..0000000',
    ''
  ].join('\n');

  it.each([
    ['whole', FOLDERS],
    ['in blocks', FOLDERS.split(/(?<=\n)/)]
  ])('names each file pair of two folders, binary and empty ones included: text %s', (_name, text) => {
    const diff = parseUnifiedDiff(text, '/t/left', '/t/right');
    expect(diff).toMatchObject({ addedCount: 3, removedCount: 2, isIdentical: false, isBinary: false });
    expect(diff.table.fileParts).toBe(4);
    expect(diff.hunks.map((h) => h.lines.map((l) => `${l.type}:${l.content}`))).toEqual([
      ['file:a.txt', 'contextSeparator:@@ -1,2 +1,2 @@', 'unchanged:one', 'removed:two', 'added:TWO'],
      ['contextSeparator:@@ -9 +9 @@', 'removed:x', 'added:y'],
      ['file:sub/c.bin', 'file:Binary files a/sub/c.bin and b/sub/c.bin differ'],
      ['file:my notes.txt', 'contextSeparator:@@ -0,0 +1 @@', 'added:fresh'],
      ['file:tab\\there']
    ]);
    expect(diff.hunks.map((h) => [h.leftStartLine, h.rightStartLine])).toEqual([[1, 1], [9, 9], [0, 0], [0, 1], [0, 0]]);
    expect(diff.hunks[0].lines.map((l) => [l.lineNumberLeft, l.lineNumberRight])).toEqual([[null, null], [null, null], [1, 1], [2, null], [null, 2]]);
    // A name row stands alone in both layouts.
    const first = diff.hunks[0].pairedLines[0];
    expect(first.leftLine).toBe(first.rightLine);
    expect(buildUnifiedRows(diff.hunks.flatMap((h) => h.pairedLines), { value: 0 }).filter((u) => u.type === 'file').map((u) => u.content)).toEqual([
      'a.txt', 'sub/c.bin', 'Binary files a/sub/c.bin and b/sub/c.bin differ', 'my notes.txt', 'tab\\there'
    ]);
  });

  it.each([
    ['two files', 'diff --git a/t/l.txt b/t/r.txt\n--- a/t/l.txt\n+++ b/t/r.txt\n@@ -1 +1 @@\n-a\n+b\n'],
    ['names that differ by one character', 'diff --git a/x.txt b/y.txt\n@@ -1 +1 @@\n-a\n+b\n'],
    ['one name quoted', 'diff --git "a/x\\ty" b/x\\ty\n@@ -1 +1 @@\n-a\n+b\n']
  ])('keeps a diff of %s without names', (_name, text) => {
    const diff = parseUnifiedDiff(text, '/t/l.txt', '/t/r.txt');
    expect(diff.table.fileParts).toBe(0);
    expect(diff.hunks.flatMap((h) => h.lines.map((l) => l.type))).toEqual(['contextSeparator', 'removed', 'added']);
  });

  it('never throws on hostile text', () => {
    const long = 'x'.repeat(1_000_000);
    for (const text of [long, '@@' + long, '@@ -' + '9'.repeat(100_000), '@@ -1 +1 @@\n+' + long, '@@ -1 +1 @@\r\n-\0\r\n+\r']) {
      expect(() => parseUnifiedDiff(text, 'l', 'r')).not.toThrow();
    }
    expect(parseUnifiedDiff('@@ -1 +1 @@\n+' + long, 'l', 'r').hunks[0].lines[1].content).toHaveLength(1_000_000);
  });
});

describe('pairLines', () => {
  const lines = (spec: string): DiffLine[] =>
    spec.split(' ').map((s, k) => ({
      id: `t${k}`,
      type: ({ '-': 'removed', '+': 'added', '=': 'unchanged', '@': 'contextSeparator' } as const)[s[0] as '-']!,
      content: s.slice(1),
      lineNumberLeft: null,
      lineNumberRight: null
    }));
  const pairs = (spec: string) =>
    pairLines(lines(spec)).map((r) => `${r.leftLine ? r.leftLine.type[0] + r.leftLine.content : '·'}/${r.rightLine ? r.rightLine.type[0] + r.rightLine.content : '·'}`);

  it.each([
    ['-a -b +c', ['ra/ac', 'rb/·']],
    ['+a -b', ['·/aa', 'rb/·']],
    ['-a +b +c', ['ra/ab', '·/ac']],
    ['-a', ['ra/·']],
    ['+a +b', ['·/aa', '·/ab']],
    ['@h =x -a +b =y', ['ch/ch', 'ux/ux', 'ra/ab', 'uy/uy']],
    ['+a -b +c', ['·/aa', 'rb/ac']],
    ['-a +b -c +d', ['ra/ab', 'rc/ad']]
  ])('%j pairs as %j', (spec, expected) => {
    expect(pairs(spec)).toEqual(expected);
  });

  it('puts the same line object on both sides of a context row', () => {
    const [row] = pairLines(lines('=x'));
    expect(row.leftLine).toBe(row.rightLine);
  });
});

describe('buildUnifiedRows', () => {
  it('interleaves a change group pair by pair and numbers from the view counter', () => {
    const diff = parseUnifiedDiff('@@ -1,3 +1,2 @@\n-a\n-b\n+c\n x\n', 'l', 'r');
    const rows = diff.hunks[0].pairedLines;
    const counter = { value: 0 };
    const unified = buildUnifiedRows(rows, counter);
    expect(unified.map((u) => `${u.id} ${u.type} ${u.content} ${u.lineNumberLeft ?? '-'} ${u.lineNumberRight ?? '-'}`)).toEqual([
      '1 contextSeparator @@ -1,3 +1,2 @@ - -',
      '2 removed a 1 -',
      '3 added c - 1',
      '4 removed b 2 -',
      '5 unchanged x 3 2'
    ]);
    expect(unified.map((u) => u.rowId)).toEqual([rows[0].id, rows[1].id, rows[1].id, rows[2].id, rows[3].id]);
    expect(counter.value).toBe(5);
    // A rebuild goes on counting.
    expect(buildUnifiedRows(rows, counter)[0].id).toBe('6');
  });

  it('keeps unpaired added lines in their place', () => {
    const diff = parseUnifiedDiff('@@ -1 +1,2 @@\n+n\n-o\n', 'l', 'r');
    expect(buildUnifiedRows(diff.hunks[0].pairedLines, { value: 0 }).map((u) => u.type)).toEqual(['contextSeparator', 'added', 'removed']);
  });
});

// The view reads the compact table; the objects are what the model's callers see. Both must tell
// the same diff, ids included.
describe('the compact table beneath the model', () => {
  const twoChangeGroups = '@@ -1,4 +1,4 @@\n-a\n-b\n+c\n x\n+n\n-o\n@@ -9 +9 @@ tail\n-p\n+q\n';
  it.each([
    ['three hunks', threeHunksFixture],
    ['carriage returns kept in the lines', crlfFixture],
    ['the no-newline marker', noNewlineFixture],
    ['lines that look like headers', headerLikeFixture],
    ['change groups in two hunks', twoChangeGroups],
    ['no hunk at all', HEAD]
  ])('%s: rows, ids and unified rows agree with the objects', (_name, text) => {
    const diff = parseUnifiedDiff(text, 'l', 'r');
    const { table } = diff;
    const rows = diff.hunks.flatMap((h) => h.pairedLines);
    expect(table.rowCount).toBe(rows.length);
    expect(table.hunkCount).toBe(diff.hunks.length);
    rows.forEach((row, r) => {
      expect(rowAt(table, r)).toEqual(row);
      expect(table.rowOfId(row.id)).toBe(r);
    });
    diff.hunks.forEach((hunk, h) => expect(table.rowId(table.hunkRowStart[h])).toBe(hunk.pairedLines[0].id));
    const fromObjects = buildUnifiedRows(rows, { value: 7 });
    const unified = buildUnifiedTable(table, { value: 7 });
    expect(Array.from({ length: unified.count }, (_, k) => unifiedRowAt(table, unified, k))).toEqual(fromObjects);
    rows.forEach((row, r) => expect(unifiedIndexOf(unified, r)).toBe(fromObjects.findIndex((u) => u.rowId === row.id)));
  });

  it.each([
    ['a line id', (d: DiffResult) => d.hunks[0].lines[1].id],
    ['a hunk id', (d: DiffResult) => d.hunks[0].id],
    ['an id of another parse', () => '1'],
    ['not a number', () => 'x1'],
    ['past the last row', (d: DiffResult) => String(Number(d.hunks[1].pairedLines.at(-1)!.id) + 1)]
  ])('finds no row for %s', (_name, idOf) => {
    parseUnifiedDiff('@@ -1 +1 @@\n-a\n', 'l', 'r');
    const diff = parseUnifiedDiff(twoChangeGroups, 'l', 'r');
    expect(diff.table.rowOfId(idOf(diff))).toBe(-1);
  });
});

describe('a diff in blocks', () => {
  // The text cut after the given line feeds (counted from 1), as the host's extension cuts it.
  const cutAfter = (text: string, cuts: number[]) => {
    const ends = [...text.matchAll(/\n/g)].map((m) => m.index + 1);
    const at = [0, ...cuts.map((n) => ends[n - 1]), text.length];
    return at.slice(1).map((end, k) => text.slice(at[k], end));
  };
  const everyLine = (text: string) => cutAfter(text, [...text.matchAll(/\n/g)].map((_, k) => k + 1));
  // The model with its ids counted from its first, so two parses compare equal.
  const shape = (d: DiffResult) => {
    const ids = d.hunks.flatMap((h) => [h.id, ...h.lines.map((l) => l.id)]).map(Number);
    const base = ids.length ? Math.min(...ids) : 0;
    const rows = d.hunks.flatMap((h) => h.pairedLines);
    const unified = buildUnifiedTable(d.table, { value: 0 });
    return {
      model: JSON.parse(JSON.stringify({ ...d, table: undefined }, (k, v) => (k === 'id' ? Number(v) - base : v))),
      rows: rows.map((row, r) => [showRow(rowAt(d.table, r)), Number(d.table.rowId(r)) - base, d.table.rowOfId(row.id)]),
      lengths: Array.from(d.table.lineEnd, (end, line) => end - d.table.lineStart[line]),
      kinds: Array.from(d.table.lineKind),
      unified: Array.from({ length: unified.count }, (_, k) => unifiedRowAt(d.table, unified, k).content)
    };
  };
  const nonAscii = '@@ -1,3 +1,3 @@ façade\n ünïcödé ✓\n-日本語の行\n+日本語の新しい行 😀\n-\tcafé\n+\tcafè\n';

  it.each([
    ['three hunks, cut right after a hunk header', threeHunksFixture, (t: string) => cutAfter(t, [t.split('\n').findIndex((l) => l.startsWith('@@')) + 1])],
    ['three hunks, cut right before a hunk header', threeHunksFixture, (t: string) => cutAfter(t, [t.split('\n').findLastIndex((l) => l.startsWith('@@'))])],
    ['three hunks, a block of one line each', threeHunksFixture, everyLine],
    ['carriage returns kept, a block of one line each', crlfFixture, everyLine],
    ['the no-newline marker alone in a block', noNewlineFixture, (t: string) => cutAfter(t, [t.split('\n').findIndex((l) => l.startsWith('\\')), t.split('\n').findIndex((l) => l.startsWith('\\')) + 1])],
    ['lines that look like headers, cut in git\'s header', headerLikeFixture, (t: string) => cutAfter(t, [1, 2, 3])],
    ['binary files, one line a block', binaryFixture, everyLine],
    ['non-ASCII text, a block of one line each', nonAscii, everyLine],
    ['non-ASCII text in two blocks', nonAscii, (t: string) => cutAfter(t, [3])],
    ['an empty block at the end', nonAscii, (t: string) => [t, '']],
    ['a last line without a line feed', '@@ -1 +1 @@\n-a\n+b', (t: string) => cutAfter(t, [2])]
  ])('%s: the same model as the text whole', (_name, text, cut) => {
    const blocks = cut(text);
    expect(blocks.join('')).toBe(text);
    expect(blocks.length).toBeGreaterThan(1);
    expect(shape(parseUnifiedDiff(blocks, 'l', 'r'))).toEqual(shape(parseUnifiedDiff(text, 'l', 'r')));
  });

  it('keeps each line in its own block, never joining them', () => {
    const blocks = ['@@ -1,2 +1,2 @@\n-a\n', '+b\n x\n'];
    const { table } = parseUnifiedDiff(blocks, 'l', 'r');
    expect(table.blocks).toEqual(blocks);
    expect(Array.from(table.lineBlock)).toEqual([0, 0, 1, 1]);
    expect([table.contentStart(2), table.contentEnd(2)]).toEqual([1, 2]);
  });

  it('reads in steps the same model, pausing between blocks only', async () => {
    const blocks = everyLine(threeHunksFixture);
    let pauses = 0;
    const stepped = await parseUnifiedDiffInSteps(blocks, 'l', 'r', async () => void pauses++, 0);
    expect(shape(stepped)).toEqual(shape(parseUnifiedDiff(threeHunksFixture, 'l', 'r')));
    expect(pauses).toBe(blocks.length - 1);
  });
});

describe('changeStops: where the hunk keys stop', () => {
  // A hunk of one file from a short notation: "u4" four unchanged lines, "-" a removed line, "+" an
  // added one, all under one header with every line as context, as the host asks git.
  const hunkOf = (spec: string) => {
    const lines = [];
    let left = 1;
    let right = 1;
    for (const token of spec.split(' ')) {
      if (token === '-') lines.push(`-old ${left++}`);
      else if (token === '+') lines.push(`+new ${right++}`);
      else for (let k = Number(token.slice(1)); k > 0; k--) lines.push(` same ${(left++, right++)}`);
    }
    return [`@@ -1,${left - 1} +1,${right - 1} @@`, ...lines].join('\n') + '\n';
  };
  // A stop as the line numbers of its row, "left|right", or a file's name.
  const stopsOf = (diff: DiffResult) =>
    Array.from(changeStops(diff.table), (r) => {
      const row = rowAt(diff.table, r);
      if (row.leftLine?.type === 'file') return row.leftLine.content;
      return `${row.leftLine?.lineNumberLeft ?? '-'}|${row.rightLine?.lineNumberRight ?? '-'}`;
    });
  const folders = (...files: [string, string][]) =>
    files.map(([name, body]) => `diff --git a/${name} b/${name}\n--- a/${name}\n+++ b/${name}\n${body}`).join('');

  it.each([
    ['identical files', '', []],
    ['one change', HEAD + hunkOf('u40 - + u40'), ['41|41']],
    ['two changes far apart', HEAD + hunkOf('u3 - + u2890 - + u3'), ['4|4', '2895|2895']],
    ['two changes six lines apart are one', HEAD + hunkOf('u10 - + u6 - + u10'), ['11|11']],
    ['seven lines apart are two', HEAD + hunkOf('u10 - + u7 - + u10'), ['11|11', '19|19']],
    ['a run of removed, then added lines is one', HEAD + hunkOf('u10 - - - + u10'), ['11|11']],
    ['changes on the first and the very last line', HEAD + hunkOf('- + u30 +'), ['1|1', '-|32']],
    ['lines added at the very end', HEAD + hunkOf('u50 + +'), ['-|51']],
    // git's own hunks stay apart, as those of a file longer than the context the host asks for.
    ['two hunks of the text', HEAD + '@@ -1,2 +1,2 @@\n a\n-b\n+B\n@@ -4,2 +4,2 @@\n-c\n+C\n d\n', ['2|2', '4|4']],
    [
      'two folders: never across a file, and a file without lines stops at its name',
      folders(['a.txt', hunkOf('u20 - +')], ['b.txt', hunkOf('- + u2 - + u20 - +')], ['logo.png', 'Binary files a/logo.png and b/logo.png differ\n']),
      ['21|21', '1|1', '25|25', 'logo.png']
    ]
  ])('%s', (_name, text, stops) => {
    expect(stopsOf(parseUnifiedDiff(text, 'l', 'r'))).toEqual(stops);
  });
});
