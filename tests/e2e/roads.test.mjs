// The roads a user of the git integration takes, on the real program with real git: the program
// installed by scripts/install (into a temporary prefix, with nothing of the build folder on PATH),
// the integration set up from its Settings (or by `run_git_setup` from its page), then
// `git difftool` and `git mergetool` in a temporary repository, through the installed launcher.
//
// How the program is driven: git starts the launcher, and the launcher starts `pellivar` by name
// through PATH. WebKitWebDriver cannot attach to a program it did not start itself, so a stand-in
// named `pellivar` sits in front of the installed program on PATH. It finds the real program further
// along PATH (the launcher's own lookup), records it with its arguments, folder and environment,
// and waits until the test says the program has ended; meanwhile the test starts that same program
// with those same arguments under WebDriver, from the same folder and with git's environment. The
// launcher therefore still waits on a process that lives exactly as long as the window, and git
// still waits on the launcher. Driving the page through X alone (keys and pictures) was the other
// choice, but it cannot read the page's state, and a wrapper that starts its own WebDriver session
// would only move the same handshake into a shell script. Two roads (a diff closed, a merge quit
// without saving) run with no stand-in at all: git, the launcher and the installed program.
//
// Where the repository lies: the file-system service admits the home and temporary folders and
// their direct entries only, so a merged file at the top of a repository opens directly only when
// the repository is the home folder itself. Most roads use that; the usual layout (a repository in
// a sub-folder of HOME) gives the refusal and the dialog, which has its own road.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname } from 'node:path';
import {
  isRunning,
  launch,
  lines,
  makeHome,
  pathWithoutBuild,
  runScript,
  startXvfb,
  sleep,
  tempHome,
  join,
  readFileSync,
  writeFileSync,
  SHOTS
} from './harness.mjs';
import { fakeBin, press, pressCommand, textOf, waitText, windowShot } from './page-helpers.mjs';

// One install for the whole file, as a user makes it; every road finds this program on PATH.
let INSTALLED;
let installHome;
before(() => {
  installHome = makeHome('pellivar-roads-install-');
  const prefix = join(installHome, 'prefix');
  const r = runScript('install', [prefix], { env: { ...process.env, HOME: installHome, PATH: pathWithoutBuild() } });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  INSTALLED = join(prefix, 'bin', 'pellivar');
});
after(() => rmSync(installHome, { recursive: true, force: true }));

const STAND_IN = `#!/bin/bash
# Stands in for pellivar while git runs the launcher (see roads.test.mjs).
here=$(cd "$(dirname "$0")" && pwd)
real=
IFS=: read -r -a folders <<< "$PATH"
for folder in "\${folders[@]}"; do
    [ "$folder" = "$here" ] && continue
    if [ -f "$folder/pellivar" ] && [ -x "$folder/pellivar" ]; then real="$folder/pellivar"; break; fi
done
calls="$PELLIVAR_ROADS_CALLS"
env -0 > "$calls/env.tmp"
printf '%s\\0' "$real" "$PWD" "$@" > "$calls/call.tmp"
mv "$calls/env.tmp" "$calls/env"
mv "$calls/call.tmp" "$calls/call"
for _ in $(seq 3000); do
    [ -e "$calls/ended" ] || [ ! -d "$calls" ] && break
    sleep 0.1
done
rm -f "$calls/call" "$calls/env" "$calls/ended"
`;

// One test's world: an X display, a HOME, the stand-in, and a cleanup list run last-first.
async function world(t, { homePrefix = 'pellivar-roads-home-' } = {}) {
  const cleanups = [];
  t.after(async () => {
    for (const fn of cleanups.reverse()) await Promise.resolve().then(fn).catch(() => {});
  });
  const x = await startXvfb();
  cleanups.push(() => x.stop());
  const home = tempHome(t, homePrefix);
  const standIn = fakeBin({ pellivar: STAND_IN });
  cleanups.push(() => rmSync(standIn, { recursive: true, force: true }));
  const calls = mkdtempSync(join(tmpdir(), 'pellivar-roads-calls-'));
  cleanups.push(() => rmSync(calls, { recursive: true, force: true }));

  const env = { ...process.env, HOME: home, DISPLAY: x.display, GIT_CONFIG_NOSYSTEM: '1', NO_AT_BRIDGE: '1' };
  for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'WAYLAND_DISPLAY', 'GIT_DIR', 'GIT_WORK_TREE']) delete env[key];
  env.PELLIVAR_ROADS_CALLS = calls;
  const installed = `${dirname(INSTALLED)}:${pathWithoutBuild()}`;
  env.PATH = `${standIn}:${installed}`;
  const plainEnv = { ...env, PATH: installed };

  const w = {
    home,
    display: x.display,
    env,
    plainEnv,
    cleanups,

    // A repository at `dir` with its own identity; answers a synchronous git runner.
    repo(dir = home) {
      mkdirSync(dir, { recursive: true });
      const git = (...args) =>
        execFileSync('git', args, { cwd: dir, env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      git('init', '-q', '-b', 'main');
      git('config', 'user.name', 'Road Tester');
      git('config', 'user.email', 'roads@example.invalid');
      git('config', 'core.autocrlf', 'false');
      // HOME as the repository holds the program's own files too; they are not the user's work.
      writeFileSync(join(dir, '.git', 'info', 'exclude'), '/.*\n!/.gitattributes\n');
      // Commits `text` as `file`.
      const commit = (file, text, message = file) => {
        writeFileSync(join(dir, file), text);
        git('add', file);
        git('commit', '-q', '-m', message);
      };
      return { dir, git, commit };
    },

    // Starts a git command the way the user types it; answers { child, done: Promise<{code, out, err}> }.
    run(dir, args, { plain = false } = {}) {
      const child = spawn('git', args, { cwd: dir, env: plain ? plainEnv : env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
      let out = '';
      let err = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (err += d));
      const done = new Promise((ok) => child.on('exit', (code, signal) => ok({ code, signal, out, err })));
      cleanups.push(async () => {
        if (child.exitCode === null && child.signalCode === null) {
          writeFileSync(join(calls, 'ended'), '');
          await Promise.race([done, sleep(3000)]);
          if (child.exitCode === null) process.kill(-child.pid, 'SIGKILL');
        }
      });
      return { child, done, running: () => child.exitCode === null && child.signalCode === null };
    },

    // Waits for the launcher's start of `pellivar` and starts the same program with the same
    // arguments under WebDriver. Answers the app with `args`, `binary` and `quit()`.
    async attach(gitRun) {
      const callFile = join(calls, 'call');
      const start = Date.now();
      while (!existsSync(callFile)) {
        if (!gitRun.running()) {
          const r = await gitRun.done;
          throw new Error(`git ended (${r.code}) without waiting for pellivar:\n${r.out}\n${r.err}`);
        }
        if (Date.now() - start > 20000) throw new Error('the launcher did not start pellivar');
        await sleep(50);
      }
      const [binary, cwd, ...args] = readFileSync(callFile, 'utf8').split('\0').slice(0, -1);
      const callEnv = Object.fromEntries(
        readFileSync(join(calls, 'env'), 'utf8')
          .split('\0')
          .filter(Boolean)
          .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)])
      );
      const before = process.cwd();
      process.chdir(cwd);
      let app;
      try {
        app = await launch({ home, display: x.display, binary, args, env: callEnv });
      } finally {
        process.chdir(before);
      }
      cleanups.push(() => app.stop());
      Object.assign(app, {
        binary,
        args,
        cwd,
        flag: (name) => args[args.indexOf(name) + 1],
        // The user closes the window; once the program has ended, the stand-in ends too and the
        // launcher goes on.
        async quit() {
          const pid = app.pid();
          await app.closeWindow();
          await app.waitFor(() => !isRunning(pid), { message: 'pellivar to end', timeout: 15000 });
          await app.stop();
          writeFileSync(join(calls, 'ended'), '');
          await app.waitFor(() => !existsSync(callFile), { message: 'the stand-in to end' });
        }
      });
      return app;
    }
  };
  return w;
}

// For the roads with nothing in between: the window of the program that git's launcher started,
// once its page has had time to start (pictured as `shot`). Answers the window's id, process,
// executable and arguments, and `quit()`, which chooses File → Quit in the menu bar at the window's
// top-left corner (no window manager under Xvfb).
async function plainWindow(w, run, shot) {
  const xdotool = (...args) => execFileSync('xdotool', args, { env: w.plainEnv, encoding: 'utf8' }).trim();
  const start = Date.now();
  let id = '';
  for (;;) {
    try {
      id = xdotool('search', '--onlyvisible', '--name', '^Pellivar$').split('\n')[0];
    } catch {}
    if (id) break;
    if (!run.running()) assert.fail(`git ended before the window showed: ${JSON.stringify(await run.done)}`);
    if (Date.now() - start > 20000) assert.fail('no Pellivar window');
    await sleep(100);
  }
  const pid = Number(xdotool('getwindowpid', id));
  const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);
  // The page has painted once the window below its menu bar holds more than a few colours.
  mkdirSync(SHOTS, { recursive: true });
  const picture = join(SHOTS, shot + '.png');
  const painted = Date.now();
  for (;;) {
    execFileSync('import', ['-window', id, picture], { env: w.plainEnv });
    const colours = execFileSync('convert', [picture, '-crop', '+0+40', '+repage', '-format', '%k', 'info:'], { encoding: 'utf8' });
    if (Number(colours) > 16) break;
    if (Date.now() - painted > 20000) assert.fail(`the page did not paint (see ${picture})`);
    await sleep(200);
  }
  assert.equal(run.running(), true, 'git waits for the window');
  return {
    id,
    pid,
    argv,
    exe: readlinkSync(`/proc/${pid}/exe`),
    flag: (name) => argv[argv.indexOf(name) + 1],
    xprop: (...args) => execFileSync('xprop', ['-id', id, ...args], { env: w.plainEnv, encoding: 'utf8' }).trim(),
    async quit() {
      xdotool('mousemove', '18', '12', 'click', '1');
      await sleep(400);
      xdotool('mousemove', '40', '64', 'click', '1');
    }
  };
}

// Installs the integration from the page of a first run in this HOME and marks the onboarding done,
// as a user who has used the program before.
async function installFromPage(w) {
  const app = await launch({ home: w.home, display: w.display, binary: INSTALLED });
  try {
    assert.deepEqual(await app.call('run_git_setup'), { ok: true, value: null });
    await app.exec("localStorage.setItem('hasCompletedOnboarding', 'true')");
    await app.closeWindow();
  } finally {
    await app.stop();
  }
}

// Two branches that both changed `base` in two places, merged with a conflict in `file`.
function conflict({ git, dir }, file, { base, ours, theirs }) {
  writeFileSync(join(dir, file), base);
  git('add', file);
  git('commit', '-q', '-m', 'base');
  git('checkout', '-q', '-b', 'topic');
  writeFileSync(join(dir, file), theirs);
  git('commit', '-q', '-am', 'theirs');
  git('checkout', '-q', 'main');
  writeFileSync(join(dir, file), ours);
  git('commit', '-q', '-am', 'ours');
  assert.throws(() => git('merge', '-q', 'topic'), 'the merge conflicts');
  return readFileSync(join(dir, file));
}

const TWO_CONFLICTS = {
  base: lines('title', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'end'),
  ours: lines('title', 'ONE mine', 'two', 'three', 'four', 'five', 'six', 'SEVEN mine', 'end'),
  theirs: lines('title', 'ONE theirs', 'two', 'three', 'four', 'five', 'six', 'SEVEN theirs', 'end')
};

// Left and right text of every split row of the diff view.
const splitRows = (app) =>
  app.exec(`return [...document.querySelectorAll('.diff-view .split-row')].map((row) =>
    [...row.querySelectorAll('.cell')].map((cell) => cell.textContent.trim()))`);

// What git's index says about `file` once the merge tool has ended: stage 0 alone once it is
// resolved and added, stages 1 to 3 while unmerged; and the tool's files left beside it.
function mergeState({ git, dir }, file) {
  return {
    stages: git('ls-files', '--stage', '--', file)
      .trim()
      .split('\n')
      .map((line) => line.split(/\s+/)[2]),
    leftovers: readdirSync(dir).filter((name) => name.endsWith('.orig') || /_(LOCAL|REMOTE|BASE|BACKUP)_/.test(name))
  };
}
const RESOLVED = { stages: ['0'], leftovers: [] };

test('a first run: "Set Up Git Integration" in Settings, then git difftool <file> opens the working-tree change', async (t) => {
  const w = await world(t);
  const repo = w.repo();
  repo.commit('notes.txt', lines('# Notes', 'alpha beta gamma', 'keep this line', 'tail'));

  // The first run greets with the onboarding sheet; its link leads to Settings.
  {
    const app = await launch({ home: w.home, display: w.display, binary: INSTALLED });
    w.cleanups.push(() => app.stop());
    await app.waitForElement('.onboarding-backdrop');
    await app.click('.onboarding-backdrop .link-btn');
    await app.waitForElement('.overlay-backdrop [aria-labelledby="settings-title"]');
    await waitText(app, '.primary-btn', 'Set Up Git Integration');
    await app.click('.primary-btn');
    await waitText(app, '.primary-btn', 'Reinstall');
    assert.equal(await textOf(app, '.status'), 'Up to date');
    assert.deepEqual(
      await app.exec("return [...document.querySelectorAll('.usage-command')].map((e) => e.textContent)"),
      ['git difftool <file>', 'git difftool HEAD~1 <file>', 'git mergetool']
    );
    await app.click('[aria-label="Close"]');
    await app.click('.start-btn');
    await app.waitFor(async () => !(await app.exec("return !!document.querySelector('.onboarding-backdrop')")), {
      message: 'the sheet to close'
    });
    await app.closeWindow();
    await app.stop();
  }
  assert.equal(execFileSync('git', ['config', '--global', 'diff.tool'], { env: w.env, encoding: 'utf8' }).trim(), 'pellivar');

  writeFileSync(join(repo.dir, 'notes.txt'), lines('# Notes', 'alpha BETA gamma', 'keep this line', 'tail', 'added'));
  const run = w.run(repo.dir, ['difftool', 'notes.txt']);
  const app = await w.attach(run);
  // The launcher found the installed program by name on PATH, and handed it absolute paths.
  assert.equal(app.binary, INSTALLED);
  assert.equal(app.flag('--remote'), join(repo.dir, 'notes.txt'));
  assert.ok(app.flag('--local').startsWith('/'), app.flag('--local'));

  await app.waitForElement('.diff-view .split-row');
  assert.equal(await textOf(app, '.seg-btn.active-diff'), 'Diff');
  assert.deepEqual(await splitRows(app), [
    ['# Notes', '# Notes'],
    ['alpha beta gamma', 'alpha BETA gamma'],
    ['keep this line', 'keep this line'],
    ['tail', 'tail'],
    ['', 'added']
  ]);
  assert.equal(await textOf(app, '.right-name'), 'notes.txt');
  assert.equal(await app.exec("return localStorage.getItem('recentFilePairs')"), null, "git's pair is not a recent pair");
  await windowShot(app, 'roads-difftool-worktree');

  // git waits for the window.
  await sleep(500);
  assert.equal(run.running(), true);
  await app.quit();
  const result = await run.done;
  assert.equal(result.code, 0, result.err);
});

test('git difftool HEAD~1 <file>: git\'s temporary copy of the old version is read before git removes it', async (t) => {
  const w = await world(t);
  await installFromPage(w);
  const repo = w.repo();
  repo.commit('plan.txt', lines('first plan', 'step one', 'step two'), 'first');
  repo.commit('plan.txt', lines('second plan', 'step one', 'step two'), 'second');
  writeFileSync(join(repo.dir, 'plan.txt'), lines('second plan', 'step one', 'step two', 'step three'));

  const run = w.run(repo.dir, ['difftool', 'HEAD~1', 'plan.txt']);
  const app = await w.attach(run);
  const copy = app.flag('--local');
  assert.notEqual(copy, join(repo.dir, 'plan.txt'));
  await app.waitForElement('.diff-view .split-row');
  assert.deepEqual(await splitRows(app), [
    ['first plan', 'second plan'],
    ['step one', 'step one'],
    ['step two', 'step two'],
    ['', 'step three']
  ]);
  // The copy is still there while the window is open.
  assert.equal(readFileSync(copy, 'utf8'), lines('first plan', 'step one', 'step two'));
  assert.equal(await textOf(app, '.sb-stats'), '+2 −1');
  await windowShot(app, 'roads-difftool-commit');
  assert.equal(run.running(), true);

  await app.quit();
  const result = await run.done;
  assert.equal(result.code, 0, result.err);
  assert.equal(existsSync(copy), false, 'git cleans its copy up after the tool');
});

test('git difftool -d: two folders, the work tree\'s side as links into it; each changed file by its content, under its name', async (t) => {
  const w = await world(t);
  await installFromPage(w);
  const repo = w.repo();
  mkdirSync(join(repo.dir, 'docs'));
  repo.commit('notes.txt', lines('one', 'two', 'three'), 'first');
  repo.commit('docs/plan.txt', lines('plan a'), 'second');
  repo.commit('same.txt', lines('unchanged'), 'third');
  writeFileSync(join(repo.dir, 'notes.txt'), lines('one', 'TWO', 'three'));
  writeFileSync(join(repo.dir, 'docs/plan.txt'), lines('plan a', 'plan b'));

  const run = w.run(repo.dir, ['difftool', '-d']);
  const app = await w.attach(run);
  // What git hands over: links into the work tree on the right.
  assert.equal(readlinkSync(join(app.flag('--remote'), 'notes.txt')), join(repo.dir, 'notes.txt'));
  await app.waitForElement('.diff-view .file-row');
  assert.deepEqual([await textOf(app, '.left-name'), await textOf(app, '.right-name')], ['left', 'right']);
  assert.deepEqual(await app.exec("return [...document.querySelectorAll('.file-row')].map((e) => e.textContent)"), ['docs/plan.txt', 'notes.txt']);
  assert.deepEqual(await splitRows(app), [
    ['plan a', 'plan a'],
    ['', 'plan b'],
    ['one', 'one'],
    ['two', 'TWO'],
    ['three', 'three']
  ]);
  assert.equal(await textOf(app, '.sb-stats'), '+2 −1');
  await windowShot(app, 'roads-difftool-dir');

  await app.quit();
  const result = await run.done;
  assert.equal(result.code, 0, result.err);
});

test('git difftool <file> with nothing in between: the installed program\'s window, of its desktop entry\'s class; git waits for it and ends with 0 once it closes', async (t) => {
  const w = await world(t);
  await installFromPage(w);
  const repo = w.repo();
  repo.commit('notes.txt', lines('# Notes', 'alpha beta gamma', 'tail'));
  writeFileSync(join(repo.dir, 'notes.txt'), lines('# Notes', 'alpha BETA gamma', 'tail'));

  const run = w.run(repo.dir, ['difftool', 'notes.txt'], { plain: true });
  const window = await plainWindow(w, run, 'roads-difftool-plain');
  assert.equal(window.exe, INSTALLED);
  assert.equal(window.argv[0], 'pellivar');
  assert.equal(window.flag('--remote'), join(repo.dir, 'notes.txt'));
  // The desktop pairs the running window with the installed entry (and its icon) by this class.
  const entry = readFileSync(join(dirname(dirname(INSTALLED)), 'share/applications/org.pellivar.app.desktop'), 'utf8');
  const wanted = entry.match(/^StartupWMClass=(.*)$/m)[1];
  assert.equal(window.xprop('WM_CLASS'), `WM_CLASS(STRING) = "pellivar", "${wanted}"`);
  await sleep(500);
  assert.equal(run.running(), true);

  await window.quit();
  const result = await Promise.race([run.done, sleep(15000).then(() => ({ code: 'still running' }))]);
  assert.equal(result.code, 0, result.err);
  assert.equal(result.err, '', 'nothing from the program on the user\'s terminal');
});

// Commits a conflict-marker-size attribute for `file`, which makes git write markers of that size.
function markerSize({ git, dir }, file, size) {
  writeFileSync(join(dir, '.gitattributes'), `${file} conflict-marker-size=${size}\n`);
  git('add', '.gitattributes');
  git('commit', '-q', '-m', 'attributes');
}

// Markers of any size left in place keep the file unmerged: git trusts the launcher's status. Markers
// shorter than seven are no conflict to the program, and a window closed without a save fails the
// merge all the same.
for (const size of [7, 9, 12, 5]) {
  test(`git mergetool, then quitting without saving (markers of ${size} signs): git still reports the file unmerged`, async (t) => {
    const w = await world(t);
    await installFromPage(w);
    const repo = w.repo();
    if (size !== 7) markerSize(repo, 'story.txt', size);
    const conflicted = conflict(repo, 'story.txt', TWO_CONFLICTS);
    assert.match(conflicted.toString(), new RegExp(`^<{${size}} HEAD$`, 'm'));

    // No stand-in: git, the launcher and the installed program, closed by File → Quit.
    const run = w.run(repo.dir, ['mergetool'], { plain: true });
    const window = await plainWindow(w, run, size === 7 ? 'roads-mergetool-plain' : `roads-mergetool-plain-${size}`);
    // The launcher started it by name, with absolute paths.
    assert.equal(window.exe, INSTALLED);
    assert.equal(window.argv[0], 'pellivar');
    assert.equal(window.flag('--merged'), join(repo.dir, 'story.txt'));
    await window.quit();

    const result = await Promise.race([run.done, sleep(15000).then(() => ({ code: 'still running' }))]);
    assert.equal(result.code, 1, result.err);
    // git's own line, and nothing from the program on the user's terminal.
    assert.equal(result.err.trim(), 'merge of story.txt failed');
    assert.deepEqual(readFileSync(join(repo.dir, 'story.txt')), conflicted, 'the file is as git left it');
    assert.deepEqual(mergeState(repo, 'story.txt'), { stages: ['1', '2', '3'], leftovers: [] });
    assert.match(repo.git('status', '--porcelain', '--', 'story.txt'), /^UU story\.txt/);
    assert.throws(() => repo.git('commit', '-q', '--no-edit'), /unmerged|Committing is not possible/);
  });
}

// Git writes no markers into a binary file; it keeps our side in place and the file unmerged.
test('git mergetool on a binary file: the window says it cannot merge it, nothing is saved, and git keeps the file unmerged', async (t) => {
  const w = await world(t);
  await installFromPage(w);
  const repo = w.repo();
  const png = (tail) => Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d]), Buffer.from(tail)]);
  const conflicted = conflict(repo, 'logo.png', { base: png('base'), ours: png('ours'), theirs: png('theirs') });
  assert.deepEqual(conflicted, png('ours'));

  const run = w.run(repo.dir, ['mergetool']);
  const app = await w.attach(run);
  assert.equal(app.flag('--merged'), join(repo.dir, 'logo.png'));
  await waitText(app, '.merge-view .state-title', 'Pellivar cannot merge a binary file.');
  assert.equal(
    await textOf(app, '.merge-view .state-detail'),
    'It is not UTF-8 text. Nothing is saved over it, and git keeps it unmerged: to take one side, run git checkout --ours or --theirs on it, then git add.'
  );
  assert.equal(await textOf(app, '.col-header-filename'), 'logo.png');
  assert.equal(await app.exec("return document.body.textContent.includes('No conflict markers found.')"), false);
  assert.equal(
    await app.exec("return [...document.querySelectorAll('.status-right button')].find((b) => b.textContent.includes('Mark as Resolved')).disabled"),
    true
  );
  await pressCommand(app, 's');
  await sleep(300);
  await windowShot(app, 'roads-mergetool-binary');
  await app.quit();

  const result = await run.done;
  assert.equal(result.code, 1, result.err);
  assert.equal(result.err.trim().split('\n').pop(), 'merge of logo.png failed');
  assert.deepEqual(readFileSync(join(repo.dir, 'logo.png')), conflicted, 'the file is as git left it');
  assert.deepEqual(mergeState(repo, 'logo.png'), { stages: ['1', '2', '3'], leftovers: [] });
  assert.match(repo.git('status', '--porcelain', '--', 'logo.png'), /^UU logo\.png/);
});

// The roads of `git mergetool` that end saved: each row sets its repository up, checks what it is
// about once the program shows, picks one choice per conflict, saves and closes the window; git
// must then accept the merge, and the commit holds what was saved.
const crlf = (...l) => l.join('\r\n') + '\r\n';
const MERGETOOL_ROADS = [
  {
    road: 'git mergetool: every conflict resolved, saved and the window closed; git accepts the merge',
    file: 'story.txt',
    async opened(app, repo) {
      assert.equal(app.flag('--merged'), join(repo.dir, 'story.txt'));
      await app.waitForElement('.merge-view .decision-block');
      assert.equal(await textOf(app, '.seg-btn.active-merge'), 'Merge');
      assert.equal(await textOf(app, '.col-header-filename'), 'story.txt');
      assert.equal(await textOf(app, '.status-conflicts'), '2 conflicts remaining');
      // A two-way conflict has no base to offer.
      assert.deepEqual(
        await app.exec("return [...document.querySelectorAll('.decision-block')[0].querySelectorAll('button')].map((b) => b.textContent.trim())"),
        ['Use Mine', 'Use Theirs', 'Use Both', 'Edit Manually']
      );
    },
    choices: ['Use Mine', 'Use Theirs'],
    save: 'Mark as Resolved',
    shot: 'roads-mergetool-saved',
    expected: lines('title', 'ONE mine', 'two', 'three', 'four', 'five', 'six', 'SEVEN theirs', 'end'),
    resolved(repo) {
      assert.equal(repo.git('status', '--porcelain', '--', 'story.txt'), 'M  story.txt\n', 'staged');
    },
    committed(repo) {
      assert.equal(repo.git('log', '-1', '--format=%P').trim().split(' ').length, 2, 'a merge commit');
    }
  },
  {
    road: 'git mergetool with merge.conflictStyle diff3: the Base column, "Use Base" and "Use All"',
    file: 'story.txt',
    prepare: (repo) => repo.git('config', 'merge.conflictStyle', 'diff3'),
    markers: /^\|\|\|\|\|\|\| /m,
    async opened(app) {
      await app.waitForElement('.merge-view .decision-block');
      const first = await app.exec(`const block = document.querySelectorAll('.decision-block')[0];
        return {
          heads: [...block.querySelectorAll('.col-head')].map((e) => [e.textContent.trim(), e.classList.contains('dimmed')]),
          cells: [...block.querySelectorAll('.conflict-cell')].map((e) => e.textContent.trim()),
          buttons: [...block.querySelectorAll('button')].map((b) => b.textContent.trim())
        };`);
      assert.deepEqual(first.heads, [['Mine (HEAD)', false], ['Base', false], ['Theirs', false]]);
      assert.deepEqual(first.cells, ['ONE mine', 'one', 'ONE theirs']);
      assert.deepEqual(first.buttons, ['Use Mine', 'Use Theirs', 'Use Both', 'Use Base', 'Use All', 'Edit Manually']);
    },
    choices: ['Use Base', 'Use All'],
    save: 'keys',
    shot: 'roads-mergetool-diff3',
    expected: lines('title', 'one', 'two', 'three', 'four', 'five', 'six', 'SEVEN mine', 'seven', 'SEVEN theirs', 'end')
  },
  {
    road: 'git mergetool with conflict-marker-size=9: the longer markers read as conflicts, and once saved git accepts the merge',
    file: 'story.txt',
    prepare: (repo) => markerSize(repo, 'story.txt', 9),
    markers: /^<{9} HEAD\n[^]*^={9}\n[^]*^>{9} topic$/m,
    async opened(app) {
      await app.waitForElement('.merge-view .decision-block');
      assert.equal(await textOf(app, '.status-conflicts'), '2 conflicts remaining');
    },
    choices: ['Use Theirs', 'Use Mine'],
    save: 'Mark as Resolved',
    shot: 'roads-mergetool-marker-size-9',
    expected: lines('title', 'ONE theirs', 'two', 'three', 'four', 'five', 'six', 'SEVEN mine', 'end')
  },
  {
    road: 'git mergetool on a CRLF file: the saved and committed file keeps its line ends',
    file: 'win.txt',
    sides: {
      base: crlf('head', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'tail'),
      ours: crlf('head', 'ONE mine', 'two', 'three', 'four', 'five', 'six', 'SEVEN mine', 'tail'),
      theirs: crlf('head', 'ONE theirs', 'two', 'three', 'four', 'five', 'six', 'SEVEN theirs', 'tail')
    },
    markers: /\r\n=======\r\n/,
    choices: ['Use Both', 'Use Theirs'],
    save: 'Mark as Resolved',
    // Read byte for byte, so that a lost CR shows.
    encoding: 'latin1',
    expected: crlf('head', 'ONE mine', 'ONE theirs', 'two', 'three', 'four', 'five', 'six', 'SEVEN theirs', 'tail')
  },
  {
    road: 'a repository whose path holds spaces: git difftool and git mergetool both reach the program',
    // HOME is the repository here, so the launcher's own path in git's cmd values holds the spaces.
    world: { homePrefix: 'pellivar roads home ' },
    file: 'my notes.txt',
    prepare: (repo) => assert.match(repo.dir, / /),
    async opened(app, repo) {
      assert.equal(app.flag('--merged'), join(repo.dir, 'my notes.txt'));
      await app.waitForElement('.merge-view .decision-block');
      assert.equal(await textOf(app, '.col-header-filename'), 'my notes.txt');
    },
    choices: ['Use Theirs', 'Use Mine'],
    save: 'keys',
    expected: lines('title', 'ONE theirs', 'two', 'three', 'four', 'five', 'six', 'SEVEN mine', 'end'),
    async committed(repo, w) {
      writeFileSync(join(repo.dir, 'my notes.txt'), TWO_CONFLICTS.base);
      const diffRun = w.run(repo.dir, ['difftool', 'my notes.txt']);
      const diffApp = await w.attach(diffRun);
      await diffApp.waitForElement('.diff-view .split-row');
      assert.equal(await textOf(diffApp, '.right-name'), 'my notes.txt');
      assert.deepEqual((await splitRows(diffApp))[1], ['ONE theirs', 'one']);
      await diffApp.quit();
      assert.equal((await diffRun.done).code, 0);
    }
  },
  {
    road: 'a repository in a sub-folder of HOME: the refusal shows, and the file picked in the dialog opens and saves',
    repoDir: (w) => join(w.home, 'my projects', 'road repo'),
    file: 'story.txt',
    async opened(app, repo) {
      const merged = join(repo.dir, 'story.txt');
      await waitText(app, '.welcome .error', `Could not read file: forbidden path: ${merged}`);
      assert.equal(await textOf(app, '.seg-btn.active-merge'), 'Merge');
      assert.equal(await textOf(app, '.dz-filename'), 'story.txt');
      assert.equal(await textOf(app, '.dz-path'), merged);
      await windowShot(app, 'roads-mergetool-refused');

      await app.click('.drop-zone');
      await app.waitFor(() => app.xdotool('search', '--onlyvisible', '--name', '^Open File$').catch(() => ''), {
        message: 'the open dialog'
      });
      await sleep(300);
      await app.screenRoot('roads-mergetool-dialog');
      await app.pickInDialog('Open File', merged);
      await app.click('.btn-merge');
    },
    choices: ['Use Theirs', 'Use Mine'],
    save: 'keys',
    expected: lines('title', 'ONE theirs', 'two', 'three', 'four', 'five', 'six', 'SEVEN mine', 'end')
  }
];

for (const road of MERGETOOL_ROADS) {
  test(road.road, async (t) => {
    const w = await world(t, road.world);
    await installFromPage(w);
    const repo = w.repo(road.repoDir?.(w));
    road.prepare?.(repo);
    const conflicted = conflict(repo, road.file, road.sides ?? TWO_CONFLICTS);
    if (road.markers) assert.match(conflicted.toString(), road.markers);

    const run = w.run(repo.dir, ['mergetool']);
    const app = await w.attach(run);
    await road.opened?.(app, repo);
    await app.waitForElement('.merge-view .decision-block');
    for (const [index, choice] of road.choices.entries()) await press(app, '.conflict-section', choice, index);
    await waitText(app, '.status-done', 'All resolved');
    if (road.save === 'keys') await pressCommand(app, 's');
    else await press(app, '.status-right', road.save);
    await waitText(app, '.save-success', `Saved to ${road.file}`);
    if (road.shot) await windowShot(app, road.shot);
    assert.equal(run.running(), true, 'git waits for the window');
    await app.quit();

    const result = await run.done;
    assert.equal(result.code, 0, result.err);
    assert.equal(readFileSync(join(repo.dir, road.file), road.encoding ?? 'utf8'), road.expected);
    assert.deepEqual(mergeState(repo, road.file), RESOLVED);
    road.resolved?.(repo);
    repo.git('commit', '-q', '--no-edit');
    assert.equal(repo.git('show', `HEAD:${road.file}`), road.expected);
    await road.committed?.(repo, w);
  });
}
