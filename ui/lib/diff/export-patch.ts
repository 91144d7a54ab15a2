// Saves the difference on screen as a .patch file, with the two file names in its header.
import { gitDiffText, saveDialog, writeTextFile } from '$lib/host';
import { baseName } from '$lib/common/base-name';
import type { DiffResult } from './diff-model';
import { BINARY_LINE } from './diff-table';

// git's header names the files by the paths it was given; a patch names them by their base names.
// As git does, a name with a space ends its "---" or "+++" line with a tab, which tells patch
// where the name ends.
export function rewritePatchHeader(text: string, leftName: string, rightName: string): string {
  const ending = (name: string) => (name.includes(' ') ? '\t' : '');
  const lines = text.split('\n');
  for (let k = 0; k < lines.length; k++) {
    const line = lines[k];
    if (line.startsWith('@@')) break;
    if (line.startsWith('diff --git ')) lines[k] = `diff --git a/${leftName} b/${rightName}`;
    else if (line.startsWith('--- ')) lines[k] = `--- a/${leftName}${ending(leftName)}`;
    else if (line.startsWith('+++ ')) lines[k] = `+++ b/${rightName}${ending(rightName)}`;
  }
  return lines.join('\n');
}

// A pair of two folders the host could not compare holds nothing to apply, and its bare header
// would make git read the next pair's lines as its own: the patch leaves it out.
export function withoutUncompared(text: string): string {
  const headerOf = (part: string) => {
    const hunk = part.indexOf('\n@@');
    return hunk < 0 ? part : part.slice(0, hunk);
  };
  return text
    .split(/(?=^diff --git )/m)
    .filter((part) => !/^Not compared: /m.test(headerOf(part)))
    .join('');
}

// notes.txt gives notes.patch; only the last extension goes, and a name that is all extension
// (.bashrc) gives .patch.
export function defaultPatchName(rightPath: string): string {
  return baseName(rightPath).replace(/\.[^.]+$/, '') + '.patch';
}

// git's text for a differing binary pair: a header with the binary line and no hunk. Without the
// files' contents in it no tool can apply it, so it is not worth a file. A hunk means there is
// text to patch, so the scan stops at the first one.
function isBinaryPatch(text: string): boolean {
  let binary = false;
  for (let start = 0; start < text.length; ) {
    const next = text.indexOf('\n', start);
    const end = next === -1 ? text.length : next;
    const line = text.slice(start, end);
    if (line.startsWith('@@')) return false;
    if (BINARY_LINE.test(line)) binary = true;
    start = end + 1;
  }
  return binary;
}

// Any failure ends the export without a message; nothing is written unless the write had begun.
export async function exportPatch(diff: DiffResult): Promise<void> {
  if (diff.isIdentical || diff.isBinary) return;
  try {
    // The file is written as one text, so a diff in blocks is joined, on the user's request only.
    const whole = await gitDiffText({ leftPath: diff.leftPath, rightPath: diff.rightPath, ignoreWhitespace: false });
    // The files may have turned binary since the diff on screen was made.
    if (!whole || isBinaryPatch(whole)) return;
    // Two folders' text already names each file by its path inside them.
    const patch = diff.table.fileParts > 0 ? withoutUncompared(whole) : rewritePatchHeader(whole, baseName(diff.leftPath), baseName(diff.rightPath));
    const path = await saveDialog({
      title: 'Export Patch',
      defaultPath: defaultPatchName(diff.rightPath),
      filters: [{ name: 'Patch', extensions: ['patch'] }]
    });
    if (typeof path !== 'string' || path === '') return;
    await writeTextFile(path, patch);
  } catch {
    // Nothing to report: the screen stays as it was.
  }
}
