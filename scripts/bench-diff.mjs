// Benchmark of the diff screens on the real program under Xvfb. Prints, per file pair:
//   - from launch to the first rows on screen (scripts/first-rows.c reads the window's pixels, so the
//     program runs as a user starts it) and to ready, past the first-launch sheet, beside the same two
//     figures of the floor program scripts/floor/launch-floor.c (a bare GTK + WebKit window that runs
//     the same git diff and paints its first rows), and of BENCH_BASELINE (another pellivar build,
//     e.g. the one before a change) when set; the launches take turns, so a busy machine weighs on all
//     alike. BENCH_LAUNCH_ONLY=1 prints only these;
//   - ready time (window mapped and process tree idle, scripts/floor/ready-time.mjs) of
//     `pellivar --local A --remote B`; beside it, when BENCH_COMPARE names another program, that
//     program's ready time on the same pair (run as `<program> A B`, measured the same way) and the
//     ratio, or else the ratio to figures given in BENCH_REFERENCE ("10000=2.2,100000=14.6", seconds);
//   - peak memory (proportional set size over the program's processes) against the start page;
//   - time from the diff's answer to the rows being shown, opening from the picker's recent pairs;
//   - a full scroll from top to bottom (one viewport a frame) and its slowest frame;
//   - find (typing, Enter to the next match), Ctrl+Down, and the layout switch, each to the next
//     painted frame.
// usage: node scripts/bench-diff.mjs [sizes, e.g. 1000,10000,50000,100000]
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BINARY, ROOT, launch, makeHome, processTree, sleep, startXvfb } from '../tests/e2e/harness.mjs';
import { scrollFigures } from './bench-scroll.mjs';
import { inPage } from './bench-page.mjs';

// "scroll" alone prints only the scrolling and large-pair figures; BENCH_SCROLL=0 leaves them out.
const scrollOnly = process.argv[2] === 'scroll';
const sizes = scrollOnly ? [] : (process.argv[2] ?? '1000,10000,50000,100000').split(',').map(Number);
// Ready times and memory are the median of this many launches (after one launch to warm up).
const REPEAT = Number(process.env.BENCH_REPEAT ?? 3);
// The floor programs and the ready-time measure; the C ones are built into the benchmark's folder.
const TOOLS = join(ROOT, 'scripts', 'floor');
const READY_TIME = join(TOOLS, 'ready-time.mjs');
// Ready times of another program to compare with, by number of lines, when it cannot be run here.
const REFERENCE = Object.fromEntries(
  (process.env.BENCH_REFERENCE ?? '')
    .split(',')
    .filter(Boolean)
    .map((pair) => pair.split('=').map(Number))
);
const COMPARE = process.env.BENCH_COMPARE ?? null;
const BASELINE = process.env.BENCH_BASELINE ?? null;
const LAUNCH_ONLY = process.env.BENCH_LAUNCH_ONLY === '1';
const FLOOR_SOURCE = join(TOOLS, 'launch-floor.c');

if (!existsSync(BINARY)) {
  console.error(`pellivar is not built at ${BINARY} (set PELLIVAR_BINARY or PELLIVAR_BUILD_DIR)`);
  process.exit(1);
}

// A pair of files of `lines` lines with a change every few dozen lines: an edited line mostly,
// now and then a line added or removed.
function makePair(dir, lines) {
  const left = [];
  const right = [];
  for (let k = 1; k <= lines; k++) {
    const text = `${k}: const value${k % 97} = compute(alpha, beta, ${k}); // ordinary line of text`;
    left.push(text);
    if (k % 37 === 0) right.push(text.replace('compute', 'computeAll').replace('beta', 'gamma'));
    else if (k % 401 === 0) right.push(text, `${k}: inserted line`);
    else if (k % 503 !== 0) right.push(text);
  }
  const a = join(dir, `left-${lines}.txt`);
  const b = join(dir, `right-${lines}.txt`);
  writeFileSync(a, left.join('\n') + '\n');
  writeFileSync(b, right.join('\n') + '\n');
  return [a, b];
}

function which(program) {
  try {
    return execFileSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

// ready-time prints "mapped S s, ready S s, peak_rss N MB".
function readyTime(display, home, command, env = {}) {
  const out = execFileSync(process.execPath, [READY_TIME, display, ...command], {
    encoding: 'utf8',
    env: { ...process.env, ...env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', NO_AT_BRIDGE: '1' }
  });
  const m = out.match(/mapped ([\d.-]+) s, ready ([\d.]+) s, peak_rss (\d+) MB/);
  return m ? { mapped: Number(m[1]), ready: Number(m[2]), rssMb: Number(m[3]) } : { raw: out.trim() };
}

// Proportional set size (kB) of a process tree, and its CPU ticks.
function treeUsage(root) {
  let pss = 0;
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m);
      if (m) pss += Number(m[1]);
      const st = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = st.slice(st.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {}
  }
  return { pss, ticks };
}

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : null;
};

function readyMedian(display, home, command) {
  const runs = Array.from({ length: REPEAT }, () => readyTime(display, home, command));
  return { ready: median(runs.map((r) => r.ready)), mapped: median(runs.map((r) => r.mapped)) };
}

async function pssMedian(display, home, args) {
  const runs = [];
  for (let k = 0; k < REPEAT; k++) runs.push(await peakPss(display, home, args));
  return median(runs);
}

// Starts the program plainly and samples its tree until it has gone idle; answers the peak PSS.
async function peakPss(display, home, args) {
  const child = spawn(BINARY, args, {
    env: { ...process.env, HOME: home, DISPLAY: display, GIT_CONFIG_NOSYSTEM: '1', NO_AT_BRIDGE: '1' },
    stdio: 'ignore'
  });
  let peak = 0;
  let lastTicks = -1;
  let lastChange = Date.now();
  const started = Date.now();
  while (Date.now() - started < 120000) {
    await sleep(50);
    const { pss, ticks } = treeUsage(child.pid);
    peak = Math.max(peak, pss);
    if (ticks !== lastTicks) {
      lastTicks = ticks;
      lastChange = Date.now();
    } else if (Date.now() - lastChange > 1000 && Date.now() - started > 1500) break;
  }
  child.kill('SIGTERM');
  await new Promise((r) => child.once('exit', r));
  return peak;
}

// Runs in the page's own world: the program's page answers there, and its component runtime
// schedules work there.
const PAGE_PROBES = String.raw`
window.__bench = {};
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const painted = async () => { await frame(); return frame(); };
const handler = window.webkit.messageHandlers.pellivar;
const post = handler.postMessage.bind(handler);
let answered = null;
try {
  handler.postMessage = (message) => {
    const reply = post(message);
    if (message.includes('"run_git_diff"')) reply.then(() => { answered = performance.now(); });
    return reply;
  };
} catch {}
window.__bench.openRecent = async () => {
  answered = null;
  const clicked = performance.now();
  document.querySelector('.recent-row').click();
  while (!document.querySelector('.diff-scroll [id^="row-"]')) await frame();
  const shown = await frame();
  return { fromAnswerMs: answered === null ? null : shown - answered, fromClickMs: shown - clicked };
};
window.__bench.fullScroll = async () => {
  const sc = document.querySelector('.diff-scroll');
  sc.scrollTop = 0;
  await painted();
  const t0 = performance.now();
  let last = t0, worst = 0, frames = 0;
  while (sc.scrollTop + sc.clientHeight < sc.scrollHeight - 1) {
    sc.scrollTop += sc.clientHeight;
    const now = await frame();
    worst = Math.max(worst, now - last);
    last = now;
    frames++;
  }
  await painted();
  return { ms: performance.now() - t0, frames, worstFrameMs: worst };
};
window.__bench.actions = async () => {
  const out = {};
  const time = async (name, act) => {
    const t0 = performance.now();
    act();
    out[name] = (await painted()) - t0;
    await new Promise((r) => setTimeout(r, 800));
  };
  const key = (init) => window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  await time('openFind', () => key({ key: 'f', ctrlKey: true }));
  const input = document.querySelector('.search-input');
  await time('typeFind', () => { input.value = 'computeAll'; input.dispatchEvent(new Event('input', { bubbles: true })); });
  out.matchCount = document.querySelector('.match-count').textContent.trim();
  await time('enterNextMatch', () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  await time('previousMatchWrapsToLast', () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true })));
  await time('nextHunk', () => key({ key: 'ArrowDown', ctrlKey: true }));
  await time('toUnified', () => document.querySelector('[title="Switch to unified view"]').click());
  await time('toSplit', () => document.querySelector('[title="Switch to split view"]').click());
  return out;
};
`;

function injectProbes(app) {
  return app.exec(`const s = document.createElement('script'); s.textContent = arguments[0]; document.head.appendChild(s); return true`, PAGE_PROBES);
}

async function reload(app) {
  await app.exec('window.__beforeReload = true; location.reload(); return true');
  await app.waitForScript("return !window.__beforeReload && document.readyState === 'complete' && !!document.querySelector('.app-shell')", 30000);
  await sleep(500);
}

// Opens the pair from the picker's recent list (so the timing starts in the page) and measures.
async function pageFigures(left, right) {
  const home = makeHome('pellivar-bench-home-');
  const app = await launch({ home });
  try {
    await app.exec(
      `localStorage.setItem('hasCompletedOnboarding', 'true');
       localStorage.setItem('recentFilePairs', JSON.stringify([{ leftPath: arguments[0], rightPath: arguments[1], date: new Date().toISOString(), id: arguments[0] + '|' + arguments[1] }]));
       return true`,
      left,
      right
    );
    await reload(app);
    await injectProbes(app);
    const pid = app.pid();
    let peak = 0;
    const sampler = setInterval(() => {
      if (pid) peak = Math.max(peak, treeUsage(pid).pss);
    }, 100);
    const shown = await inPage(app, '__bench.openRecent()');
    await sleep(1000);
    const rows = await app.exec(`return document.querySelectorAll('.diff-scroll [id^="row-"]').length`);
    const elements = await app.exec(`return document.querySelectorAll('.diff-view *').length`);
    const scroll = await inPage(app, '__bench.fullScroll()');
    const actions = await inPage(app, '__bench.actions()');
    clearInterval(sampler);
    await app.stop();
    const firstScreen = await firstScreenFromLaunch(home, left, right);
    return { shown, rows, elements, scroll, actions, peakPssMb: peak / 1024, firstScreen };
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

// From the driver's request that starts the program to the first rows of a diff from the launch
// arguments being in the page, polled every 20 ms; HOME already past the onboarding.
async function firstScreenFromLaunch(home, left, right) {
  const app = await launch({ home, args: ['--local', left, '--remote', right] });
  const loaded = performance.now();
  try {
    await app.waitFor(() => app.exec(`return !!document.querySelector('.diff-scroll [id^="row-"]')`), { timeout: 60000, interval: 20 });
    return app.startupMs + performance.now() - loaded;
  } finally {
    await app.stop();
  }
}

// Builds a C helper into the benchmark's folder; null when it cannot be built.
function buildC(source, name, packages) {
  const binary = join(work, name);
  try {
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', ...packages], { encoding: 'utf8' }).trim().split(/\s+/);
    execFileSync('cc', ['-O2', '-o', binary, source, ...flags], { stdio: 'ignore' });
    return binary;
  } catch {
    return null;
  }
}

// first-rows prints "mapped S s, shown S s": `shown` is when MIN pixels of the window's column X
// have COLOR. Pellivar: the line-number gutter (--color-gutter-bg) down the rows; the floor: its
// first removed row's background.
function firstRows(display, home, probe, { x, color, min }, command, env = {}) {
  const out = execFileSync(probe, [String(x), color, String(min), ...command], {
    encoding: 'utf8',
    env: { ...process.env, ...env, HOME: home, DISPLAY: display, GIT_CONFIG_NOSYSTEM: '1', NO_AT_BRIDGE: '1' }
  });
  const m = out.match(/shown ([\d.-]+) s/);
  return m && Number(m[1]) >= 0 ? Number(m[1]) : null;
}

// The floor program's settings are the program's own: painting without GL or the DMA-BUF renderer.
const FLOOR_ENV = { WEBKIT_DISABLE_DMABUF_RENDERER: '1', GTK_OVERLAY_SCROLLING: '0' };

// Medians of first rows and ready over REPEAT turns of every program, each turn running them in order.
function launchFigures(display, home, tools, left, right) {
  const programs = [{ name: 'pellivar', command: [BINARY, '--local', left, '--remote', right], look: PELLIVAR_LOOK, env: {} }];
  if (BASELINE) programs.push({ name: 'baseline', command: [BASELINE, '--local', left, '--remote', right], look: PELLIVAR_LOOK, env: {} });
  if (tools.floor) {
    programs.push({
      name: 'floor',
      command: [tools.floor, left, right],
      look: { x: 100, color: 'fde8e8', min: 8 },
      env: FLOOR_ENV
    });
  }
  const runs = Object.fromEntries(programs.map((p) => [p.name, { rows: [], ready: [] }]));
  for (let k = 0; k < REPEAT; k++) {
    for (const p of programs) {
      if (tools.firstRows) runs[p.name].rows.push(firstRows(display, home, tools.firstRows, p.look, p.command, p.env));
      runs[p.name].ready.push(readyTime(display, home, p.command, p.env).ready);
    }
  }
  return Object.fromEntries(
    Object.entries(runs).map(([name, r]) => [name, { rows: median(r.rows), ready: median(r.ready), allRows: r.rows, allReady: r.ready }])
  );
}

const PELLIVAR_LOOK = { x: 10, color: 'f5f2ed', min: 400 };

function printLaunch(figures) {
  const floor = figures.floor;
  const list = (values) => values.map((v) => fmt(v, 2)).join(' ');
  for (const [name, f] of Object.entries(figures)) {
    const ratio = floor && name !== 'floor' && floor.ready ? `; ready ${fmt(f.ready / floor.ready, 2)} × the floor's` : '';
    console.log(
      `  launch → first rows on screen ${fmt(f.rows, 2)} s, ready ${fmt(f.ready, 2)} s (${name}${ratio}) ` +
        `[rows ${list(f.allRows)}; ready ${list(f.allReady)}]`
    );
  }
}

const fmt = (v, digits = 0) => (v === null || v === undefined ? '—' : Number(v).toFixed(digits));

const work = mkdtempSync(join(tmpdir(), 'pellivar-bench-'));
const xvfb = await startXvfb();
try {
  const home = makeHome('pellivar-bench-home-');
  mkdirSync(join(home, '.config'), { recursive: true });
  // Past the first-launch sheet, as for anyone who has used the program before.
  const setup = await launch({ home, display: xvfb.display });
  await setup.exec("localStorage.setItem('hasCompletedOnboarding', 'true'); return true");
  await setup.closeWindow();
  await setup.stop();
  const other = COMPARE ? which(COMPARE) : null;
  console.log(`Pellivar diff benchmark — ${BINARY} (medians of ${REPEAT} launches)`);
  if (COMPARE) console.log(`compared with: ${other ?? COMPARE + ' (not found)'}`);
  else if (Object.keys(REFERENCE).length) console.log(`compared with the reference figures ${process.env.BENCH_REFERENCE}`);

  const tools = {
    firstRows: buildC(join(ROOT, 'scripts', 'first-rows.c'), 'first-rows', ['x11']),
    floor: buildC(FLOOR_SOURCE, 'launch-floor', ['gtk+-3.0', 'webkit2gtk-4.1'])
  };
  if (!tools.firstRows) console.log('first rows on screen: not measured (scripts/first-rows.c did not build)');
  if (!tools.floor) console.log(`floor program: not measured (${FLOOR_SOURCE} did not build)`);
  if (BASELINE) console.log(`baseline: ${BASELINE}`);

  readyTime(xvfb.display, home, [BINARY]);
  if (LAUNCH_ONLY) {
    for (const lines of sizes) {
      const [left, right] = makePair(work, lines);
      console.log(`\n== ${lines.toLocaleString('en')} lines`);
      printLaunch(launchFigures(xvfb.display, home, tools, left, right));
    }
  }
  const startPage = LAUNCH_ONLY ? null : readyMedian(xvfb.display, home, [BINARY]);
  const startPss = LAUNCH_ONLY ? null : await pssMedian(xvfb.display, home, []);
  if (!LAUNCH_ONLY) console.log(`\nstart page alone: ready ${fmt(startPage.ready, 2)} s, peak PSS ${fmt(startPss / 1024)} MB`);

  for (const lines of LAUNCH_ONLY ? [] : sizes) {
    const [left, right] = makePair(work, lines);
    console.log(`\n== ${lines.toLocaleString('en')} lines`);
    printLaunch(launchFigures(xvfb.display, home, tools, left, right));
    const ours = readyMedian(xvfb.display, home, [BINARY, '--local', left, '--remote', right]);
    const pss = await pssMedian(xvfb.display, home, ['--local', left, '--remote', right]);
    let theirs = null;
    if (other) theirs = readyMedian(xvfb.display, home, [other, left, right]).ready;
    const reference = theirs ?? REFERENCE[lines] ?? null;
    console.log(
      `  ready (mapped and idle): ${fmt(ours.ready, 2)} s (window mapped ${fmt(ours.mapped, 2)} s)` +
        (reference ? `; compared ${fmt(reference, 1)} s${theirs ? '' : ' (reference)'}; ratio ${fmt(ours.ready / reference, 2)}` : '')
    );
    console.log(`  peak PSS: ${fmt(pss / 1024)} MB, ${fmt(pss / startPss, 2)} × the start page`);

    const page = await pageFigures(left, right);
    console.log(`  first rows in the page ${fmt(page.firstScreen)} ms after the program was requested from the driver`);
    console.log(
      `  answer → rows shown: ${fmt(page.shown.fromAnswerMs)} ms (click → rows ${fmt(page.shown.fromClickMs)} ms, git included); ` +
        `${page.rows} rows and ${page.elements} elements built`
    );
    console.log(
      `  full scroll top to bottom: ${fmt(page.scroll.ms)} ms over ${page.scroll.frames} frames, slowest frame ${fmt(page.scroll.worstFrameMs)} ms`
    );
    const a = page.actions;
    console.log(
      `  to the next painted frame: open find ${fmt(a.openFind)} ms, type (${a.matchCount}) ${fmt(a.typeFind)} ms, ` +
        `Enter ${fmt(a.enterNextMatch)} ms, back to the last match ${fmt(a.previousMatchWrapsToLast)} ms, Ctrl+Down ${fmt(a.nextHunk)} ms, ` +
        `to unified ${fmt(a.toUnified)} ms, to split ${fmt(a.toSplit)} ms`
    );
    console.log(`  peak PSS during the page run (WebDriver session): ${fmt(page.peakPssMb)} MB`);
  }
  if (process.env.BENCH_SCROLL !== '0' && !LAUNCH_ONLY)
    await scrollFigures({ display: xvfb.display, home, makePair: (lines) => makePair(work, lines), readyMedian, pssMedian, treeUsage, inPage, binary: BINARY, tools: TOOLS, work, buildC, baseline: BASELINE });
  rmSync(home, { recursive: true, force: true });
} finally {
  await xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}
