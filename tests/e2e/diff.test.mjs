// The diff screens on the real program with real files: the picker and its native dialog, both
// layouts, intra-line marks, find, hunk keys, whitespace, swap, and an exported patch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { launch, join, existsSync, readFileSync, tempHome, writeFileSync, sleep } from './harness.mjs';
import { KEY, onboarded, pressCommand, reloadWith, skipOnboarding } from './page-helpers.mjs';

const LEFT = ['# Notes', 'alpha beta gamma', 'keep this line', '  indented once', 'the value is 42', 'tail', ''].join('\n');
const RIGHT = ['# Notes', 'alpha BETA gamma', 'keep this line', '    indented once', 'the value is 43', 'tail', 'added at the end', ''].join('\n');

function makeFiles(home) {
  const dir = join(home, 'project', 'deep');
  mkdirSync(dir, { recursive: true });
  const left = join(dir, 'notes.txt');
  const right = join(dir, 'notes-new.txt');
  writeFileSync(left, LEFT);
  writeFileSync(right, RIGHT);
  return { dir, left, right };
}

const stats = (app) => app.exec(`return document.querySelector('.sb-stats').textContent.replace(/\\s+/g, ' ').trim()`);

// Writes the two texts into a fresh HOME and starts the program on them from the launch arguments;
// answers once the diff shows.
async function launchOnPair(t, name, leftLines, rightLines) {
  const home = tempHome(t);
  const left = join(home, `${name}-left.txt`);
  const right = join(home, `${name}-right.txt`);
  writeFileSync(left, leftLines.join('\n') + '\n');
  writeFileSync(right, rightLines.join('\n') + '\n');
  const app = await launch({ home, args: ['--local', left, '--remote', right] });
  t.after(() => app.stop());
  await skipOnboarding(app);
  await app.waitForElement('.diff-view .split-row', 30000);
  return app;
}

test('compare from the picker: both layouts, marks, find, hunks, whitespace, swap and export', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const { dir, left, right } = makeFiles(app.home);
  await skipOnboarding(app);

  // Pick both files through the native dialog.
  await app.waitForElement('.drop-zone');
  await app.click('[aria-label="Original file"]');
  await app.pickInDialog('Open File', left);
  await app.waitForScript(`return document.querySelector('[aria-label="Original file"] .dz-hint').textContent === 'notes.txt'`);
  await app.click('[aria-label="Modified file"]');
  await app.pickInDialog('Open File', right);
  await app.waitForScript(`return document.querySelector('[aria-label="Modified file"] .dz-hint').textContent === 'notes-new.txt'`);
  await app.click('.compare-btn');
  await app.waitForElement('.diff-view .split-row');

  // Split layout with the intra-line marks of the changed pairs.
  assert.equal(await stats(app), '+4 −3');
  assert.equal(await app.exec(`return document.querySelector('.left-name').textContent`), 'notes.txt');
  const marks = await app.exec(
    `return [...document.querySelectorAll('.word-hl-removed, .word-hl-added')].map((s) => s.className.match(/word-hl-\\w+/)[0] + ':' + s.textContent)`
  );
  assert.ok(marks.includes('word-hl-removed:beta'), marks.join(','));
  assert.ok(marks.includes('word-hl-added:BETA'), marks.join(','));
  assert.ok(marks.includes('word-hl-removed:2') && marks.includes('word-hl-added:3'), marks.join(','));
  await app.windowShot('diff-split');

  // Find: the counter, Enter, "No results", and Escape closing the bar.
  await pressCommand(app, 'f');
  await app.waitForScript(`return document.activeElement && document.activeElement.classList.contains('search-input')`);
  await app.type('.search-input', 'gamma');
  await app.waitForScript(`return document.querySelector('.match-count').textContent.trim() === '1 of 1'`);
  await app.keys([KEY.ENTER]);
  assert.equal(await app.exec(`return document.querySelector('.match-count').textContent.trim()`), '1 of 1');
  await app.exec(`document.querySelector('.search-input').select(); return true`);
  await app.type('.search-input', 'zzz');
  await app.waitForScript(`return document.querySelector('.match-count').textContent.trim() === 'No results'`);
  await app.keys([KEY.ESCAPE]);
  await app.waitForScript(`return !document.querySelector('.search-bar')`);

  // One hunk: the keys stay on it.
  assert.equal(await app.exec(`return document.querySelector('.hunk-label').textContent`), 'Hunk 1 of 1');
  await pressCommand(app, KEY.ARROW_DOWN);
  await sleep(200);
  assert.equal(await app.exec(`return document.querySelector('.hunk-label').textContent`), 'Hunk 1 of 1');

  // Unified layout: rows interleaved pair by pair, no intra-line marks.
  await app.click('[title="Switch to unified view"]');
  await app.waitForElement('.unified-row');
  const unified = await app.exec(
    `return [...document.querySelectorAll('.unified-row')].map((r) => (r.querySelector('.u-prefix')?.textContent ?? '@') + (r.querySelector('code').textContent))`
  );
  assert.deepEqual(unified.slice(1, 5), [' # Notes', '−alpha beta gamma', '+alpha BETA gamma', ' keep this line']);
  assert.equal(await app.exec(`return document.querySelectorAll('.unified-row .word-hl-removed, .unified-row mark').length`), 0);
  await app.windowShot('diff-unified');
  await app.click('[title="Switch to split view"]');
  await app.waitForElement('.split-row');

  // Ignoring whitespace runs git again: the re-indented line no longer counts.
  await app.click('[title="Ignore whitespace changes"]');
  await app.waitFor(async () => (await stats(app)) === '+3 −2', { message: 'the whitespace-ignoring diff' });
  await app.click('[title="Whitespace ignored — click to show"]');
  await app.waitFor(async () => (await stats(app)) === '+4 −3', { message: 'the full diff again' });

  // Swap: the sides and the counts exchange, and the swapped pair is the newest recent pair.
  await app.click('.swap-btn');
  await app.waitFor(async () => (await stats(app)) === '+3 −4', { message: 'the swapped diff' });
  assert.equal(await app.exec(`return document.querySelector('.left-name').textContent`), 'notes-new.txt');
  const recent = await app.exec(`return JSON.parse(localStorage.getItem('recentFilePairs'))`);
  assert.deepEqual(
    recent.map((p) => [p.leftPath, p.rightPath]),
    [
      [right, left],
      [left, right]
    ]
  );
  await app.click('.swap-btn');
  await app.waitFor(async () => (await stats(app)) === '+4 −3', { message: 'the diff swapped back' });

  // Export: whitespace changes included, the base names in the header, accepted by git apply.
  const outDir = join(app.home, 'exports');
  mkdirSync(outDir);
  const patchPath = join(outDir, 'notes.patch');
  const exportButton = await app.waitFor(
    () => app.exec(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Export Patch')`),
    { message: 'the Export Patch button' }
  );
  assert.ok(exportButton);
  await app.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export Patch').click(); return true`);
  await app.pickInDialog('Export Patch', patchPath, { location: false });
  await app.waitFor(() => existsSync(patchPath), { message: 'the patch file' });
  await sleep(300);

  const gitText = gitDiff(dir, 'notes.txt', 'notes-new.txt');
  const written = readFileSync(patchPath, 'utf8');
  const lines = written.split('\n');
  assert.equal(lines[0], 'diff --git a/notes.txt b/notes-new.txt');
  assert.match(lines[1], /^index [0-9a-f]+\.\.[0-9a-f]+ 100644$/);
  assert.equal(lines[2], '--- a/notes.txt');
  assert.equal(lines[3], '+++ b/notes-new.txt');
  assert.equal(lines.slice(4).join('\n'), gitText.split('\n').slice(4).join('\n'));
  assert.ok(written.includes('+    indented once\n'));
  assert.ok(written.endsWith('+added at the end\n'));

  const repo = mkdtempSync(join(tmpdir(), 'pellivar-apply-'));
  t.after(() => rmSync(repo, { recursive: true, force: true }));
  writeFileSync(join(repo, 'notes.txt'), LEFT);
  execFileSync('git', ['apply', '--check', patchPath], { cwd: repo, env: { ...process.env, HOME: app.home, GIT_CONFIG_NOSYSTEM: '1' } });
});

function gitDiff(cwd, left, right) {
  try {
    return execFileSync('git', ['diff', '--no-index', '--no-ext-diff', '--unified=100000', '--', left, right], {
      cwd,
      encoding: 'utf8',
      env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: cwd }
    });
  } catch (error) {
    if (error.status === 1) return error.stdout;
    throw error;
  }
}

test('a diff from the launch arguments reaches a far hunk and a far match', async (t) => {
  // Two hunks 200,000 lines apart: git's 100,000 lines of context cannot join them.
  const count = 210_000;
  const leftLines = Array.from({ length: count }, (_, k) => `line ${k + 1}`);
  const rightLines = leftLines.slice();
  rightLines[4] = 'line five changed';
  rightLines[count - 5] = 'line near the end changed';
  // An unchanged row, so it shows find marks (a changed pair would show its intra-line segments).
  leftLines[count - 3] = rightLines[count - 3] = 'far needle line';
  const app = await launchOnPair(t, 'big', leftLines, rightLines);
  assert.equal(await app.exec(`return document.querySelector('.hunk-label').textContent`), 'Hunk 1 of 2');
  // Only rows near the viewport are built.
  assert.ok((await app.exec(`return document.querySelectorAll('[id^="row-"]').length`)) < 2000);

  await pressCommand(app, KEY.ARROW_DOWN);
  await app.waitFor(() => app.exec(`return document.querySelector('.hunk-label').textContent === 'Hunk 2 of 2'`));
  // The key lands on the change itself, a hundred thousand lines below its hunk's header.
  await app.waitFor(
    () =>
      app.exec(`const sc = document.querySelector('.diff-scroll');
        const row = [...document.querySelectorAll('.split-row')].find((r) => r.textContent.includes('line near the end changed'));
        if (!row) return false;
        const box = row.getBoundingClientRect(), view = sc.getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.bottom;`),
    { timeout: 15000, message: 'the second change in view' }
  );

  await pressCommand(app, 'f');
  await app.type('.search-input', 'far needle');
  await app.waitForScript(`return document.querySelector('.match-count').textContent.trim() === '1 of 1'`);
  await pressCommand(app, 'g');
  await app.waitFor(
    () =>
      app.exec(`const row = document.querySelector('.split-row.search-current');
        if (!row) return false;
        const box = row.getBoundingClientRect(), view = document.querySelector('.diff-scroll').getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.bottom && row.querySelector('mark')?.textContent === 'far needle';`),
    { timeout: 15000, message: 'the far match in view and marked' }
  );
});

test('with word wrap on, a far match is brought into view in both layouts', async (t) => {
  // Wrapped rows are much taller than one line, so the rows between here and the match only show
  // their real height once they are built on the way there.
  const leftLines = [];
  const rightLines = [];
  for (let k = 1; k <= 20_000; k++) {
    const text = `${k}: ` + 'word '.repeat(k % 7 === 0 ? 120 : 3) + 'end';
    leftLines.push(text);
    rightLines.push(k % 50 === 0 ? text + ' changed' : text);
  }
  leftLines[15_000] = rightLines[15_000] = 'the far needle is here';
  // A changed line of one unbroken run: wrapped, all of it lies inside its column.
  leftLines[49] = '50: ' + 'Qx0'.repeat(150);
  rightLines[49] = '50: ' + 'Qx1'.repeat(150);
  const app = await launchOnPair(t, 'wrap', leftLines, rightLines);
  await app.click('[title="Word wrap off — click to turn on"]');
  const overflowing = (selector) =>
    app.exec(`return [...document.querySelectorAll(${JSON.stringify(selector)})]
      .filter((el) => el.textContent.includes('Qx0Qx0') || el.textContent.includes('Qx1Qx1'))
      .map((el) => el.scrollWidth - el.parentElement.clientWidth)`);
  const unbroken = await overflowing('.split-row .cell code');
  assert.equal(unbroken.length, 2, 'both sides of the unbroken line are shown');
  assert.ok(unbroken.every((over) => over <= 0), `the unbroken line stays in its column: ${unbroken}`);
  await app.click('[title="Switch to unified view"]');
  await app.waitForElement('.unified-row');
  const unbrokenUnified = await overflowing('.unified-row .u-content');
  assert.equal(unbrokenUnified.length, 2, 'both unified rows of the unbroken line are shown');
  assert.ok(unbrokenUnified.every((over) => over <= 0), `the unbroken line stays in the unified row: ${unbrokenUnified}`);
  await app.click('[title="Switch to split view"]');
  await app.waitForElement('.split-row');
  await pressCommand(app, 'f');
  await app.type('.search-input', 'far needle');
  await app.waitForScript(`return document.querySelector('.match-count').textContent.trim() === '1 of 1'`);

  const centred = (selector) =>
    app.exec(`const row = document.querySelector(${JSON.stringify(selector)});
      if (!row) return false;
      const box = row.getBoundingClientRect(), view = document.querySelector('.diff-scroll').getBoundingClientRect();
      return Math.abs(box.top + box.height / 2 - (view.top + view.height / 2)) < view.height / 4 && row.textContent.includes('the far needle');`);
  await pressCommand(app, 'g');
  await app.waitFor(() => centred('.split-row.search-current'), { timeout: 15000, message: 'the far match centred in the split layout' });

  await app.click('[title="Switch to unified view"]');
  await app.waitForElement('.unified-row');
  await pressCommand(app, 'g');
  await app.waitFor(() => centred('.unified-row.search-current'), { timeout: 15000, message: 'the far match centred in the unified layout' });
});

test('a diff taller than the web view can lay out reaches its last rows by scrolling, hunk keys and find', async (t) => {
  // At the largest code font a row is 35px tall, so 1.1 million rows need 38.5 million pixels,
  // more than the web view lays out in one block. Changes every 100,000 lines keep every line in a
  // hunk of git's text (its 100,000 lines of context join them), but for one gap that makes a
  // second one; the hunk keys stop at each of the eleven changes.
  const count = 1_100_000;
  const leftLines = Array.from({ length: count }, (_, k) => `${k + 1}`);
  const rightLines = leftLines.slice();
  for (const line of [5, 100_000, 200_000, 300_000, 400_000, 500_000, 600_000, 700_000, 900_010, 1_000_000, count - 5])
    rightLines[line - 1] = `line ${line} changed`;
  leftLines[count - 1] = rightLines[count - 1] = 'far needle on the last line';
  const home = tempHome(t);
  const left = join(home, 'tall-left.txt');
  const right = join(home, 'tall-right.txt');
  writeFileSync(left, leftLines.join('\n') + '\n');
  writeFileSync(right, rightLines.join('\n') + '\n');
  const app = await launch({ home, args: ['--local', left, '--remote', right] });
  t.after(() => app.stop());
  await reloadWith(app, { ...onboarded, codeFontSize: '24' });
  await app.waitForElement('.diff-view .split-row', 120000);
  // The fixture is as tall as it has to be.
  const needed = await app.exec(`return document.querySelector('.diff-scroll .split-row').getBoundingClientRect().height * ${count}`);
  assert.ok(needed > 33_554_432, `the rows need ${needed}px`);

  // The row with the given text, shown inside the viewport.
  const inView = (selector, text) =>
    app.exec(
      `const view = document.querySelector('.diff-scroll').getBoundingClientRect();
      const row = [...document.querySelectorAll(arguments[0])].find((r) => r.textContent.includes(arguments[1]));
      if (!row) return false;
      const box = row.getBoundingClientRect();
      return box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5;`,
      selector,
      text
    );

  // The end of the scrollbar is the end of the diff.
  await app.exec(`const sc = document.querySelector('.diff-scroll'); sc.scrollTop = sc.scrollHeight; return true`);
  await app.waitFor(() => inView('.split-row', 'far needle on the last line'), { timeout: 15000, message: 'the last row at the end of the scrollbar' });

  // From the top, the previous hunk key wraps to the last change, near the end; the next one
  // comes back to the first.
  await app.exec(`document.querySelector('.diff-scroll').scrollTop = 0; return true`);
  await app.waitFor(() => inView('.separator-row', '@@ -1,'), { timeout: 15000, message: 'the first hunk header back at the top' });
  await pressCommand(app, KEY.ARROW_UP);
  await app.waitFor(() => app.exec(`return document.querySelector('.hunk-label').textContent === 'Hunk 11 of 11'`));
  await app.waitFor(() => inView('.split-row', `line ${count - 5} changed`), { timeout: 15000, message: 'the last change in view' });
  await pressCommand(app, KEY.ARROW_DOWN);
  await app.waitFor(() => app.exec(`return document.querySelector('.hunk-label').textContent === 'Hunk 1 of 11'`));
  await app.waitFor(() => inView('.split-row', 'line 5 changed'), { timeout: 15000, message: 'the first change in view' });

  // Find reaches the last line.
  await app.exec(`document.querySelector('.diff-scroll').scrollTop = 0; return true`);
  await pressCommand(app, 'f');
  await app.type('.search-input', 'far needle');
  await app.waitForScript(`return document.querySelector('.match-count').textContent.trim() === '1 of 1'`);
  await pressCommand(app, 'g');
  await app.waitFor(() => inView('.split-row.search-current', 'far needle on the last line'), { timeout: 15000, message: 'the last line found and in view' });
});

test('two differing binary files: "Binary files differ." and no Export Patch, since git\'s text for them could not be applied', async (t) => {
  const home = tempHome(t);
  const left = join(home, 'logo-old.bin');
  const right = join(home, 'logo-new.bin');
  writeFileSync(left, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0x01, 0x02, 0x03]));
  writeFileSync(right, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0x09, 0x08, 0x07]));
  const app = await launch({ home, args: ['--local', left, '--remote', right] });
  t.after(() => app.stop());
  await skipOnboarding(app);
  await app.waitForElement('.diff-view .state-msg', 30000);
  assert.equal(await app.exec(`return document.querySelector('.state-msg').textContent.trim()`), 'Binary files differ.');
  assert.equal(await app.exec(`return document.querySelector('.hunk-label').textContent.trim()`), 'Binary files');
  assert.equal(await app.exec(`return document.querySelector('.titlebar-right').textContent.trim()`), '');
  await app.windowShot('diff-binary-pair');
});
