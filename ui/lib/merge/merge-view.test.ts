import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import { conflictsOf, parseConflictMarkers, type MergeFile, type Resolution } from './merge-model';
import {
  digitCount,
  lastContextLine,
  loadConflictedFile,
  loadPreviewOpen,
  loadPreviewWidth,
  previewLayout,
  previewRows,
  previewRowsIn,
  saveMergedFile,
  withResolution
} from './merge-view';

let host: FakeHost | undefined;
afterEach(() => host?.restore());

const TWO_CONFLICTS = '<<<<<<< HEAD\na\n=======\nb\n>>>>>>> t\nmid\n<<<<<<< HEAD\nc\n=======\nd1\nd2\n>>>>>>> t\nend\n';

function resolveNth(file: MergeFile, n: number, resolution: Resolution): MergeFile {
  return withResolution(file, conflictsOf(file)[n].id, resolution);
}

// "gutter|text" per row, "!" marking placeholder rows, "@i" the conflict index.
const picture = (file: MergeFile) =>
  previewRows(file).map((r) => `${r.isUnresolved ? '' : r.id}|${r.text}${r.isUnresolved ? '!' : ''}${r.conflictIndex === null ? '' : '@' + r.conflictIndex}`);

describe('previewRows', () => {
  it('numbers placeholder rows too, so later rows count them', () => {
    const file = parseConflictMarkers(TWO_CONFLICTS, 'f');
    expect(picture(file)).toEqual(['|  ⚠  Unresolved conflict!@0', '2|mid', '|  ⚠  Unresolved conflict!@1', '4|end']);
    expect(previewRows(file).map((r) => r.id)).toEqual(['1', '2', '3', '4']);
  });

  it('gives each resolved line a row with its conflict index', () => {
    const file = resolveNth(parseConflictMarkers(TWO_CONFLICTS, 'f'), 1, { type: 'useBoth', leftFirst: false });
    expect(picture(file)).toEqual(['|  ⚠  Unresolved conflict!@0', '2|mid', '3|d1@1', '4|d2@1', '5|c@1', '6|end']);
  });

  it('gives a resolution without lines no row', () => {
    const file = resolveNth(parseConflictMarkers('x\n<<<<<<<\n=======\ny\n>>>>>>>\n', 'f'), 0, { type: 'useLeft' });
    expect(picture(file)).toEqual(['1|x']);
  });

  it('makes any range of rows alike to the same range of the whole list', () => {
    // Resolved conflicts of no lines, of several lines, and placeholders, next to each other.
    let file = parseConflictMarkers(TWO_CONFLICTS + TWO_CONFLICTS + conflictText(), 'f');
    file = resolveNth(file, 0, { type: 'useBoth', leftFirst: true });
    file = resolveNth(file, 2, { type: 'custom', text: 'x\ny\nz' });
    file = withResolution(file, conflictsOf(file)[4].id, { type: 'useLeft' });
    const all = previewRows(file);
    const layout = previewLayout(file);
    expect(layout.total).toBe(all.length);
    for (let from = 0; from <= all.length; from++) {
      for (let to = from; to <= all.length + 2; to++) {
        expect(previewRowsIn(file, layout, from, to)).toEqual(all.slice(from, to));
      }
    }
  });
});

const conflictText = () => '<<<<<<<\n=======\n>>>>>>>\n';

describe('withResolution', () => {
  it('replaces only the section of that conflict', () => {
    const file = parseConflictMarkers(TWO_CONFLICTS, 'f');
    const next = resolveNth(file, 1, { type: 'useRight' });
    expect(next).not.toBe(file);
    expect(next.sections.map((s, i) => s === file.sections[i])).toEqual([true, true, false, true]);
    expect(conflictsOf(file)[1].resolution).toEqual({ type: 'unresolved' });
    expect(conflictsOf(next)[1]).toEqual({ ...conflictsOf(file)[1], resolution: { type: 'useRight' } });
  });
});

describe('gutter digits', () => {
  // Context lines around conflicts, a file ending in a conflict, and an unclosed marker, whose
  // lines stay context up to the end.
  it.each([
    ['only a conflict', '<<<<<<<\na\n=======\nb\n>>>>>>>\n', 0],
    ['context after conflicts', TWO_CONFLICTS, 13],
    ['a conflict at the end', 'x\ny\n<<<<<<<\na\n=======\nb\n>>>>>>>\n', 2],
    ['an unclosed marker', 'x\n<<<<<<<\na\nb\n', 4],
    ['no final line feed', 'x\ny\nz', 3]
  ])('the last context line of %s is %i', (_name, text, last) => {
    expect(lastContextLine(parseConflictMarkers(text, 'f'))).toBe(last);
  });

  it.each([
    [0, 1],
    [9, 1],
    [10, 2],
    [2095, 4],
    [99_999, 5],
    [100_000, 6]
  ])('%i takes %i digits', (largest, digits) => {
    expect(digitCount(largest)).toBe(digits);
  });
});

describe('stored preview settings', () => {
  it.each([
    [null, 340],
    ['', 340],
    ['abc', 340],
    ['1000', 700],
    ['150', 200],
    ['450', 450],
    ['412.5px', 412.5],
    ['-20', 200]
  ])('width stored as %j opens %d wide', (stored, width) => {
    if (stored !== null) localStorage.setItem('mergePreviewPanelWidth', stored);
    expect(loadPreviewWidth()).toBe(width);
  });

  it.each([
    [null, false],
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false]
  ])('open stored as %j reads %s', (stored, open) => {
    if (stored !== null) localStorage.setItem('mergePreviewPanelOpen', stored);
    expect(loadPreviewOpen()).toBe(open);
  });
});

describe('loadConflictedFile', () => {
  it('parses the text read from the path', async () => {
    host = installFakeHost({ 'fs:read_text_file': () => 'a\n<<<<<<<\nx\n=======\ny\n>>>>>>>\n' });
    const file = await loadConflictedFile('/home/u/m.txt');
    expect(host.callsOf('fs:read_text_file')).toEqual([{ path: '/home/u/m.txt' }]);
    expect([file.inputPath, conflictsOf(file).length, file.isBinary]).toEqual(['/home/u/m.txt', 1, false]);
  });

  it('refuses with the host reason after "Could not read file: "', async () => {
    host = installFakeHost({
      'fs:read_text_file': () => {
        throw 'forbidden path: /home/u/repo/m.txt';
      }
    });
    await expect(loadConflictedFile('/home/u/repo/m.txt')).rejects.toBe('Could not read file: forbidden path: /home/u/repo/m.txt');
  });

  // Git writes no markers into a file it takes for binary: one with a NUL byte, or one that is
  // not UTF-8, which the host refuses to read as text.
  it.each([
    ['a NUL byte', () => 'PNG\0\0\0\rIHDR<<<<<<< HEAD\n'],
    [
      'bytes that are not UTF-8',
      () => {
        throw '/home/u/b.bin is not valid UTF-8 text (invalid byte sequence at byte 0)';
      }
    ]
  ])('takes a file with %s as binary, with nothing to resolve or save', async (_, read) => {
    host = installFakeHost({ 'fs:read_text_file': read, 'fs:write_text_file': () => null });
    const file = await loadConflictedFile('/home/u/b.bin');
    expect(file).toMatchObject({ inputPath: '/home/u/b.bin', outputPath: '/home/u/b.bin', isBinary: true });
    expect(conflictsOf(file)).toEqual([]);
    await expect(saveMergedFile(file)).rejects.toThrow('Pellivar cannot merge a binary file.');
    expect(host.callsOf('fs:write_text_file')).toEqual([]);
  });
});

describe('saveMergedFile', () => {
  const resolved = () =>
    resolveNth(resolveNth(parseConflictMarkers(TWO_CONFLICTS, '/home/u/m.txt'), 0, { type: 'useLeft' }), 1, { type: 'useRight' });

  it('refuses a file with unresolved conflicts and writes nothing', async () => {
    host = installFakeHost({ 'fs:write_text_file': () => null });
    const file = resolveNth(parseConflictMarkers(TWO_CONFLICTS, '/home/u/m.txt'), 0, { type: 'useLeft' });
    await expect(saveMergedFile(file)).rejects.toThrow('All conflicts must be resolved before saving.');
    expect(host.callsOf('fs:write_text_file')).toEqual([]);
  });

  it('writes the merged text over the file', async () => {
    host = installFakeHost({ 'fs:write_text_file': () => null });
    await saveMergedFile(resolved());
    expect(host.callsOf('fs:write_text_file')).toEqual([{ path: '/home/u/m.txt', contents: 'a\nmid\nd1\nd2\nend\n' }]);
  });

  it('passes the host failure on unchanged', async () => {
    host = installFakeHost({
      'fs:write_text_file': () => {
        throw 'Permission denied (os error 13)';
      }
    });
    await expect(saveMergedFile(resolved())).rejects.toBe('Permission denied (os error 13)');
  });

  it('never starts a write while an earlier one to the same file is pending', async () => {
    const finish: (() => void)[] = [];
    const started: string[] = [];
    host = installFakeHost({
      'fs:write_text_file': (args) =>
        new Promise<null>((done) => {
          started.push(String(args.contents));
          finish.push(() => done(null));
        })
    });
    const first = resolved();
    const second = resolveNth(first, 1, { type: 'useLeft' });
    const a = saveMergedFile(first);
    const b = saveMergedFile(second);
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual(['a\nmid\nd1\nd2\nend\n']);
    finish[0]();
    await a;
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual(['a\nmid\nd1\nd2\nend\n', 'a\nmid\nc\nend\n']);
    finish[1]();
    await b;
  });

  it('still writes the next save after an earlier one failed', async () => {
    let calls = 0;
    host = installFakeHost({
      'fs:write_text_file': () => {
        calls += 1;
        if (calls === 1) throw 'disk full';
        return null;
      }
    });
    const a = saveMergedFile(resolved());
    const b = saveMergedFile(resolved());
    await expect(a).rejects.toBe('disk full');
    await expect(b).resolves.toBeUndefined();
    expect(calls).toBe(2);
  });
});
