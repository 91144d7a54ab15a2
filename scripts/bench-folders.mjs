// Benchmark of comparing two folders on the real program under Xvfb: for folder pairs of that many
// changed one-line files (BENCH_FOLDERS, default "2000,20000"), the time of the page's run_git_diff
// call, beside one `git diff --no-index` over copies of the same two folders, and beside
// BENCH_BASELINE (another pellivar build) when set, in turns. A baseline that compares pair by pair
// takes minutes on the largest pair, so it runs only on pairs up to BENCH_BASELINE_FOLDERS files
// (default 2000). Medians of BENCH_REPEAT runs (default 3). Prints figures, never fails on a time.
// usage: node scripts/bench-folders.mjs
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BINARY, launch, makeHome, sleep } from '../tests/e2e/harness.mjs';

const SIZES = (process.env.BENCH_FOLDERS ?? '2000,20000').split(',').map(Number);
const REPEAT = Number(process.env.BENCH_REPEAT ?? 3);
const BASELINE = process.env.BENCH_BASELINE ?? null;
const BASELINE_UP_TO = Number(process.env.BENCH_BASELINE_FOLDERS ?? 2000);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (s) => (s < 1 ? s.toFixed(3) : s.toFixed(2));

// Two folders of `count` files in folders of a hundred, every file changed in one line; plus one
// file alike on both sides in each folder.
function makeFolders(dir, count) {
  for (const side of ['left', 'right']) {
    for (let k = 0; k < count; k++) {
      const sub = join(dir, side, `part${Math.floor(k / 100)}`);
      if (k % 100 === 0) {
        mkdirSync(sub, { recursive: true });
        writeFileSync(join(sub, 'same.txt'), 'the same on both sides\n');
      }
      writeFileSync(join(sub, `file${k}.txt`), `line one\nfile ${k} ${side === 'left' ? 'before' : 'after'}\nline three\n`);
    }
  }
  return { left: join(dir, 'left'), right: join(dir, 'right') };
}

// One git run over copies of the two folders.
function gitOverCopies(dir, pair) {
  const copies = { left: join(dir, 'copy-left'), right: join(dir, 'copy-right') };
  cpSync(pair.left, copies.left, { recursive: true });
  cpSync(pair.right, copies.right, { recursive: true });
  const runs = [];
  for (let k = 0; k < REPEAT; k++) {
    const t0 = performance.now();
    const git = spawnSync('git', ['diff', '--no-index', '--no-ext-diff', '--unified=100000', '--', copies.left, copies.right], {
      env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: dir },
      maxBuffer: 1 << 30
    });
    runs.push((performance.now() - t0) / 1000);
    if (git.status !== 1) throw new Error(`git diff failed: ${git.stderr}`);
  }
  return median(runs);
}

// The page's call on one program, in seconds, timed in the page. Started and then looked at, so
// that a slow one outlasts the driver's time limit for a script.
async function callTime(app, pair) {
  await app.exec(
    `window.__folders = null;
     const t0 = performance.now();
     window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd: 'run_git_diff', args: arguments[0] })).then(
       () => (window.__folders = { ok: true, ms: performance.now() - t0 }),
       (e) => (window.__folders = { ok: false, error: String(e) }));
     return true;`,
    { leftPath: pair.left, rightPath: pair.right, ignoreWhitespace: false }
  );
  for (;;) {
    const done = await app.exec('return window.__folders');
    if (done && !done.ok) throw new Error(`run_git_diff failed: ${done.error}`);
    if (done) return done.ms / 1000;
    await sleep(20);
  }
}

if (!existsSync(BINARY)) {
  console.error(`pellivar is not built at ${BINARY} (set PELLIVAR_BINARY or PELLIVAR_BUILD_DIR)`);
  process.exit(1);
}

const programs = [{ name: 'this build', binary: BINARY }];
if (BASELINE) programs.push({ name: 'baseline', binary: BASELINE });
const apps = [];
for (const program of programs) apps.push(await launch({ binary: program.binary, home: makeHome() }));

console.log('\ntwo folders of changed files: the page\'s run_git_diff call, beside one git run over copies');
try {
  for (const count of [10, ...SIZES]) {
    const dir = mkdtempSync(join(tmpdir(), 'pellivar-bench-folders-'));
    try {
      const pair = makeFolders(dir, count);
      const git = gitOverCopies(dir, pair);
      const times = programs.map(() => []);
      for (let k = 0; k < REPEAT; k++) {
        for (let p = 0; p < programs.length; p++) {
          if (programs[p].name === 'baseline' && count > BASELINE_UP_TO) continue;
          times[p].push(await callTime(apps[p], pair));
        }
      }
      const shown = programs.map((program, p) => {
        if (times[p].length === 0) return `${program.name} not run`;
        const t = median(times[p]);
        return `${program.name} ${fmt(t)} s (${(t / git).toFixed(1)}× git)`;
      });
      console.log(`${String(count).padStart(6)} changed files: git over copies ${fmt(git)} s, ${shown.join(', ')}`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
} finally {
  for (const app of apps) await app.stop();
}
