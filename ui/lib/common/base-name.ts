// The last piece of a path split at "/" or "\", as every file name on the page is shown.
export function baseName(path: string): string {
  const pieces = String(path).split(/[/\\]/);
  return pieces[pieces.length - 1];
}
