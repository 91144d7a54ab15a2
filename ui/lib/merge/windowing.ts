// Which rows of the merge list and of the output preview are near their viewports. In this web view
// every element costs, so both build only the rows in the window and stand the rest in by their
// height.
import { conflictRowCount, isResolved, resolvedLines, type Conflict, type MergeFile } from './merge-model';

// The merge list's items, one per line wherever the line is: a gap that pads each end of the list,
// a context line, and per conflict its header, its rows and its end (the action bar, or nothing
// once resolved). The two forms of a conflict have kinds of their own, so that a resolution is an
// edit of the list at that conflict and the heights of the rest are kept.
export const ItemKind = {
  Gap: 0,
  Line: 1,
  DecisionHead: 2,
  DecisionRow: 3,
  DecisionEnd: 4,
  ResolvedHead: 5,
  ResolvedRow: 6,
  ResolvedEnd: 7
} as const;
export const ITEM_KINDS = 8;

export interface ListLayout {
  kinds: Uint8Array;
  // Per section: its first item, and the index of its conflict (-1 for context).
  starts: Int32Array;
  conflictOf: Int32Array;
  // Per conflict: its first item (the header).
  heads: Int32Array;
}

// Resolved lines are counted once per conflict value: a change makes a new value.
const lineCounts = new WeakMap<Conflict, number>();

// The rows a conflict's block shows between its header and its end.
export function blockRowCount(conflict: Conflict): number {
  if (!isResolved(conflict.resolution)) return conflictRowCount(conflict);
  let count = lineCounts.get(conflict);
  if (count === undefined) lineCounts.set(conflict, (count = resolvedLines(conflict).length));
  return count;
}

export function listLayout(file: MergeFile): ListLayout {
  const sections = file.sections;
  const starts = new Int32Array(sections.length);
  const conflictOf = new Int32Array(sections.length);
  const heads: number[] = [];
  let count = 1;
  sections.forEach((section, i) => {
    starts[i] = count;
    if (section.type === 'context') {
      conflictOf[i] = -1;
      count += section.lines.length;
    } else {
      conflictOf[i] = heads.length;
      heads.push(count);
      count += blockRowCount(section.conflict) + 2;
    }
  });
  const kinds = new Uint8Array(count + 1);
  sections.forEach((section, i) => {
    const start = starts[i];
    if (section.type === 'context') {
      kinds.fill(ItemKind.Line, start, start + section.lines.length);
      return;
    }
    const rows = blockRowCount(section.conflict);
    const resolved = isResolved(section.conflict.resolution);
    kinds[start] = resolved ? ItemKind.ResolvedHead : ItemKind.DecisionHead;
    kinds.fill(resolved ? ItemKind.ResolvedRow : ItemKind.DecisionRow, start + 1, start + 1 + rows);
    kinds[start + 1 + rows] = resolved ? ItemKind.ResolvedEnd : ItemKind.DecisionEnd;
  });
  return { kinds, starts, conflictOf, heads: Int32Array.from(heads) };
}

// The section an item belongs to, or -1 for the gaps.
export function sectionAt(layout: ListLayout, item: number): number {
  const { starts, kinds } = layout;
  if (item <= 0 || item >= kinds.length - 1 || starts.length === 0) return -1;
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= item) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The conflict an item shows a part of, or -1.
export function conflictAt(layout: ListLayout, item: number): number {
  const section = sectionAt(layout, item);
  return section < 0 ? -1 : layout.conflictOf[section];
}

export interface Span {
  from: number;
  to: number;
}

// Rows [from, to) of a run of equal rows starting at `top` that meet the window [winTop, winBottom).
export function rowSpan(top: number, count: number, rowHeight: number, winTop: number, winBottom: number): Span {
  if (count <= 0 || rowHeight <= 0) return { from: 0, to: 0 };
  const from = Math.min(count, Math.max(0, Math.floor((winTop - top) / rowHeight)));
  const to = Math.min(count, Math.max(0, Math.ceil((winBottom - top) / rowHeight)));
  return to > from ? { from, to } : { from: 0, to: 0 };
}

// An attachment that reports an element's height whenever it changes. Sizes come from a resize
// observer, which reports after layout: measuring while a list is being built would force a
// layout of the whole page for each element.
export function observeSize(apply: (height: number) => void) {
  return (el: HTMLElement) => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.borderBoxSize?.[0];
      apply(box ? box.blockSize : el.getBoundingClientRect().height);
    });
    observer.observe(el);
    return () => observer.disconnect();
  };
}
