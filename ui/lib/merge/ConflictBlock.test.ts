import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import ConflictBlock from './ConflictBlock.svelte';
import type { Conflict, Resolution } from './merge-model';

const conflict = (resolution: Resolution, base: string[] = ['b']): Conflict => ({
  id: '7',
  leftLines: ['m'],
  baseLines: base,
  rightLines: ['t1', 't2'],
  resolution,
  lineEnd: '\n'
});

// Renders a block the way the view does: every resolution handed on comes back as the new prop.
function mount(start: Conflict) {
  const handed: Resolution[] = [];
  let focused = 0;
  const result = render(ConflictBlock, {
    conflict: start,
    index: 1,
    total: 3,
    onResolve: (r: Resolution) => {
      handed.push(r);
      result.rerender({ conflict: { ...start, resolution: r } });
    },
    onFocus: () => (focused += 1)
  });
  const label = () => result.container.querySelector('.resolved-label')?.textContent ?? null;
  const lines = () => [...result.container.querySelectorAll('.resolved-code')].map((e) => e.textContent);
  return { ...result, handed, label, lines, focused: () => focused };
}

const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

describe('ConflictBlock, decision form', () => {
  it('shows the three sides in rows, with a dimmed empty Base when there is none', () => {
    const { container } = mount(conflict({ type: 'unresolved' }, []));
    expect(container.querySelector('.conflict-label')?.textContent).toBe('Conflict 2 of 3');
    expect(container.querySelector('.unresolved-tag')?.textContent).toBe('Unresolved');
    const rows = [...container.querySelectorAll('.conflict-row')].map((r) =>
      [...r.querySelectorAll('.conflict-cell')].map((c) => c.textContent)
    );
    expect(rows).toEqual([
      ['m', '', 't1'],
      ['', '', 't2']
    ]);
    expect(container.querySelectorAll('.conflict-cell.placeholder')).toHaveLength(2);
    expect(screen.getByText('Base').classList.contains('dimmed')).toBe(true);
    expect([...container.querySelectorAll('.resolution-bar button')].map((b) => b.textContent?.trim())).toEqual([
      'Use Mine',
      'Use Theirs',
      'Use Both',
      'Edit Manually'
    ]);
  });

  it('offers Use Base and Use All only when there are Base lines', () => {
    const { container } = mount(conflict({ type: 'unresolved' }));
    expect([...container.querySelectorAll('.action-btn')].map((b) => b.textContent)).toEqual([
      'Use Mine',
      'Use Theirs',
      'Use Both',
      'Use Base',
      'Use All'
    ]);
    expect(container.querySelectorAll('.placeholder')).toHaveLength(0);
  });

  it.each([
    ['Use Mine', { type: 'useLeft' }, 'Using Mine', ['m']],
    ['Use Theirs', { type: 'useRight' }, 'Using Theirs', ['t1', 't2']],
    ['Use Both', { type: 'useBoth', leftFirst: true }, 'Using Both — Mine then Theirs', ['m', 't1', 't2']],
    ['Use Base', { type: 'useBase' }, 'Using Base (Common Ancestor)', ['b']],
    ['Use All', { type: 'useAll', order: 'mineBaseTheirs' }, 'Using All Three — Mine, Base, Theirs', ['m', 'b', 't1', 't2']]
  ] as [string, Resolution, string, string[]][])('%s hands on %j', async (button, resolution, label, lines) => {
    const block = mount(conflict({ type: 'unresolved' }));
    await click(button);
    expect(block.handed).toEqual([resolution]);
    expect(block.label()).toBe(label);
    expect(block.lines()).toEqual(lines);
    expect(block.container.querySelectorAll('.gutter-plus')).toHaveLength(lines.length);
  });
});

describe('ConflictBlock, resolved form', () => {
  it('swaps the order of Use Both, the button naming the order in force', async () => {
    const block = mount(conflict({ type: 'useBoth', leftFirst: true }));
    expect(block.label()).toBe('Using Both — Mine then Theirs');
    await click('Mine then Theirs');
    expect(block.handed).toEqual([{ type: 'useBoth', leftFirst: false }]);
    expect(block.label()).toBe('Using Both — Theirs then Mine');
    expect(screen.getByRole('button', { name: 'Theirs then Mine' })).toBeTruthy();
    expect(block.lines()).toEqual(['t1', 't2', 'm']);
  });

  it('cycles through the six orders and back to the first', async () => {
    const block = mount(conflict({ type: 'useAll', order: 'mineBaseTheirs' }));
    const labels: (string | null)[] = [];
    for (let i = 0; i < 6; i++) {
      await click('Cycle Order');
      labels.push(block.label());
    }
    expect(labels).toEqual([
      'Using All Three — Mine, Theirs, Base',
      'Using All Three — Base, Mine, Theirs',
      'Using All Three — Base, Theirs, Mine',
      'Using All Three — Theirs, Mine, Base',
      'Using All Three — Theirs, Base, Mine',
      'Using All Three — Mine, Base, Theirs'
    ]);
    expect(block.handed.at(-1)).toEqual({ type: 'useAll', order: 'mineBaseTheirs' });
  });

  it('Change returns to the decision form and forgets a custom text', async () => {
    const block = mount(conflict({ type: 'custom', text: 'typed\nby hand' }));
    expect(block.label()).toBe('Custom Edit');
    expect(block.lines()).toEqual(['typed', 'by hand']);
    await click('Change');
    expect(block.handed).toEqual([{ type: 'unresolved' }]);
    expect(block.container.querySelector('.decision-block')).toBeTruthy();
    await click('Edit Manually');
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('m\nb\nt1\nt2');
  });

  it('shows the header alone for a resolution without lines', () => {
    const block = mount({ ...conflict({ type: 'useLeft' }), leftLines: [] });
    expect(block.label()).toBe('Using Mine');
    expect(block.container.querySelector('.resolved-lines')).toBeNull();
  });
});

describe('EditResolutionModal', () => {
  it.each([
    ['with Base', ['b'], 'm\nb\nt1\nt2'],
    ['without Base', [], 'm\nt1\nt2']
  ])('starts from the sides %s and tells the view to focus', async (_name, base, text) => {
    const block = mount(conflict({ type: 'unresolved' }, base));
    await click('Edit Manually');
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.querySelector('.modal-title')?.textContent).toBe('Edit Resolution');
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe(text);
    expect(block.focused()).toBe(1);
  });

  it('Use This hands on the text as typed; an empty text gives one empty line', async () => {
    const block = mount(conflict({ type: 'unresolved' }));
    await click('Edit Manually');
    await fireEvent.input(screen.getByRole('textbox'), { target: { value: '' } });
    await click('Use This');
    expect(block.handed).toEqual([{ type: 'custom', text: '' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(block.label()).toBe('Custom Edit');
    expect(block.lines()).toEqual(['']);
    expect(block.container.querySelectorAll('.gutter-plus')).toHaveLength(1);
  });

  it('gives the typed lines of a CRLF conflict its line end, and shows its sides without the CRs', async () => {
    const block = mount({ ...conflict({ type: 'unresolved' }, []), leftLines: ['m\r'], rightLines: ['t\r'], lineEnd: '\r\n' });
    await click('Edit Manually');
    const box = screen.getByRole('textbox') as HTMLTextAreaElement;
    expect(box.value).toBe('m\nt');
    await fireEvent.input(box, { target: { value: 'typed\nby hand' } });
    await click('Use This');
    expect(block.handed).toEqual([{ type: 'custom', text: 'typed\r\nby hand\r' }]);
  });

  it('Cancel, Escape and a click on the backdrop hand nothing on; only Cancel closes', async () => {
    const block = mount(conflict({ type: 'unresolved' }));
    await click('Edit Manually');
    const dialog = screen.getByRole('dialog');
    const backdrop = dialog.parentElement!;
    // A modal dialog: About and Settings, opened over it from the menu, stand above it.
    expect(backdrop instanceof HTMLDialogElement && backdrop.open).toBe(true);
    await fireEvent.keyDown(dialog, { key: 'Escape' });
    await fireEvent.mouseDown(backdrop);
    await fireEvent.click(backdrop);
    await fireEvent.click(dialog);
    expect(screen.queryByRole('dialog')).toBeTruthy();
    await click('Cancel');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(block.handed).toEqual([]);
    expect(block.container.querySelector('.decision-block')).toBeTruthy();
  });
});
