#!/usr/bin/env node
// Time from launch until a GUI program is ready: its window is mapped and its whole process tree has
// used no CPU for 0.6 s. The same for every program measured, so their ratios are fair.
// Usage: node scripts/floor/ready-time.mjs DISPLAY COMMAND...
// Prints "mapped S s, ready S s, peak_rss N MB", then ends the program's process tree.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { processTree as tree } from '../../tests/e2e/harness.mjs';

const IDLE_MS = 600;
const POLL_MS = 50;
const GIVE_UP_MS = 120000;
const PAGE = 4096;

const [display, ...command] = process.argv.slice(2);
if (!display || command.length === 0) {
  console.error('usage: ready-time DISPLAY COMMAND...');
  process.exit(2);
}

// The fields of /proc/PID/stat after the command name (the state first), or null once it is gone.
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// CPU ticks (user and system) and resident bytes summed over the processes.
function usage(pids) {
  let ticks = 0;
  let rss = 0;
  for (const pid of pids) {
    const fields = stat(pid);
    if (!fields) continue;
    ticks += Number(fields[11]) + Number(fields[12]);
    rss += Number(fields[21]) * PAGE;
  }
  return { ticks, rss };
}

const env = { ...process.env, DISPLAY: display };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const start = performance.now();
const child = spawn(command[0], command.slice(1), { env, stdio: 'ignore' });
let mapped = null;
let lastTicks = -1;
let lastChange = performance.now();
let peak = 0;
while (performance.now() - start < GIVE_UP_MS) {
  await sleep(POLL_MS);
  if (mapped === null) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)], { env, encoding: 'utf8' });
    if ((found.stdout ?? '').trim()) mapped = performance.now() - start;
  }
  const { ticks, rss } = usage(tree(child.pid));
  peak = Math.max(peak, rss);
  if (ticks !== lastTicks) {
    lastTicks = ticks;
    lastChange = performance.now();
  }
  if (mapped !== null && performance.now() - lastChange > IDLE_MS) break;
}
const seconds = (ms) => (ms / 1000).toFixed(2);
console.log(`mapped ${mapped === null ? '-1.00' : seconds(mapped)} s, ready ${seconds(lastChange - start)} s, peak_rss ${Math.round(peak / 2 ** 20)} MB`);
for (const pid of tree(child.pid).reverse()) {
  try {
    process.kill(pid, 'SIGTERM');
  } catch {}
}
await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)));
