// Time from launch until a GUI program is ready: its window is mapped and its whole process tree has
// used no CPU for IDLE_MS. The same method for any program, so figures of two programs compare fairly.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const IDLE_MS = 600;
const TICKS = 100; // clock ticks per second on Linux

function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    out.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return out;
}

function cpuAndRss(pids) {
  let cpu = 0;
  let rss = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      cpu += Number(fields[11]) + Number(fields[12]);
      rss += Number(fields[21]) * 4096;
    } catch {}
  }
  return { cpu, rss };
}

function windowMapped(pid, env) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env, stdio: ['ignore', 'pipe', 'ignore'] })
      .toString()
      .trim() !== '';
  } catch {
    return false;
  }
}

/** Answers { mappedS, readyS, peakRssMb, cpuS } for one launch of command on display. */
export async function readyTime(display, command, args = [], env = process.env, { timeoutMs = 120000 } = {}) {
  const childEnv = { ...env, DISPLAY: display };
  const t0 = performance.now();
  const child = spawn(command, args, { env: childEnv, stdio: 'ignore' });
  let mapped = null;
  let lastCpu = -1;
  let lastChange = performance.now();
  let peak = 0;
  let cpu = 0;
  while (performance.now() - t0 < timeoutMs) {
    await new Promise((r) => setTimeout(r, 50));
    if (mapped === null && windowMapped(child.pid, childEnv)) mapped = performance.now() - t0;
    const tree = processTree(child.pid);
    const now = cpuAndRss(tree);
    peak = Math.max(peak, now.rss);
    cpu = now.cpu;
    if (now.cpu !== lastCpu) {
      lastCpu = now.cpu;
      lastChange = performance.now();
    }
    if (mapped !== null && performance.now() - lastChange > IDLE_MS) break;
  }
  const ready = lastChange - t0;
  for (const pid of processTree(child.pid).reverse()) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {}
  }
  await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
  return { mappedS: (mapped ?? -1) / 1000, readyS: ready / 1000, peakRssMb: peak / 2 ** 20, cpuS: cpu / TICKS };
}
