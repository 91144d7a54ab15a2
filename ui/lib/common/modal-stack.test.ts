import { afterEach, describe, expect, it, vi } from 'vitest';
import { openModal } from './modal-stack';

const closers: (() => void)[] = [];

// Two panels, the second opened from a button of the first, over a page with its own button.
function setUp() {
  document.body.innerHTML = `
    <button id="page">page</button>
    <dialog id="a"><button id="in-a">in a</button></dialog>
    <dialog id="b"><button id="in-b">in b</button></dialog>`;
  const el = (id: string) => document.getElementById(id) as HTMLElement;
  el('page').focus();
  const closeA = openModal(el('a') as HTMLDialogElement);
  el('in-a').focus();
  const closeB = openModal(el('b') as HTMLDialogElement);
  el('in-b').focus();
  closers.push(closeA, closeB);
  return { el, closeA, closeB };
}

afterEach(() => {
  for (const close of closers.splice(0)) close();
  document.body.innerHTML = '';
});

describe('modal stack: where the focus goes back', () => {
  const cases: [string, (s: ReturnType<typeof setUp>) => void, string][] = [
    ['the top panel closed returns to the control of the panel below that opened it', (s) => s.closeB(), 'in-a'],
    ['both closed from the top return to the page', (s) => (s.closeB(), s.closeA()), 'page'],
    // Escape closes panels side by side together, in whichever order their owners go.
    ['both closed from the bottom return to the page as well', (s) => (s.closeA(), s.closeB()), 'page'],
    ['the lower one closed first leaves the focus in the top one', (s) => s.closeA(), 'in-b']
  ];
  for (const [name, close, focused] of cases) {
    it(name, () => {
      const s = setUp();
      close(s);
      expect(document.activeElement?.id).toBe(focused);
    });
  }

  it('closes each dialog, once', () => {
    const s = setUp();
    const closed = vi.fn();
    s.el('a').addEventListener('close', closed);
    s.closeA();
    s.closeA();
    expect(closed).toHaveBeenCalledTimes(1);
    expect((s.el('a') as HTMLDialogElement).open).toBe(false);
  });
});
