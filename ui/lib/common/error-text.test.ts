import { describe, expect, it } from 'vitest';
import { errorText } from './error-text';

describe('errorText', () => {
  it.each([
    ['git diff failed with exit code 128', 'git diff failed with exit code 128', "the host's plain string, unchanged"],
    ['', '', 'an empty host string stays empty'],
    [new Error('All conflicts must be resolved before saving.'), 'Error: All conflicts must be resolved before saving.', 'a page failure shows with its kind'],
    [new SyntaxError('Unexpected token'), 'SyntaxError: Unexpected token', 'the kind is the error class'],
    [42, '42', 'any other value as it writes itself']
  ])('%s → %j (%s)', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
