// Work the page no longer waits for stops: a reload (or a new comparison) during a slow diff ends
// its git and skips what was queued behind it, so the next small comparison answers at once; line
// readers a page left open close when it starts over, and a page holds only so many.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { launch, makeHome, join, writeFileSync, existsSync, isRunning } from './harness.mjs';
import { fakeBin, reload, reloadWith, onboarded, textOf } from './page-helpers.mjs';

// A git that, for a path with "slow" in it, notes its process id and then takes far longer than
// any test waits; other pairs go to the real git at once.
function slowGit(dir) {
  const started = join(dir, 'slow-started');
  const bin = fakeBin({
    git: `#!/bin/sh\ncase "$*" in *slow*) echo $$ >> '${started}'; sleep 600;; esac\nexec /usr/bin/git "$@"\n`
  });
  const pids = () => (existsSync(started) ? readFileSync(started, 'utf8').trim().split('\n').map(Number) : []);
  return { bin, pids };
}

function pairs(home) {
  const files = { slowLeft: 'slow-a.txt', slowRight: 'slow-b.txt', left: 'a.txt', right: 'b.txt' };
  for (const [key, name] of Object.entries(files)) {
    files[key] = join(home, name);
    writeFileSync(files[key], key.endsWith('Left') || key === 'left' ? 'one\nsame\n' : 'two\nsame\n');
  }
  return files;
}

const POST = `window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd: 'run_git_diff', args: arguments[0] })).catch(() => {});`;

// The program with the slow git first on its PATH, and the file pairs in its home.
async function launchWithSlowGit(t) {
  const home = makeHome();
  const git = slowGit(home);
  const app = await launch({ home, path: git.bin });
  t.after(() => app.stop());
  return { app, git, f: pairs(app.home) };
}

test('a reload during a slow diff ends its git and what waited behind it; a small diff then answers at once', async (t) => {
  const { app, git, f } = await launchWithSlowGit(t);
  const slow = { leftPath: f.slowLeft, rightPath: f.slowRight, ignoreWhitespace: false };
  // One runs, one waits its turn behind it.
  await app.exec(POST, slow);
  await app.exec(POST, { ...slow, ignoreWhitespace: true });
  const [running] = await app.waitFor(() => (git.pids().length ? git.pids() : null), { message: 'the slow git to start' });
  assert.ok(isRunning(running));

  await reload(app);
  await app.waitFor(() => !isRunning(running), { message: 'the slow git to be stopped' });
  const small = await app.call('run_git_diff', { leftPath: f.left, rightPath: f.right, ignoreWhitespace: false });
  assert.equal(small.ok, true, small.error);
  assert.match(small.value, /^-one\n\+two\n same\n/m);
  assert.deepEqual(git.pids(), [running], 'the diff that waited behind the slow one never started');
});

test('a new comparison while a slow one loads withdraws it: its git ends and the new diff shows', async (t) => {
  const { app, git, f } = await launchWithSlowGit(t);
  const recent = [
    { leftPath: f.slowLeft, rightPath: f.slowRight, date: new Date().toISOString(), id: f.slowLeft + '|' + f.slowRight },
    { leftPath: f.left, rightPath: f.right, date: new Date().toISOString(), id: f.left + '|' + f.right }
  ];
  await reloadWith(app, { ...onboarded, recentFilePairs: JSON.stringify(recent) });

  await app.click('.recent-row');
  const [running] = await app.waitFor(() => (git.pids().length ? git.pids() : null), { message: 'the slow git to start' });
  await app.exec(`[...document.querySelectorAll('.recent-row')].find((row) => !row.textContent.includes('slow')).dataset.e2e = 'small'`);
  await app.click('[data-e2e="small"]');
  await app.waitForElement('.diff-scroll [id^="row-"]', 15000);
  await app.waitFor(() => !isRunning(running), { message: 'the withdrawn git to be stopped' });
  assert.equal(await app.exec('return document.body.textContent.includes("two")'), true);
  assert.equal(await textOf(app, '.error'), null, 'the withdrawn run shows no error');
});

// The program's descriptors open on `file`: others (a call's watch, the web view's) come and go.
const descriptorsOn = (app, file) =>
  readdirSync(`/proc/${app.pid()}/fd`).filter((fd) => {
    try {
      return readlinkSync(`/proc/${app.pid()}/fd/${fd}`) === file;
    } catch {
      return false;
    }
  }).length;

// Opens `count` line readers of `path`, fifty at a time (a call waiting for its answer holds a
// descriptor of its own); answers how many were answered with an id.
const OPEN_READERS = `const [path, count, done] = arguments;
  const post = (m) => window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify(m));
  (async () => {
    let opened = 0;
    for (let k = 0; k < count; k += 50) {
      const open = () => post({ cmd: 'fs:read_text_file_lines', args: { path } });
      const all = await Promise.allSettled(Array.from({ length: Math.min(50, count - k) }, open));
      opened += all.filter((r) => r.status === 'fulfilled').length;
    }
    return opened;
  })().then(done);`;

test('line readers a page left open close when it starts over', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const file = join(app.home, 'lines.txt');
  writeFileSync(file, 'a\nb\n'.repeat(5000));
  const descriptors = () => descriptorsOn(app, file);
  const before = descriptors();
  assert.equal(await app.execAsync(OPEN_READERS, file, 200), 200);
  assert.ok(descriptors() >= before + 200, 'each open reader holds its file');
  await reload(app);
  await app.waitFor(() => descriptors() < before + 20, { message: 'the readers to close' });
});

test('a page that opens more line readers than it may hold still reads, saves and runs git', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const file = join(app.home, 'lines.txt');
  writeFileSync(file, 'a\nb\n'.repeat(5000));
  const { left, right } = pairs(app.home);
  // A descriptor limit that readers without a bound would use up.
  const pid = app.pid();
  execFileSync('prlimit', ['--pid', String(pid), `--nofile=${readdirSync(`/proc/${pid}/fd`).length + 400}:`]);

  assert.equal(await app.execAsync(OPEN_READERS, file, 800), 800);
  assert.ok(descriptorsOn(app, file) <= 256, 'the readers used longest ago were closed');
  assert.deepEqual(await app.call('fs:read_text_file', { path: left }), { ok: true, value: 'one\nsame\n' });
  const saved = join(app.home, 'saved.txt');
  assert.deepEqual(await app.call('fs:write_text_file', { path: saved, contents: 'saved\n' }), { ok: true, value: null });
  assert.equal(readFileSync(saved, 'utf8'), 'saved\n');
  const diff = await app.call('run_git_diff', { leftPath: left, rightPath: right, ignoreWhitespace: false });
  assert.equal(diff.ok, true, diff.error);
  assert.match(diff.value, /^-one\n\+two\n same\n/m);
});
