// Benchmark of a large answer's way from the host to the page, on the real program under Xvfb: the
// diff of two files that each hold one long line (one character differs). Prints, per line length
// and per way of taking a held answer (through the web process extension, when it is loaded, and
// by fetching it over our scheme), the median over BENCH_REPEAT calls of: git alone (to a pipe),
// the call's reply, getting the held answer's body, making the page's string of it (the extension
// makes the string itself, so there it is part of the body), the whole call, and the page's longest
// stall (the widest gap between 10 ms timers) while it ran. Figures only; it never fails on a time.
// usage: node scripts/bench-bridge.mjs [line lengths in MB, e.g. 2,20]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, makeHome } from '../tests/e2e/harness.mjs';

const sizes = (process.argv[2] ?? '2,20').split(',').map(Number);
const REPEAT = Number(process.env.BENCH_REPEAT ?? 3);
const work = mkdtempSync(join(tmpdir(), 'pellivar-bench-bridge-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function makePair(mb) {
  const line = Buffer.alloc(mb * 1e6, 'abcdefghij klmnopqrst uvwxyz0123 ');
  const a = join(work, `left-${mb}.txt`);
  const b = join(work, `right-${mb}.txt`);
  writeFileSync(a, Buffer.concat([line, Buffer.from('\n')]));
  line[line.length >> 1] = 0x23;
  writeFileSync(b, Buffer.concat([line, Buffer.from('\n')]));
  return [a, b];
}

// The page's own way to the host (ui/lib/host/transport.ts), timed stage by stage.
const CALL = `const [left, right, way, done] = arguments;
  const message = JSON.stringify({ cmd: 'run_git_diff', args: { leftPath: left, rightPath: right, ignoreWhitespace: false } });
  let stall = 0, last = performance.now(), on = true;
  const tick = () => { const t = performance.now(); stall = Math.max(stall, t - last); last = t; if (on) setTimeout(tick, 10); };
  setTimeout(tick, 10);
  const t0 = performance.now();
  window.webkit.messageHandlers.pellivar.postMessage(message).then(async (reply) => {
    const t1 = performance.now();
    let t2 = t1, text;
    if (reply !== null && typeof reply === 'object' && way === 'take') {
      // The extension hands over blocks cut at line ends; a text answer stays in them.
      const blocks = await new Promise((resolve, reject) => window.__pellivarTake(reply.id, (e, body) => (e === null ? resolve(body) : reject(e))));
      t2 = performance.now();
      text = reply.text ? blocks : JSON.parse(blocks.join(''));
    } else if (reply !== null && typeof reply === 'object') {
      const bytes = await (await fetch(reply.answer, { cache: 'no-store' })).arrayBuffer();
      t2 = performance.now();
      text = new TextDecoder().decode(bytes);
      if (!reply.text) text = JSON.parse(text);
    } else {
      text = JSON.parse(reply);
    }
    const t3 = performance.now();
    setTimeout(() => { on = false; done({ reply: t1 - t0, fetch: t2 - t1, string: t3 - t2, total: t3 - t0, stall, length: Array.isArray(text) ? text.reduce((n, b) => n + b.length, 0) : text.length }); }, 50);
  }, (error) => done({ error: String(error) }));`;

const home = makeHome('pellivar-bench-bridge-home-');
const app = await launch({ home });
const ways = (await app.exec("return typeof window.__pellivarTake === 'function'")) ? ['take', 'fetch'] : ['fetch'];
try {
  for (const mb of sizes) {
    const [a, b] = makePair(mb);
    const git = [];
    const runs = { take: [], fetch: [] };
    for (let k = 0; k < REPEAT; k++) {
      const t = performance.now();
      execFileSync('sh', ['-c', 'git diff --no-index --no-ext-diff --unified=100000 -- "$0" "$1" | cat >/dev/null', a, b]);
      git.push(performance.now() - t);
      for (const way of ways) {
        const run = await app.execAsync(CALL, a, b, way);
        if (run.error) throw new Error(run.error);
        runs[way].push(run);
      }
    }
    console.log(`${mb} MB line (${(runs[ways[0]][0].length / 1e6).toFixed(1)} MB of diff): git ${Math.round(median(git))} ms`);
    for (const way of ways) {
      const fig = (key) => `${Math.round(median(runs[way].map((r) => r[key])))} ms`;
      const label = way === 'take' ? 'through the extension' : 'fetched over the scheme';
      console.log(
        `  ${label}: reply ${fig('reply')}, body ${fig('fetch')}, string ${fig('string')}, whole call ${fig('total')}, ` +
          `longest stall ${fig('stall')}`
      );
    }
  }
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}
