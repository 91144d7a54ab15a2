// Work the page no longer waits for stops: a reload (or a new comparison) during a slow diff ends
// its git and skips what was queued behind it, so the next small comparison answers at once; a
// command never waits behind a slow comparison; the launch's own diff stops like the page's; no git
// outlives the window, closed or quit; line readers a page left open close when it starts over, and
// a page holds only so many.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { launch, makeHome, join, writeFileSync, existsSync, isRunning, sleep } from './harness.mjs';
import { fakeBin, reload, reloadWith, onboarded, textOf } from './page-helpers.mjs';

// A git whose every diff but that of the quick pair (`quick`, the left file's path) notes its
// process id and that of its own child and then takes far longer than any test waits; the quick
// pair and every other run go to the real git at once.
function slowGit(dir, quick) {
  const started = join(dir, 'slow-started');
  const bin = fakeBin({
    git: `#!/bin/sh\ncase "$*" in *'${quick}'*) ;; *diff*) sleep 600 & echo "$$ $!" >> '${started}'; wait; exit 1;; esac\nexec /usr/bin/git "$@"\n`
  });
  const runs = () =>
    existsSync(started) ? readFileSync(started, 'utf8').trim().split('\n').map((line) => line.split(' ').map(Number)) : [];
  // The stand-in of each slow run, and every process of them all (each stand-in and its sleep).
  const pids = () => runs().map(([shell]) => shell);
  const processes = () => runs().flat();
  return { bin, pids, processes };
}

function pairs(home) {
  const files = { slowLeft: 'slow-a.txt', slowRight: 'slow-b.txt', left: 'a.txt', right: 'b.txt' };
  for (const [key, name] of Object.entries(files)) {
    files[key] = join(home, name);
    writeFileSync(files[key], key.endsWith('Left') || key === 'left' ? 'one\nsame\n' : 'two\nsame\n');
  }
  // Two folders of a few differing files: a long walk, as every git of it is slow.
  for (const side of ['slow-left', 'slow-right']) {
    mkdirSync(join(home, side));
    for (const name of ['x.txt', 'y.txt', 'z.txt']) writeFileSync(join(home, side, name), side + '\n');
  }
  files.slowFolderLeft = join(home, 'slow-left');
  files.slowFolderRight = join(home, 'slow-right');
  return files;
}

const POST = `window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd: 'run_git_diff', args: arguments[0] })).catch(() => {});`;
// The same with a number the page may withdraw it by, as the page's own comparisons carry.
const POST_NUMBERED = `window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd: 'run_git_diff', args: arguments[0], call: arguments[1] })).catch(() => {});`;
const WITHDRAW = `window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ withdraw: arguments[0] })).catch(() => {});`;

// The program with the slow git first on its PATH, and the file pairs in its home. A slow git a
// failing test leaves is ended with it.
async function launchWithSlowGit(t, args = () => []) {
  const home = makeHome();
  const f = pairs(home);
  const git = slowGit(home, f.left);
  const app = await launch({ home, path: git.bin, args: args(f) });
  t.after(() => app.stop());
  t.after(() => {
    for (const pid of git.processes()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  });
  return { app, git, f };
}

// The launch arguments of a diff launch of the slow pair.
const launchPair = (f) => ['--local', f.slowLeft, '--remote', f.slowRight];

const slowRun = (app, git, count = 1) =>
  app.waitFor(() => (git.pids().length >= count ? git.pids()[count - 1] : null), { message: 'the slow git to start' });

test('a reload during slow diffs ends their gits; a small diff then answers at once', async (t) => {
  const { app, git, f } = await launchWithSlowGit(t);
  const slow = { leftPath: f.slowLeft, rightPath: f.slowRight, ignoreWhitespace: false };
  // Neither waits for the other: both run at once.
  await app.exec(POST, slow);
  await app.exec(POST, { ...slow, ignoreWhitespace: true });
  await slowRun(app, git, 2);
  assert.ok(git.processes().every(isRunning));

  await reload(app);
  await app.waitFor(() => git.processes().every((pid) => !isRunning(pid)), { message: 'the slow gits and their children to be stopped' });
  const small = await app.call('run_git_diff', { leftPath: f.left, rightPath: f.right, ignoreWhitespace: false });
  assert.equal(small.ok, true, small.error);
  assert.match(small.value, /^-one\n\+two\n same\n/m);
  assert.equal(git.pids().length, 2, 'no slow git started again');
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

test('during a long folder walk other commands answer at once; withdrawn, the walk ends its git and starts no other', async (t) => {
  const { app, git, f } = await launchWithSlowGit(t);
  await app.exec(POST_NUMBERED, { leftPath: f.slowFolderLeft, rightPath: f.slowFolderRight, ignoreWhitespace: false }, 7);
  const walking = await slowRun(app, git);

  const status = await app.call('check_git_status');
  assert.deepEqual(status, { ok: true, value: { installed: false, outdated: false } }, 'the Settings status');
  const small = await app.call('run_git_diff', { leftPath: f.left, rightPath: f.right, ignoreWhitespace: false });
  assert.equal(small.ok, true, small.error);
  assert.match(small.value, /^-one\n\+two\n same\n/m);
  assert.ok(isRunning(walking), 'the walk went on beside them');

  await app.exec(WITHDRAW, 7);
  await app.waitFor(() => git.processes().every((pid) => !isRunning(pid)), { message: 'the walk\'s git and its child to end' });
  const next = await app.call('run_git_diff', { leftPath: f.left, rightPath: f.right, ignoreWhitespace: false });
  assert.equal(next.ok, true, next.error);
  assert.deepEqual(git.pids(), [walking], 'the withdrawn walk started no git for its other pairs');
});

test('a reload during the launch\'s slow diff ends its git, the next commands answer, and closing the window ends the page\'s own', async (t) => {
  const { app, git, f } = await launchWithSlowGit(t, launchPair);
  const launched = await slowRun(app, git);
  await reload(app);
  await app.waitFor(() => !isRunning(launched), { message: 'the launch\'s git to be stopped' });
  const status = await app.call('check_git_status');
  assert.equal(status.ok, true, status.error);
  const small = await app.call('run_git_diff', { leftPath: f.left, rightPath: f.right, ignoreWhitespace: false });
  assert.equal(small.ok, true, small.error);

  // The reloaded page asks for the launch pair again, with a git of its own.
  const own = await slowRun(app, git, 2);
  const program = app.pid();
  await app.closeWindow();
  await app.waitFor(() => !isRunning(program), { message: 'the program to end' });
  await app.waitFor(() => git.processes().every((pid) => !isRunning(pid)), { timeout: 3000, message: `no git left (${own})` });
});

// File → Quit at the menu bar in the window's top-left corner (no window manager under Xvfb).
async function quit(app) {
  await app.focusWindow();
  await app.xdotool('mousemove', '18', '12', 'click', '1');
  await sleep(400);
  await app.xdotool('mousemove', '40', '64', 'click', '1');
}

for (const { way, whose, args, leave } of [
  { way: 'closing the window', whose: 'the launch\'s diff', args: launchPair, leave: (app) => app.closeWindow() },
  { way: 'File → Quit', whose: 'the launch\'s diff', args: launchPair, leave: quit },
  { way: 'File → Quit', whose: 'a diff the page asked for', args: () => [], leave: quit }
]) {
  test(`${way} during ${whose} leaves no git running`, async (t) => {
    const { app, git, f } = await launchWithSlowGit(t, args);
    if (!args(f).length) await app.exec(POST, { leftPath: f.slowLeft, rightPath: f.slowRight, ignoreWhitespace: false });
    await slowRun(app, git);
    const program = app.pid();
    await leave(app);
    await app.waitFor(() => !isRunning(program), { message: 'the program to end' });
    await app.waitFor(() => git.processes().every((pid) => !isRunning(pid)), { timeout: 3000, message: 'no git left' });
  });
}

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
