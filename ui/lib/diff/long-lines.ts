// Very long lines in the diff body. Laying out a text of millions of characters holds the web view
// still for a long while (and past its coordinate range it paints nothing), so a row shows only the
// first part of such a line and says how much more there is. The model keeps the whole line: find,
// the exported patch and the files themselves are not cut.

import { FILE, SEPARATOR, type DiffTable } from './diff-table';

export const SHOWN_LINE_LENGTH = 10_000;

export interface ShownText {
  text: string;
  // Characters (code points) past the shown part; 0 when the line shows whole.
  hidden: number;
}

export function shownText(content: string): ShownText {
  if (content.length <= SHOWN_LINE_LENGTH) return { text: content, hidden: 0 };
  let cut = SHOWN_LINE_LENGTH;
  // Never split a character outside the basic plane.
  const last = content.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut--;
  let hidden = 0;
  for (let k = cut; k < content.length; k++) {
    const unit = content.charCodeAt(k);
    if (unit < 0xdc00 || unit > 0xdfff) hidden++;
  }
  return { text: content.slice(0, cut), hidden };
}

export function hiddenNote(hidden: number): string {
  return `… ${hidden.toLocaleString('en')} more character${hidden === 1 ? '' : 's'}`;
}

// Width of a shown line in character cells, tabs taken at their widest.
export function columnsOf(content: string): number {
  // Runs over every line of a diff at load: lines shown whole make no objects.
  if (content.length <= SHOWN_LINE_LENGTH) return columnsOfText(content);
  const { text, hidden } = shownText(content);
  const columns = columnsOfText(text);
  return hidden > 0 ? columns + hiddenNote(hidden).length + 2 : columns;
}

function columnsOfText(text: string): number {
  let columns = text.length;
  for (let at = text.indexOf('\t'); at >= 0; at = text.indexOf('\t', at + 1)) columns += 7;
  return columns;
}

// The width of the widest line of a diff in character cells, header lines and the names of the
// files of two folders (which wrap in their rows) left out. Runs at load
// over every line, so each block is searched for tabs once, not once a line.
export function widestLine(table: DiffTable): number {
  let most = 0;
  let block = -1;
  let text = '';
  let tab = -1;
  for (let line = 0; line < table.lineCount; line++) {
    if (table.blockOf(line) !== block) {
      block = table.blockOf(line);
      text = table.blocks[block];
      tab = text.indexOf('\t');
    }
    const start = table.contentStart(line);
    const end = table.contentEnd(line);
    while (tab >= 0 && tab < start) tab = text.indexOf('\t', tab + 1);
    if (table.lineKind[line] === SEPARATOR || table.lineKind[line] === FILE) continue;
    if (end - start > SHOWN_LINE_LENGTH) {
      most = Math.max(most, columnsOf(table.content(line)));
      continue;
    }
    let columns = end - start;
    for (; tab >= 0 && tab < end; tab = text.indexOf('\t', tab + 1)) columns += 7;
    most = Math.max(most, columns);
  }
  return most;
}
