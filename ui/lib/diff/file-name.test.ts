import { describe, expect, it } from 'vitest';
import { parseUnifiedDiff } from './diff-model';
import { fileLabel, shownName, type NamePiece } from './file-name';
import { FILE } from './diff-table';

// Escapes in brackets, so that a case reads as the row looks: "caf[\xE9]".
const show = (name: NamePiece[]) => name.map((p) => (p.escape ? `[${p.text}]` : p.text)).join('');

// Every file line of a folder diff as "name | note", the pair's own lines as they are.
function rows(text: string): string[] {
  const { table } = parseUnifiedDiff(text, '/t/left', '/t/right');
  const out: string[] = [];
  for (let line = 0; line < table.lineCount; line++) {
    if (table.lineKind[line] !== FILE) continue;
    const label = fileLabel(table, line);
    out.push(label.note ? `${show(label.name)} | ${label.note}` : show(label.name));
  }
  return out;
}

describe('file rows of two folders', () => {
  it.each([
    ['a named pipe the host could not compare', ['diff --git a/pipe b/pipe', 'Not compared: the left side is a named pipe'], ['pipe | Not compared: the left side is a named pipe']],
    [
      'both sides of a pair it could not compare',
      ['diff --git a/x b/x', 'Not compared: the left side is a socket', 'Not compared: the right side cannot be read: Permission denied (os error 13)'],
      ['x | Not compared: the left side is a socket; the right side cannot be read: Permission denied (os error 13)']
    ],
    [
      'a file against a dangling link',
      ['diff --git a/dang b/dang', 'deleted file mode 100644', 'index b680253..0000000', '--- a/dang', '+++ /dev/null', '@@ -1 +0,0 @@', '-z',
        'diff --git a/dang b/dang', 'new file mode 120000', 'index 0000000..5425ec0', '--- /dev/null', '+++ b/dang', '@@ -0,0 +1 @@', '+nowhere', '\\ No newline at end of file'],
      ['dang | removed', 'dang | link added']
    ],
    ['a change of mode alone', ['diff --git a/run.sh b/run.sh', 'old mode 100644', 'new mode 100755'], ['run.sh', 'old mode 100644', 'new mode 100755']],
    [
      'empty files on one side',
      ['diff --git a/e b/e', 'new file mode 100644', 'index 0000000..e69de29', 'diff --git a/g b/g', 'deleted file mode 100755', 'index e69de29..0000000'],
      ['e | added, empty', 'g | removed, empty']
    ],
    [
      'binary and text files on one side',
      ['diff --git a/p.png b/p.png', 'new file mode 100644', 'index 0000000..1111111', 'Binary files /dev/null and b/p.png differ',
        'diff --git a/t b/t', 'deleted file mode 100644', 'index 1111111..0000000', '--- a/t', '+++ /dev/null', '@@ -1 +0,0 @@', '-x'],
      ['p.png | added', 'Binary files /dev/null and b/p.png differ', 't | removed']
    ],
    [
      'names git quotes',
      ['diff --git "a/new\\nline" "b/new\\nline"', 'new file mode 100644', 'index 0000000..1111111', '--- /dev/null', '+++ "b/new\\nline"', '@@ -0,0 +1 @@', '+n',
        'diff --git "a/quote\\"s \\\\ back" "b/quote\\"s \\\\ back"', 'new file mode 100644', 'index 0000000..e69de29'],
      ['new[\\n]line | added', 'quote"s \\ back | added, empty']
    ],
    [
      'names that differ only in bytes that are not UTF-8',
      ['diff --git "a/caf\\350" "b/caf\\350"', 'new file mode 100644', 'index 0000000..1111111', '--- /dev/null', '+++ "b/caf\\350"', '@@ -0,0 +1 @@', '+3',
        'diff --git "a/caf\\351" "b/caf\\351"', 'index 1111111..2222222 100644', '--- "a/caf\\351"', '+++ "b/caf\\351"', '@@ -1 +1 @@', '-1', '+2'],
      ['caf[\\xE8] | added', 'caf[\\xE9]']
    ]
  ])('%s', (_name, lines, expected) => {
    expect(rows(lines.join('\n') + '\n')).toEqual(expected);
  });

  it.each([
    ['caf\\303\\251', 'café'],
    ['\\342\\202', '[\\xE2][\\x82]'],
    ['\\355\\240\\200', '[\\xED][\\xA0][\\x80]'],
    ['tab\\there\\001\\177', 'tab[\\t]here[\\x01][\\x7F]'],
    ['\\\\x41', '\\x41']
  ])('shows the quoted name %s as %s', (raw, expected) => {
    expect(show(shownName(raw, true))).toBe(expected);
  });

  it('keeps a bare name as it is, backslashes and all', () => {
    expect(shownName('a\\nb', false)).toEqual([{ text: 'a\\nb', escape: false }]);
  });
});
