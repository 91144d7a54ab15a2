import { afterEach, describe, expect, it } from 'vitest';
import {
  getAppearance,
  getCodeFontSize,
  isOnboardingComplete,
  markOnboardingComplete,
  resetOnboarding,
  setAppearance,
  setCodeFontSize
} from './settings-store';

const root = document.documentElement;

afterEach(() => {
  root.removeAttribute('data-appearance');
  root.style.removeProperty('--code-font-size');
});

describe('settings store', () => {
  it('answers the defaults when nothing is stored, and applies nothing by reading', () => {
    expect(getAppearance()).toBe('auto');
    expect(getCodeFontSize()).toBe(13);
    expect(isOnboardingComplete()).toBe(false);
    expect(root.hasAttribute('data-appearance')).toBe(false);
    expect(root.style.getPropertyValue('--code-font-size')).toBe('');
  });

  // stored text → size read
  const sizes: [string, number][] = [
    ['abc', 13],
    ['', 13],
    ['30', 24],
    ['5', 9],
    ['14px', 14],
    ['15.8', 15],
    ['0x10', 16],
    ['0X11', 17],
    [' 12', 12],
    ['\t+18', 18],
    ['-3', 9],
    ['0x', 13],
    ['px14', 13]
  ];
  for (const [stored, expected] of sizes) {
    it(`reads the code font size ${JSON.stringify(stored)} as ${expected}`, () => {
      localStorage.setItem('codeFontSize', stored);
      expect(getCodeFontSize()).toBe(expected);
    });
  }

  for (const stored of ['True', '1', 'true ', 'yes']) {
    it(`does not count ${JSON.stringify(stored)} as a completed onboarding`, () => {
      localStorage.setItem('hasCompletedOnboarding', stored);
      expect(isOnboardingComplete()).toBe(false);
    });
  }

  it('marks and resets the onboarding', () => {
    markOnboardingComplete();
    expect(localStorage.getItem('hasCompletedOnboarding')).toBe('true');
    expect(isOnboardingComplete()).toBe(true);
    resetOnboarding();
    expect(localStorage.getItem('hasCompletedOnboarding')).toBeNull();
    expect(isOnboardingComplete()).toBe(false);
  });

  it('stores a font size as its decimal text and applies it in px', () => {
    setCodeFontSize(20);
    expect(localStorage.getItem('codeFontSize')).toBe('20');
    expect(root.style.getPropertyValue('--code-font-size')).toBe('20px');
    expect(getCodeFontSize()).toBe(20);
  });

  it('puts a forced appearance on the document element and removes it for "auto"', () => {
    setAppearance('dark');
    expect(localStorage.getItem('appAppearance')).toBe('dark');
    expect(root.getAttribute('data-appearance')).toBe('dark');
    setAppearance('auto');
    expect(localStorage.getItem('appAppearance')).toBe('auto');
    expect(root.hasAttribute('data-appearance')).toBe(false);
    expect(getAppearance()).toBe('auto');
  });

  it('answers and applies an unknown stored appearance as written', () => {
    localStorage.setItem('appAppearance', 'sepia');
    expect(getAppearance()).toBe('sepia');
    setAppearance('sepia');
    expect(root.getAttribute('data-appearance')).toBe('sepia');
  });

  it('does not apply a value whose write was refused', () => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    try {
      expect(() => setCodeFontSize(18)).toThrow();
      expect(() => setAppearance('dark')).toThrow();
    } finally {
      Storage.prototype.setItem = original;
    }
    expect(root.style.getPropertyValue('--code-font-size')).toBe('');
    expect(root.hasAttribute('data-appearance')).toBe(false);
  });
});
