import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import AboutOverlay from './AboutOverlay.svelte';
import AboutPage from './AboutPage.svelte';
import OnboardingSheet from './OnboardingSheet.svelte';
import { MAKER_SITE_NAME, MAKER_SITE_URL } from './maker';
import { listen } from '$lib/host';
import { installFakeHost, type FakeHost } from '../../test/fake-host';

let host: FakeHost;
afterEach(() => {
  host?.restore();
  vi.useRealTimers();
});

const versionLine = () => document.querySelector('.version')?.textContent;

describe('about', () => {
  it('shows "1.0" until the version answer arrives', async () => {
    let answer!: (v: string) => void;
    host = installFakeHost({ 'app:version': () => new Promise<string>((res) => (answer = res)) });
    render(AboutOverlay, { onClose: () => {} });
    expect(versionLine()).toBe('Version 1.0 Beta 1');
    answer('1.0.0');
    await waitFor(() => expect(versionLine()).toBe('Version 1.0.0 Beta 1'));
  });

  it('shows the bare version on the page, and keeps "1.0" when the version call fails', async () => {
    host = installFakeHost();
    const page = render(AboutPage);
    await waitFor(() => expect(versionLine()).toBe('Version 1.0.0'));
    expect(document.querySelector('.about-page')?.hasAttribute('data-drag-region')).toBe(true);

    host.handlers['app:version'] = () => Promise.reject('Command app:version not allowed by ACL');
    page.unmount();
    render(AboutOverlay, { onClose: () => {} });
    await Promise.resolve();
    await Promise.resolve();
    expect(versionLine()).toBe('Version 1.0 Beta 1');
  });

  it('credits the maker with the year the content was shown and opens the site', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2031, 5, 1));
    host = installFakeHost({ 'opener:open_url': () => null });
    render(AboutOverlay, { onClose: () => {} });
    expect(screen.getByText(`© 2031 ${MAKER_SITE_NAME}`)).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'the Pellivar contributors' }));
    expect(host.callsOf('opener:open_url')).toEqual([{ url: MAKER_SITE_URL }]);
    expect(MAKER_SITE_URL.startsWith('https://')).toBe(true);
  });

  it('closes on Escape, a click beside the panel and the close button, not on a click inside', async () => {
    host = installFakeHost();
    const onClose = vi.fn();
    render(AboutOverlay, { onClose });
    await fireEvent.click(screen.getByRole('dialog'));
    await fireEvent.click(screen.getByText('Fast, friendly diff and merge tool.'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.click(document.querySelector('.overlay-backdrop')!);
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('stays open when a press inside the panel is released beside it', async () => {
    host = installFakeHost();
    const onClose = vi.fn();
    render(AboutOverlay, { onClose });
    const backdrop = document.querySelector('.overlay-backdrop')!;
    await fireEvent.mouseDown(screen.getByText('Fast, friendly diff and merge tool.'));
    await fireEvent.mouseUp(backdrop);
    await fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(backdrop);
    await fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('onboarding sheet', () => {
  it('records the onboarding only through "Get Started"', async () => {
    host = installFakeHost();
    const onDismiss = vi.fn(() => expect(localStorage.getItem('hasCompletedOnboarding')).toBe('true'));
    render(OnboardingSheet, { onDismiss });
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.click(document.querySelector('.onboarding-backdrop')!);
    expect(onDismiss).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('asks for Settings through the event service and stays open', async () => {
    host = installFakeHost();
    const seen: unknown[] = [];
    await listen('show-settings', (e) => seen.push(e.payload));
    const onDismiss = vi.fn();
    render(OnboardingSheet, { onDismiss });
    await fireEvent.click(screen.getByRole('button', { name: 'Settings → Git Integration' }));
    await waitFor(() => expect(seen).toEqual([null]));
    expect(host.callsOf('event:emit')).toEqual([{ event: 'show-settings', payload: null }]);
    expect(onDismiss).not.toHaveBeenCalled();
    expect(localStorage.getItem('hasCompletedOnboarding')).toBeNull();
    expect(screen.getByText('Welcome to Pellivar')).toBeTruthy();
  });
});
