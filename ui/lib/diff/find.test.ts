import { describe, expect, it } from 'vitest';
import { parseUnifiedDiff } from './diff-model';
import { markPieces, matchingRows, prepareFind } from './find';

// Marked pieces in brackets: "a[b]c".
const show = (text: string, query: string) => markPieces(text, query).map((p) => (p.mark ? `[${p.text}]` : p.text)).join('');

describe('markPieces', () => {
  it.each([
    ['Foo foo FOO', 'foo', '[Foo] [foo] [FOO]'],
    ['aaaa', 'aa', '[aa][aa]'],
    ['aaa', 'aa', '[aa]a'],
    ['a.b*c', '.b*', 'a[.b*]c'],
    ['&amp; amp', 'amp', '&[amp]; [amp]'],
    ['none here', 'x', 'none here'],
    ['', 'x', ''],
    // Lower-casing lengthens İ; marks still fall on whole characters.
    ['İstanbul İ', 'i̇s', '[İs]tanbul İ'],
    ['xİy', 'i', 'x[İ]y'],
    ['😀a😀A', 'a', '😀[a]😀[A]']
  ])('%j with %j shows %j', (text, query, shown) => {
    expect(show(text, query)).toBe(shown);
  });
});

describe('matchingRows', () => {
  const { table } = parseUnifiedDiff('diff --git a/l b/r\n--- a/l\n+++ b/r\n@@ -1,3 +1,3 @@\n same\n-left only Foo\n+right\n-x\n+right FOO\n\\ No newline at end of file\n', 'l', 'r');

  it.each([
    ['foo', [2, 3], 'either side, any case'],
    ['RIGHT', [2, 3], 'a row counts once for two finds'],
    ['@@', [0], 'the header line is searched'],
    ['same', [1], 'an unchanged line is one line for both sides'],
    ['diff', [], "git's own header lines are not rows"],
    ['+right', [], 'the sign before a line is not its content'],
    ['newline', [], 'the no-newline marker is no line'],
    ['y\nr', [], 'no line holds a line feed'],
    ['', [], 'no text finds nothing']
  ])('%j matches rows %j (%s)', (query, rows) => {
    expect(matchingRows(table, query)).toEqual(rows);
  });

  it('never matches across lines or the two sides of a row', () => {
    expect(matchingRows(table, 'foo\nright')).toEqual([]);
    expect(matchingRows(table, 'foori')).toEqual([]);
    expect(matchingRows(table, 'foox')).toEqual([]);
  });

  it('finds lines whose lower case is longer than they are', () => {
    const diff = parseUnifiedDiff('@@ -1,2 +1,2 @@\n İstanbul\n-a\n+İzmir\n', 'l', 'r');
    expect(matchingRows(diff.table, 'i̇z')).toEqual([2]);
    expect(matchingRows(diff.table, 'İST')).toEqual([1]);
  });
});

describe('matchingRows over a diff in blocks', () => {
  const text = '@@ -1,4 +1,4 @@\n same Foo\n-İstanbul foo\n+izmir\n-x foo\n+y\n z\n';
  const whole = parseUnifiedDiff(text, 'l', 'r').table;
  it.each([
    ['a block of one line each', ['@@ -1,4 +1,4 @@\n', ' same Foo\n', '-İstanbul foo\n', '+izmir\n', '-x foo\n', '+y\n', ' z\n']],
    // Lower-casing lengthens İ: that block alone is searched line by line.
    ['the lengthening character in a block with others', ['@@ -1,4 +1,4 @@\n same Foo\n', '-İstanbul foo\n+izmir\n-x foo\n', '+y\n z\n']],
    ['a block that ends in the middle of a row', ['@@ -1,4 +1,4 @@\n same Foo\n-İstanbul foo\n', '+izmir\n-x foo\n+y\n z\n']]
  ])('finds the same rows as in the text whole: %s', (_name, blocks) => {
    expect(blocks.join('')).toBe(text);
    const { table } = parseUnifiedDiff(blocks, 'l', 'r');
    for (const query of ['foo', 'İST', 'i̇s', 'z', 'y', 'o\n', 'oo+', 'zmir', '@@ -1']) {
      expect(matchingRows(table, query), query).toEqual(matchingRows(whole, query));
    }
    expect(matchingRows(table, 'foo')).toEqual([1, 2, 3]);
    // No match straddles the end of one block and the start of the next.
    expect(matchingRows(table, 'foo+izmir')).toEqual([]);
  });

  // The find bar prepares the text ahead; a search before, during or after that finds the same rows.
  const blocks = ['@@ -1,4 +1,4 @@\n same Foo\n', '-İstanbul foo\n+izmir\n-x foo\n', '+y\n z\n'];
  it.each([
    ['stopped before any block', 0],
    ['stopped after one block', 1],
    ['stopped after two blocks, the lengthening one among them', 2],
    ['run to the end', Infinity]
  ])('finds the same rows after the text was prepared: %s', async (_name, steps) => {
    const { table } = parseUnifiedDiff(blocks, 'l', 'r');
    let asked = 0;
    await prepareFind(table, () => asked++ < steps);
    for (const query of ['foo', 'İST', 'i̇s', 'zmir', 'y']) {
      expect(matchingRows(table, query), query).toEqual(matchingRows(whole, query));
    }
  });
});
