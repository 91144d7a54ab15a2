// Merge mode: the model, the helpers of its screens, and the screens the shell mounts.
export * from './merge-model';
export {
  loadConflictedFile,
  loadPreviewOpen,
  loadPreviewWidth,
  previewRows,
  saveMergedFile,
  type PreviewRow
} from './merge-view';
export { default as MergeView } from './MergeView.svelte';
export { default as MergeFilePicker } from './MergeFilePicker.svelte';
export { default as ConflictBlock } from './ConflictBlock.svelte';
export { default as EditResolutionModal } from './EditResolutionModal.svelte';
