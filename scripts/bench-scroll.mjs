// Scrolling and memory figures of large diffs on the real program, printed by scripts/bench-diff:
//   - 100,000 lines scrolled one viewport a frame, down, up, down, up (a fast fling), in the split
//     and the unified layout: median, p99 and slowest frame, and where a frame's time goes (the
//     scroll handler with the rows it builds, style and layout, the row list's size observer, and
//     the rest: paint, compositing, collection, idle);
//   - proportional set size over the program's processes right after the load and at the peak of
//     the passes;
//   - 1,000,000 lines: ready time and peak proportional set size of a launch;
//   - the large pair (2.1 million lines): ready time, peak, and the longest freeze while it loads
//     (the longest gap between two frames, and between two tasks of the page).
//   - beside the split fling, the bare page scripts/floor/scroll-floor.c (a GTK + WebKit window
//     with a fixed pool of split rows, flung the same way) painted in the web process and composited
//     by WebKit, in turns with the program, at the scale GDK_SCALE gives (1 when unset), and the
//     goals: at scale 2 and over the split median within 1.15× of the better of the two, at scale 1
//     within 1.25× of the painted one; memory against BENCH_BASELINE (another build) at scale 1 when set.
// Frames are paced by the web view itself; the figures are medians of BENCH_SCROLL_REPEAT runs.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep } from '../tests/e2e/harness.mjs';
import { reloadWith } from '../tests/e2e/page-helpers.mjs';

const SCROLL_LINES = Number(process.env.BENCH_SCROLL_LINES ?? 100000);
const PASSES = Number(process.env.BENCH_SCROLL_PASSES ?? 4);
const REPEAT = Number(process.env.BENCH_SCROLL_REPEAT ?? 1);
const SCALE = Number(process.env.GDK_SCALE ?? 1);
// Frames a pass of the bare page (its own default when unset).
const FLOOR_FRAMES = process.env.BENCH_FLOOR_FRAMES ? Number(process.env.BENCH_FLOOR_FRAMES) : null;
const LARGE_LINES = (process.env.BENCH_LARGE_LINES ?? '1000000,2100000').split(',').filter(Boolean).map(Number);

// Runs in the page's own world, installed before the diff view exists so that the row list's size
// observer is the timed one.
const PROBES = String.raw`
(() => {
  const B = (window.__scrollBench = {});
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let observerMs = 0;
  // Style and layout run when the row list reads geometry (and at the frame's own update); the
  // first read after a change pays for them, so reads are timed.
  let layoutMs = 0;
  const timeReads = (proto, names) => {
    for (const name of names) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (d?.get) Object.defineProperty(proto, name, { ...d, get() { const t = performance.now(); try { return d.get.call(this); } finally { layoutMs += performance.now() - t; } } });
      else if (typeof d?.value === 'function') {
        const f = d.value;
        proto[name] = function (...a) { const t = performance.now(); try { return f.apply(this, a); } finally { layoutMs += performance.now() - t; } };
      }
    }
  };
  timeReads(HTMLElement.prototype, ['offsetHeight', 'offsetWidth', 'offsetTop']);
  timeReads(Element.prototype, ['clientHeight', 'scrollHeight', 'scrollTop', 'getBoundingClientRect']);
  const Observer = window.ResizeObserver;
  window.ResizeObserver = class extends Observer {
    constructor(callback) {
      super((entries, o) => {
        const t = performance.now();
        try { callback(entries, o); } finally { observerMs += performance.now() - t; }
      });
    }
  };
  // Opens the recent pair; answers the time to the first rows and the longest gaps between frames
  // and between tasks from the click until the page has been calm for a while.
  B.open = async () => {
    let lastFrame = performance.now(), lastTask = lastFrame, frameGap = 0, taskGap = 0, on = true;
    const onFrame = () => {
      const now = performance.now();
      frameGap = Math.max(frameGap, now - lastFrame);
      lastFrame = now;
      if (on) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
    const onTask = () => {
      const now = performance.now();
      taskGap = Math.max(taskGap, now - lastTask);
      lastTask = now;
      if (on) setTimeout(onTask, 5);
    };
    setTimeout(onTask, 5);
    const clicked = performance.now();
    document.querySelector('.recent-row').click();
    while (!document.querySelector('.diff-scroll [id^="row-"]')) await frame();
    await frame();
    const rowsMs = performance.now() - clicked;
    let calmSince = performance.now();
    let previous = performance.now();
    while (performance.now() - calmSince < 1500) {
      const now = await frame();
      if (now - previous > 50) calmSince = now;
      previous = now;
    }
    on = false;
    return { rowsMs, frameGap, taskGap };
  };
  // One element of each kind of row, with its descendants.
  B.census = () => {
    const sc = document.querySelector('.diff-scroll');
    const rows = sc.querySelectorAll('[id^="row-"]');
    const count = (el) => (el ? el.querySelectorAll('*').length + 1 : null);
    const find = (test) => [...rows].find(test);
    const unified = !!sc.querySelector('.unified-row');
    return {
      rows: rows.length,
      elements: sc.querySelectorAll('*').length,
      plainRow: count(unified ? find((r) => !/\bu-/.test(r.className)) : find((r) => r.querySelector('.gutter.cell-unchanged'))),
      changedRow: count(unified ? find((r) => r.classList.contains('u-added')) : find((r) => r.querySelector('.cell.cell-added'))),
      scrollHeight: sc.scrollHeight,
      viewport: sc.clientHeight
    };
  };
  B.toggleLayout = async () => {
    document.querySelector('[title="Switch to unified view"], [title="Switch to split view"]').click();
    while (!document.querySelector('.diff-scroll [id^="row-"]')) await frame();
    for (let k = 0; k < 30; k++) await frame();
  };
  // Scrolls one viewport a frame, down and up in turn. Per frame: the time between frames; the
  // scroll handler until the next frame's callbacks (the rows it builds included); style and
  // layout (forced by reading the geometry); the size observer's callbacks.
  B.scroll = async (passes) => {
    const sc = document.querySelector('.diff-scroll');
    sc.scrollTop = 0;
    for (let k = 0; k < 10; k++) await frame();
    const interval = [], handler = [], layout = [], observer = [];
    let scrolled = null;
    const onScroll = () => { if (scrolled === null) scrolled = performance.now(); };
    window.addEventListener('scroll', onScroll, true);
    await frame();
    let last = performance.now();
    let observed = observerMs;
    layoutMs = 0;
    for (let pass = 0; pass < passes; pass++) {
      const down = pass % 2 === 0;
      for (;;) {
        const height = sc.clientHeight, total = sc.scrollHeight, top = sc.scrollTop;
        if (down ? top + height >= total - 1 : top <= 0) break;
        sc.scrollTop = down ? top + height : Math.max(0, top - height);
        await frame();
        const now = performance.now();
        layout.push(layoutMs);
        layoutMs = 0;
        interval.push(now - last);
        handler.push(scrolled === null ? 0 : now - scrolled);
        observer.push(observerMs - observed);
        observed = observerMs;
        scrolled = null;
        last = now;
      }
    }
    window.removeEventListener('scroll', onScroll, true);
    return { interval, handler, layout, observer };
  };
})();
`;

const sorted = (values) => [...values].sort((a, b) => a - b);
const quantile = (values, q) => {
  const s = sorted(values);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : null;
};
const mean = (values) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : null);
const medianOf = (values) => quantile(values.filter(Number.isFinite), 0.5);
const fmt = (v, digits = 0) => (v === null || v === undefined || !Number.isFinite(v) ? '—' : Number(v).toFixed(digits));
const mb = (kb) => kb / 1024;

// A program on a fresh home with the pair in its recent list and the probes in its page; the diff
// is opened from the list, so the page times the whole road from the click.
async function openPair(display, left, right, options = {}) {
  const home = makeHome('pellivar-bench-scroll-');
  const app = await launch({ home, display, ...options });
  const pair = { leftPath: left, rightPath: right, date: new Date().toISOString(), id: left + '|' + right };
  await reloadWith(app, { hasCompletedOnboarding: 'true', recentFilePairs: JSON.stringify([pair]) });
  await app.exec(`const s = document.createElement('script'); s.textContent = arguments[0]; document.head.appendChild(s); return true`, PROBES);
  return { app, home };
}

// Peak of `sample()` while `work` runs. Reading a process's PSS walks its memory map under the map's
// lock, which takes long for a large web process, so it is read seldom enough not to slow the frames.
const SAMPLE_MS = 250;
async function peakDuring(sample, work) {
  let peak = sample();
  const timer = setInterval(() => (peak = Math.max(peak, sample())), SAMPLE_MS);
  try {
    const value = await work();
    return { value, peak: Math.max(peak, sample()) };
  } finally {
    clearInterval(timer);
  }
}

function frameFigures(run) {
  return {
    frames: run.interval.length,
    median: quantile(run.interval, 0.5),
    p99: quantile(run.interval, 0.99),
    slowest: Math.max(...run.interval),
    handler: medianOf(run.handler),
    handlerMean: mean(run.handler.map((v, k) => Math.max(0, v - run.layout[k]))),
    layout: medianOf(run.layout),
    layoutMean: mean(run.layout),
    observerMean: mean(run.observer),
    restMean: mean(run.interval.map((v, k) => v - Math.max(run.handler[k], run.layout[k]) - run.observer[k]))
  };
}

async function scrollRun(bench, pair, pss, options = {}, layouts = ['split', 'unified']) {
  const inPage = bench.inPage;
  const { app, home } = await openPair(bench.display, ...pair, options);
  try {
    const pid = app.pid();
    const sample = () => pss(pid);
    const { value: open, peak: loadPeak } = await peakDuring(sample, () => inPage(app, '__scrollBench.open()'));
    await sleep(1000);
    const out = { open, loadPeak, layouts: {} };
    for (const layout of layouts) {
      if (layout === 'unified') await inPage(app, '__scrollBench.toggleLayout()');
      await sleep(1000);
      const census = await app.exec('return __scrollBench.census()');
      const before = sample();
      const { value: run, peak } = await peakDuring(sample, () => inPage(app, `__scrollBench.scroll(${PASSES})`));
      await sleep(3000);
      out.layouts[layout] = { census, before, peak, after: sample(), ...frameFigures(run) };
    }
    out.afterLoad = out.layouts.split.before;
    return out;
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

// The bare page flung in its own window: "done fling frames N median M p99 P max X" → figures.
const FLOOR_WAYS = {
  painted: { WEBKIT_DISABLE_DMABUF_RENDERER: '1', GDK_GL: 'disable', GTK_OVERLAY_SCROLLING: '0', FLOOR_HW: 'never' },
  composited: { GTK_OVERLAY_SCROLLING: '0', FLOOR_HW: 'always' }
};
function floorFling(bench, floor, way) {
  try {
    const out = execFileSync(floor.binary, [floor.page, 'file:///?wait=1500'], {
      encoding: 'utf8',
      timeout: 900000,
      env: { ...process.env, ...FLOOR_WAYS[way], HOME: bench.home, DISPLAY: bench.display, NO_AT_BRIDGE: '1' }
    });
    const m = out.match(/median ([\d.]+) p99 ([\d.]+) max ([\d.]+)/);
    return m ? { median: Number(m[1]), p99: Number(m[2]), slowest: Number(m[3]) } : null;
  } catch {
    return null;
  }
}

function buildFloor(bench) {
  const source = join(bench.tools, 'scroll-floor.c');
  const html = join(bench.tools, 'scroll-floor.html');
  const binary = bench.buildC(source, 'scroll-floor', ['gtk+-3.0', 'webkit2gtk-4.1']);
  if (!binary) return null;
  const page = join(bench.work, 'scroll-floor-page.html');
  let text = readFileSync(html, 'utf8');
  if (FLOOR_FRAMES) text = text.replace(/gaps\.length < \d+/, `gaps.length < ${FLOOR_FRAMES}`);
  writeFileSync(page, text);
  return { binary, page };
}

// bench: what scripts/bench-diff.mjs already has — { display, home, makePair(lines), readyMedian,
// pssMedian, treeUsage, inPage(app, expression), binary, tools, work, buildC(source, name, packages),
// baseline }.
export async function scrollFigures(bench) {
  const pss = (pid) => (pid ? bench.treeUsage(pid).pss : 0);
  console.log(
    `\n== scrolling ${SCROLL_LINES.toLocaleString('en')} lines, one viewport a frame, ${PASSES} passes (down and up), at scale ${SCALE}; ` +
      `medians of ${REPEAT} run(s), in turns with the bare page and the baseline`
  );
  const pair = bench.makePair(SCROLL_LINES);
  const floor = buildFloor(bench);
  if (!floor) console.log('  bare page: not measured (scripts/floor/scroll-floor.c did not build)');
  const runs = [];
  const floors = { painted: [], composited: [] };
  const baseline = [];
  for (let k = 0; k < REPEAT; k++) {
    runs.push(await scrollRun(bench, pair, pss));
    if (floor) for (const way of Object.keys(floors)) floors[way].push(floorFling(bench, floor, way));
    if (bench.baseline) {
      const base = { binary: bench.baseline };
      baseline.push({
        here: await scrollRun(bench, pair, pss, base, ['split']),
        one: SCALE === 1 ? null : await scrollRun(bench, pair, pss, { ...base, env: { GDK_SCALE: '1' } }, ['split'])
      });
    }
  }
  const m = (pick) => medianOf(runs.map(pick));
  const afterLoad = m((r) => r.afterLoad);
  console.log(`  opened from the recent list: rows after ${fmt(m((r) => r.open.rowsMs))} ms; PSS right after load ${fmt(mb(afterLoad))} MB (peak while loading ${fmt(mb(m((r) => r.loadPeak)))} MB)`);
  for (const layout of ['split', 'unified']) {
    const f = (pick) => m((r) => pick(r.layouts[layout]));
    const c = runs[0].layouts[layout].census;
    console.log(
      `  ${layout}: frame median ${fmt(f((l) => l.median), 1)} ms, p99 ${fmt(f((l) => l.p99), 1)} ms, slowest ${fmt(f((l) => l.slowest), 1)} ms over ${f((l) => l.frames)} frames`
    );
    console.log(
      `    per frame (mean): scroll handler and row building ${fmt(f((l) => l.handlerMean), 1)} ms, style and layout (geometry reads) ${fmt(f((l) => l.layoutMean), 1)} ms, ` +
        `size observer ${fmt(f((l) => l.observerMean), 1)} ms, rest (paint, compositing, collection, idle) ${fmt(f((l) => l.restMean), 1)} ms`
    );
    console.log(
      `    PSS before the passes ${fmt(mb(f((l) => l.before)))} MB, peak ${fmt(mb(f((l) => l.peak)))} MB (${fmt(f((l) => l.peak) / afterLoad, 2)} × after load), ` +
        `3 s after ${fmt(mb(f((l) => l.after)))} MB`
    );
    console.log(
      `    ${c.rows} rows built holding ${c.elements} elements; ${c.plainRow} elements in an unchanged row, ${c.changedRow} in a changed one; ` +
        `${c.scrollHeight} px tall, viewport ${c.viewport} px`
    );
  }

  const split = m((r) => r.layouts.split.median);
  if (floor) {
    const way = (name, pick) => medianOf(floors[name].filter(Boolean).map(pick));
    for (const name of Object.keys(floors)) {
      const list = floors[name].map((f) => (f ? fmt(f.median, 1) : '—')).join(' ');
      console.log(
        `  bare page ${name} at scale ${SCALE}: frame median ${fmt(way(name, (f) => f.median), 1)} ms, p99 ${fmt(way(name, (f) => f.p99), 1)} ms, ` +
          `slowest ${fmt(way(name, (f) => f.slowest), 1)} ms [medians ${list}]`
      );
    }
    const painted = way('painted', (f) => f.median);
    const better = Math.min(painted ?? Infinity, way('composited', (f) => f.median) ?? Infinity);
    if (SCALE >= 2) console.log(`  goal: split median ${fmt(split / better, 2)} × the better of the bare page's two ways (at most 1.15)`);
    else console.log(`  goal: split median ${fmt(split / painted, 2)} × the bare page painted (at most 1.25)`);
  }
  if (bench.baseline) {
    const b = (pick) => medianOf(baseline.map(pick));
    console.log(
      `  baseline at scale ${SCALE}: split frame median ${fmt(b((r) => r.here.layouts.split.median), 1)} ms, p99 ${fmt(b((r) => r.here.layouts.split.p99), 1)} ms; ` +
        `PSS after load ${fmt(mb(b((r) => r.here.afterLoad)))} MB, peak of the split passes ${fmt(mb(b((r) => r.here.layouts.split.peak)))} MB`
    );
    const one = (r) => r.one ?? r.here;
    const load = b((r) => one(r).afterLoad);
    const peak = b((r) => one(r).layouts.split.peak);
    if (SCALE !== 1) console.log(`  baseline at scale 1: split frame median ${fmt(b((r) => one(r).layouts.split.median), 1)} ms; PSS after load ${fmt(mb(load))} MB, peak of the split passes ${fmt(mb(peak))} MB`);
    console.log(
      `  goal: PSS after load ${fmt(afterLoad / load, 2)} ×, peak of the split passes ${fmt(m((r) => r.layouts.split.peak) / peak, 2)} × the baseline's at scale 1 (at most 1.5)`
    );
  }

  for (const lines of LARGE_LINES) {
    const [left, right] = bench.makePair(lines);
    const size = (statSync(left).size + statSync(right).size) / 1e6;
    console.log(`\n== ${lines.toLocaleString('en')} lines (${fmt(size)} MB pair)`);
    const ready = bench.readyMedian(bench.display, bench.home, [bench.binary, '--local', left, '--remote', right]);
    const peak = await bench.pssMedian(bench.display, bench.home, ['--local', left, '--remote', right]);
    console.log(`  launched on the pair: ready ${fmt(ready.ready, 2)} s (window mapped ${fmt(ready.mapped, 2)} s), peak PSS ${fmt(mb(peak))} MB`);
    const opens = [];
    for (let k = 0; k < REPEAT; k++) {
      const { app, home } = await openPair(bench.display, left, right);
      try {
        const pid = app.pid();
        const { value, peak: openPeak } = await peakDuring(() => pss(pid), () => bench.inPage(app, '__scrollBench.open()'));
        opens.push({ ...value, peak: openPeak });
      } finally {
        await app.stop();
        rmSync(home, { recursive: true, force: true });
      }
    }
    const o = (pick) => medianOf(opens.map(pick));
    console.log(
      `  opened from the recent list: rows after ${fmt(o((r) => r.rowsMs))} ms; longest gap between frames ${fmt(o((r) => r.frameGap))} ms, ` +
        `between tasks ${fmt(o((r) => r.taskGap))} ms; peak PSS ${fmt(mb(o((r) => r.peak)))} MB`
    );
  }
}
