import { afterEach, describe, expect, it } from 'vitest';
import { applyInstalledFonts, installedFontList, parseFontList } from './fonts';

const installed = new Set(['dejavu sans mono', 'noto sans', 'fira code', 'my "odd" font']);

describe('font lists cut to the installed families', () => {
  it.each([
    // [reason, declared list, expected list]
    ['nothing named is installed: only the generic family is left', "'JetBrains Mono', 'Cascadia Code', 'SF Mono', Consolas, monospace", 'monospace'],
    ['the first installed family still comes first', "'JetBrains Mono', 'Fira Code', 'DejaVu Sans Mono', monospace", '"Fira Code", "DejaVu Sans Mono", monospace'],
    ['names compare without case, as fontconfig does', "'FIRA code', monospace", '"FIRA code", monospace'],
    ['unquoted names of several words are names', 'Fira   Code, -apple-system, sans-serif', '"Fira Code", sans-serif'],
    ['every generic keyword is kept, in place', '-apple-system, BlinkMacSystemFont, system-ui, sans-serif', 'system-ui, sans-serif'],
    ['a quoted generic word is a family name', "'monospace', serif", 'serif'],
    ['escaped quotes in a name', '"My \\"odd\\" font", monospace', '"My \\"odd\\" font", monospace'],
    ['a comma inside a quoted name does not split it', "'Noto Sans, Bold', 'Noto Sans', sans-serif", '"Noto Sans", sans-serif']
  ])('%s', (_reason, declared, expected) => {
    expect(installedFontList(declared, installed)).toBe(expected);
  });

  it('leaves a list alone that would be left empty', () => {
    expect(installedFontList("'JetBrains Mono', Consolas", installed)).toBeNull();
  });

  it('reads names and generic keywords apart', () => {
    expect(parseFontList(" 'SF Mono' , ui-monospace,Menlo")).toEqual([
      { name: 'SF Mono', generic: false },
      { name: 'ui-monospace', generic: true },
      { name: 'Menlo', generic: false }
    ]);
  });
});

describe('applyInstalledFonts', () => {
  const root = document.documentElement;
  let style: HTMLStyleElement | null = null;
  afterEach(() => {
    style?.remove();
    delete window.__pellivarFontFamilies;
    root.style.removeProperty('--code-font');
    root.style.removeProperty('--ui-font');
  });
  function declare(css: string) {
    style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
  }

  it('sets both tokens from the root rule of the style sheets and the host names', () => {
    declare(":root { --code-font: 'JetBrains Mono', 'DejaVu Sans Mono', monospace; --ui-font: 'Segoe UI', 'Noto Sans', sans-serif; } body { color: red; }");
    window.__pellivarFontFamilies = ['DejaVu Sans Mono', 'Noto Sans'];
    applyInstalledFonts();
    expect(root.style.getPropertyValue('--code-font')).toBe('"DejaVu Sans Mono", monospace');
    expect(root.style.getPropertyValue('--ui-font')).toBe('"Noto Sans", sans-serif');
  });

  it('changes nothing outside the program, where the host gives no names', () => {
    declare(":root { --code-font: 'JetBrains Mono', monospace; }");
    applyInstalledFonts();
    expect(root.style.getPropertyValue('--code-font')).toBe('');
  });
});
