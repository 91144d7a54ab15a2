import { describe, expect, it } from 'vitest';
import { flagValue, launchPlan } from './launch-args';

const P = '/usr/bin/pellivar';

describe('flagValue', () => {
  // argument list → value of --local
  const cases: [string[], string | null][] = [
    [[P, '--local', 'a', '--remote', 'b'], 'a'],
    [[P, '--local', 'a', '--local', 'z'], 'a'], // the first occurrence wins
    [[P, '--remote', 'b', '--local'], null], // last element: no value
    [[P, '--local', '', '--remote', 'b'], null], // an empty value counts as missing
    [[P, '--local', '--remote', 'b'], '--remote'], // taken unchanged, even a flag
    [[P, '--local=a'], null], // the flag=value form is not recognised
    [[P, '--LOCAL', 'a'], null],
    [['--local', 'a', P], 'a'], // position does not matter
    [[P], null],
    [[], null]
  ];
  for (const [args, expected] of cases) {
    it(`${JSON.stringify(args.slice(1))} gives ${JSON.stringify(expected)}`, () => {
      expect(flagValue(args, '--local')).toBe(expected);
    });
  }
});

describe('launchPlan', () => {
  const cases: [string[], ReturnType<typeof launchPlan>][] = [
    [[P, '--local', 'a', '--remote', 'b'], { mode: 'diff', leftPath: 'a', rightPath: 'b' }],
    [
      [P, '--local', 'a', '--remote', 'b', '--base', 'c', '--merged', 'm'],
      { mode: 'merge', mergedPath: 'm' }
    ],
    [[P, '--local', 'a', '--remote', 'b', '--merged', 'm'], { mode: 'merge', mergedPath: 'm' }],
    [[P, '--merged', 'm'], { mode: 'none' }],
    [[P, '--merged', 'm', '--local', 'a'], { mode: 'none' }],
    [[P, '--merged', 'm', '--remote', 'b'], { mode: 'none' }],
    [[P, '--local', 'a', '--remote', 'b', '--merged', ''], { mode: 'diff', leftPath: 'a', rightPath: 'b' }],
    [[P, '--remote', 'b', '--local'], { mode: 'none' }],
    [[P, '--local', 'a', '--local', 'z', '--remote', 'b'], { mode: 'diff', leftPath: 'a', rightPath: 'b' }],
    [[P], { mode: 'none' }]
  ];
  for (const [args, expected] of cases) {
    it(`${JSON.stringify(args.slice(1))} → ${expected.mode}`, () => {
      expect(launchPlan(args)).toEqual(expected);
    });
  }
});
