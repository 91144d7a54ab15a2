// Host rejections are plain strings and are shown unchanged; anything else is shown by its message.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
