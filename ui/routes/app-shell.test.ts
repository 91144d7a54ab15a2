import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import AppShell from './+page.svelte';
import { installFakeHost, pending, type FakeHost, type Handler } from '../test/fake-host';
import binaryFixture from '../lib/diff/fixtures/binary-files.diff?raw';

const P = '/usr/bin/pellivar';
const DIFF = ['diff --git a/a b/b', '--- a/a', '+++ b/b', '@@ -1,2 +1,2 @@', ' same', '-old', '+new', ''].join('\n');
const CONFLICTED = ['<<<<<<< HEAD', 'mine', '=======', 'theirs', '>>>>>>> topic', ''].join('\n');

let host: FakeHost;
afterEach(() => host?.restore());

function start(handlers: Record<string, Handler> = {}, { onboarded = true } = {}) {
  if (onboarded) localStorage.setItem('hasCompletedOnboarding', 'true');
  host = installFakeHost({
    get_launch_args: () => [P],
    run_git_diff: () => DIFF,
    check_git_status: () => ({ installed: false, outdated: false }),
    ...handlers
  });
  return render(AppShell);
}

// The shell is listening once both event listenings are in place.
const hostEvents = (calls: Record<string, unknown>[]) => calls.map((a) => a.event).filter((e) => e === 'show-about' || e === 'show-settings');
const listening = () => waitFor(() => expect(hostEvents(host.callsOf('event:listen'))).toHaveLength(2));
const q = (css: string) => document.querySelector(css);
// The overlays follow the app-shell element in this order.
const layers = () =>
  [...document.querySelectorAll('.app-shell, .onboarding-backdrop, .overlay-backdrop')].map((el) =>
    el.classList.contains('app-shell')
      ? 'shell'
      : el.classList.contains('onboarding-backdrop')
        ? 'onboarding'
        : (el.querySelector('h2')?.textContent ?? '')
  );

describe('main page', () => {
  it('starts on the empty diff picker without arguments', async () => {
    start();
    await listening();
    expect(q('.app-shell > .titlebar')).not.toBeNull();
    expect(q('.app-content .welcome')).not.toBeNull();
    expect(screen.queryByText('Open Files')).toBeNull();
    expect(screen.queryByText('Export Patch')).toBeNull();
  });

  it('opens the launch-time diff, with the onboarding above the loading picker and then above the view', async () => {
    const run = pending();
    start({ get_launch_args: () => [P, '--local', '/t/a.txt', '--remote', '/t/b.txt'], run_git_diff: run.handler }, { onboarded: false });
    await waitFor(() => expect(host.callsOf('run_git_diff')).toHaveLength(1));
    expect(q('.app-content .welcome')).not.toBeNull();
    expect(layers()).toEqual(['shell', 'onboarding']);

    run.resolve(DIFF);
    await waitFor(() => expect(q('.app-content .diff-view')).not.toBeNull());
    expect(q('.app-content .welcome')).toBeNull();
    expect(layers()).toEqual(['shell', 'onboarding']);
    // The sheet holds the keyboard; the list below does not take it.
    expect(document.activeElement?.closest('.diff-scroll')).toBeNull();
    expect(screen.getByText('Open Files')).toBeTruthy();
    expect(screen.getByText('Export Patch')).toBeTruthy();
  });

  it.each([
    ['two text files', DIFF, 'Hunk 1 of 1', true],
    // A patch of a binary pair names no content, so no tool could apply it.
    ['two binary files', binaryFixture, 'Binary files', false]
  ])('offers Export Patch for the launch-time diff of %s only where a patch can be applied', async (_name, text, label, offered) => {
    start({ get_launch_args: () => [P, '--local', '/t/a.bin', '--remote', '/t/b.bin'], run_git_diff: () => text });
    await waitFor(() => expect(q('.app-content .diff-view')).not.toBeNull());
    expect(q('.hunk-label')?.textContent?.trim()).toBe(label);
    expect(screen.queryByText('Export Patch') !== null).toBe(offered);
  });

  it('opens merge mode on the merged file', async () => {
    start({
      get_launch_args: () => [P, '--local', '/t/l', '--remote', '/t/r', '--base', '/t/b', '--merged', '/t/m.txt'],
      'fs:read_text_file': () => CONFLICTED
    });
    await waitFor(() => expect(q('.app-content .merge-view')).not.toBeNull());
    expect(screen.getByText('Merge').classList.contains('active-merge')).toBe(true);
    expect(screen.getByText('Open Files')).toBeTruthy();
    expect(screen.queryByText('Export Patch')).toBeNull();

    // Each mode keeps its screen across a switch.
    await fireEvent.click(screen.getByText('Diff'));
    expect(q('.app-content .welcome')).not.toBeNull();
    await fireEvent.click(screen.getByText('Merge'));
    expect(q('.app-content .merge-view')).not.toBeNull();
    await fireEvent.click(screen.getByText('Open Files'));
    expect(q('.app-content .merge-view')).toBeNull();
    expect(q('.app-content .welcome')).not.toBeNull();
  });

  it.each([
    ['diff', [P, '--local', '/t/l', '--remote', '/t/r'], '.diff-scroll'],
    ['merge', [P, '--local', '/t/l', '--remote', '/t/r', '--merged', '/t/m.txt'], '.sections-scroll']
  ])('gives the keyboard to the list of a %s just opened, which Tab reaches too', async (_mode, args, list) => {
    start({ get_launch_args: () => args, 'fs:read_text_file': () => CONFLICTED });
    await waitFor(() => expect(q(list)).not.toBeNull());
    expect(document.activeElement).toBe(q(list));
    expect(q(list)?.getAttribute('tabindex')).toBe('0');
  });

  it('keeps a merge as it was across a glance at Diff, after a save too; Open Files ends it', async () => {
    const three = [1, 2, 3].map((n) => `c${n}\n<<<<<<< HEAD\nmine ${n}\n=======\ntheirs ${n}\n>>>>>>> topic\n`).join('');
    start({
      get_launch_args: () => [P, '--local', '/t/l', '--remote', '/t/r', '--merged', '/t/m.txt'],
      'fs:read_text_file': () => three,
      'fs:write_text_file': () => null
    });
    await waitFor(() => expect(q('.app-content .merge-view')).not.toBeNull());
    const labels = () => [...document.querySelectorAll('.conflict-section')].map((c) => c.querySelector('.resolved-label, .unresolved-tag')?.textContent?.trim());
    const text = (css: string) => q(css)?.textContent?.trim();
    const glance = async () => {
      await fireEvent.click(screen.getByText('Diff'));
      expect(q('.merge-view')).toBeNull();
      await fireEvent.click(screen.getByText('Merge'));
      await waitFor(() => expect(q('.merge-view')).not.toBeNull());
    };
    await fireEvent.click(screen.getAllByText('Use Mine')[0]);
    await fireEvent.click(screen.getAllByText('Use Theirs')[1]);
    const resolved = labels();
    expect(resolved).toEqual(['Using Mine', 'Unresolved', 'Using Theirs']);
    await glance();
    expect(labels()).toEqual(resolved);
    expect(text('.nav-label')).toBe('3 of 3');
    expect(text('.status-conflicts')).toBe('1 conflict remaining');

    await fireEvent.click(screen.getAllByText('Use Both')[0]);
    await fireEvent.click(screen.getByRole('button', { name: /Mark as Resolved/ }));
    await waitFor(() => expect(text('.save-success')).toBe('Saved to m.txt'));
    const saved = host.callsOf('fs:write_text_file')[0].contents;
    expect(saved).toBe('c1\nmine 1\nc2\nmine 2\ntheirs 2\nc3\ntheirs 3\n');
    await glance();
    // What was saved, not the file as first read.
    expect(text('.save-success')).toBe('Saved to m.txt');
    expect(text('.status-done')).toBe('All resolved');
    expect(labels()).toEqual(['Using Mine', 'Using Both — Mine then Theirs', 'Using Theirs']);
    expect(host.callsOf('fs:read_text_file')).toHaveLength(1);

    await fireEvent.click(screen.getByText('Open Files'));
    expect(q('.merge-view')).toBeNull();
    await fireEvent.click(screen.getByText('Diff'));
    await fireEvent.click(screen.getByText('Merge'));
    expect(q('.merge-view')).toBeNull();
    expect(q('.app-content .welcome')).not.toBeNull();
  });

  it('loses a menu choice made during the launch-time diff, and honours one made after', async () => {
    const run = pending();
    start({ get_launch_args: () => [P, '--local', 'a', '--remote', 'b'], run_git_diff: run.handler });
    await waitFor(() => expect(host.callsOf('run_git_diff')).toHaveLength(1));
    host.hostEmit('show-about');
    host.hostEmit('show-settings');
    run.resolve(DIFF);
    await listening();
    expect(layers()).toEqual(['shell']);

    host.hostEmit('show-about');
    await waitFor(() => expect(layers()).toEqual(['shell', 'About Pellivar']));
    host.hostEmit('show-about');
    host.hostEmit('show-settings');
    await waitFor(() => expect(layers()).toEqual(['shell', 'About Pellivar', 'Settings']));

    // Each overlay listens for Escape on its own, so one press closes both.
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(layers()).toEqual(['shell']);
  });

  it('opens About from its title-bar button through the event service', async () => {
    start();
    await listening();
    await fireEvent.click(screen.getByTitle('About Pellivar'));
    await waitFor(() => expect(layers()).toEqual(['shell', 'About Pellivar']));
    expect(host.callsOf('event:emit')).toEqual([{ event: 'show-about', payload: null }]);
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(layers()).toEqual(['shell']);
  });

  it('opens Settings above the onboarding sheet from its link; closing Settings leaves the sheet', async () => {
    start({}, { onboarded: false });
    await listening();
    await fireEvent.click(screen.getByRole('button', { name: 'Settings → Git Integration' }));
    await waitFor(() => expect(layers()).toEqual(['shell', 'onboarding', 'Settings']));
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(layers()).toEqual(['shell', 'onboarding']);
    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(layers()).toEqual(['shell']);
    expect(localStorage.getItem('hasCompletedOnboarding')).toBe('true');
  });

  it('does nothing on Ctrl+O', async () => {
    start({ get_launch_args: () => [P, '--local', 'a', '--remote', 'b'] });
    await waitFor(() => expect(q('.diff-view')).not.toBeNull());
    await fireEvent.keyDown(window, { key: 'o', ctrlKey: true });
    await fireEvent.keyDown(window, { key: 'o', metaKey: true });
    expect(q('.diff-view')).not.toBeNull();
    expect(host.callsOf('dialog:open')).toEqual([]);
  });

  it('stops listening when the page goes away', async () => {
    const { unmount } = start();
    await listening();
    unmount();
    expect(hostEvents(host.callsOf('event:unlisten'))).toEqual(['show-about', 'show-settings']);
  });
});
