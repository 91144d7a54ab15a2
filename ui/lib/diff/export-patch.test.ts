import { afterEach, describe, expect, it } from 'vitest';
import { parseUnifiedDiff, type DiffResult } from './diff-model';
import { defaultPatchName, exportPatch, rewritePatchHeader } from './export-patch';
import { installFakeHost, type FakeHost, type Handler } from '../../test/fake-host';
import noNewlineFixture from './fixtures/no-newline-at-end.diff?raw';
import binaryFixture from './fixtures/binary-files.diff?raw';

let host: FakeHost | undefined;
afterEach(() => {
  host?.restore();
  host = undefined;
});

const GIT_TEXT = [
  'diff --git a/home/ann/old/notes.txt b/home/ann/new/notes-new.txt',
  'index 3b18e51..a1f8c2d 100644',
  '--- a/home/ann/old/notes.txt',
  '+++ b/home/ann/new/notes-new.txt',
  '@@ -1,3 +1,3 @@',
  '--- not a header',
  '+++ nor this',
  ' diff --git inside',
  ''
].join('\n');

const shownDiff = (left = '/home/ann/old/notes.txt', right = '/home/ann/new/notes-new.txt'): DiffResult =>
  parseUnifiedDiff('@@ -1 +1 @@\n-a\n+b\n', left, right);

function fakeHost(handlers: Record<string, Handler>) {
  host = installFakeHost({
    run_git_diff: () => GIT_TEXT,
    'dialog:save': () => '/chosen/out.patch',
    'fs:write_text_file': () => null,
    ...handlers
  });
  return host;
}

describe('rewritePatchHeader', () => {
  it('puts the base names in the three header lines and leaves the index line and hunks alone', () => {
    expect(rewritePatchHeader(GIT_TEXT, 'notes.txt', 'notes-new.txt').split('\n')).toEqual([
      'diff --git a/notes.txt b/notes-new.txt',
      'index 3b18e51..a1f8c2d 100644',
      '--- a/notes.txt',
      '+++ b/notes-new.txt',
      '@@ -1,3 +1,3 @@',
      '--- not a header',
      '+++ nor this',
      ' diff --git inside',
      ''
    ]);
  });

  it('ends the name lines with a tab where a name holds a space, as git does for patch', () => {
    const text = 'diff --git a/x/my notes.txt b/y/notes.txt\nindex 587be6b..975fbec 100644\n--- a/x/my notes.txt\t\n+++ b/y/notes.txt\n@@ -1 +1 @@\n-x\n+y\n';
    expect(rewritePatchHeader(text, 'my notes.txt', 'notes.txt').split('\n').slice(0, 4)).toEqual([
      'diff --git a/my notes.txt b/notes.txt',
      'index 587be6b..975fbec 100644',
      '--- a/my notes.txt\t',
      '+++ b/notes.txt'
    ]);
  });

  it("keeps git's backslash marker lines and the final newline (real git output)", () => {
    const out = rewritePatchHeader(noNewlineFixture, 'tail.txt', 'tail.txt');
    expect(out.split('\n').slice(4)).toEqual(noNewlineFixture.split('\n').slice(4));
    expect(out.endsWith('\\ No newline at end of file\n')).toBe(true);
  });
});

describe('defaultPatchName', () => {
  it.each([
    ['/a/notes.txt', 'notes.patch'],
    ['/a/archive.tar.gz', 'archive.tar.patch'],
    ['/a/Makefile', 'Makefile.patch'],
    ['/a/.bashrc', '.patch'],
    ['/a/plan.', 'plan..patch'],
    ['C:\\work\\report.md', 'report.patch']
  ])('%j gives %j', (path, name) => {
    expect(defaultPatchName(path)).toBe(name);
  });
});

describe('exportPatch', () => {
  it.each([
    ['whole', () => GIT_TEXT],
    // A large diff comes in blocks cut at line ends, here one inside git's header.
    ['in blocks', () => GIT_TEXT.split(/(?<=\n)/)]
  ])('runs a fresh diff with whitespace, asks where to save and writes the rewritten text: git\'s text %s', async (_name, diff) => {
    const h = fakeHost({ run_git_diff: diff });
    await exportPatch(shownDiff());
    expect(h.callsOf('run_git_diff')).toEqual([{ leftPath: '/home/ann/old/notes.txt', rightPath: '/home/ann/new/notes-new.txt', ignoreWhitespace: false }]);
    expect(h.callsOf('dialog:save')).toEqual([{ title: 'Export Patch', defaultPath: 'notes-new.patch', filters: [{ name: 'Patch', extensions: ['patch'] }] }]);
    expect(h.callsOf('fs:write_text_file')).toEqual([{ path: '/chosen/out.patch', contents: rewritePatchHeader(GIT_TEXT, 'notes.txt', 'notes-new.txt') }]);
  });

  it('writes the text of two folders as it came, its pairs named inside the folders', async () => {
    const text = 'diff --git a/sub/x.txt b/sub/x.txt\nindex 1..2 100644\n--- a/sub/x.txt\n+++ b/sub/x.txt\n@@ -1 +1 @@\n-a\n+b\n';
    const h = fakeHost({ run_git_diff: () => text });
    await exportPatch(parseUnifiedDiff(text, '/t/left', '/t/right'));
    expect(h.callsOf('fs:write_text_file')).toEqual([{ path: '/chosen/out.patch', contents: text }]);
  });

  it('leaves out of a folder patch the pairs that were not compared, which git could not apply', async () => {
    const pair = (name: string) => `diff --git a/${name} b/${name}\n--- a/${name}\n+++ b/${name}\n@@ -1 +1 @@\n-a\n+Not compared: b\n`;
    const text = pair('a.txt') + 'diff --git a/pipe b/pipe\nNot compared: the left side is a named pipe\n' + pair('z.txt');
    const h = fakeHost({ run_git_diff: () => text });
    await exportPatch(parseUnifiedDiff(text, '/t/left', '/t/right'));
    expect(h.callsOf('fs:write_text_file')).toEqual([{ path: '/chosen/out.patch', contents: pair('a.txt') + pair('z.txt') }]);
  });

  type Case = [string, { diff?: DiffResult; [cmd: string]: Handler | DiffResult | undefined }, string[], boolean, boolean];
  const rejected = (text: string) => () => Promise.reject(text);
  it.each<Case>([
    ['the shown diff is identical', { diff: parseUnifiedDiff('', '/a', '/b') }, [], false, false],
    ['the files have become identical', { run_git_diff: () => '' }, ['run_git_diff'], false, false],
    // git's text for binary files names them by the paths it was given and holds no content, so
    // no tool could apply it.
    ['the shown diff is of binary files', { diff: parseUnifiedDiff(binaryFixture, '/a/blob.bin', '/b/blob.bin') }, [], false, false],
    ['the files have become binary', { run_git_diff: () => binaryFixture }, ['run_git_diff'], false, false],
    ['the files have become binary, in blocks', { run_git_diff: () => binaryFixture.split(/(?<=\n)/) }, ['run_git_diff'], false, false],
    ['the diff fails', { run_git_diff: rejected('fatal: gone') }, ['run_git_diff'], false, false],
    ['the dialog is cancelled', { 'dialog:save': () => null }, ['run_git_diff', 'dialog:save'], true, false],
    ['the dialog fails', { 'dialog:save': rejected('no portal') }, ['run_git_diff', 'dialog:save'], true, false],
    ['the write fails', { 'fs:write_text_file': rejected('forbidden path: /x') }, ['run_git_diff', 'dialog:save', 'fs:write_text_file'], true, true]
  ])('stops quietly when %s', async (_name, setup, calls, dialog, write) => {
    const { diff, ...handlers } = setup;
    const h = fakeHost(handlers as Record<string, Handler>);
    await expect(exportPatch(diff ?? shownDiff())).resolves.toBeUndefined();
    expect(h.calls.map((c) => c.cmd)).toEqual(calls);
    expect(h.callsOf('dialog:save').length > 0).toBe(dialog);
    expect(h.callsOf('fs:write_text_file').length > 0).toBe(write);
  });
});
