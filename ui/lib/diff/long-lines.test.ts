import { describe, expect, it } from 'vitest';
import { parseUnifiedDiff } from './diff-model';
import { SHOWN_LINE_LENGTH, columnsOf, hiddenNote, shownText, widestLine } from './long-lines';

describe('shownText', () => {
  const limit = SHOWN_LINE_LENGTH;
  it.each([
    ['a short line shows whole', 'abc', 'abc', 0],
    ['a line of exactly the limit shows whole', 'x'.repeat(limit), 'x'.repeat(limit), 0],
    ['one more character is cut and counted', 'x'.repeat(limit + 1), 'x'.repeat(limit), 1],
    // The pair straddling the cut stays whole on the hidden side and counts as one character.
    ['a character outside the basic plane is never split', 'x'.repeat(limit - 1) + '😀' + 'yy', 'x'.repeat(limit - 1), 3],
    ['hidden characters are counted as characters, not code units', 'x'.repeat(limit) + '😀😀', 'x'.repeat(limit), 2]
  ])('%s', (_, content, text, hidden) => {
    expect(shownText(content)).toEqual({ text, hidden });
  });

  it('words the note with the count and the right number', () => {
    expect(hiddenNote(1)).toBe('… 1 more character');
    expect(hiddenNote(20_961_520)).toBe('… 20,961,520 more characters');
  });

  it('measures a line in cells: tabs at their widest, a cut line as its shown part and note', () => {
    expect(columnsOf('a\tb')).toBe(10);
    expect(columnsOf('x'.repeat(limit * 3))).toBe(limit + hiddenNote(limit * 2).length + 2);
  });
});

describe('widestLine', () => {
  const limit = SHOWN_LINE_LENGTH;
  const widest = (body: string) => widestLine(parseUnifiedDiff('@@ -1,9 +1,9 @@ a long header is no line of a file\n' + body, 'l', 'r').table);
  it.each([
    ['the widest line of either side', ' ab\n-abcd\n+abc\n', 4],
    ['tabs at their widest, also on a line shorter than the widest so far', ' abcdef\n-\t\t\n', 16],
    ['a cut line as its shown part and note', ` a\n+${'x'.repeat(limit * 3)}\n`, limit + hiddenNote(limit * 2).length + 2],
    ['a diff of header lines only', '', 0]
  ])('%s', (_name, body, columns) => {
    expect(widest(body)).toBe(columns);
  });

  it('leaves out the names of the files of two folders, which wrap in their rows', () => {
    const deep = 'src/' + 'a-rather-deep-folder/'.repeat(12) + 'x.txt';
    const text = `diff --git a/${deep} b/${deep}\n--- a/${deep}\n+++ b/${deep}\n@@ -1 +1 @@\n-a\n+b\n`;
    expect(widestLine(parseUnifiedDiff(text, 'l/', 'r/').table)).toBe(1);
  });
});

describe('widestLine over a diff in blocks', () => {
  it.each([
    ['the widest line in a later block', ['@@ -1,2 +1,2 @@ a long header is no line\n ab\n', '-abcdef\n+a\n'], 6],
    // Each block's tabs are counted in its own lines only.
    ['tabs in one block, a wider plain line in the next', ['@@ -1,2 +1,2 @@\n-\t\n', '+abcdefghi\n'], 9],
    ['tabs in a later block', ['@@ -1,2 +1,2 @@\n-abcdefghi\n', '+a\t\t\n'], 17]
  ])('%s', (_name, blocks, columns) => {
    expect(widestLine(parseUnifiedDiff(blocks, 'l', 'r').table)).toBe(columns);
    expect(widestLine(parseUnifiedDiff(blocks.join(''), 'l', 'r').table)).toBe(columns);
  });
});
