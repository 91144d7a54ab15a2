// The main window on the real program: first launch, launch arguments from git, the menu's roads to
// Settings and About, the git integration with real git, and whole-window pictures of each screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, rmSync } from 'node:fs';
import { launch, tempHome, join, existsSync, readFileSync, writeFileSync, sleep } from './harness.mjs';
import { chooseHelpAbout, desktop, fakeBin, onboarded, pressCommandComma, reloadWith, textOf, visible } from './page-helpers.mjs';

function makeFiles(home) {
  // The merged file is read through the file-system service, which admits the home folder's own
  // entries but nothing deeper; git reads the two diff files itself.
  const dir = join(home, 'work');
  mkdirSync(dir, { recursive: true });
  const files = {
    left: join(dir, 'notes.txt'),
    right: join(dir, 'notes-new.txt'),
    merged: join(home, 'plan.txt'),
    deepMerged: join(dir, 'plan.txt')
  };
  writeFileSync(files.left, '# Notes\nalpha beta gamma\nkeep this line\nthe value is 42\ntail\n');
  writeFileSync(files.right, '# Notes\nalpha BETA gamma\nkeep this line\nthe value is 43\ntail\nadded at the end\n');
  const conflicted = ['intro', '<<<<<<< HEAD', 'use the red theme', '=======', 'use the blue theme', '>>>>>>> topic', 'outro', ''];
  writeFileSync(files.merged, conflicted.join('\n'));
  writeFileSync(files.deepMerged, conflicted.join('\n'));
  return files;
}

test('first launch shows the onboarding; "Get Started" keeps it away at the next launch', async (t) => {
  const home = tempHome(t);
  {
    const app = await launch({ home });
    t.after(() => app.stop());
    await app.waitForElement('.onboarding-backdrop');
    assert.equal(await textOf(app, '.onboarding-backdrop h1'), 'Welcome to Pellivar');
    await app.click('.start-btn');
    await app.waitFor(async () => !(await visible(app, '.onboarding-backdrop')), { message: 'the sheet to close' });
    await app.closeWindow();
    await app.stop();
  }
  const app = await launch({ home });
  t.after(() => app.stop());
  await app.waitForElement('.app-shell .welcome');
  await sleep(500);
  assert.equal(await visible(app, '.onboarding-backdrop'), false);
});

test('--local and --remote open the diff; pictures in light and dark', async (t) => {
  const home = tempHome(t);
  const files = makeFiles(home);
  const app = await launch({ home, args: ['--local', files.left, '--remote', files.right] });
  t.after(() => app.stop());
  await app.waitForElement('.app-content .diff-view');
  // Launch pairs are git's choice, not the user's: nothing is recorded.
  assert.equal(await app.exec("return localStorage.getItem('recentFilePairs')"), null);
  assert.equal(await textOf(app, '.titlebar-left'), 'Open Files');
  assert.equal(await textOf(app, '.titlebar-right'), 'Export Patch');
  for (const appearance of ['light', 'dark']) {
    await reloadWith(app, { ...onboarded, appAppearance: appearance });
    await app.waitForElement('.app-content .diff-view');
    await app.windowShot(`shell-diff-${appearance}`);
  }
});

test('--merged with --local and --remote opens the merge view; pictures in light and dark', async (t) => {
  const home = tempHome(t);
  const files = makeFiles(home);
  const app = await launch({
    home,
    args: ['--local', files.left, '--remote', files.right, '--base', files.left, '--merged', files.merged]
  });
  t.after(() => app.stop());
  await app.waitForElement('.app-content .merge-view');
  assert.equal(await textOf(app, '.seg-btn.active-merge'), 'Merge');
  assert.equal(await textOf(app, '.col-header-filename'), 'plan.txt');
  for (const appearance of ['light', 'dark']) {
    await reloadWith(app, { ...onboarded, appAppearance: appearance });
    await app.waitForElement('.app-content .merge-view');
    await app.windowShot(`shell-merge-${appearance}`);
  }
});

test('a launch-time merged file outside the allowed folders shows the refusal on the merge picker', async (t) => {
  const home = tempHome(t);
  const files = makeFiles(home);
  const app = await launch({ home, args: ['--local', files.left, '--remote', files.right, '--merged', files.deepMerged] });
  t.after(() => app.stop());
  const error = await app.waitFor(() => textOf(app, '.app-content .welcome .error'), { message: 'the error' });
  assert.equal(error, 'Could not read file: forbidden path: ' + files.deepMerged);
  assert.equal(await textOf(app, '.seg-btn.active-merge'), 'Merge');
  assert.equal(await visible(app, '.merge-view'), false);
});

test('--merged without both sides opens nothing', async (t) => {
  const home = tempHome(t);
  const files = makeFiles(home);
  const app = await launch({ home, args: ['--merged', files.merged, '--local', files.left] });
  t.after(() => app.stop());
  await app.waitForElement('.app-content .welcome');
  await sleep(500);
  assert.equal(await textOf(app, '.seg-btn.active-diff'), 'Diff');
  assert.equal(await visible(app, '.merge-view, .diff-view'), false);
});

test('Control+comma opens Settings and Help → About Pellivar opens About; pictures in light and dark', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  for (const appearance of ['light', 'dark']) {
    await reloadWith(app, { ...onboarded, appAppearance: appearance });

    await pressCommandComma(app);
    await app.waitForElement('.overlay-backdrop [aria-labelledby="settings-title"]');
    await app.waitFor(async () => (await textOf(app, '.primary-btn')) === 'Set Up Git Integration', { message: 'the status' });
    await app.windowShot(`shell-settings-${appearance}`);
    await app.click('[aria-label="Close"]');
    await app.waitFor(async () => !(await visible(app, '.overlay-backdrop')), { message: 'Settings to close' });

    await chooseHelpAbout(app);
    await app.waitForElement('.overlay-backdrop [aria-labelledby="about-title"]');
    await app.waitFor(async () => (await textOf(app, '.version')) === 'Version 1.0.0 Beta 1', { message: 'the version' });
    await app.windowShot(`shell-about-${appearance}`);
    await app.click('[aria-label="Close"]');
    await app.waitFor(async () => !(await visible(app, '.overlay-backdrop')), { message: 'About to close' });
  }
  // The title bar's button takes the same road as the menu.
  await app.click('.about-btn');
  await app.waitForElement('.overlay-backdrop [aria-labelledby="about-title"]');
});

test('a menu choice during a slow launch-time diff is lost; after the diff shows it opens Settings', async (t) => {
  const home = tempHome(t);
  const files = makeFiles(home);
  const realGit = execFileSync('sh', ['-c', 'command -v git']).toString().trim();
  // git waits until the test lets it go (or 30 s pass), so the key surely comes while the diff is
  // still running, however slowly the program started; a fixed pause lost that race on a busy machine.
  const release = join(home, 'release-git');
  const gate = `n=0; while [ ! -e '${release}' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done`;
  const bin = fakeBin({ git: `#!/bin/sh\n${gate}\nexec ${realGit} "$@"\n` });
  t.after(() => rmSync(bin, { recursive: true, force: true }));
  const app = await launch({ home, path: bin, args: ['--local', files.left, '--remote', files.right] });
  t.after(() => app.stop());
  // The window (and WebDriver with it) waits while git runs, so the key goes in through X alone.
  await pressCommandComma(app);
  await sleep(500);
  writeFileSync(release, '');
  await app.waitForElement('.app-content .diff-view', 15000);
  await sleep(500);
  assert.equal(await visible(app, '.overlay-backdrop'), false);
  await pressCommandComma(app);
  await app.waitForElement('.overlay-backdrop [aria-labelledby="settings-title"]');
});

test('Settings sets up, inspects and removes the git integration with real git', async (t) => {
  const home = tempHome(t);
  const app = await launch({ home });
  t.after(() => app.stop());
  await reloadWith(app, onboarded);
  const gitConfig = (key) => {
    try {
      return execFileSync('git', ['config', '--global', '--get', key], { env: app.env }).toString().trim();
    } catch {
      return null;
    }
  };
  const launcher = join(home, '.local', 'bin', 'pellivar-git');
  const mainButton = () => textOf(app, '.primary-btn');
  const status = () => textOf(app, '.status');

  await pressCommandComma(app);
  await app.waitFor(async () => (await mainButton()) === 'Set Up Git Integration', { message: 'the first status' });
  assert.equal(await visible(app, '.danger-btn'), false);
  await app.click('.primary-btn');
  await app.waitFor(async () => (await mainButton()) === 'Reinstall', { message: '"Reinstall"' });
  assert.equal(await status(), 'Up to date');
  assert.equal(await textOf(app, '.info-note'), 'Done! Restart any open Terminal sessions to pick up the new PATH.');

  assert.ok(existsSync(launcher));
  assert.match(readFileSync(join(home, '.bashrc'), 'utf8'), /# Added by Pellivar/);
  assert.equal(gitConfig('diff.tool'), 'pellivar');
  assert.equal(gitConfig('merge.tool'), 'pellivar');
  assert.match(gitConfig('difftool.pellivar.cmd'), /pellivar-git/);
  assert.match(gitConfig('mergetool.pellivar.cmd'), /pellivar-git/);
  assert.equal(gitConfig('difftool.prompt'), 'false');
  assert.equal(gitConfig('mergetool.pellivar.trustExitCode'), 'true');
  assert.equal(gitConfig('mergetool.keepBackup'), 'false');

  // A launcher that differs from this build's own shows as outdated at the next opening.
  appendFileSync(launcher, '# edited by hand\n');
  await app.click('[aria-label="Close"]');
  await pressCommandComma(app);
  await app.waitFor(async () => (await status()) === 'Update available', { message: '"Update available"' });
  assert.equal(await mainButton(), 'Update CLI Helper');
  assert.equal(await app.exec("return document.querySelector('.primary-btn').classList.contains('orange')"), true);

  await app.click('.danger-btn');
  await app.waitForElement('[role="alertdialog"]');
  await app.click('[role="alertdialog"] .danger-btn');
  await app.waitFor(async () => (await mainButton()) === 'Set Up Git Integration', { message: 'the removal' });
  assert.equal(await visible(app, '.danger-btn'), false);
  assert.equal(existsSync(launcher), false);
  assert.equal(gitConfig('diff.tool'), null);
  assert.equal(gitConfig('merge.tool'), null);
});

test('a path that matches no route shows 404 "Not Found"', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  await app.navigate('pellivar://localhost/no/such/page');
  await app.waitForElement('.error-page');
  assert.equal(await textOf(app, '.error-page h1'), '404');
  assert.equal(await textOf(app, '.error-page p'), 'Not Found');
});

test('the dark desktop paints the main page dark when nothing is stored', async (t) => {
  const bin = desktop('dark');
  t.after(() => rmSync(bin, { recursive: true, force: true }));
  const app = await launch({ path: bin });
  t.after(() => app.stop());
  await app.waitForElement('.onboarding-backdrop');
  assert.equal(await app.exec('return getComputedStyle(document.body).backgroundColor'), 'rgb(33, 31, 28)');
  await app.windowShot('shell-onboarding-dark-desktop');
});
