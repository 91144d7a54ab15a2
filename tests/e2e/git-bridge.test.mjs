// The program's own commands called from the page of the real program: git's diff of real files,
// the launch arguments, and the git integration installed and removed in a temporary HOME.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, statSync } from 'node:fs';
import { launch, join, existsSync, readFileSync, writeFileSync, BINARY } from './harness.mjs';

function gitGlobal(app, key) {
  try {
    return execFileSync('git', ['config', '--global', '--get', key], { env: app.env, encoding: 'utf8' }).trimEnd();
  } catch {
    return null;
  }
}

test('run_git_diff answers git\'s text, the empty text for identical files and git\'s message for a missing one', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const dir = join(app.home, 'files');
  mkdirSync(dir);
  const left = join(dir, 'left.txt');
  const right = join(dir, 'right.txt');
  const same = join(dir, 'same.txt');
  writeFileSync(left, 'one\ntwo\nthree\n');
  writeFileSync(right, 'one\n2\nthree\n');
  writeFileSync(same, 'one\ntwo\nthree\n');

  // git exits with 1 for files that differ.
  const expected = spawnSync('git', ['diff', '--no-index', '--no-ext-diff', '--unified=100000', '--', left, right], {
    env: app.env,
    encoding: 'utf8'
  }).stdout;
  const diff = await app.call('run_git_diff', { leftPath: left, rightPath: right, ignoreWhitespace: false });
  assert.deepEqual(diff, { ok: true, value: expected });
  assert.match(diff.value, /\n-two\n\+2\n/);

  assert.deepEqual(await app.call('run_git_diff', { leftPath: left, rightPath: same, ignoreWhitespace: false }), {
    ok: true,
    value: ''
  });

  const missing = join(dir, 'missing.txt');
  assert.deepEqual(await app.call('run_git_diff', { leftPath: left, rightPath: missing, ignoreWhitespace: true }), {
    ok: false,
    error: `error: Could not access '${missing}'\n`
  });

  assert.deepEqual(await app.call('run_git_diff', { leftPath: left, rightPath: right, ignoreWhitespace: 'yes' }), {
    ok: false,
    error: 'Command run_git_diff: argument "ignoreWhitespace" must be a boolean, not a string'
  });
});

test('get_launch_args answers the process\'s arguments in order, program path first', async (t) => {
  const args = ['--base', '/tmp/a b.txt', 'plain', '--base', 'again'];
  const app = await launch({ args });
  t.after(() => app.stop());
  const answer = await app.call('get_launch_args');
  assert.equal(answer.ok, true);
  assert.equal(answer.value[0], BINARY);
  // The test driver starts the program with --automation before the arguments it was given.
  assert.deepEqual(answer.value.slice(1), ['--automation', ...args]);
});

test('the git integration is installed, reported and removed from the page', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const launcher = join(app.home, '.local', 'bin', 'pellivar-git');

  assert.deepEqual(await app.call('check_git_status'), { ok: true, value: { installed: false, outdated: false } });
  assert.deepEqual(await app.call('run_git_setup'), { ok: true, value: null });
  assert.deepEqual(await app.call('check_git_status'), { ok: true, value: { installed: true, outdated: false } });
  assert.equal(statSync(launcher).mode & 0o777, 0o755);
  assert.match(readFileSync(join(app.home, '.bashrc'), 'utf8'), /^\n# Added by Pellivar\nexport PATH="\$HOME\/\.local\/bin:\$PATH"\n$/);
  assert.equal(gitGlobal(app, 'diff.tool'), 'pellivar');
  assert.equal(gitGlobal(app, 'mergetool.pellivar.cmd'), `${launcher} "$LOCAL" "$REMOTE" "$BASE" "$MERGED"`);

  writeFileSync(launcher, readFileSync(launcher, 'utf8').replace('pellivar"', 'other"'));
  assert.deepEqual(await app.call('check_git_status'), { ok: true, value: { installed: true, outdated: true } });

  assert.deepEqual(await app.call('remove_git_integration'), { ok: true, value: null });
  assert.deepEqual(await app.call('check_git_status'), { ok: true, value: { installed: false, outdated: false } });
  assert.equal(existsSync(launcher), false);
  assert.equal(gitGlobal(app, 'diff.tool'), null);
  assert.equal(gitGlobal(app, 'mergetool.keepBackup'), 'false');
});
