import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import TitleBar from './TitleBar.svelte';
import { installFakeHost, type FakeHost } from '../../test/fake-host';

let host: FakeHost;
afterEach(() => host?.restore());

describe('title bar', () => {
  it('shows only the mode switch and About by default', () => {
    host = installFakeHost();
    render(TitleBar, {});
    expect(screen.queryByText('Open Files')).toBeNull();
    expect(screen.queryByText('Export Patch')).toBeNull();
    expect(screen.getByText('Diff').classList.contains('active-diff')).toBe(true);
    expect(screen.getByText('Merge').classList.contains('active-merge')).toBe(false);
    expect(screen.getByTitle('About Pellivar').textContent?.trim()).toBe('');
  });

  it('calls back, export and the mode switch, marking the active mode', async () => {
    host = installFakeHost();
    const onBack = vi.fn();
    const onExport = vi.fn();
    const onSwitchMode = vi.fn();
    render(TitleBar, { appMode: 'merge', showBack: true, showExport: true, onBack, onExport, onSwitchMode });
    expect(screen.getByText('Merge').classList.contains('active-merge')).toBe(true);
    expect(screen.getByText('Diff').classList.contains('active-diff')).toBe(false);

    await fireEvent.click(screen.getByTitle('Open new files (⌘O)'));
    await fireEvent.click(screen.getByTitle('Export diff as .patch file'));
    await fireEvent.click(screen.getByText('Diff'));
    await fireEvent.click(screen.getByText('Merge'));
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(onExport).toHaveBeenCalledTimes(1);
    expect(onSwitchMode.mock.calls).toEqual([['diff'], ['merge']]);
  });

  it('asks for About through the event service and skips missing callbacks', async () => {
    host = installFakeHost();
    render(TitleBar, { showBack: true, showExport: true });
    await fireEvent.click(screen.getByText('Open Files'));
    await fireEvent.click(screen.getByText('Diff'));
    await fireEvent.click(screen.getByTitle('About Pellivar'));
    expect(host.callsOf('event:emit')).toEqual([{ event: 'show-about', payload: null }]);
  });
});
