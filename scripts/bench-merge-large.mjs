// Figures of a merge with very large conflicts on the real program, printed by scripts/bench-merge
// (or alone: node scripts/bench-merge-large.mjs): one conflict of 20,000 lines a side among 300,
// two of 2,000, the rest of two lines, with context between them. In the page: a fling over the
// whole list (one viewport a frame, down and up), the next-conflict key into the large conflict
// and out of it, a resolution of it, and the resident memory of the process tree after the load
// and at the peak. With BENCH_BASELINE (another build) the same runs on it, in turns.
// BENCH_LARGE_PASSES sets the fling passes (default 2), BENCH_LARGE_REPEAT the turns (default 1).
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, launch, makeHome, sleep, startXvfb, treeRssKb } from '../tests/e2e/harness.mjs';
import { reloadWith } from '../tests/e2e/page-helpers.mjs';
import { inPage } from './bench-page.mjs';

const PASSES = Number(process.env.BENCH_LARGE_PASSES ?? 2);
const REPEAT = Number(process.env.BENCH_LARGE_REPEAT ?? 1);
const CONFLICTS = 300;
const LARGE = { 149: 20000, 49: 2000, 249: 2000 };
const CONTEXT = 100;

function conflictedText() {
  const out = [];
  for (let c = 0; c < CONFLICTS; c++) {
    for (let i = 0; i < CONTEXT; i++) out.push(`    const value${out.length + 1} = compute(${out.length + 1}, "an ordinary line of code");`);
    const n = LARGE[c] ?? 2;
    const side = (name) => Array.from({ length: n }, (_, i) => `  ${name} ${c}.${i} = merge(${i}, "one side of a large conflict");`);
    out.push('<<<<<<< HEAD', ...side('mine'), '||||||| base', ...side('base'), '=======', ...side('theirs'), '>>>>>>> feature');
  }
  for (let i = 0; i < CONTEXT; i++) out.push(`    const tail${i} = ${i};`);
  return out.join('\n') + '\n';
}

// Runs in the page's own world.
const PROBES = String.raw`
(() => {
  const B = (window.__largeBench = {});
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const list = () => document.querySelector('.sections-scroll');
  // Frames until the page has been calm (no frame gap over 50 ms) for calmMs; the longest gap.
  const calm = async (calmMs = 1000, limitMs = 60000) => {
    const start = performance.now();
    let last = await frame(), since = last, slowest = 0;
    while (last - since < calmMs && last - start < limitMs) {
      const now = await frame();
      if (now - last > 50) since = now;
      slowest = Math.max(slowest, now - last);
      last = now;
    }
    return slowest;
  };
  B.calm = calm;
  B.census = () => ({
    elements: document.querySelectorAll('.merge-view *').length,
    conflictRows: document.querySelectorAll('.conflict-row').length,
    blocks: document.querySelectorAll('.sections-scroll .block').length
  });
  B.fling = async (passes) => {
    const sc = list();
    sc.scrollTop = 0;
    await calm(500);
    const gaps = [];
    let last = await frame();
    for (let pass = 0; pass < passes; pass++) {
      const down = pass % 2 === 0;
      for (;;) {
        const top = sc.scrollTop, height = sc.clientHeight;
        if (down ? top + height >= sc.scrollHeight - 1 : top <= 0) break;
        sc.scrollTop = down ? top + height : Math.max(0, top - height);
        const now = await frame();
        gaps.push(now - last);
        last = now;
      }
    }
    return gaps;
  };
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true }));
  const label = () => document.querySelector('.nav-label').textContent;
  const elementOf = (n) => [...document.querySelectorAll('[id^="conflict-"]')].find((e) => e.querySelector('.conflict-label')?.textContent.startsWith('Conflict ' + n + ' of '));
  const atTop = (n) => {
    const el = elementOf(n);
    return !!el && Math.abs(el.getBoundingClientRect().top - list().getBoundingClientRect().top) <= 1;
  };
  // Presses the next-conflict key until the n-th conflict (1-based) is current, without timing.
  B.goTo = async (n) => {
    while (label() !== n + ' of ${CONFLICTS}') {
      key('ArrowDown');
      await frame();
    }
    return calm(1500);
  };
  // One press of the key: painted after (two frames), at the top of the list after, the longest
  // frame until the list is calm again.
  B.next = async () => {
    const n = Number(label().split(' ')[0]) % ${CONFLICTS} + 1;
    const t0 = performance.now();
    key('ArrowDown');
    await frame();
    const painted = (await frame()) - t0;
    let arrived = null;
    let last = performance.now(), since = last, slowest = painted;
    while (performance.now() - t0 < 20000) {
      const now = await frame();
      slowest = Math.max(slowest, now - last);
      if (now - last > 50) since = now;
      last = now;
      if (arrived === null && atTop(n)) arrived = now - t0;
      if (arrived !== null && now - since > 800) break;
    }
    return { painted, arrived, slowest };
  };
  // Scrolls a viewport a frame until the current conflict's action bar is on screen; presses
  // "Use Mine": painted after, and the longest frame in the second after.
  B.resolveCurrent = async () => {
    const id = elementOf(Number(label().split(' ')[0]))?.id;
    if (!id) return null;
    const sc = list();
    const box = sc.getBoundingClientRect();
    const bar = () => {
      const b = document.getElementById(id)?.querySelector('.resolution-bar');
      if (!b) return null;
      const r = b.getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom ? b : null;
    };
    let frames = 0;
    while (!bar() && frames < 5000) {
      sc.scrollTop += sc.clientHeight / 2;
      await frame();
      frames++;
    }
    await calm(800);
    const button = bar()?.querySelector('.action-btn');
    if (!button) return null;
    const t0 = performance.now();
    button.click();
    await frame();
    const painted = (await frame()) - t0;
    let last = performance.now(), slowest = painted;
    while (performance.now() - t0 < 1000) {
      const now = await frame();
      slowest = Math.max(slowest, now - last);
      last = now;
    }
    return { painted, slowest, remaining: document.querySelector('.status-conflicts')?.textContent };
  };
})();
`;

const sorted = (values) => [...values].sort((a, b) => a - b);
const quantile = (values, q) => (values.length ? sorted(values)[Math.min(values.length - 1, Math.floor(q * values.length))] : null);
const fmt = (v, digits = 0) => (v === null || v === undefined || !Number.isFinite(v) ? '—' : Number(v).toFixed(digits));
const median = (values) => quantile(values.filter(Number.isFinite), 0.5);

// Peak of the tree's resident memory while `work` runs, read every 250 ms.
async function peakDuring(pid, work) {
  let peak = treeRssKb(pid);
  const timer = setInterval(() => (peak = Math.max(peak, treeRssKb(pid))), 250);
  try {
    const value = await work();
    return { value, peak: Math.max(peak, treeRssKb(pid)) };
  } finally {
    clearInterval(timer);
  }
}

async function run(display, text, binary) {
  const home = makeHome('pellivar-bench-merge-large-');
  try {
    // Directly in HOME, where a launch opens it without a pick.
    const file = join(home, 'large-conflicts.txt');
    writeFileSync(file, text);
    const setup = await launch({ home, display, binary });
    await reloadWith(setup, { hasCompletedOnboarding: 'true', mergePreviewPanelOpen: 'true' });
    await setup.stop();
    const app = await launch({ home, display, binary, args: ['--local', join(home, 'l'), '--remote', join(home, 'r'), '--merged', file] });
    try {
      const opened = performance.now();
      await app.waitForElement('.merge-view .preview-row', 120000);
      await app.exec(`const s = document.createElement('script'); s.textContent = arguments[0]; document.head.appendChild(s); return true`, PROBES);
      const pid = app.pid();
      const { peak: loadPeak } = await peakDuring(pid, () => inPage(app, '__largeBench.calm(1500)'));
      const shownMs = performance.now() - opened;
      const afterLoad = treeRssKb(pid);
      const census = await app.exec('return __largeBench.census()');
      let peak = loadPeak;
      const fling = await peakDuring(pid, () => inPage(app, `__largeBench.fling(${PASSES})`));
      peak = Math.max(peak, fling.peak);
      const flingCensus = await app.exec('return __largeBench.census()');
      const steps = await peakDuring(pid, async () => {
        await inPage(app, '__largeBench.goTo(149)');
        const into = await inPage(app, '__largeBench.next()');
        const resolved = await inPage(app, '__largeBench.resolveCurrent()');
        const past = await inPage(app, '__largeBench.next()');
        const ordinary = [];
        for (let k = 0; k < 5; k++) ordinary.push(await inPage(app, '__largeBench.next()'));
        return { into, resolved, past, ordinary };
      });
      peak = Math.max(peak, steps.peak);
      return { shownMs, afterLoad, peak, census, flingCensus, gaps: fling.value, ...steps.value };
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

function report(name, runs) {
  const m = (pick) => median(runs.map(pick));
  const gaps = runs.flatMap((r) => r.gaps);
  const c = runs[0];
  console.log(`  ${name}:`);
  console.log(`    shown and calm ${fmt(m((r) => r.shownMs))} ms after launch; ${c.census.elements} elements in the view, ${c.census.conflictRows} conflict rows built (${c.flingCensus.conflictRows} after the fling)`);
  console.log(`    fling over ${fmt(gaps.length / runs.length)} frames: median ${fmt(quantile(gaps, 0.5), 1)} ms, p99 ${fmt(quantile(gaps, 0.99), 1)} ms, slowest ${fmt(Math.max(...gaps), 1)} ms, ${gaps.filter((g) => g > 100).length / runs.length} frames over 100 ms`);
  const step = (label, pick) => {
    const s = runs.map(pick).filter(Boolean);
    console.log(`    ${label.padEnd(36)} painted after ${fmt(median(s.map((x) => x.painted)))} ms, at the top after ${fmt(median(s.map((x) => x.arrived)))} ms, slowest frame ${fmt(median(s.map((x) => x.slowest)))} ms`);
  };
  step('next conflict into the 20,000 lines', (r) => r.into);
  step('next conflict past them', (r) => r.past);
  step('next conflict, ordinary (median of 5)', (r) => ({ painted: median(r.ordinary.map((o) => o.painted)), arrived: median(r.ordinary.map((o) => o.arrived)), slowest: median(r.ordinary.map((o) => o.slowest)) }));
  const res = runs.map((r) => r.resolved).filter(Boolean);
  console.log(`    ${'"Use Mine" on the 20,000 lines'.padEnd(36)} painted after ${fmt(median(res.map((x) => x.painted)))} ms, slowest frame in the second after ${fmt(median(res.map((x) => x.slowest)))} ms (${res[0]?.remaining ?? 'not reached'})`);
  const load = m((r) => r.afterLoad);
  const peak = m((r) => r.peak);
  console.log(`    memory of the process tree (RSS): ${fmt(load / 1024)} MB after load, ${fmt(peak / 1024)} MB at the peak (${fmt(peak / load, 2)} × after load)`);
  return { p99: quantile(gaps, 0.99), slowest: Math.max(...gaps), next: m((r) => r.into.painted), ratio: peak / load };
}

export async function largeConflictFigures({ display, baseline = process.env.BENCH_BASELINE ?? null }) {
  const text = conflictedText();
  console.log(`\n== ${CONFLICTS} conflicts, one of 20,000 lines a side and two of 2,000 (diff3), preview open; ${PASSES} fling passes, ${REPEAT} turn(s)`);
  const ours = [];
  const base = [];
  // This build's figures as soon as its last turn is done: the baseline's may take long.
  let f;
  for (let k = 0; k < REPEAT; k++) {
    ours.push(await run(display, text, BINARY));
    if (k === REPEAT - 1) f = report(`this build (${BINARY})`, ours);
    if (baseline) base.push(await run(display, text, baseline));
  }
  if (baseline) report(`baseline (${baseline})`, base);
  console.log(
    `  goals: fling p99 ${fmt(f.p99, 1)} ms (at most 100), slowest ${fmt(f.slowest, 1)} ms (at most 250); next conflict painted ${fmt(f.next)} ms (at most 250); ` +
      `peak memory ${fmt(f.ratio, 2)} × after load (at most 2)`
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const xvfb = await startXvfb();
  try {
    await largeConflictFigures({ display: xvfb.display });
  } finally {
    await xvfb.stop();
  }
}
