// Benchmark of stopped work on the real program under Xvfb: how long the next command waits after
// the page gives up work that is still running. With a stand-in git on PATH whose diffs take
// BENCH_STOP_SLOW seconds (default 10) while the work to be given up starts (a folder pair's one
// run goes over temporary trees, so no path can mark it; after that every git is quick), it prints the median
// time from the withdraw (or the reload) to the answer of the next command (check_git_status):
//   - a withdraw and a reload during the launch's diff (`--local` and `--remote` of a slow pair);
//   - a withdraw and a reload during a folder walk whose every pair is slow.
// For a reload it prints the next command's own wait and, beside it, the time from the reload to
// that answer (the new page's load included). BENCH_BASELINE=<another build's pellivar> runs that
// program in turns with this one; BENCH_REPEAT sets the rounds (default 3).
// usage: node scripts/bench-stop.mjs
import { mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { BINARY, join, launch, makeHome, isRunning, startXvfb, sleep } from '../tests/e2e/harness.mjs';
import { fakeBin } from '../tests/e2e/page-helpers.mjs';

const SLOW = Number(process.env.BENCH_STOP_SLOW ?? 10);
const REPEAT = Number(process.env.BENCH_REPEAT ?? 3);
const BASELINE = process.env.BENCH_BASELINE ?? null;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// A home with a slow pair and two folders of slow pairs, and the stand-in git, slow while `slow(true)`.
function world() {
  const home = makeHome('pellivar-bench-stop-');
  const started = join(home, 'slow-started');
  const on = join(home, 'slow-on');
  const bin = fakeBin({
    git: `#!/bin/sh\ncase "$*" in *diff*) if [ -e '${on}' ]; then sleep ${SLOW} & echo "$$ $!" >> '${started}'; wait; exit 1; fi;; esac\nexec /usr/bin/git "$@"\n`
  });
  const slow = (yes) => (yes ? writeFileSync(on, '') : rmSync(on, { force: true }));
  slow(true);
  for (const [name, text] of [['slow-a.txt', 'one\n'], ['slow-b.txt', 'two\n']]) writeFileSync(join(home, name), text);
  for (const side of ['slow-left', 'slow-right']) {
    mkdirSync(join(home, side));
    for (const name of ['x.txt', 'y.txt', 'z.txt']) writeFileSync(join(home, side, name), side + '\n');
  }
  const runs = () => (existsSync(started) ? readFileSync(started, 'utf8').trim().split('\n').length : 0);
  const processes = () => (existsSync(started) ? readFileSync(started, 'utf8').trim().split(/\s+/).map(Number) : []);
  return { home, bin, slow, runs, processes, args: ['--local', join(home, 'slow-a.txt'), '--remote', join(home, 'slow-b.txt')] };
}

// In the page: gives up a call (by its number) and times the next command from there.
const WITHDRAW_THEN_NEXT = `const [call, done] = arguments;
  const post = (m) => window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify(m));
  const t0 = performance.now();
  post({ withdraw: call }).catch(() => {});
  post({ cmd: 'check_git_status', args: {} }).then(() => done(performance.now() - t0), () => done(-1));`;
const NEXT = `const done = arguments[0];
  const t0 = performance.now();
  window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd: 'check_git_status', args: {} }))
    .then(() => done(performance.now() - t0), () => done(-1));`;
const WALK = `window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd: 'run_git_diff', args: arguments[0], call: arguments[1] })).catch(() => {});`;

// Waits for the n-th slow git; later ones are quick.
async function waitForRuns(app, w, n) {
  await app.waitFor(() => w.runs() >= n, { timeout: 20000, message: 'the slow git to start' });
  w.slow(false);
}

// The reload, then the next command of the new page: its own wait, and the time from the reload.
async function reloadThenNext(app) {
  const t0 = Date.now();
  await app.exec('window.__beforeReload = true; location.reload()');
  await app.waitForScript("return !window.__beforeReload && document.readyState === 'complete'", 30000);
  const own = await app.execAsync(NEXT);
  return { own, total: Date.now() - t0 };
}

// A start of the build with the launch's slow diff under way; `fn` gets the app and its world.
async function withStart(binary, display, fn) {
  const w = world();
  const app = await launch({ binary, display, home: w.home, path: w.bin, args: w.args });
  try {
    await waitForRuns(app, w, 1);
    return await fn(app, w);
  } finally {
    await app.stop();
    for (const pid of w.processes()) if (isRunning(pid)) process.kill(pid, 'SIGKILL');
    rmSync(w.home, { recursive: true, force: true });
    rmSync(w.bin, { recursive: true, force: true });
  }
}

// One round of one build: two starts.
async function round(binary, display) {
  const figures = {};
  await withStart(binary, display, async (app, w) => {
    // The page's first call that it may withdraw is its diff of the launch pair.
    figures.launchWithdraw = await app.execAsync(WITHDRAW_THEN_NEXT, 1);
    await sleep(300);
    const walk = { leftPath: join(w.home, 'slow-left'), rightPath: join(w.home, 'slow-right'), ignoreWhitespace: false };
    const before = w.runs();
    w.slow(true);
    await app.exec(WALK, walk, 1001);
    await waitForRuns(app, w, before + 1);
    figures.walkWithdraw = await app.execAsync(WITHDRAW_THEN_NEXT, 1001);
    await sleep(300);
    const walked = w.runs();
    w.slow(true);
    await app.exec(WALK, walk, 1002);
    await waitForRuns(app, w, walked + 1);
    const reloaded = await reloadThenNext(app);
    figures.walkReload = reloaded.own;
    figures.walkReloadTotal = reloaded.total;
  });
  await withStart(binary, display, async (app) => {
    const reloaded = await reloadThenNext(app);
    figures.launchReload = reloaded.own;
    figures.launchReloadTotal = reloaded.total;
  });
  return figures;
}

const builds = [['this build', BINARY], ...(BASELINE ? [['baseline', BASELINE]] : [])];
const x = await startXvfb();
const results = Object.fromEntries(builds.map(([name]) => [name, []]));
try {
  for (let k = 0; k < REPEAT; k++) {
    for (const [name, binary] of builds) results[name].push(await round(binary, x.display));
  }
} finally {
  await x.stop();
}

const ms = (v) => (v < 0 ? 'failed' : `${Math.round(v)} ms`);
console.log(`Next command after giving up work (a git of ${SLOW} s a pair; median of ${REPEAT}; check_git_status):`);
const rows = [
  ['withdraw during the launch\'s diff', 'launchWithdraw'],
  ['reload during the launch\'s diff', 'launchReload', 'launchReloadTotal'],
  ['withdraw during a folder walk', 'walkWithdraw'],
  ['reload during a folder walk', 'walkReload', 'walkReloadTotal']
];
for (const [label, key, total] of rows) {
  const cells = builds.map(([name]) => {
    const own = median(results[name].map((f) => f[key]));
    const from = total ? `, ${ms(median(results[name].map((f) => f[total])))} from the reload` : '';
    return `${name} ${ms(own)}${from}`;
  });
  console.log(`  ${label.padEnd(36)} ${cells.join('   ')}`);
}
