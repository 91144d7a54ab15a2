// The merge model: a conflicted text file parsed into context and conflict sections, the ways a
// conflict can be resolved, and the output text written back on save. Pure functions over values
// that are never changed in place.

export type ResolutionOrder =
  | 'mineBaseTheirs'
  | 'mineTheirsBase'
  | 'baseMineTheirs'
  | 'baseTheirsMine'
  | 'theirsMineBase'
  | 'theirsBaseMine';

export type Resolution =
  | { type: 'unresolved' }
  | { type: 'useLeft' }
  | { type: 'useRight' }
  | { type: 'useBase' }
  | { type: 'useBoth'; leftFirst: boolean }
  | { type: 'useAll'; order: ResolutionOrder }
  | { type: 'custom'; text: string };

export interface Conflict {
  id: string;
  leftLines: string[];
  baseLines: string[];
  rightLines: string[];
  resolution: Resolution;
  // How the conflict's lines end in the file, for the lines typed in its place.
  lineEnd: LineEnd;
}

export interface ContextSection {
  type: 'context';
  id: string;
  lines: string[];
  startLine: number;
}

export interface ConflictSection {
  type: 'conflict';
  conflict: Conflict;
}

export type Section = ContextSection | ConflictSection;

export interface MergeFile {
  inputPath: string;
  outputPath: string;
  sections: Section[];
  // How the text ended and began, so the saved text keeps both as they were.
  endsWithNewline: boolean;
  hasByteOrderMark: boolean;
  // 1-based line of an opening marker that is never closed; that line and all after it are kept
  // as context, as they stand.
  unclosedMarkerLine: number | null;
  // Not text (a NUL byte and no conflict, or not UTF-8): nothing is saved over it.
  isBinary: boolean;
}

export interface ConflictRow {
  id: string;
  mine: string | null;
  base: string | null;
  theirs: string | null;
}

// Context sections and conflicts share one counter for the life of the page, apart from the diff
// model's, so a second file opened in the same run goes on counting.
let lastMergeId = 0;

function nextMergeId(): string {
  lastMergeId += 1;
  return String(lastMergeId);
}

const BYTE_ORDER_MARK = '\uFEFF';

type ParseState = 'context' | 'inLeft' | 'inBase' | 'inRight';

export type LineEnd = '\n' | '\r\n';

// Length of the run of `sign` that begins the line when the run is followed by the end of the
// line (a CR before the line feed counts as the end) or, where `label` allows, by a space; else 0.
function markerRun(line: string, sign: string, label: boolean): number {
  let n = 0;
  while (n < line.length && line[n] === sign) n++;
  const rest = line.length - n;
  if (rest === 0 || (rest === 1 && line[n] === '\r')) return n;
  return label && line[n] === ' ' ? n : 0;
}

// Git writes markers of one size per conflict: seven signs, or what the file's
// conflict-marker-size attribute asks for. A line that merely starts with the signs ("========"
// under a Markdown heading, a smaller marker quoted inside a larger conflict) is content.
const MIN_MARKER_SIZE = 7;

const opensConflict = (line: string) => {
  const n = markerRun(line, '<', true);
  return n >= MIN_MARKER_SIZE ? n : 0;
};
const isMarker = (line: string, sign: string, size: number, label: boolean) => markerRun(line, sign, label) === size;

// A file that cannot be read as text: nothing in it to show or resolve.
export function binaryMergeFile(path: string): MergeFile {
  return {
    inputPath: path,
    outputPath: path,
    sections: [],
    endsWithNewline: false,
    hasByteOrderMark: false,
    unclosedMarkerLine: null,
    isBinary: true
  };
}

export function parseConflictMarkers(text: string, path: string): MergeFile {
  const hasByteOrderMark = text.startsWith(BYTE_ORDER_MARK);
  const body = hasByteOrderMark ? text.slice(1) : text;
  const lines = body.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();

  const sections: Section[] = [];
  let state: ParseState = 'context';
  let contextLines: string[] = [];
  let contextStart = 1;
  let left: string[] = [];
  let base: string[] = [];
  let right: string[] = [];
  // The conflict being collected: where its opening marker is, its marker size, and how many of
  // its lines (markers included) end with a CR.
  let openedAt = -1;
  let size = 0;
  let crLines = 0;

  const flushContext = () => {
    if (contextLines.length > 0) {
      sections.push({ type: 'context', id: nextMergeId(), lines: contextLines, startLine: contextStart });
    }
    contextLines = [];
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (state !== 'context' && line.endsWith('\r')) crLines++;
    switch (state) {
      case 'context':
        size = opensConflict(line);
        if (size > 0) {
          flushContext();
          openedAt = i;
          crLines = line.endsWith('\r') ? 1 : 0;
          state = 'inLeft';
        } else {
          contextLines.push(line);
        }
        break;
      case 'inLeft':
        if (isMarker(line, '|', size, true)) state = 'inBase';
        else if (isMarker(line, '=', size, false)) state = 'inRight';
        else left.push(line);
        break;
      case 'inBase':
        if (isMarker(line, '=', size, false)) state = 'inRight';
        else base.push(line);
        break;
      case 'inRight':
        if (isMarker(line, '>', size, true)) {
          const count = i - openedAt + 1;
          sections.push({
            type: 'conflict',
            conflict: {
              id: nextMergeId(),
              leftLines: left,
              baseLines: base,
              rightLines: right,
              resolution: { type: 'unresolved' },
              lineEnd: crLines * 2 > count ? '\r\n' : '\n'
            }
          });
          left = [];
          base = [];
          right = [];
          state = 'context';
          contextStart = i + 2;
        } else {
          right.push(line);
        }
        break;
    }
  }

  // A conflict still open at the end is no conflict: keep its lines, markers included, as they stand.
  let unclosedMarkerLine: number | null = null;
  if (state !== 'context') {
    contextLines = lines.slice(openedAt);
    contextStart = openedAt + 1;
    unclosedMarkerLine = openedAt + 1;
  }
  flushContext();

  return {
    inputPath: path,
    outputPath: path,
    sections,
    endsWithNewline: body.endsWith('\n'),
    hasByteOrderMark,
    unclosedMarkerLine,
    // Git takes a file with a NUL byte near its start for binary and writes no markers into it; one
    // it merged as text has them, and merges here as text too.
    isBinary: text.includes('\0') && !sections.some((s) => s.type === 'conflict')
  };
}

const ORDERS: readonly ResolutionOrder[] = [
  'mineBaseTheirs',
  'mineTheirsBase',
  'baseMineTheirs',
  'baseTheirsMine',
  'theirsMineBase',
  'theirsBaseMine'
];

const ORDER_LABELS: Record<ResolutionOrder, string> = {
  mineBaseTheirs: 'Mine, Base, Theirs',
  mineTheirsBase: 'Mine, Theirs, Base',
  baseMineTheirs: 'Base, Mine, Theirs',
  baseTheirsMine: 'Base, Theirs, Mine',
  theirsMineBase: 'Theirs, Mine, Base',
  theirsBaseMine: 'Theirs, Base, Mine'
};

export function orderLabel(order: ResolutionOrder): string {
  return ORDER_LABELS[order] ?? '';
}

export function nextOrder(order: ResolutionOrder): ResolutionOrder {
  const at = ORDERS.indexOf(order);
  return at < 0 ? ORDERS[0] : ORDERS[(at + 1) % ORDERS.length];
}

function sidesInOrder(conflict: Conflict, order: ResolutionOrder): string[] {
  const side = { mine: conflict.leftLines, base: conflict.baseLines, theirs: conflict.rightLines };
  // The order names its three sides in camel case: "baseTheirsMine" → base, theirs, mine.
  const names = (ORDERS.includes(order) ? order : ORDERS[0]).split(/(?=[A-Z])/).map((n) => n.toLowerCase());
  return names.flatMap((n) => side[n as keyof typeof side]);
}

export function resolvedLines(conflict: Conflict): string[] {
  const r = conflict.resolution;
  switch (r.type) {
    case 'useRight':
      return conflict.rightLines;
    case 'useBase':
      return conflict.baseLines;
    case 'useBoth':
      return r.leftFirst
        ? [...conflict.leftLines, ...conflict.rightLines]
        : [...conflict.rightLines, ...conflict.leftLines];
    case 'useAll':
      return sidesInOrder(conflict, r.order);
    case 'custom':
      return r.text.split('\n');
    default:
      return conflict.leftLines;
  }
}

// The text a hand edit starts from: the sides without the CRs of their line ends, which a text
// box would turn into line breaks of its own.
export function editorText(conflict: Conflict): string {
  const { leftLines, baseLines, rightLines } = conflict;
  const sides = baseLines.length > 0 ? [...leftLines, ...baseLines, ...rightLines] : [...leftLines, ...rightLines];
  return sides.map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line)).join('\n');
}

// Text typed in place of a conflict; its lines end as the conflict's did, so a CRLF file is not
// saved with LF lines in it.
export function typedResolution(conflict: Conflict, text: string): Resolution {
  if (conflict.lineEnd === '\r\n') {
    text = text
      .split('\n')
      .map((line) => (line.endsWith('\r') ? line : line + '\r'))
      .join('\n');
  }
  return { type: 'custom', text };
}

export function resolutionLabel(resolution: Resolution): string {
  switch (resolution.type) {
    case 'useLeft':
      return 'Using Mine';
    case 'useRight':
      return 'Using Theirs';
    case 'useBase':
      return 'Using Base (Common Ancestor)';
    case 'useBoth':
      return resolution.leftFirst ? 'Using Both — Mine then Theirs' : 'Using Both — Theirs then Mine';
    case 'useAll':
      return 'Using All Three — ' + orderLabel(resolution.order);
    case 'custom':
      return 'Custom Edit';
    default:
      return '';
  }
}

export function conflictRows(conflict: Conflict): ConflictRow[] {
  return conflictRowsIn(conflict, 0, conflictRowCount(conflict));
}

export function conflictRowCount(conflict: Conflict): number {
  return Math.max(conflict.leftLines.length, conflict.baseLines.length, conflict.rightLines.length);
}

// Rows [from, to) of `conflictRows`, made without the others.
export function conflictRowsIn(conflict: Conflict, from: number, to: number): ConflictRow[] {
  const { leftLines, baseLines, rightLines } = conflict;
  const rows: ConflictRow[] = [];
  for (let i = Math.max(0, from), end = Math.min(to, conflictRowCount(conflict)); i < end; i++) {
    rows.push({
      id: String(i + 1),
      mine: i < leftLines.length ? leftLines[i] : null,
      base: i < baseLines.length ? baseLines[i] : null,
      theirs: i < rightLines.length ? rightLines[i] : null
    });
  }
  return rows;
}

export function conflictsOf(file: MergeFile): Conflict[] {
  const conflicts: Conflict[] = [];
  for (const section of file.sections) if (section.type === 'conflict') conflicts.push(section.conflict);
  return conflicts;
}

export function isResolved(resolution: Resolution): boolean {
  return resolution.type !== 'unresolved';
}

export function unresolvedCount(file: MergeFile): number {
  let count = 0;
  for (const section of file.sections) {
    if (section.type === 'conflict' && !isResolved(section.conflict.resolution)) count++;
  }
  return count;
}

export function allResolved(file: MergeFile): boolean {
  return unresolvedCount(file) === 0;
}

export function mergedText(file: MergeFile): string {
  const out: string[] = [];
  for (const section of file.sections) {
    const lines = section.type === 'context' ? section.lines : resolvedLines(section.conflict);
    for (const line of lines) out.push(line);
  }
  if (out.length === 0) return file.hasByteOrderMark ? BYTE_ORDER_MARK : '';
  const text = out.join('\n') + (file.endsWithNewline ? '\n' : '');
  return file.hasByteOrderMark ? BYTE_ORDER_MARK + text : text;
}
