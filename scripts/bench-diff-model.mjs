#!/usr/bin/env node
// Prints timings of the diff model: parseUnifiedDiff + buildUnifiedTable on diffs of 10,000 and
// 100,000 changed lines, the hunk keys' stops over them, and computeLineSegments on two
// 500-character lines.
// usage: node scripts/bench-diff-model.mjs
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { transformWithEsbuild } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'bench-diff-model-'));

// `local` maps a module's own imports ("./diff-table") to modules loaded before it.
async function load(file, local = {}) {
  let source = readFileSync(join(root, file), 'utf8');
  for (const [name, path] of Object.entries(local)) source = source.replaceAll(`from '${name}'`, `from '${pathToFileURL(path).href}'`);
  const { code } = await transformWithEsbuild(source, file, { loader: 'ts', format: 'esm' });
  const out = join(scratch, file.replaceAll('/', '_') + '.mjs');
  writeFileSync(out, code);
  return { module: await import(out), path: out };
}

const table = await load('ui/lib/diff/diff-table.ts');
const { parseUnifiedDiff, buildUnifiedTable, changeStops } = (await load('ui/lib/diff/diff-model.ts', { './diff-table': table.path })).module;
const { computeLineSegments } = (await load('ui/lib/diff/intra-line.ts')).module;
rmSync(scratch, { recursive: true, force: true });

// A git-shaped diff with `changed` changed lines: groups of 3 removed + 3 added lines, each group
// between 4 unchanged lines.
function makeDiff(changed) {
  const out = ['diff --git a/l b/r', 'index 1..2 100644', '--- a/l', '+++ b/r'];
  const body = [];
  let left = 0;
  let right = 0;
  for (let made = 0; made < changed; made += 6) {
    for (let k = 0; k < 4; k++, left++, right++) body.push(` context line ${left} with some ordinary text`);
    for (let k = 0; k < 3; k++, left++) body.push(`-const value${left} = compute(alpha, beta, ${left});`);
    for (let k = 0; k < 3; k++, right++) body.push(`+const value${right} = computeAll(alpha, beta, gamma, ${right});`);
  }
  out.push(`@@ -1,${left} +1,${right} @@`);
  return out.concat(body, ['']).join('\n');
}

// The fastest of several runs: the machine is shared, and the slower runs measure its other load.
function time(fn, runs) {
  let best = Infinity;
  for (let k = 0; k < runs; k++) {
    const start = performance.now();
    fn();
    best = Math.min(best, performance.now() - start);
  }
  return best;
}

console.log('diff model (fastest of several runs, Node ' + process.version + ')');
const perLine = [];
for (const changed of [10_000, 100_000]) {
  const text = makeDiff(changed);
  const lines = text.split('\n').length;
  let rows = 0;
  let parseMs = Infinity;
  let unifiedMs = Infinity;
  const ms = time(() => {
    const start = performance.now();
    const diff = parseUnifiedDiff(text, 'l', 'r');
    const parsed = performance.now();
    rows = buildUnifiedTable(diff.table, { value: 0 }).count;
    parseMs = Math.min(parseMs, parsed - start);
    unifiedMs = Math.min(unifiedMs, performance.now() - parsed);
  }, changed > 50_000 ? 7 : 20);
  perLine.push(ms / lines);
  const diff = parseUnifiedDiff(text, 'l', 'r');
  let stops = 0;
  const stopsMs = time(() => (stops = changeStops(diff.table).length), 20);
  console.log(
    `  parseUnifiedDiff + buildUnifiedTable (what the view reads), ${changed.toLocaleString('en')} changed lines ` +
      `(${lines.toLocaleString('en')} diff lines, ${rows.toLocaleString('en')} unified rows): ${ms.toFixed(1)} ms ` +
      `(${((ms / lines) * 1e6).toFixed(0)} ns a line; parse ${parseMs.toFixed(1)} ms, unified rows ${unifiedMs.toFixed(1)} ms)`
  );
  console.log(`  changeStops over the same rows: ${stopsMs.toFixed(2)} ms (${stops.toLocaleString('en')} hunk${stops === 1 ? '' : 's'} at git's default context)`);
}
console.log(`  growth per line from 10,000 to 100,000: ×${(perLine[1] / perLine[0]).toFixed(2)} (1.00 is linear)`);

const a = 'abcdefghij'.repeat(50);
const b = 'abcdeFGHij'.repeat(50);
const similar = time(() => computeLineSegments(a, b), 40);
const different = time(() => computeLineSegments(a, 'zyxwvutsrq'.repeat(50)), 40);
const tooLong = time(() => computeLineSegments(a + 'x', b), 200);
console.log(`  computeLineSegments, two 500-character lines: ${similar.toFixed(2)} ms (similar), ${different.toFixed(2)} ms (unrelated, gives none)`);
console.log(`  computeLineSegments, a 501-character line: ${(tooLong * 1000).toFixed(1)} µs (refused before the table)`);
