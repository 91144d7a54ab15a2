// The open panels, bottom to top. Each is the platform's modal dialog: it takes the focus, keeps Tab
// inside and leaves what lies behind inert. Closing one gives the focus back to where it was taken.
interface Entry {
  dialog: HTMLDialogElement;
  returnTo: Element | null;
}

const stack: Entry[] = [];

export function openModal(dialog: HTMLDialogElement): () => void {
  const entry: Entry = { dialog, returnTo: document.activeElement };
  dialog.showModal();
  stack.push(entry);
  return () => closeModal(entry);
}

function closeModal(entry: Entry): void {
  const index = stack.indexOf(entry);
  if (index < 0) return;
  stack.splice(index, 1);
  if (entry.dialog.open) entry.dialog.close();
  const above = stack[index];
  if (above) {
    // A panel opened from this one returns, when it closes, to where this one came from.
    if (!above.returnTo?.isConnected || entry.dialog.contains(above.returnTo)) above.returnTo = entry.returnTo;
    return;
  }
  const target = entry.returnTo;
  if (target instanceof HTMLElement && target.isConnected) target.focus({ preventScroll: true });
}
