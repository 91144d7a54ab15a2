import { describe, expect, it } from 'vitest';
import { computeLineSegments, type LineSegment } from './intra-line';

// Segments written with the changed runs in brackets: "ab[c]".
const show = (segments: LineSegment[]) => segments.map((s) => (s.changed ? `[${s.text}]` : s.text)).join('');

describe('computeLineSegments', () => {
  it.each([
    ['abc', 'abd', 'ab[c]', 'ab[d]'],
    // Tie-break: on equal table values the walk marks the added character first.
    ['ab', 'ba', '[a]b', 'b[a]'],
    ['abcd', 'abyz', 'ab[cd]', 'ab[yz]'],
    ['Foo', 'foo', '[F]oo', '[f]oo'],
    ['', 'new text', '', '[new text]'],
    ['old text', '', '[old text]', ''],
    ['same', 'same', 'same', 'same'],
    ['a😀b', 'a😁b', 'a[😀]b', 'a[😁]b'],
    ['x\r', 'y x\r', 'x\r', '[y ]x\r']
  ])('%j against %j gives %j and %j', (removed, added, removedShown, addedShown) => {
    const result = computeLineSegments(removed, added);
    expect(result).not.toBeNull();
    expect(show(result!.removedSegments)).toBe(removedShown);
    expect(show(result!.addedSegments)).toBe(addedShown);
  });

  it.each([
    ['6 changed of 8 is exactly three quarters', 'abcd', 'axyz'],
    ['all changed', 'abcd', 'wxyz'],
    ['both empty', '', ''],
    ['501 code units on the removed side', 'a'.repeat(501), 'a'],
    ['501 code units on the added side', 'a', 'a'.repeat(501)],
    ['300 astral characters are 600 code units', '😀'.repeat(300), '😀'.repeat(300)]
  ])('gives none: %s', (_name, removed, added) => {
    expect(computeLineSegments(removed, added)).toBeNull();
  });

  it('compares lines of exactly 500 code units', () => {
    const removed = 'a'.repeat(499) + 'b';
    const added = 'a'.repeat(499) + 'c';
    const result = computeLineSegments(removed, added)!;
    expect(show(result.removedSegments)).toBe('a'.repeat(499) + '[b]');
    expect(show(result.addedSegments)).toBe('a'.repeat(499) + '[c]');
  });

  it('gives the same answer after a larger comparison (the table is reused)', () => {
    computeLineSegments('x'.repeat(500), 'y'.repeat(250) + 'x'.repeat(250));
    const result = computeLineSegments('abc', 'abd')!;
    expect([show(result.removedSegments), show(result.addedSegments)]).toEqual(['ab[c]', 'ab[d]']);
    expect(show(computeLineSegments('ab', 'ba')!.addedSegments)).toBe('b[a]');
  });

  it('counts astral characters as one each for the ratio', () => {
    // 250 astral characters (500 units) with one changed: far below the ratio limit.
    const removed = '😀'.repeat(249) + 'x';
    const added = '😀'.repeat(249) + 'y';
    expect(show(computeLineSegments(removed, added)!.addedSegments)).toBe('😀'.repeat(249) + '[y]');
  });

  it('gives segments that join back to the texts, with alternating marks', () => {
    const pairs = [
      ['const value = compute(a, b);', 'let value = computeAll(a, b, c);'],
      ['\0\0x', 'x\0'],
      ['tab\there', 'tab  here']
    ];
    for (const [removed, added] of pairs) {
      const result = computeLineSegments(removed, added);
      expect(result).not.toBeNull();
      for (const [segments, text] of [[result!.removedSegments, removed], [result!.addedSegments, added]] as const) {
        expect(segments.map((s) => s.text).join('')).toBe(text);
        segments.slice(1).forEach((s, k) => expect(s.changed).not.toBe(segments[k].changed));
      }
    }
  });

  it('never throws on a million-character line', () => {
    expect(computeLineSegments('x'.repeat(1_000_000), 'y')).toBeNull();
  });
});
