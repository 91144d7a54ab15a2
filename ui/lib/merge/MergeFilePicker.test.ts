import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import MergeFilePicker from './MergeFilePicker.svelte';

let host: FakeHost;
afterEach(() => host.restore());

function mount(props: { conflictedFilePath?: string | null; loading?: boolean; error?: string | null } = {}, dialog: unknown = null) {
  host = installFakeHost({ 'dialog:open': () => dialog });
  const onOpen = vi.fn();
  // Stands in for the shell's two-way binding of the chosen path.
  let path = props.conflictedFilePath ?? null;
  const result = render(MergeFilePicker, {
    ...props,
    get conflictedFilePath() {
      return path;
    },
    set conflictedFilePath(value: string | null) {
      path = value;
    },
    onOpen
  });
  const zone = () => screen.getByRole('button', { name: 'Conflicted file' });
  const open = () => result.container.querySelector('.btn-merge') as HTMLButtonElement;
  return { ...result, onOpen, zone, open, path: () => path };
}

// The listener is in place once the host has answered the listen call.
async function listening() {
  await vi.waitFor(() => expect(host.callsOf('event:listen')).toHaveLength(1));
  await new Promise((r) => setTimeout(r, 0));
}

describe('MergeFilePicker', () => {
  it('without a file shows the hint and a disabled open button', () => {
    const picker = mount();
    expect(picker.zone().querySelector('.dz-hint')?.textContent).toBe('Drop conflicted file here or click to browse');
    expect(picker.zone().classList.contains('has-file')).toBe(false);
    expect(picker.open().textContent?.trim()).toBe('Open File →');
    expect(picker.open().disabled).toBe(true);
  });

  it('picks a file in the dialog without opening it', async () => {
    const picker = mount({}, '/home/u/repo/src/merged.c');
    await fireEvent.click(picker.zone());
    await vi.waitFor(() => expect(picker.path()).toBe('/home/u/repo/src/merged.c'));
    expect(host.callsOf('dialog:open')).toEqual([{ multiple: false, directory: false }]);
    expect(picker.onOpen).not.toHaveBeenCalled();
    await picker.rerender({ conflictedFilePath: picker.path() });
    expect(picker.zone().querySelector('.dz-filename')?.textContent).toBe('merged.c');
    expect(picker.zone().querySelector('.dz-path')?.textContent).toBe('/home/u/repo/src/merged.c');
    expect(picker.zone().classList.contains('has-file')).toBe(true);
    await fireEvent.click(picker.open());
    expect(picker.onOpen).toHaveBeenCalledOnce();
  });

  it('keeps the chosen file when the dialog is cancelled', async () => {
    const picker = mount({ conflictedFilePath: '/home/u/m.txt' }, null);
    await fireEvent.click(picker.zone());
    await vi.waitFor(() => expect(host.callsOf('dialog:open')).toHaveLength(1));
    expect(picker.path()).toBe('/home/u/m.txt');
  });

  it('takes the full path of the first file dropped onto the window', async () => {
    const picker = mount();
    await listening();
    host.hostEmit('shell:file-drop', { type: 'enter', paths: ['/home/u/x.txt'], position: { x: 5, y: 5 } });
    expect(picker.path()).toBeNull();
    host.hostEmit('shell:file-drop', { type: 'drop', paths: [], position: { x: 5, y: 5 } });
    expect(picker.path()).toBeNull();
    host.hostEmit('shell:file-drop', { type: 'drop', paths: ['/home/u/deep/a.txt', '/home/u/b.txt'], position: { x: 5, y: 5 } });
    expect(picker.path()).toBe('/home/u/deep/a.txt');
  });

  it("ignores the page's own drop, which names a file without its folder", async () => {
    const picker = mount();
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: { files: [new File(['x'], 'a.txt')] } });
    picker.zone().dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    const over = new Event('dragover', { bubbles: true, cancelable: true });
    picker.zone().dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect(picker.path()).toBeNull();
  });

  it('stops listening to drops when it goes away', async () => {
    const picker = mount();
    await listening();
    picker.unmount();
    expect(host.callsOf('event:unlisten')).toHaveLength(1);
    host.hostEmit('shell:file-drop', { type: 'drop', paths: ['/home/u/late.txt'], position: { x: 0, y: 0 } });
    expect(picker.path()).toBeNull();
  });

  it('shows the loading state and the error under the button', async () => {
    const picker = mount({ conflictedFilePath: '/home/u/m.txt', loading: true });
    expect(picker.open().textContent?.trim()).toBe('Opening…');
    expect(picker.open().disabled).toBe(true);
    await picker.rerender({ loading: false, error: 'Could not read file: forbidden path: /home/u/repo/m.txt' });
    expect(picker.container.querySelector('.error')?.textContent).toBe('Could not read file: forbidden path: /home/u/repo/m.txt');
    expect(picker.open().disabled).toBe(false);
  });
});
