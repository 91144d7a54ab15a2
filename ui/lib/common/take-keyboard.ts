// A work screen's list takes the keyboard as it opens, so that Page Down and the arrows scroll it
// at once; but never from an open panel, which holds the focus until it closes, nor from a field
// the user types in (the find bar).
export function takeKeyboard(el: HTMLElement): void {
  if (el.ownerDocument.querySelector('dialog[open], [aria-modal="true"]')) return;
  const active = el.ownerDocument.activeElement;
  if (active instanceof HTMLElement && active.closest('input, textarea, select, [contenteditable="true"]')) return;
  el.focus({ preventScroll: true });
}
