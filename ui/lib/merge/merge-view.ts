// What the merge screens need beside the model: the output preview rows, the stored preview
// settings, opening and saving a conflicted file, and replacing one conflict's resolution.
import { readTextFile, writeTextFile } from '$lib/host';
import {
  allResolved,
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

export function previewRows(file: MergeFile): PreviewRow[] {
  const rows: PreviewRow[] = [];
  let conflictIndex = -1;
  for (const section of file.sections) {
    if (section.type === 'context') {
      for (const text of section.lines) rows.push({ id: String(rows.length + 1), text, isUnresolved: false, conflictIndex: null });
      continue;
    }
    conflictIndex += 1;
    if (isResolved(section.conflict.resolution)) {
      for (const text of resolvedLines(section.conflict)) {
        rows.push({ id: String(rows.length + 1), text, isUnresolved: false, conflictIndex });
      }
    } else {
      rows.push({ id: String(rows.length + 1), text: UNRESOLVED_PLACEHOLDER, isUnresolved: true, conflictIndex });
    }
  }
  return rows;
}

// A new file in which only the section holding the conflict is new; every other section is shared.
export function withResolution(file: MergeFile, conflictId: string, resolution: Resolution): MergeFile {
  const sections = file.sections.map(
    (s): Section => (s.type === 'conflict' && s.conflict.id === conflictId ? { type: 'conflict', conflict: { ...s.conflict, resolution } } : s)
  );
  return { ...file, sections };
}

export function baseName(path: string): string {
  const pieces = path.split(/[/\\]/);
  return pieces[pieces.length - 1];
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

export function errorText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}

// The host refuses text that is not valid UTF-8, so nothing is ever shown or saved with
// replacement characters.
export async function loadConflictedFile(path: string): Promise<MergeFile> {
  let text: string;
  try {
    text = await readTextFile(path);
  } catch (error) {
    throw 'Could not read file: ' + errorText(error);
  }
  return parseConflictMarkers(text, path);
}

// Writes to one path run one after another, so the last save asked for is the last on disk.
const pendingWrites = new Map<string, Promise<unknown>>();

export async function saveMergedFile(file: MergeFile): Promise<void> {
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
