// The font lists of the design tokens name families that few Linux desktops have. The web engine
// searches fontconfig for each of them, per style and size, before the generic family wins; the
// host hands the page the installed family names at document start, so the lists are cut to the
// installed ones (and the generic ones) before the first text is laid out. The first installed
// family of a list still wins, and a font the user installs later is kept at the next start.

declare global {
  interface Window {
    // Every installed family name, set by the host before any page script runs.
    __pellivarFontFamilies?: string[];
  }
}

// The tokens that hold font lists, declared in app.css.
export const FONT_LIST_TOKENS = ['--code-font', '--ui-font'] as const;

const GENERIC = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
  'math',
  'emoji',
  'fangsong'
]);

export interface FontFamily {
  name: string;
  // An unquoted generic keyword such as monospace; a quoted 'monospace' is a family name.
  generic: boolean;
}

// A CSS font-family list as written: names quoted or not, separated by commas.
export function parseFontList(list: string): FontFamily[] {
  const families: FontFamily[] = [];
  let i = 0;
  while (i < list.length) {
    while (i < list.length && /[\s,]/.test(list[i])) i++;
    if (i >= list.length) break;
    const quote = list[i];
    if (quote === '"' || quote === "'") {
      let name = '';
      i++;
      while (i < list.length && list[i] !== quote) {
        if (list[i] === '\\' && i + 1 < list.length) i++;
        name += list[i++];
      }
      i++;
      while (i < list.length && list[i] !== ',') i++;
      families.push({ name, generic: false });
    } else {
      const end = list.indexOf(',', i);
      const name = list.slice(i, end < 0 ? list.length : end).trim().replace(/\s+/g, ' ');
      i = end < 0 ? list.length : end;
      families.push({ name, generic: GENERIC.has(name.toLowerCase()) });
    }
  }
  return families;
}

const quoted = (name: string) => `"${name.replace(/["\\]/g, (c) => '\\' + c)}"`;

// The list with only installed families and generic keywords, in the declared order; null when
// nothing of it would be left (the list then stays as declared).
export function installedFontList(list: string, installed: ReadonlySet<string>): string | null {
  const kept = parseFontList(list).filter((f) => f.generic || installed.has(f.name.toLowerCase()));
  if (kept.length === 0) return null;
  return kept.map((f) => (f.generic ? f.name : quoted(f.name))).join(', ');
}

// The value a rule of the document's style sheets declares for a token on the root element, read
// from the sheets themselves: asking for the computed style would resolve it, and with it the fonts
// of the uncut lists.
function declaredOnRoot(token: string, sheets: StyleSheetList): string {
  let value = '';
  for (const sheet of Array.from(sheets)) {
    let rules: CSSRuleList;
    try {
      rules = (sheet as CSSStyleSheet).cssRules;
    } catch {
      continue; // a sheet of another origin cannot be read
    }
    for (const rule of Array.from(rules)) {
      if (rule instanceof CSSStyleRule && rule.selectorText === ':root') {
        value = rule.style.getPropertyValue(token).trim() || value;
      }
    }
  }
  return value;
}

// Sets each font-list token on the root element to its installed families. Without the host's list
// (outside the program) the tokens stay as declared.
export function applyInstalledFonts(doc: Document = document): void {
  const families = window.__pellivarFontFamilies;
  if (!Array.isArray(families)) return;
  const installed = new Set(families.map((name) => String(name).toLowerCase()));
  for (const token of FONT_LIST_TOKENS) {
    const list = declaredOnRoot(token, doc.styleSheets);
    const cut = list ? installedFontList(list, installed) : null;
    if (cut !== null) doc.documentElement.style.setProperty(token, cut);
  }
}
