import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { page } from '$app/state';
import RootLayout from './+layout.svelte';
import SettingsLayout from './settings/+layout.svelte';
import { installFakeHost, type FakeHost } from '../test/fake-host';

const root = document.documentElement;
const children = createRawSnippet(() => ({ render: () => '<p>content</p>' }));

// What the web view raises in this window when another window writes local storage.
function storageFromOtherWindow(key: string | null, newValue: string | null) {
  window.dispatchEvent(new StorageEvent('storage', { key, newValue, storageArea: localStorage }));
}

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  page.url = new URL('http://localhost/');
});
afterEach(() => {
  host.restore();
  root.removeAttribute('data-appearance');
  root.style.removeProperty('--code-font-size');
});

describe('root layout', () => {
  it('applies the stored appearance and size and shows its page', () => {
    localStorage.setItem('appAppearance', 'dark');
    localStorage.setItem('codeFontSize', '17');
    const { getByText } = render(RootLayout, { children });
    expect(getByText('content')).toBeTruthy();
    expect(root.getAttribute('data-appearance')).toBe('dark');
    expect(root.style.getPropertyValue('--code-font-size')).toBe('17px');
  });

  it('follows settings changed in another window, and ignores removals and other keys', () => {
    const { unmount } = render(RootLayout, { children });
    expect(root.style.getPropertyValue('--code-font-size')).toBe('13px');

    storageFromOtherWindow('codeFontSize', '16');
    expect(root.style.getPropertyValue('--code-font-size')).toBe('16px');
    storageFromOtherWindow('appAppearance', 'light');
    expect(root.getAttribute('data-appearance')).toBe('light');

    storageFromOtherWindow('codeFontSize', null);
    storageFromOtherWindow('appAppearance', null);
    storageFromOtherWindow('appAppearance', '');
    storageFromOtherWindow('recentFilePairs', '[]');
    storageFromOtherWindow(null, null); // storage cleared
    expect(root.style.getPropertyValue('--code-font-size')).toBe('16px');
    expect(root.getAttribute('data-appearance')).toBe('light');

    storageFromOtherWindow('appAppearance', 'auto');
    expect(root.hasAttribute('data-appearance')).toBe(false);

    unmount();
    storageFromOtherWindow('codeFontSize', '20');
    expect(root.style.getPropertyValue('--code-font-size')).toBe('16px');
  });

  const restores: [string, number[][]][] = [
    ['http://localhost/', [[7]]],
    ['http://localhost/about', []],
    ['http://localhost/settings', []],
    ['http://localhost/nowhere', []]
  ];
  for (const [url, expected] of restores) {
    it(`restores the window geometry on ${new URL(url).pathname}: ${expected.length > 0}`, () => {
      page.url = new URL(url);
      render(RootLayout, { children });
      expect(host.callsOf('window-state:restore_state').map((a) => [a.flags])).toEqual(expected);
    });
  }

  it('shows its page when the restore fails', async () => {
    host.handlers['window-state:restore_state'] = () => Promise.reject('no state');
    const { getByText } = render(RootLayout, { children });
    await Promise.resolve();
    expect(getByText('content')).toBeTruthy();
  });
});

describe('settings layout', () => {
  it('applies both settings and does not touch the window', () => {
    localStorage.setItem('appAppearance', 'light');
    localStorage.setItem('codeFontSize', '30');
    const { getByText } = render(SettingsLayout, { children });
    expect(getByText('content')).toBeTruthy();
    expect(root.getAttribute('data-appearance')).toBe('light');
    expect(root.style.getPropertyValue('--code-font-size')).toBe('24px');
    expect(host.calls).toEqual([]);
  });
});
