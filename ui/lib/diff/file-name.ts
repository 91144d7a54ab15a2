// The name of a file pair of two folders as its row shows it: git's quoting undone, and each byte
// that is no character (not UTF-8) and each control character shown as an escape, apart from the
// name's own text, so that two different names never look alike.
import { FILE, type DiffTable } from './diff-table';

export interface NamePiece {
  text: string;
  // An escape standing for a byte or a control character, e.g. "\xE9" or "\n".
  escape: boolean;
}

export interface FileLabel {
  name: NamePiece[];
  note: string;
}

const C_ESCAPES: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, '\\': 92 };
const CONTROL_NAMES: Record<number, string> = { 7: '\\a', 8: '\\b', 9: '\\t', 10: '\\n', 11: '\\v', 12: '\\f', 13: '\\r' };

const hex = (b: number) => '\\x' + b.toString(16).toUpperCase().padStart(2, '0');

// The bytes a quoted name stands for: C escapes and octal bytes undone, other characters as UTF-8.
function quotedBytes(inner: string): number[] {
  const bytes: number[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < inner.length; ) {
    if (inner[i] === '\\' && i + 1 < inner.length) {
      const next = inner[i + 1];
      if (next in C_ESCAPES) {
        bytes.push(C_ESCAPES[next]);
        i += 2;
        continue;
      }
      const octal = /^[0-3][0-7]{2}/.exec(inner.slice(i + 1, i + 4));
      if (octal) {
        bytes.push(parseInt(octal[0], 8));
        i += 4;
        continue;
      }
    }
    const cp = inner.codePointAt(i)!;
    const ch = String.fromCodePoint(cp);
    for (const b of encoder.encode(ch)) bytes.push(b);
    i += ch.length;
  }
  return bytes;
}

// The length of the well-formed UTF-8 sequence at `i`, or 0.
function sequenceLength(bytes: number[], i: number): number {
  const b = bytes[i];
  if (b < 0x80) return 1;
  const n = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
  if (n === 0 || i + n > bytes.length) return 0;
  for (let k = 1; k < n; k++) if ((bytes[i + k] & 0xc0) !== 0x80) return 0;
  const second = bytes[i + 1];
  // Overlong forms, surrogates and values past U+10FFFF.
  if ((b === 0xe0 && second < 0xa0) || (b === 0xed && second > 0x9f) || (b === 0xf0 && second < 0x90) || (b === 0xf4 && second > 0x8f)) return 0;
  return n;
}

function pieces(bytes: number[]): NamePiece[] {
  const out: NamePiece[] = [];
  const push = (text: string, escape: boolean) => {
    const last = out[out.length - 1];
    if (last && !last.escape && !escape) last.text += text;
    else out.push({ text, escape });
  };
  const decoder = new TextDecoder();
  for (let i = 0; i < bytes.length; ) {
    const n = sequenceLength(bytes, i);
    if (n === 0) {
      push(hex(bytes[i]), true);
      i++;
    } else if (n === 1 && (bytes[i] < 0x20 || bytes[i] === 0x7f)) {
      push(CONTROL_NAMES[bytes[i]] ?? hex(bytes[i]), true);
      i++;
    } else {
      push(decoder.decode(new Uint8Array(bytes.slice(i, i + n))), false);
      i += n;
    }
  }
  return out;
}

// A name as it stands in the header (inside the quotes when `quoted`).
export function shownName(raw: string, quoted: boolean): NamePiece[] {
  if (!quoted) return raw === '' ? [] : [{ text: raw, escape: false }];
  return pieces(quotedBytes(raw));
}

// What the row of a file line shows: a pair's name with what its header says, or another line
// of the pair (its binary or mode line) as it is.
export function fileLabel(table: DiffTable, line: number): FileLabel {
  const content = table.content(line);
  const part = table.lineKind[line] === FILE ? table.filePart(line) : undefined;
  if (!part) return { name: [{ text: content, escape: false }], note: '' };
  return { name: shownName(content, part.quoted), note: part.note };
}
