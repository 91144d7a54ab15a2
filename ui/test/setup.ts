// Each test starts with empty storage so stored settings never leak between cases.
import { afterEach } from 'vitest';

afterEach(() => {
  localStorage.clear();
});
