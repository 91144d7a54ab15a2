import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import MergeView from './MergeView.svelte';
import { parseConflictMarkers } from './merge-model';

const conflictText = (n: number) => `<<<<<<< HEAD\nmine ${n}\n=======\ntheirs ${n}\n>>>>>>> topic\n`;
const FOUR = ['top\n', conflictText(1), 'a\n', conflictText(2), 'b\n', conflictText(3), 'c\n', conflictText(4), 'end\n'].join('');

let host: FakeHost;
let scrolls: { id: string; top: number }[];

beforeEach(() => {
  host = installFakeHost({ 'fs:write_text_file': () => null });
  scrolls = [];
  // jsdom has no layout: record where the list is asked to scroll to.
  Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
    scrolls.push({ id: this.classList.contains('sections-scroll') ? 'sections-scroll' : this.className, top: typeof options === 'object' ? (options.top ?? 0) : 0 });
  } as typeof Element.prototype.scrollTo;
});

afterEach(() => {
  host.restore();
  document.body.className = '';
});

function mount(text: string, path = '/home/u/work/merged.txt') {
  const result = render(MergeView, { initialMergeFile: parseConflictMarkers(text, path) });
  const q = (selector: string) => result.container.querySelector(selector);
  return {
    ...result,
    q,
    text: (selector: string) => q(selector)?.textContent?.trim() ?? null,
    save: () => screen.getByRole('button', { name: /Mark as Resolved/ }) as HTMLButtonElement,
    nav: () => result.container.querySelector('.nav-label')?.textContent
  };
}

const buttons = (name: string) => screen.getAllByRole('button', { name });
const key = (k: string, mod: 'ctrlKey' | 'metaKey' = 'ctrlKey') => fireEvent.keyDown(window, { key: k, [mod]: true });

async function resolveAll(name = 'Use Mine') {
  while (screen.queryAllByRole('button', { name }).length > 0) await fireEvent.click(buttons(name)[0]);
}

describe('MergeView without conflicts', () => {
  it('shows the state view, empty counts and nothing to navigate or save', async () => {
    const view = mount('just\ntext\n');
    expect(view.text('.state-view')).toBe('No conflict markers found.');
    expect(view.container.querySelectorAll('.context-row')).toHaveLength(0);
    expect(view.nav()).toBe('');
    expect(view.text('.status-left')).toBe('');
    expect(screen.getByTitle('Previous conflict (⌘↑)').hasAttribute('disabled')).toBe(true);
    expect(screen.getByTitle('Next conflict (⌘↓)').hasAttribute('disabled')).toBe(true);
    expect(view.save().disabled).toBe(true);
    expect(view.save().title).toBe('Mark as Resolved (⌘S)');
    await key('s');
    await key('ArrowDown');
    expect(host.callsOf('fs:write_text_file')).toEqual([]);
    expect(scrolls).toEqual([]);
  });
});

describe('MergeView on a binary file', () => {
  it('says that it cannot merge it and that git keeps it unmerged, with nothing to save', async () => {
    const view = mount('\u0089PNG\r\n\u001a\n\0\0\0\rIHDR', '/home/u/work/b.bin');
    expect(view.text('.state-view .state-title')).toBe('Pellivar cannot merge a binary file.');
    expect(view.text('.state-view .state-detail')).toMatch(/^It is not UTF-8 text\. Nothing is saved over it, and git keeps it unmerged: /);
    expect(view.container.textContent).not.toContain('No conflict markers found.');
    expect(view.q('.state-view .state-icon')?.classList.contains('warning')).toBe(true);
    expect(view.save().disabled).toBe(true);
    await key('s');
    expect(host.callsOf('fs:write_text_file')).toEqual([]);
  });
});

describe('MergeView sections and status', () => {
  it('numbers context rows by their line in the file and gives each conflict its element id', () => {
    const file = parseConflictMarkers(FOUR, 'f');
    const view = render(MergeView, { initialMergeFile: file });
    const rows = [...view.container.querySelectorAll('.context-row')].map(
      (r) => `${r.querySelector('.ctx-gutter')?.textContent} ${r.querySelector('.ctx-code')?.textContent}`
    );
    expect(rows).toEqual(['1 top', '7 a', '13 b', '19 c', '25 end']);
    const ids = file.sections.flatMap((s) => (s.type === 'conflict' ? ['conflict-' + s.conflict.id] : []));
    expect([...view.container.querySelectorAll('[id^="conflict-"]')].map((e) => e.id)).toEqual(ids);
    expect(view.container.querySelector('.col-header-filename')?.textContent).toBe('f');
  });

  it.each([
    [1, '1 conflict remaining', 'Resolve 1 remaining conflict first'],
    [3, '3 conflicts remaining', 'Resolve 3 remaining conflicts first']
  ])('with %d unresolved the status and save title count them', (n, status, title) => {
    const view = mount(Array.from({ length: n }, (_, i) => conflictText(i)).join(''));
    expect(view.text('.status-conflicts')).toBe(status);
    expect(view.save().title).toBe(title);
    expect(view.save().disabled).toBe(true);
  });

  it('enables the save button once every conflict is resolved', async () => {
    const view = mount(FOUR);
    await resolveAll();
    expect(view.text('.status-done')).toBe('All resolved');
    expect(view.save().disabled).toBe(false);
    expect(view.save().title).toBe('Mark as Resolved (⌘S)');
  });
});

describe('MergeView with a conflict that is never closed', () => {
  it('says so instead of finding no markers', () => {
    const view = mount('a\nb\n<<<<<<< HEAD\nx\n=======\ny\n');
    expect(view.text('.state-view')).toBe('Unclosed conflict marker on line 3, kept as it is');
    expect(view.text('.status-left')).toBe('');
    expect(view.save().disabled).toBe(true);
  });

  it('says so beside the count and instead of All resolved, and the save keeps the tail as it is', async () => {
    const tail = '<<<<<<< HEAD\nx\n=======\n';
    const view = mount(conflictText(1) + 'after\n' + tail);
    const unclosed = 'Unclosed conflict marker on line 7, kept as it is';
    expect(view.text('.status-conflicts')).toBe('1 conflict remaining');
    expect(view.text('.status-unclosed')).toBe(unclosed);
    await resolveAll('Use Theirs');
    expect(view.q('.status-done')).toBeNull();
    expect(view.text('.status-unclosed')).toBe(unclosed);
    await fireEvent.click(view.save());
    await vi.waitFor(() => expect(view.text('.save-success')).toBe('Saved to merged.txt'));
    expect(host.callsOf('fs:write_text_file')[0].contents).toBe('theirs 1\nafter\n' + tail);
  });
});

describe('MergeView navigation', () => {
  it('wraps around in both directions and scrolls to the conflict', async () => {
    const view = mount(FOUR);
    expect(view.nav()).toBe('1 of 4');
    await fireEvent.click(screen.getByTitle('Previous conflict (⌘↑)'));
    expect(view.nav()).toBe('4 of 4');
    await fireEvent.click(screen.getByTitle('Next conflict (⌘↓)'));
    expect(view.nav()).toBe('1 of 4');
    expect(scrolls.map((s) => s.id)).toEqual(['sections-scroll', 'sections-scroll']);
  });

  it('follows Ctrl or Meta with the arrows, wherever the focus is', async () => {
    const view = mount(FOUR);
    await key('ArrowDown');
    await key('ArrowDown', 'metaKey');
    expect(view.nav()).toBe('3 of 4');
    await fireEvent.click(buttons('Edit Manually')[0]);
    await fireEvent.keyDown(screen.getByRole('textbox'), { key: 'ArrowUp', ctrlKey: true });
    expect(view.nav()).toBe('4 of 4');
    await fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(view.nav()).toBe('4 of 4');
  });

  it('makes a resolved conflict current without scrolling and marks its preview rows', async () => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    const view = mount(FOUR);
    await fireEvent.click(buttons('Use Theirs')[2]);
    expect(view.nav()).toBe('3 of 4');
    expect(scrolls).toEqual([]);
    const current = [...view.container.querySelectorAll('.preview-current')].map((r) => r.querySelector('.preview-code')?.textContent);
    expect(current).toEqual(['theirs 3']);
    expect(view.q('.preview-current')?.classList.contains('preview-resolved')).toBe(true);
  });
});

describe('MergeView preview', () => {
  it('shows placeholder rows with an empty gutter that still take a number', () => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    const view = mount(conflictText(1) + 'after\n');
    const rows = [...view.container.querySelectorAll('.preview-row')].map((r) => [
      r.querySelector('.preview-gutter')?.textContent,
      r.querySelector('.preview-code')?.textContent,
      r.className.includes('preview-unresolved')
    ]);
    expect(rows).toEqual([
      ['', '  ⚠  Unresolved conflict', true],
      ['2', 'after', false]
    ]);
    expect(view.q('.preview-unresolved .preview-code')?.classList.contains('preview-conflict-text')).toBe(true);
  });

  it('sizes both gutters for the largest number they show, the preview as its rows grow', async () => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    const after = Array.from({ length: 9_998 }, (_, i) => `line ${i + 6}\n`).join('');
    const view = mount(conflictText(1) + after);
    const digits = (css: string) => (view.q(css) as HTMLElement).style.getPropertyValue('--gutter-digits');
    // Context lines run to 10,003; the preview has 9,999 rows until the conflict gives two.
    expect([digits('.list-frame'), digits('.preview-panel')]).toEqual(['5', '4']);
    await fireEvent.click(buttons('Use Both')[0]);
    expect([digits('.list-frame'), digits('.preview-panel')]).toEqual(['5', '5']);
  });

  it('opens with the stored width and toggles the stored open state', async () => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    localStorage.setItem('mergePreviewPanelWidth', '1000');
    const view = mount(FOUR);
    expect((view.q('.preview-panel') as HTMLElement).style.width).toBe('700px');
    const toggle = screen.getByTitle('Hide preview');
    expect(toggle.classList.contains('active')).toBe(true);
    await fireEvent.click(toggle);
    expect(localStorage.getItem('mergePreviewPanelOpen')).toBe('false');
    expect(view.q('.preview-panel')).toBeNull();
    await fireEvent.click(screen.getByTitle('Show output preview'));
    expect(localStorage.getItem('mergePreviewPanelOpen')).toBe('true');
    expect(view.q('.preview-panel')).toBeTruthy();
  });

  it('is closed unless stored open', () => {
    const view = mount(FOUR);
    expect(view.q('.preview-panel')).toBeNull();
    expect(view.q('.resize-handle')).toBeNull();
  });

  it('widens by a drag to the left, within bounds, and stores the width on release', async () => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    const view = mount(FOUR);
    const handle = screen.getByRole('separator', { name: 'Resize preview panel' });
    const panel = view.q('.preview-panel') as HTMLElement;
    await fireEvent.mouseDown(handle, { clientX: 800 });
    expect(document.body.classList.contains('dragging-panel')).toBe(true);
    expect(handle.classList.contains('dragging')).toBe(true);
    await fireEvent.mouseMove(window, { clientX: 750 });
    expect(panel.style.width).toBe('390px');
    expect(localStorage.getItem('mergePreviewPanelWidth')).toBeNull();
    await fireEvent.mouseMove(window, { clientX: 100 });
    expect(panel.style.width).toBe('700px');
    await fireEvent.mouseMove(window, { clientX: 750 });
    await fireEvent.mouseUp(window, { clientX: 750 });
    expect(localStorage.getItem('mergePreviewPanelWidth')).toBe('390');
    expect(document.body.classList.contains('dragging-panel')).toBe(false);
    await fireEvent.mouseMove(window, { clientX: 0 });
    expect(panel.style.width).toBe('390px');
  });
});

describe('MergeView saving', () => {
  it('saves with the button and with Ctrl+S, then any change removes the message', async () => {
    const view = mount(FOUR);
    await resolveAll('Use Theirs');
    await fireEvent.click(view.save());
    await vi.waitFor(() => expect(view.text('.save-success')).toBe('Saved to merged.txt'));
    expect(host.callsOf('fs:write_text_file')).toEqual([
      { path: '/home/u/work/merged.txt', contents: 'top\ntheirs 1\na\ntheirs 2\nb\ntheirs 3\nc\ntheirs 4\nend\n' }
    ]);
    await fireEvent.click(buttons('Change')[0]);
    expect(view.q('.save-success')).toBeNull();
    await key('s');
    await tick();
    expect(host.callsOf('fs:write_text_file')).toHaveLength(1);
    await fireEvent.click(buttons('Use Mine')[0]);
    await key('s', 'metaKey');
    await vi.waitFor(() => expect(host.callsOf('fs:write_text_file')).toHaveLength(2));
    expect(host.callsOf('fs:write_text_file')[1].contents).toBe('top\nmine 1\na\ntheirs 2\nb\ntheirs 3\nc\ntheirs 4\nend\n');
  });

  it('shows a failed write unchanged and keeps every resolution', async () => {
    host.handlers['fs:write_text_file'] = () => {
      throw 'Permission denied (os error 13)';
    };
    const view = mount(FOUR);
    await resolveAll('Use Both');
    await fireEvent.click(view.save());
    await vi.waitFor(() => expect(view.text('.save-error')).toBe('Permission denied (os error 13)'));
    expect(view.container.querySelectorAll('.resolved-block')).toHaveLength(4);
    await fireEvent.click(buttons('Mine then Theirs')[0]);
    expect(view.text('.save-error')).toBe('Permission denied (os error 13)');
    host.handlers['fs:write_text_file'] = () => null;
    await fireEvent.click(view.save());
    await vi.waitFor(() => expect(view.text('.save-success')).toBe('Saved to merged.txt'));
    expect(view.q('.save-error')).toBeNull();
    expect(host.callsOf('fs:write_text_file')[1].contents).toBe(
      'top\ntheirs 1\nmine 1\na\nmine 2\ntheirs 2\nb\nmine 3\ntheirs 3\nc\nmine 4\ntheirs 4\nend\n'
    );
  });

  it('shows only the outcome of the last of two overlapping saves', async () => {
    const pending: ((fail: boolean) => void)[] = [];
    host.handlers['fs:write_text_file'] = () =>
      new Promise((done, fail) => pending.push((f) => (f ? fail('disk full') : done(null))));
    const view = mount(FOUR);
    await resolveAll();
    await fireEvent.click(view.save());
    await fireEvent.click(view.save());
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending[0](true);
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1](false);
    await vi.waitFor(() => expect(view.text('.save-success')).toBe('Saved to merged.txt'));
    expect(view.q('.save-error')).toBeNull();
  });
});

describe('MergeView on a long file', () => {
  const longText = () => {
    const parts: string[] = [];
    for (let c = 1; c <= 50; c++) {
      for (let i = 0; i < 200; i++) parts.push(`line ${c}.${i}\n`);
      parts.push(conflictText(c));
    }
    return parts.join('');
  };

  function fakeScroll(el: Element, top: number) {
    Object.defineProperty(el, 'scrollTop', { configurable: true, value: top });
    return fireEvent.scroll(el);
  }

  it('builds only the rows near the viewport', () => {
    const view = mount(longText());
    expect(view.container.querySelectorAll('[id^="conflict-"]')).toHaveLength(0);
    const built = view.container.querySelectorAll('.context-row').length;
    expect(built).toBeGreaterThan(30);
    expect(built).toBeLessThan(200);
    expect(view.container.querySelectorAll('.block').length).toBeLessThan(5);
    expect(view.container.querySelector('.context-row .ctx-gutter')?.textContent).toBe('1');
  });

  it('builds the rows of wherever the list is scrolled to, numbered as in the file', async () => {
    const view = mount(longText());
    await fakeScroll(view.q('.sections-scroll')!, 100_000);
    await tick();
    const numbers = [...view.container.querySelectorAll('.ctx-gutter')].map((e) => Number(e.textContent));
    expect(numbers[0]).toBeGreaterThan(4000);
    expect(numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1 || n > numbers[i - 1] + 5)).toBe(true);
    expect(view.q('.context-row .ctx-gutter')?.textContent).not.toBe('1');
  });

  it('builds a far conflict when navigation goes there and scrolls the list towards it', async () => {
    const view = mount(longText());
    await fireEvent.click(screen.getByTitle('Previous conflict (⌘↑)'));
    await tick();
    const labels = [...view.container.querySelectorAll('[id^="conflict-"] .conflict-label')].map((e) => e.textContent);
    expect(labels).toEqual(['Conflict 50 of 50']);
    expect(scrolls.at(-1)?.id).toBe('sections-scroll');
    expect(scrolls.at(-1)?.top).toBeGreaterThan(100_000);
  });

  it('keeps a block with an open edit dialog while the list scrolls away', async () => {
    const view = mount(longText());
    await fakeScroll(view.q('.sections-scroll')!, 4000);
    await fireEvent.click(buttons('Edit Manually')[0]);
    await fireEvent.input(screen.getByRole('textbox'), { target: { value: 'kept text' } });
    await fakeScroll(view.q('.sections-scroll')!, 150_000);
    await tick();
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('kept text');
    await fireEvent.click(screen.getByRole('button', { name: 'Use This' }));
    expect(view.text('.status-conflicts')).toBe('49 conflicts remaining');
  });
});
