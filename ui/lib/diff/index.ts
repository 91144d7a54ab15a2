// The diff screens and their model, as the main page uses them.
export { default as DiffView } from './DiffView.svelte';
export { default as SplitRow } from './SplitRow.svelte';
export { default as DiffFilePicker } from './DiffFilePicker.svelte';
export * from './diff-model';
export { computeLineSegments, type LineSegment, type LineSegments } from './intra-line';
export { addRecentPair, loadRecentPairs, type RecentFilePair } from './recent-pairs';
export { exportPatch } from './export-patch';
