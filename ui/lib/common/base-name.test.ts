import { describe, expect, it } from 'vitest';
import { baseName } from './base-name';

describe('baseName', () => {
  it.each([
    ['/home/ann/notes.txt', 'notes.txt', 'a path of the home folder'],
    ['/home/u/repo/file.txt', 'file.txt', 'a file deep in a repository'],
    ['C:\\Users\\ann\\plan.md', 'plan.md', 'backslashes split too'],
    ['C:\\work\\a.c', 'a.c', 'a short backslash path'],
    ['mixed/dir\\file', 'file', 'either separator, mixed in one path'],
    ['/home/ann/', '', 'a trailing slash leaves an empty name'],
    ['/trailing/', '', 'the same at the top level'],
    ['notes.txt', 'notes.txt', 'a bare name is its own base name'],
    ['plain', 'plain', 'a name without an extension'],
    ['', '', 'an empty path']
  ])('%j gives %j (%s)', (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});
