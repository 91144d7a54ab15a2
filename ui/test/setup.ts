// Each test starts with empty storage and no mounted components, so nothing leaks between cases.
import { cleanup } from '@testing-library/svelte';
import { afterEach } from 'vitest';

// jsdom has the dialog element without its modal behaviour (focus, inertness): here opening and
// closing only set and clear `open`, which is what the page's own code reads.
HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
  this.setAttribute('open', '');
};
HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
  if (!this.open) return;
  this.removeAttribute('open');
  this.dispatchEvent(new Event('close'));
};

afterEach(() => {
  cleanup();
  localStorage.clear();
});
