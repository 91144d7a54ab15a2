// Each test starts with empty storage and no mounted components, so nothing leaks between cases.
import { cleanup } from '@testing-library/svelte';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  localStorage.clear();
});
