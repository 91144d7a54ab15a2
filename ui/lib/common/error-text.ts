// Host rejections are plain strings and are shown unchanged; anything else is shown as it writes
// itself, so a page-side failure reads "Error: " and its message.
export function errorText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}
