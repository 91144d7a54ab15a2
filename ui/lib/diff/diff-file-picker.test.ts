import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import DiffFilePicker from './DiffFilePicker.svelte';
import { addRecentPair, loadRecentPairs, RECENT_PAIRS_KEY, type RecentFilePair } from './recent-pairs';
import { installFakeHost, type FakeHost, type Handler } from '../../test/fake-host';

let host: FakeHost | undefined;
afterEach(() => {
  host?.restore();
  host = undefined;
  vi.useRealTimers();
});

const $ = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const $$ = (selector: string) => Array.from(document.querySelectorAll(selector)) as HTMLElement[];
const compareButton = () => $('.compare-btn') as HTMLButtonElement;
const zone = (label: 'Original file' | 'Modified file') => $(`[aria-label="${label}"]`)!;
const flush = async () => {
  for (let k = 0; k < 4; k++) await tick();
};

function mount(props: Record<string, unknown> = {}, handlers: Record<string, Handler> = {}) {
  host = installFakeHost(handlers);
  const onCompare = vi.fn();
  const onOpenRecent = vi.fn();
  const view = render(DiffFilePicker, { onCompare, onOpenRecent, ...props });
  return { ...view, onCompare, onOpenRecent };
}

const pair = (k: number): RecentFilePair => ({ leftPath: `/l/a${k}.txt`, rightPath: `/r/b${k}.txt`, date: '2024-01-01T00:00:00.000Z', id: `/l/a${k}.txt|/r/b${k}.txt` });

describe('DiffFilePicker', () => {
  it.each([
    [{}, true, 'Compare Files →'],
    [{ leftPath: '/x/a.txt' }, true, 'Compare Files →'],
    [{ rightPath: '/x/b.txt' }, true, 'Compare Files →'],
    [{ leftPath: '/x/a.txt', rightPath: '/x/b.txt' }, false, 'Compare Files →'],
    [{ leftPath: '/x/a.txt', rightPath: '/x/b.txt', loading: true }, true, 'Comparing…']
  ])('with %j the Compare button is disabled: %s, and reads %j', (props, disabled, label) => {
    mount(props);
    expect(compareButton().disabled).toBe(disabled);
    expect(compareButton().textContent?.trim()).toBe(label);
  });

  it('calls onCompare from the enabled button', async () => {
    const { onCompare } = mount({ leftPath: '/x/a.txt', rightPath: '/x/b.txt' });
    await fireEvent.click(compareButton());
    expect(onCompare).toHaveBeenCalledOnce();
  });

  it('shows base names in the zones and marks the filled ones', () => {
    mount({ leftPath: '/home/ann/notes.txt', rightPath: '/home/ann/dir/' });
    expect(zone('Original file').querySelector('.dz-hint')!.textContent).toBe('notes.txt');
    expect(zone('Modified file').querySelector('.dz-hint')!.textContent).toBe('');
    expect(zone('Modified file').classList.contains('has-file')).toBe(true);
  });

  it('shows the hint and no has-file while a side is empty', () => {
    mount({ leftPath: '/x/a.txt' });
    expect(zone('Modified file').querySelector('.dz-hint')!.textContent).toBe('Drop file here or click to browse');
    expect(zone('Modified file').classList.contains('has-file')).toBe(false);
  });

  it('takes a path from the open dialog and keeps the old one when it is cancelled or fails', async () => {
    const answers: Handler[] = [() => '/picked/new.txt', () => null, () => Promise.reject('dialog failed')];
    const { component } = mount({ leftPath: '/old/left.txt' }, { 'dialog:open': (args) => answers.shift()!(args) });
    void component;
    await fireEvent.click(zone('Original file'));
    await flush();
    expect(host!.callsOf('dialog:open')[0]).toEqual({ multiple: false, directory: false });
    expect(zone('Original file').querySelector('.dz-hint')!.textContent).toBe('new.txt');
    for (let k = 0; k < 2; k++) {
      await fireEvent.click(zone('Original file'));
      await flush();
      expect(zone('Original file').querySelector('.dz-hint')!.textContent).toBe('new.txt');
    }
  });

  it('writes a picked path back to the bound prop', async () => {
    let left: string | null = null;
    host = installFakeHost({ 'dialog:open': () => '/picked/right.txt' });
    render(DiffFilePicker, {
      get leftPath() {
        return left;
      },
      set leftPath(v: string | null) {
        left = v;
      }
    } as never);
    await fireEvent.click(zone('Original file'));
    await flush();
    expect(left).toBe('/picked/right.txt');
  });

  it("takes a dropped file's full path from the shell's drop event, on the zone under the drop", async () => {
    mount();
    const right = zone('Modified file');
    const left = zone('Original file');
    const boxes = new Map<HTMLElement, DOMRect>([
      [left, new DOMRect(0, 0, 100, 100)],
      [right, new DOMRect(120, 0, 100, 100)]
    ]);
    for (const [el, box] of boxes) el.getBoundingClientRect = () => box;
    await flush();
    expect(host!.callsOf('event:listen').map((a) => a.event)).toContain('shell:file-drop');
    host!.hostEmit('shell:file-drop', { type: 'drop', paths: ['/deep/folder/new.txt', '/other.txt'], position: { x: 150, y: 40 } });
    await flush();
    expect(right.querySelector('.dz-hint')!.textContent).toBe('new.txt');
    expect(left.classList.contains('has-file')).toBe(false);
    // Off both zones, or not a drop: nothing changes.
    host!.hostEmit('shell:file-drop', { type: 'drop', paths: ['/x/y.txt'], position: { x: 110, y: 300 } });
    host!.hostEmit('shell:file-drop', { type: 'over', paths: [], position: { x: 50, y: 40 } });
    await flush();
    expect(left.classList.contains('has-file')).toBe(false);
  });

  it("never takes the page drop event's bare file name as a path", async () => {
    mount();
    const dropped = new File(['x'], 'bare.txt');
    const event = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent;
    Object.defineProperty(event, 'dataTransfer', { value: { files: [dropped] } });
    zone('Original file').dispatchEvent(event);
    await flush();
    expect(event.defaultPrevented).toBe(true);
    expect(zone('Original file').classList.contains('has-file')).toBe(false);
  });

  it('shows the error only when given one', async () => {
    const { rerender } = mount();
    expect($('.error')).toBeNull();
    await rerender({ error: "fatal: Could not access 'x'" });
    expect($('.error')!.textContent).toBe("fatal: Could not access 'x'");
  });

  it('shows no Recent block without pairs, and the first five of ten', async () => {
    const { rerender, onOpenRecent } = mount();
    expect($('.recents')).toBeNull();
    const ten = Array.from({ length: 10 }, (_, k) => pair(k));
    await rerender({ recentFiles: ten });
    expect($('.recents-heading')!.textContent).toBe('Recent');
    const rows = $$('.recent-row');
    expect(rows.map((r) => `${r.querySelector('.left-name')!.textContent}→${r.querySelector('.right-name')!.textContent}`)).toEqual([
      'a0.txt→b0.txt',
      'a1.txt→b1.txt',
      'a2.txt→b2.txt',
      'a3.txt→b3.txt',
      'a4.txt→b4.txt'
    ]);
    await fireEvent.click(rows[3]);
    expect(onOpenRecent).toHaveBeenCalledWith(ten[3]);
    // A name cut to fit its half of the row reads whole, folder and all, on hover.
    expect([rows[1].querySelector('.left-name')!.getAttribute('title'), rows[1].querySelector('.right-name')!.getAttribute('title')]).toEqual([
      ten[1].leftPath,
      ten[1].rightPath
    ]);
  });
});

describe('recent pairs', () => {
  const stored = () => localStorage.getItem(RECENT_PAIRS_KEY);

  it.each([
    ['nothing stored', null],
    ['an empty value', ''],
    ['invalid JSON', '{not json'],
    ['a JSON object', '{"leftPath":"a","rightPath":"b"}'],
    ['a JSON number', '42']
  ])('loads an empty list from %s', (_name, value) => {
    if (value !== null) localStorage.setItem(RECENT_PAIRS_KEY, value);
    expect(loadRecentPairs()).toEqual([]);
  });

  it('keeps only the stored entries that are pairs of two strings, once each', () => {
    localStorage.setItem(
      RECENT_PAIRS_KEY,
      JSON.stringify([pair(1), null, 'a|b', { leftPath: 'a' }, { leftPath: 1, rightPath: 'b' }, pair(2), pair(1), { leftPath: 'x', rightPath: 'y' }])
    );
    expect(loadRecentPairs()).toEqual([pair(1), pair(2), { leftPath: 'x', rightPath: 'y', date: '', id: 'x|y' }]);
  });

  it('puts a repeated pair back in front with a new date, and a swapped pair apart', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-05-01T10:00:00.000Z'));
    addRecentPair('A', 'B');
    addRecentPair('C', 'D');
    vi.setSystemTime(new Date('2024-05-02T11:12:13.456Z'));
    const list = addRecentPair('A', 'B');
    expect(list.map((p) => p.id)).toEqual(['A|B', 'C|D']);
    expect(list[0].date).toBe('2024-05-02T11:12:13.456Z');
    expect(addRecentPair('B', 'A').map((p) => p.id)).toEqual(['B|A', 'A|B', 'C|D']);
    // Stored compactly, keys in their order.
    expect(stored()).toBe(
      '[{"leftPath":"B","rightPath":"A","date":"2024-05-02T11:12:13.456Z","id":"B|A"},' +
        '{"leftPath":"A","rightPath":"B","date":"2024-05-02T11:12:13.456Z","id":"A|B"},' +
        '{"leftPath":"C","rightPath":"D","date":"2024-05-01T10:00:00.000Z","id":"C|D"}]'
    );
  });

  it('keeps ten pairs, dropping the oldest', () => {
    for (let k = 0; k < 11; k++) addRecentPair(`l${k}`, `r${k}`);
    const list = loadRecentPairs();
    expect(list).toHaveLength(10);
    expect(list[0].id).toBe('l10|r10');
    expect(list.at(-1)!.id).toBe('l1|r1');
  });

  it('answers the new list even when it cannot be stored', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      expect(addRecentPair('A', 'B').map((p) => p.id)).toEqual(['A|B']);
    } finally {
      setItem.mockRestore();
    }
  });
});
