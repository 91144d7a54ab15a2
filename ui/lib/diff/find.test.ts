import { describe, expect, it } from 'vitest';
import { parseUnifiedDiff } from './diff-model';
import { markPieces, matchingRowIds } from './find';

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

describe('matchingRowIds', () => {
  const diff = parseUnifiedDiff('@@ -1,3 +1,3 @@\n same\n-left only Foo\n+right\n-x\n+right FOO\n', 'l', 'r');
  const rows = diff.hunks[0].pairedLines;

  it.each([
    ['foo', [2, 3]],
    ['RIGHT', [2, 3]],
    ['@@', [0]],
    ['same', [1]],
    ['y\nr', []],
    ['', []]
  ])('%j matches rows %j', (query, positions) => {
    expect(matchingRowIds(rows, query)).toEqual(positions.map((k) => rows[k].id));
  });

  it('never matches across the two sides of a row', () => {
    expect(matchingRowIds(rows, 'foo\nright')).toEqual([]);
    expect(matchingRowIds(rows, 'foori')).toEqual([]);
  });
});
