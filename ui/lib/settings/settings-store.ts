// The user's three small preferences, kept in the web view's local storage and applied on the
// document element. Nothing is cached here: every read goes to storage, so all windows agree.

export type Appearance = 'auto' | 'light' | 'dark';

const APPEARANCE_KEY = 'appAppearance';
const FONT_SIZE_KEY = 'codeFontSize';
const ONBOARDING_KEY = 'hasCompletedOnboarding';

export const DEFAULT_CODE_FONT_SIZE = 13;
export const MIN_CODE_FONT_SIZE = 9;
export const MAX_CODE_FONT_SIZE = 24;

// The leading integer of a text: white space, an optional sign, then decimal digits, or hexadecimal
// digits after "0x"; whatever follows is ignored. This is exactly what parseInt without a radix does.
export function leadingInteger(text: string): number | null {
  const value = Number.parseInt(text);
  return Number.isNaN(value) ? null : value;
}

export function getAppearance(): string {
  return localStorage.getItem(APPEARANCE_KEY) ?? 'auto';
}

export function setAppearance(appearance: string): void {
  localStorage.setItem(APPEARANCE_KEY, appearance);
  applyAppearance(appearance);
}

export function applyAppearance(appearance: string): void {
  const root = document.documentElement;
  if (appearance === 'auto') root.removeAttribute('data-appearance');
  else root.setAttribute('data-appearance', appearance);
}

export function getCodeFontSize(): number {
  const stored = localStorage.getItem(FONT_SIZE_KEY);
  if (stored === null || stored === '') return DEFAULT_CODE_FONT_SIZE;
  const value = leadingInteger(stored);
  if (value === null) return DEFAULT_CODE_FONT_SIZE;
  return Math.min(MAX_CODE_FONT_SIZE, Math.max(MIN_CODE_FONT_SIZE, value));
}

export function setCodeFontSize(size: number): void {
  localStorage.setItem(FONT_SIZE_KEY, String(size));
  applyCodeFontSize(size);
}

export function applyCodeFontSize(size: number): void {
  document.documentElement.style.setProperty('--code-font-size', `${size}px`);
}

export function isOnboardingComplete(): boolean {
  return localStorage.getItem(ONBOARDING_KEY) === 'true';
}

export function markOnboardingComplete(): void {
  localStorage.setItem(ONBOARDING_KEY, 'true');
}

export function resetOnboarding(): void {
  localStorage.removeItem(ONBOARDING_KEY);
}

export const SettingsStore = {
  getAppearance,
  setAppearance,
  applyAppearance,
  getCodeFontSize,
  setCodeFontSize,
  applyCodeFontSize,
  isOnboardingComplete,
  markOnboardingComplete,
  resetOnboarding
};
