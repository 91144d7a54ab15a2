// What the merge screens need beside the model: the output preview rows, the stored preview
// settings, opening and saving a conflicted file, and replacing one conflict's resolution.
import { errorText } from '$lib/common/error-text';
import { readTextFile, writeTextFile } from '$lib/host';
import {
  allResolved,
  binaryMergeFile,
  isResolved,
  mergedText,
  parseConflictMarkers,
  resolvedLines,
  type MergeFile,
  type Resolution,
  type Section
} from './merge-model';

export interface PreviewRow {
  id: string;
  text: string;
  isUnresolved: boolean;
  conflictIndex: number | null;
}

export const UNRESOLVED_PLACEHOLDER = '  ⚠  Unresolved conflict';

// Where each section's rows start in the preview, so that a long file's rows can be made only
// for the part on screen.
export interface PreviewLayout {
  starts: number[];
  counts: number[];
  conflictIndexes: (number | null)[];
  total: number;
}

export function previewLayout(file: MergeFile): PreviewLayout {
  const n = file.sections.length;
  const layout: PreviewLayout = { starts: new Array(n), counts: new Array(n), conflictIndexes: new Array(n), total: 0 };
  let conflictIndex = -1;
  file.sections.forEach((section, i) => {
    let count: number;
    if (section.type === 'context') {
      count = section.lines.length;
      layout.conflictIndexes[i] = null;
    } else {
      conflictIndex += 1;
      count = isResolved(section.conflict.resolution) ? resolvedLines(section.conflict).length : 1;
      layout.conflictIndexes[i] = conflictIndex;
    }
    layout.starts[i] = layout.total;
    layout.counts[i] = count;
    layout.total += count;
  });
  return layout;
}

// Rows [from, to) of the preview.
export function previewRowsIn(file: MergeFile, layout: PreviewLayout, from: number, to: number): PreviewRow[] {
  const rows: PreviewRow[] = [];
  to = Math.min(to, layout.total);
  if (from >= to) return rows;
  // The last section that starts at or before `from`, skipping sections without rows.
  let lo = 0;
  let hi = layout.starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (layout.starts[mid] <= from) lo = mid;
    else hi = mid - 1;
  }
  for (let i = lo; i < file.sections.length && layout.starts[i] < to; i++) {
    const section = file.sections[i];
    const start = layout.starts[i];
    const conflictIndex = layout.conflictIndexes[i];
    const unresolved = section.type === 'conflict' && !isResolved(section.conflict.resolution);
    const texts = section.type === 'context' ? section.lines : unresolved ? [UNRESOLVED_PLACEHOLDER] : resolvedLines(section.conflict);
    const first = Math.max(from, start);
    const last = Math.min(to, start + layout.counts[i]);
    for (let row = first; row < last; row++) {
      rows.push({ id: String(row + 1), text: texts[row - start], isUnresolved: unresolved, conflictIndex });
    }
  }
  return rows;
}

export function previewRows(file: MergeFile): PreviewRow[] {
  const layout = previewLayout(file);
  return previewRowsIn(file, layout, 0, layout.total);
}

// The number of the last context line, the largest one the list's gutter shows; 0 with none.
export function lastContextLine(file: MergeFile): number {
  let last = 0;
  for (const section of file.sections) {
    if (section.type === 'context' && section.lines.length > 0) last = Math.max(last, section.startLine + section.lines.length - 1);
  }
  return last;
}

// Digits of the largest number a gutter shows, which sizes that gutter at any code font size.
export const digitCount = (largest: number) => String(Math.max(1, Math.floor(largest))).length;

// A new file in which only the section holding the conflict is new; every other section is shared.
export function withResolution(file: MergeFile, conflictId: string, resolution: Resolution): MergeFile {
  const sections = file.sections.map(
    (s): Section => (s.type === 'conflict' && s.conflict.id === conflictId ? { type: 'conflict', conflict: { ...s.conflict, resolution } } : s)
  );
  return { ...file, sections };
}

// What the view says of a file that is not text, in place of its conflicts.
export const BINARY_NOTICE = 'Pellivar cannot merge a binary file.';
export const BINARY_DETAIL =
  'It is not UTF-8 text. Nothing is saved over it, and git keeps it unmerged: to take one side, run git checkout --ours or --theirs on it, then git add.';

// What the view says of a conflict that is opened and never closed: the save keeps it as it stands.
export function unclosedNotice(file: MergeFile): string | null {
  const line = file.unclosedMarkerLine;
  return line === null ? null : `Unclosed conflict marker on line ${line}, kept as it is`;
}

// ---- Stored preview settings --------------------------------------------------------------------

export const PREVIEW_OPEN_KEY = 'mergePreviewPanelOpen';
export const PREVIEW_WIDTH_KEY = 'mergePreviewPanelWidth';
export const PREVIEW_MIN_WIDTH = 200;
export const PREVIEW_MAX_WIDTH = 700;
const PREVIEW_DEFAULT_WIDTH = 340;

export const clampPreviewWidth = (width: number) => Math.min(PREVIEW_MAX_WIDTH, Math.max(PREVIEW_MIN_WIDTH, width));

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage that refuses a write costs the remembered setting only.
  }
}

export function loadPreviewOpen(): boolean {
  return readStored(PREVIEW_OPEN_KEY) === 'true';
}

export function storePreviewOpen(open: boolean): void {
  writeStored(PREVIEW_OPEN_KEY, open ? 'true' : 'false');
}

export function loadPreviewWidth(): number {
  const match = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(readStored(PREVIEW_WIDTH_KEY) ?? '');
  const width = match ? Number(match[0]) : NaN;
  return Number.isFinite(width) ? clampPreviewWidth(width) : PREVIEW_DEFAULT_WIDTH;
}

export function storePreviewWidth(width: number): void {
  writeStored(PREVIEW_WIDTH_KEY, String(width));
}

// ---- Opening and saving -------------------------------------------------------------------------

// The file-system service's refusal of a file that is not valid UTF-8.
const NOT_UTF8 = / is not valid UTF-8 text \(invalid byte sequence /;

// The host refuses text that is not valid UTF-8, so nothing is ever shown or saved with
// replacement characters; such a file is binary, as git takes it.
export async function loadConflictedFile(path: string): Promise<MergeFile> {
  let text: string;
  try {
    text = await readTextFile(path);
  } catch (error) {
    const reason = errorText(error);
    if (NOT_UTF8.test(reason)) return binaryMergeFile(path);
    throw 'Could not read file: ' + reason;
  }
  return parseConflictMarkers(text, path);
}

// Writes to one path run one after another, so the last save asked for is the last on disk.
const pendingWrites = new Map<string, Promise<unknown>>();

export async function saveMergedFile(file: MergeFile): Promise<void> {
  if (file.isBinary) throw new Error(BINARY_NOTICE);
  if (!allResolved(file)) throw new Error('All conflicts must be resolved before saving.');
  const text = mergedText(file);
  const path = file.outputPath;
  const before = pendingWrites.get(path) ?? Promise.resolve();
  const write = before.catch(() => {}).then(() => writeTextFile(path, text));
  pendingWrites.set(path, write);
  try {
    await write;
  } finally {
    if (pendingWrites.get(path) === write) pendingWrites.delete(path);
  }
}
