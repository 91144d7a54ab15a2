import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import SettingsOverlay from './SettingsOverlay.svelte';
import SettingsPage from './SettingsPage.svelte';
import { GIT_CONFIG_COMMANDS } from './settings-content';
import { installFakeHost, pending, type FakeHost, type Handler } from '../../test/fake-host';

let host: FakeHost;
afterEach(() => {
  host?.restore();
  document.documentElement.removeAttribute('data-appearance');
  document.documentElement.style.removeProperty('--code-font-size');
});

async function openSettings(handlers: Record<string, Handler> = {}) {
  host = installFakeHost({ check_git_status: () => ({ installed: false, outdated: false }), ...handlers });
  const onClose = vi.fn();
  const view = render(SettingsOverlay, { onClose });
  await waitFor(() => expect(host.callsOf('check_git_status')).toHaveLength(1));
  await Promise.resolve();
  return { ...view, onClose };
}

const mainButton = () => document.querySelector('.primary-btn') as HTMLButtonElement;
const removalSection = () => screen.queryByRole('heading', { name: 'Remove Git Integration' });

describe('settings: git integration row', () => {
  const cases: [string, { installed: boolean; outdated: boolean }, string, string | null, boolean][] = [
    ['not installed', { installed: false, outdated: false }, 'Set Up Git Integration', null, false],
    ['installed', { installed: true, outdated: false }, 'Reinstall', 'Up to date', true],
    ['outdated', { installed: true, outdated: true }, 'Update CLI Helper', 'Update available', true]
  ];
  for (const [name, status, label, statusText, removal] of cases) {
    it(`shows "${label}" when ${name}`, async () => {
      await openSettings({ check_git_status: () => status });
      await waitFor(() => expect(mainButton().textContent?.trim()).toBe(label));
      expect(mainButton().classList.contains('orange')).toBe(status.outdated);
      const shownStatus = document.querySelector('.status');
      expect(shownStatus?.textContent?.trim() ?? null).toBe(statusText);
      expect(removalSection() !== null).toBe(removal);
    });
  }

  it('offers the set-up and no removal when the status check fails', async () => {
    await openSettings({ check_git_status: () => Promise.reject('git not found') });
    expect(mainButton().textContent?.trim()).toBe('Set Up Git Integration');
    expect(removalSection()).toBeNull();
    expect(document.querySelector('.error-note')).toBeNull();
  });

  it('shows "Applying…" and disables the button while the set-up runs, then "Reinstall"', async () => {
    const setup = pending();
    let installed = false;
    await openSettings({ run_git_setup: setup.handler, check_git_status: () => ({ installed, outdated: false }) });
    await fireEvent.click(mainButton());
    expect(mainButton().textContent?.trim()).toBe('Applying…');
    expect(mainButton().disabled).toBe(true);
    expect(mainButton().querySelector('.spinner')).not.toBeNull();

    installed = true;
    setup.resolve('');
    await waitFor(() => expect(mainButton().textContent?.trim()).toBe('Reinstall'));
    expect(mainButton().disabled).toBe(false);
    expect(screen.getByText('Done! Restart any open Terminal sessions to pick up the new PATH.')).toBeTruthy();
    expect(screen.getByText('Up to date')).toBeTruthy();
    expect(removalSection()).not.toBeNull();
  });

  it('shows the set-up failure text unchanged', async () => {
    await openSettings({ run_git_setup: () => Promise.reject('git config failed: error: could not lock config file') });
    await fireEvent.click(mainButton());
    await waitFor(() =>
      expect(document.querySelector('.error-note')?.textContent).toBe('git config failed: error: could not lock config file')
    );
    expect(screen.queryByText(/^Done!/)).toBeNull();
    expect(mainButton().disabled).toBe(false);
  });

  it('shows both the done note and the status failure when only the check after the set-up fails', async () => {
    let calls = 0;
    await openSettings({
      run_git_setup: () => '',
      check_git_status: () => (++calls === 1 ? { installed: false, outdated: false } : Promise.reject('status broke'))
    });
    await fireEvent.click(mainButton());
    await waitFor(() => expect(document.querySelector('.error-note')?.textContent).toBe('status broke'));
    expect(screen.getByText(/^Done!/)).toBeTruthy();
  });

  it('lists the seven git config lines in order once disclosed', async () => {
    await openSettings();
    expect(document.querySelector('.code-block')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'View git config commands' }));
    expect(document.querySelector('.code-block')?.textContent?.split('\n')).toEqual(GIT_CONFIG_COMMANDS);
    expect(GIT_CONFIG_COMMANDS[1]).toBe(`git config --global difftool.pellivar.cmd 'pellivar-git "$LOCAL" "$REMOTE"'`);
    await fireEvent.click(screen.getByRole('button', { name: 'View git config commands' }));
    expect(document.querySelector('.code-block')).toBeNull();
  });
});

describe('settings: removal', () => {
  const installedNow = (state: { installed: boolean }) => () => ({ installed: state.installed, outdated: false });

  it('asks first, then removes and drops the removal section', async () => {
    const state = { installed: true };
    const removal = pending();
    await openSettings({ check_git_status: installedNow(state), remove_git_integration: removal.handler });
    await waitFor(() => expect(removalSection()).not.toBeNull());

    await fireEvent.click(screen.getByRole('button', { name: 'Remove Git Integration' }));
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(screen.getByText('Remove Git Integration?')).toBeTruthy();
    expect(host.callsOf('remove_git_integration')).toHaveLength(0);

    await fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    const removeButton = document.querySelector('.danger-btn') as HTMLButtonElement;
    expect(removeButton.textContent?.trim()).toBe('Removing…');
    expect(removeButton.disabled).toBe(true);

    state.installed = false;
    removal.resolve('');
    await waitFor(() => expect(removalSection()).toBeNull());
    expect(mainButton().textContent?.trim()).toBe('Set Up Git Integration');
  });

  it('shows the removal failure under its button', async () => {
    await openSettings({
      check_git_status: () => ({ installed: true, outdated: false }),
      remove_git_integration: () => Promise.reject('Permission denied (os error 13)')
    });
    await waitFor(() => expect(removalSection()).not.toBeNull());
    await fireEvent.click(screen.getByRole('button', { name: 'Remove Git Integration' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await waitFor(() =>
      expect(document.querySelector('.error-note')?.textContent).toBe('Permission denied (os error 13)')
    );
    expect(removalSection()).not.toBeNull();
  });

  it('keeps overlay and confirmation open on Escape and a click beside the box; Escape after Cancel closes', async () => {
    const { onClose } = await openSettings({ check_git_status: () => ({ installed: true, outdated: false }) });
    await waitFor(() => expect(removalSection()).not.toBeNull());
    await fireEvent.click(screen.getByRole('button', { name: 'Remove Git Integration' }));

    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.click(document.querySelector('.confirm-backdrop')!);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('alertdialog')).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(host.callsOf('remove_git_integration')).toHaveLength(0);
  });
});

describe('settings: appearance, size and onboarding', () => {
  it('stores and applies a theme at once', async () => {
    localStorage.setItem('appAppearance', 'light');
    await openSettings();
    const segment = (name: string) => screen.getByRole('button', { name });
    expect(segment('Light').classList.contains('active')).toBe(true);
    await fireEvent.click(segment('Dark'));
    expect(segment('Dark').classList.contains('active')).toBe(true);
    expect(segment('Light').classList.contains('active')).toBe(false);
    expect(localStorage.getItem('appAppearance')).toBe('dark');
    expect(document.documentElement.getAttribute('data-appearance')).toBe('dark');
    await fireEvent.click(segment('Auto'));
    expect(document.documentElement.hasAttribute('data-appearance')).toBe(false);
  });

  it('steps the font size within 9..24', async () => {
    localStorage.setItem('codeFontSize', '24');
    await openSettings();
    const plus = screen.getByRole('button', { name: '+' }) as HTMLButtonElement;
    const minus = screen.getByRole('button', { name: '−' }) as HTMLButtonElement;
    expect(screen.getByText('24pt')).toBeTruthy();
    expect(plus.disabled).toBe(true);
    await fireEvent.click(minus);
    expect(screen.getByText('23pt')).toBeTruthy();
    expect(localStorage.getItem('codeFontSize')).toBe('23');
    expect(document.documentElement.style.getPropertyValue('--code-font-size')).toBe('23px');
    expect(plus.disabled).toBe(false);

    localStorage.setItem('codeFontSize', '9');
    const again = render(SettingsOverlay, { onClose: () => {} });
    expect((again.getAllByRole('button', { name: '−' })[1] as HTMLButtonElement).disabled).toBe(true);
  });

  it('resets the onboarding once per opening', async () => {
    localStorage.setItem('hasCompletedOnboarding', 'true');
    const { unmount } = await openSettings();
    await fireEvent.click(screen.getByRole('button', { name: 'Reset to First Launch' }));
    const done = screen.getByRole('button', { name: '✓ Will show on next launch' }) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    expect(localStorage.getItem('hasCompletedOnboarding')).toBeNull();

    unmount();
    render(SettingsOverlay, { onClose: () => {} });
    expect((screen.getByRole('button', { name: 'Reset to First Launch' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('settings overlay frame', () => {
  it('closes by its close button and a click beside the panel, not by a click inside', async () => {
    const { onClose } = await openSettings();
    await fireEvent.click(screen.getByRole('dialog'));
    await fireEvent.click(screen.getByText('Theme'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(document.querySelector('.overlay-backdrop')!);
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('stays open when a press inside the panel is released beside it, as when selecting the commands', async () => {
    const { onClose } = await openSettings();
    await fireEvent.click(screen.getByRole('button', { name: 'View git config commands' }));
    const backdrop = document.querySelector('.overlay-backdrop')!;
    // The web view sends the click to the backdrop, the nearest element holding both ends.
    await fireEvent.mouseDown(document.querySelector('.code-block')!);
    await fireEvent.mouseUp(backdrop);
    await fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();

    await fireEvent.mouseDown(backdrop);
    await fireEvent.mouseUp(backdrop);
    await fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('settings page', () => {
  it('shows the same content without a header, and Escape does nothing there', async () => {
    host = installFakeHost({ check_git_status: () => ({ installed: true, outdated: false }) });
    render(SettingsPage);
    await waitFor(() => expect(screen.getByText('Up to date')).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    expect(screen.queryByText('Settings')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Remove Git Integration' }));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByRole('alertdialog')).toBeTruthy();
  });
});

describe('settings: the removal confirmation in each frame', () => {
  const cases: [string, () => void, number, string][] = [
    ['overlay', () => render(SettingsOverlay, { onClose: vi.fn() }), 2, '380px'],
    ['page', () => render(SettingsPage), 1, '420px']
  ];
  for (const [frame, show, open, width] of cases) {
    it(`opens as a modal alertdialog above the ${frame}`, async () => {
      const opened = vi.spyOn(HTMLDialogElement.prototype, 'showModal');
      host = installFakeHost({ check_git_status: () => ({ installed: true, outdated: false }) });
      show();
      await waitFor(() => expect(removalSection()).not.toBeNull());
      await fireEvent.click(screen.getByRole('button', { name: 'Remove Git Integration' }));
      const box = screen.getByRole('alertdialog', { name: 'Remove Git Integration?' });
      expect(box.getAttribute('aria-modal')).toBe('true');
      expect(box.style.width).toBe(width);
      const backdrop = box.parentElement as HTMLElement;
      expect(backdrop.classList.contains('confirm-backdrop')).toBe(true);
      // Opened last, so the platform stands it above the Settings panel.
      expect(opened.mock.contexts).toHaveLength(open);
      expect(opened.mock.contexts.at(-1)).toBe(backdrop);
      opened.mockRestore();
    });
  }
});
