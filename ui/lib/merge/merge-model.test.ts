import { describe, expect, it } from 'vitest';
import {
  allResolved,
  conflictRows,
  conflictsOf,
  mergedText,
  nextOrder,
  orderLabel,
  parseConflictMarkers,
  resolutionLabel,
  editorText,
  resolvedLines,
  typedResolution,
  unresolvedCount,
  type Conflict,
  type MergeFile,
  type Resolution,
  type ResolutionOrder,
  type Section
} from './merge-model';

// The fixtures' bytes as git wrote them (CRLF and missing final newlines included).
const fixtures = import.meta.glob<string>('./fixtures/*.{conflicted,ours,theirs,union}', {
  query: '?raw',
  import: 'default',
  eager: true
});
const fixture = (name: string) => {
  const text = fixtures[`./fixtures/${name}`];
  if (text === undefined) throw new Error(`no fixture ${name}`);
  return text;
};

// A compact picture of the sections: "ctx@1 a|b", "conflict x / - / y" (base "-" when empty).
function shape(sections: Section[]): string[] {
  return sections.map((s) =>
    s.type === 'context'
      ? `ctx@${s.startLine} ${s.lines.join('|')}`
      : `conflict ${s.conflict.leftLines.join('|')} / ${s.conflict.baseLines.join('|') || '-'} / ${s.conflict.rightLines.join('|')}`
  );
}

function resolveAll(file: MergeFile, resolution: Resolution): MergeFile {
  return {
    ...file,
    sections: file.sections.map((s) => (s.type === 'conflict' ? { ...s, conflict: { ...s.conflict, resolution } } : s))
  };
}

const conflictWith = (left: string[], base: string[], right: string[], resolution: Resolution): Conflict => ({
  id: 'x',
  leftLines: left,
  baseLines: base,
  rightLines: right,
  resolution,
  lineEnd: '\n'
});

describe('parseConflictMarkers', () => {
  // `unclosed`: the line of an opening marker that is never closed.
  const cases: { name: string; text: string; sections: string[]; unclosed?: number }[] = [
    { name: 'two lines with a final line feed', text: 'a\nb\n', sections: ['ctx@1 a|b'] },
    { name: 'two lines without one', text: 'a\nb', sections: ['ctx@1 a|b'] },
    { name: 'empty text', text: '', sections: [] },
    { name: 'a single line feed', text: '\n', sections: ['ctx@1 '] },
    {
      name: 'conflict with labels, then context',
      text: '<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> topic\nz\n',
      sections: ['conflict x / - / y', 'ctx@6 z']
    },
    {
      name: 'conflict with a base section',
      text: '<<<<<<<\na\n||||||| base label\nb\n=======\nc\n>>>>>>>',
      sections: ['conflict a / b / c']
    },
    {
      name: 'conflict with three empty sides between context',
      text: 'p\n<<<<<<<\n=======\n>>>>>>>\nq\n',
      sections: ['ctx@1 p', 'conflict  / - / ', 'ctx@5 q']
    },
    {
      name: 'markers that only count in their state',
      text: '=======\n>>>>>>>\n|||||||\n<<<<<<<\n<<<<<<< again\n=======\n||||||| in theirs\n=======\n>>>>>>>\n',
      sections: ['ctx@1 =======|>>>>>>>||||||||', 'conflict <<<<<<< again / - / ||||||| in theirs|=======']
    },
    {
      name: 'a base marker inside base is a base line',
      text: '<<<<<<<\n|||||||\n||||||| twice\n=======\n>>>>>>>\n',
      sections: ['conflict  / ||||||| twice / ']
    },
    {
      name: 'an opening marker of eight signs makes eight the size of the other three',
      text: '<<<<<<<< HEAD\nm\n|||||||| base\nb\n========\nt\n>>>>>>>> x\n',
      sections: ['conflict m / b / t']
    },
    {
      name: 'markers of another size are content, so a conflict of eight is not closed by nine',
      text: '<<<<<<<<\n|||||||\n=======\n========\n>>>>>>>\n>>>>>>>>>\n',
      sections: ['ctx@1 <<<<<<<<|||||||||=======|========|>>>>>>>|>>>>>>>>>'],
      unclosed: 1
    },
    {
      name: 'a Markdown underline of eight "=" in a side is content, not the separator',
      text: '<<<<<<< HEAD\nTitle\n========\n||||||| base\nOld\n========\n=======\nOther\n>>>>>>> t\n',
      sections: ['conflict Title|======== / Old|======== / Other']
    },
    {
      name: 'nine-sign markers: the seven-sign markers of a quoted conflict are content',
      text: '<<<<<<<<< HEAD\n<<<<<<< a\n||||||| b\n=======\n>>>>>>> c\n=========\nt\n>>>>>>>>> x\n',
      sections: ['conflict <<<<<<< a|||||||| b|=======|>>>>>>> c / - / t']
    },
    {
      name: 'signs followed by other text are no marker; the separator takes no label',
      text: '<<<<<<<HEAD\n<<<<<<< HEAD\n|||||||x\n=======x\n======= x\n=======\n>>>>>>>x\n>>>>>>>\n',
      sections: ['ctx@1 <<<<<<<HEAD', 'conflict |||||||x|=======x|======= x / - / >>>>>>>x']
    },
    { name: 'six signs open nothing', text: '<<<<<< HEAD\n======\n>>>>>>\n', sections: ['ctx@1 <<<<<< HEAD|======|>>>>>>'] },
    {
      name: 'a CR before the line feed ends a marker without a label',
      text: '<<<<<<<\r\nm\r\n=======\r\n>>>>>>>\r\n',
      sections: ['conflict m\r / - / ']
    },
    {
      name: 'two conflicts with nothing between',
      text: '<<<<<<<\na\n=======\nb\n>>>>>>>\n<<<<<<<\nc\n=======\nd\n>>>>>>>\n',
      sections: ['conflict a / - / b', 'conflict c / - / d']
    },
    {
      name: 'CR stays in lines, CRLF markers still count',
      text: 'a\r\n<<<<<<< HEAD\r\nx\r\n=======\r\ny\r\n>>>>>>> b\r\nz\r\n',
      sections: ['ctx@1 a\r', 'conflict x\r / - / y\r', 'ctx@7 z\r']
    },
    { name: 'CR alone is no line end', text: 'a\rb\r', sections: ['ctx@1 a\rb\r'] },
    {
      name: 'open conflict at the end is kept as context, markers included',
      text: 'a\n<<<<<<< HEAD\nx\n||||||| base\nb\n=======\ny\n',
      sections: ['ctx@1 a', 'ctx@2 <<<<<<< HEAD|x|||||||| base|b|=======|y'],
      unclosed: 2
    },
    {
      name: 'open conflict after a complete one',
      text: '<<<<<<<\nx\n=======\ny\n>>>>>>>\nz\n<<<<<<< HEAD\nm',
      sections: ['conflict x / - / y', 'ctx@6 z', 'ctx@7 <<<<<<< HEAD|m'],
      unclosed: 7
    },
    { name: 'a lone opening marker', text: '<<<<<<<', sections: ['ctx@1 <<<<<<<'], unclosed: 1 },
    { name: 'NUL characters', text: 'a\0b\n\0\n', sections: ['ctx@1 a\0b|\0'] }
  ];

  // Git writes no markers into a file it takes for binary (a NUL byte near its start); the view
  // then says it cannot merge it. A NUL in a file that git merged as text changes nothing.
  it.each([
    ['text', 'a\nb\n', false],
    ['a NUL byte', 'a\0b\n\0\n', true],
    ['a NUL byte and a conflict', 'a\0\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> t\n', false],
    ['a NUL byte and an unclosed marker', '\0\n<<<<<<< HEAD\nx\n', true]
  ])('a file of %s is binary: %s', (_, text, binary) => {
    expect(parseConflictMarkers(text, '/tmp/f').isBinary).toBe(binary);
  });

  it.each(cases)('$name', ({ text, sections, unclosed }) => {
    const file = parseConflictMarkers(text, '/tmp/f.txt');
    expect(shape(file.sections)).toEqual(sections);
    expect(file.unclosedMarkerLine).toBe(unclosed ?? null);
    expect(file.inputPath).toBe('/tmp/f.txt');
    expect(file.outputPath).toBe('/tmp/f.txt');
    for (const c of conflictsOf(file)) expect(c.resolution).toEqual({ type: 'unresolved' });
  });

  it('gives no marker line or label to any section', () => {
    const file = parseConflictMarkers(fixture('diff3.conflicted'), 'f');
    const all = file.sections.flatMap((s) =>
      s.type === 'context' ? s.lines : [...s.conflict.leftLines, ...s.conflict.baseLines, ...s.conflict.rightLines]
    );
    expect(all.filter((l) => /^(<{7}|\|{7}|={7}|>{7})/.test(l) || /HEAD|feature|ancestors/.test(l))).toEqual([]);
  });

  it('draws ids in section order and goes on counting across files', () => {
    const first = parseConflictMarkers('a\n<<<<<<<\nx\n=======\ny\n>>>>>>>\nz\n<<<<<<<\n=======\n>>>>>>>\n', 'f');
    const ids = first.sections.map((s) => Number(s.type === 'context' ? s.id : s.conflict.id));
    expect(ids).toHaveLength(4);
    expect(ids).toEqual([ids[0], ids[0] + 1, ids[0] + 2, ids[0] + 3]);

    const second = parseConflictMarkers('q\n', 'g');
    expect(second.sections[0].type === 'context' && Number(second.sections[0].id)).toBe(ids[3] + 1);
  });

  it('takes any text without throwing', () => {
    const long = 'x'.repeat(1_000_000);
    for (const text of [long, `<<<<<<<${long}`, '\n\n\n', '\r', '\uFEFF', '\uD800', '>>>>>>>\n'.repeat(1000)]) {
      const file = parseConflictMarkers(text, 'f');
      expect(mergedText(resolveAll(file, { type: 'useLeft' }))).toBe(text);
    }
  });
});

describe('mergedText', () => {
  // With nothing to resolve, or a conflict left open at the end, the text must come back byte for byte.
  it.each([
    ['with a final line feed', 'a\nb\n'],
    ['without one', 'a\nb'],
    ['single empty line', '\n'],
    ['trailing empty lines', 'a\n\n\n'],
    ['CRLF', 'a\r\nb\r\n'],
    ['CRLF without a final line feed', 'a\r\nb'],
    ['byte-order mark', '\uFEFFa\nb\n'],
    ['open conflict at the end', 'a\n<<<<<<< HEAD\nx\n=======\ny\n'],
    ['open conflict without a final line feed', 'a\n<<<<<<< HEAD\nx\n||||||| b\ny']
  ])('gives back an unconflicted text unchanged: %s', (_name, text) => {
    expect(mergedText(parseConflictMarkers(text, 'f'))).toBe(text);
  });

  it.each([
    ['useLeft', { type: 'useLeft' }, 'a\nx\nz\n'],
    ['useRight', { type: 'useRight' }, 'a\ny\nz\n'],
    ['useBase', { type: 'useBase' }, 'a\nb\nz\n'],
    ['custom with several lines', { type: 'custom', text: 'p\nq' }, 'a\np\nq\nz\n'],
    ['custom empty', { type: 'custom', text: '' }, 'a\n\nz\n']
  ] as [string, Resolution, string][])('writes the resolved lines: %s', (_name, resolution, expected) => {
    const file = parseConflictMarkers('a\n<<<<<<< HEAD\nx\n||||||| base\nb\n=======\ny\n>>>>>>> t\nz\n', 'f');
    expect(mergedText(resolveAll(file, resolution))).toBe(expected);
  });

  it('keeps the byte-order mark and CRLF around resolved conflicts', () => {
    const file = parseConflictMarkers('\uFEFFa\r\n<<<<<<< HEAD\r\nx\r\n=======\r\ny\r\n>>>>>>> t\r\nz', 'f');
    expect(file.hasByteOrderMark).toBe(true);
    expect(mergedText(resolveAll(file, { type: 'useRight' }))).toBe('\uFEFFa\r\ny\r\nz');
  });

  it('gives the empty text when nothing is output', () => {
    const file = parseConflictMarkers('<<<<<<<\n=======\n>>>>>>>\n', 'f');
    expect(mergedText(resolveAll(file, { type: 'useLeft' }))).toBe('');
  });
});

describe('files merged by git merge-file', () => {
  // The fixtures come from fixtures/make.sh: the conflicted output and git's own --ours, --theirs
  // and --union resolutions of the same three files.
  const resolutions: [string, Resolution][] = [
    ['ours', { type: 'useLeft' }],
    ['theirs', { type: 'useRight' }],
    ['union', { type: 'useBoth', leftFirst: true }]
  ];
  // markdown: headings underlined with eight "=" inside the sides (Use Mine keeps the underline,
  // Use Theirs adds no stray separator); marker-size-9: git's --marker-size=9, its sides quoting
  // seven-sign markers.
  for (const name of ['two-way', 'diff3', 'crlf', 'no-newline', 'markdown', 'marker-size-9']) {
    it.each(resolutions)(`${name}: resolving every conflict as git --%s does gives git's text`, (suffix, resolution) => {
      const file = parseConflictMarkers(fixture(`${name}.conflicted`), name);
      expect(unresolvedCount(file)).toBeGreaterThan(0);
      expect(mergedText(resolveAll(file, resolution))).toBe(fixture(`${name}.${suffix}`));
    });
  }

  it('reads the base sections of a diff3 merge', () => {
    const file = parseConflictMarkers(fixture('diff3.conflicted'), 'f');
    expect(shape(file.sections)).toEqual([
      'ctx@1 title',
      'conflict ONE mine / one / ONE theirs',
      'ctx@9 two|three|four|five|six changed|seven',
      'conflict EIGHT mine|extra mine / eight / EIGHT theirs',
      'ctx@23 nine|ten'
    ]);
  });

  it.each([
    [
      'markdown',
      [
        'ctx@1 Guide|=====|',
        'conflict Setup|======== / Install|======== / Installing|==========',
        'ctx@14 ',
        'conflict Run make install. / Run make. / Run npm install.',
        'ctx@22 |Usage|=====||Run it.'
      ]
    ],
    [
      'marker-size-9',
      [
        'ctx@1 Reading a conflict:',
        'conflict <<<<<<< HEAD|yours|=======|theirs|>>>>>>> topic / - / <<<<<<< ours|mine|||||||| base|old|=======|other|>>>>>>> theirs',
        'ctx@18 End.'
      ]
    ]
  ])('%s: only the markers of the conflict\'s own size count', (name, sections) => {
    const file = parseConflictMarkers(fixture(`${name}.conflicted`), name);
    expect(shape(file.sections)).toEqual(sections);
    expect(file.unclosedMarkerLine).toBeNull();
  });

  it('keeps the carriage returns of a CRLF merge in every line', () => {
    const file = parseConflictMarkers(fixture('crlf.conflicted'), 'f');
    const c = conflictsOf(file);
    expect(c.map((x) => [x.leftLines, x.baseLines, x.rightLines])).toEqual([
      [['ONE mine\r'], ['one\r'], ['ONE theirs\r']],
      [['EIGHT mine\r', 'extra mine\r'], ['eight\r'], ['EIGHT theirs\r']]
    ]);
  });
});

describe('hand edits', () => {
  it.each([
    ['crlf', ['\r\n', '\r\n']],
    ['diff3', ['\n', '\n']]
  ])('%s: a conflict takes the line end its lines have in the file', (name, ends) => {
    expect(conflictsOf(parseConflictMarkers(fixture(`${name}.conflicted`), name)).map((c) => c.lineEnd)).toEqual(ends);
  });

  it('takes the line end of the markers when the sides have no lines', () => {
    expect(conflictsOf(parseConflictMarkers('a\r\n<<<<<<<\r\n=======\r\n>>>>>>>\r\n', 'f'))[0].lineEnd).toBe('\r\n');
  });

  it('starts from the sides without their CRs, which a text box would make line breaks of', () => {
    const [first] = conflictsOf(parseConflictMarkers(fixture('crlf.conflicted'), 'f'));
    expect(editorText(first)).toBe('ONE mine\none\nONE theirs');
  });

  // The text box gives back "\n" line breaks whatever the file has.
  it.each([
    ['a CRLF conflict gives every typed line a CR', '\r\n', 'p\nq', ['p\r', 'q\r']],
    ['an empty text is one empty CRLF line', '\r\n', '', ['\r']],
    ['a line that has its CR keeps one', '\r\n', 'p\r\nq', ['p\r', 'q\r']],
    ['an LF conflict takes the text as typed', '\n', 'p\nq\n', ['p', 'q', '']]
  ] as [string, '\n' | '\r\n', string, string[]][])('%s', (_name, lineEnd, typed, lines) => {
    const conflict = { ...conflictWith(['m'], [], ['t'], { type: 'unresolved' }), lineEnd };
    const resolution = typedResolution(conflict, typed);
    expect(resolution.type).toBe('custom');
    expect(resolvedLines({ ...conflict, resolution })).toEqual(lines);
  });

  it('saves a hand edit in a CRLF file with CRLF line ends only', () => {
    const file = parseConflictMarkers(fixture('crlf.conflicted'), 'f');
    const conflicts = conflictsOf(file);
    const edited: MergeFile = {
      ...file,
      sections: file.sections.map((s) =>
        s.type === 'conflict' ? { ...s, conflict: { ...s.conflict, resolution: typedResolution(s.conflict, editorText(s.conflict)) } } : s
      )
    };
    expect(conflicts).toHaveLength(2);
    expect(mergedText(edited).replace(/\r\n/g, '')).not.toContain('\n');
  });
});

describe('resolvedLines', () => {
  const mine = ['m1', 'm2'];
  const base = ['b'];
  const theirs = ['t'];
  const cases: [string, Resolution, string[]][] = [
    ['useLeft', { type: 'useLeft' }, ['m1', 'm2']],
    ['useRight', { type: 'useRight' }, ['t']],
    ['useBase', { type: 'useBase' }, ['b']],
    ['useBoth mine first', { type: 'useBoth', leftFirst: true }, ['m1', 'm2', 't']],
    ['useBoth theirs first', { type: 'useBoth', leftFirst: false }, ['t', 'm1', 'm2']],
    ['useAll mineBaseTheirs', { type: 'useAll', order: 'mineBaseTheirs' }, ['m1', 'm2', 'b', 't']],
    ['useAll mineTheirsBase', { type: 'useAll', order: 'mineTheirsBase' }, ['m1', 'm2', 't', 'b']],
    ['useAll baseMineTheirs', { type: 'useAll', order: 'baseMineTheirs' }, ['b', 'm1', 'm2', 't']],
    ['useAll baseTheirsMine', { type: 'useAll', order: 'baseTheirsMine' }, ['b', 't', 'm1', 'm2']],
    ['useAll theirsMineBase', { type: 'useAll', order: 'theirsMineBase' }, ['t', 'm1', 'm2', 'b']],
    ['useAll theirsBaseMine', { type: 'useAll', order: 'theirsBaseMine' }, ['t', 'b', 'm1', 'm2']],
    ['custom empty text', { type: 'custom', text: '' }, ['']],
    ['custom ending in a line feed', { type: 'custom', text: 'a\n' }, ['a', '']],
    ['custom keeps CR', { type: 'custom', text: 'a\r\nb' }, ['a\r', 'b']],
    ['unresolved', { type: 'unresolved' }, ['m1', 'm2']]
  ];
  it.each(cases)('%s', (_name, resolution, lines) => {
    expect(resolvedLines(conflictWith(mine, base, theirs, resolution))).toEqual(lines);
  });
});

describe('labels and orders', () => {
  it.each([
    [{ type: 'useLeft' }, 'Using Mine'],
    [{ type: 'useRight' }, 'Using Theirs'],
    [{ type: 'useBase' }, 'Using Base (Common Ancestor)'],
    [{ type: 'useBoth', leftFirst: true }, 'Using Both — Mine then Theirs'],
    [{ type: 'useBoth', leftFirst: false }, 'Using Both — Theirs then Mine'],
    [{ type: 'useAll', order: 'baseTheirsMine' }, 'Using All Three — Base, Theirs, Mine'],
    [{ type: 'custom', text: 'x' }, 'Custom Edit'],
    [{ type: 'unresolved' }, '']
  ] as [Resolution, string][])('resolutionLabel %j', (resolution, label) => {
    expect(resolutionLabel(resolution)).toBe(label);
  });

  it('cycles through the six orders and back', () => {
    const seen: string[] = [];
    let order: ResolutionOrder = 'mineBaseTheirs';
    for (let i = 0; i < 6; i++) {
      seen.push(orderLabel(order));
      order = nextOrder(order);
    }
    expect(order).toBe('mineBaseTheirs');
    expect(seen).toEqual([
      'Mine, Base, Theirs',
      'Mine, Theirs, Base',
      'Base, Mine, Theirs',
      'Base, Theirs, Mine',
      'Theirs, Mine, Base',
      'Theirs, Base, Mine'
    ]);
    expect(nextOrder('theirsBaseMine')).toBe('mineBaseTheirs');
    expect(nextOrder('nonsense' as ResolutionOrder)).toBe('mineBaseTheirs');
  });
});

describe('conflictRows', () => {
  it('has as many rows as the longest side, null where a side has ended', () => {
    const rows = conflictRows(conflictWith(['m1', 'm2'], [], ['t1', 't2', 't3'], { type: 'unresolved' }));
    expect(rows).toEqual([
      { id: '1', mine: 'm1', base: null, theirs: 't1' },
      { id: '2', mine: 'm2', base: null, theirs: 't2' },
      { id: '3', mine: null, base: null, theirs: 't3' }
    ]);
  });

  it('has no rows for three empty sides', () => {
    expect(conflictRows(conflictWith([], [], [], { type: 'unresolved' }))).toEqual([]);
  });
});

describe('counts', () => {
  it('counts unresolved conflicts over the whole file', () => {
    const file = parseConflictMarkers('<<<<<<<\na\n=======\nb\n>>>>>>>\n<<<<<<<\nc\n=======\nd\n>>>>>>>\n', 'f');
    expect([unresolvedCount(file), allResolved(file)]).toEqual([2, false]);
    const [first] = conflictsOf(file);
    const one: MergeFile = {
      ...file,
      sections: file.sections.map((s) =>
        s.type === 'conflict' && s.conflict === first ? { ...s, conflict: { ...first, resolution: { type: 'useLeft' } } } : s
      )
    };
    expect([unresolvedCount(one), allResolved(one)]).toEqual([1, false]);
    expect(allResolved(resolveAll(file, { type: 'useRight' }))).toBe(true);
  });

  it('calls a file without conflicts resolved', () => {
    for (const text of ['', 'a\n']) {
      const file = parseConflictMarkers(text, 'f');
      expect([unresolvedCount(file), allResolved(file), conflictsOf(file)]).toEqual([0, true, []]);
    }
  });
});
