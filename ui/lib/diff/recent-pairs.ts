// The recently compared file pairs, newest first, kept in the web view's local storage.

export interface RecentFilePair {
  leftPath: string;
  rightPath: string;
  date: string;
  id: string;
}

export const RECENT_PAIRS_KEY = 'recentFilePairs';
export const MAX_STORED_PAIRS = 10;
export const SHOWN_PAIRS = 5;

const pairId = (leftPath: string, rightPath: string) => leftPath + '|' + rightPath;

function read(): string | null {
  try {
    return localStorage.getItem(RECENT_PAIRS_KEY);
  } catch {
    return null;
  }
}

// The stored list, or an empty one. A value edited by hand may hold anything: only entries with two
// string paths are kept, once each (the list's rows are keyed by the pair).
export function loadRecentPairs(): RecentFilePair[] {
  const raw = read();
  if (!raw) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const pairs: RecentFilePair[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { leftPath, rightPath, date } = entry as Record<string, unknown>;
    if (typeof leftPath !== 'string' || typeof rightPath !== 'string') continue;
    const id = pairId(leftPath, rightPath);
    if (seen.has(id)) continue;
    seen.add(id);
    pairs.push({ leftPath, rightPath, date: typeof date === 'string' ? date : '', id });
  }
  return pairs;
}

// Records the pair as the newest and answers the new list. The list is answered even when it
// cannot be stored, so that the comparison goes ahead.
export function addRecentPair(leftPath: string, rightPath: string): RecentFilePair[] {
  const pairs = loadRecentPairs().filter((p) => !(p.leftPath === leftPath && p.rightPath === rightPath));
  pairs.unshift({ leftPath, rightPath, date: new Date().toISOString(), id: pairId(leftPath, rightPath) });
  const kept = pairs.slice(0, MAX_STORED_PAIRS);
  try {
    localStorage.setItem(RECENT_PAIRS_KEY, JSON.stringify(kept));
  } catch {
    // Storage full or refused: the list still holds for this run.
  }
  return kept;
}
