import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import NestedOverlays from '../../test/NestedOverlays.svelte';

const open = () =>
  ['outer', 'inner', 'beside'].filter((name) => document.querySelector(`.backdrop.${name}`) !== null);

describe('overlay frames: Escape', () => {
  const cases: [string, 'none' | 'holding' | 'closing', boolean, string[], string[]][] = [
    ['closes a frame alone', 'none', false, ['outer'], []],
    ['is held by a frame inside that has no close of its own', 'holding', false, [], ['outer', 'inner']],
    ['closes only the frame inside when that one closes on Escape', 'closing', false, ['inner'], ['outer']],
    ['closes frames side by side together', 'none', true, ['outer', 'beside'], []],
    ['closes the frame beside while the one inside holds its own outer frame', 'holding', true, ['beside'], ['outer', 'inner']]
  ];
  for (const [name, inner, beside, closed, left] of cases) {
    it(name, async () => {
      const log: string[] = [];
      render(NestedOverlays, { inner, beside, closed: log });
      await fireEvent.keyDown(window, { key: 'Escape' });
      expect(log.sort()).toEqual([...closed].sort());
      expect(open()).toEqual(left);
    });
  }

  it('gives Escape back to the outer frame once the frame inside is gone', async () => {
    const log: string[] = [];
    render(NestedOverlays, { inner: 'holding', beside: false, closed: log });
    await fireEvent.click(screen.getByRole('button', { name: 'Toggle inner' }));
    expect(open()).toEqual(['outer']);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(log).toEqual(['outer']);
  });

  it('marks an alert frame as a modal alertdialog above its opener', async () => {
    render(NestedOverlays, { inner: 'holding', beside: false, closed: [] });
    const alert = screen.getByRole('alertdialog', { name: 'Inner' });
    expect(alert.getAttribute('aria-modal')).toBe('true');
    const backdrop = alert.parentElement as HTMLDialogElement;
    expect(backdrop.open).toBe(true);
    expect(backdrop.parentElement?.closest('dialog.outer')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Outer' })).toBeTruthy();
  });
});
