// The diff screens as a user meets them in the real web view, at the smallest window size as well:
// the start screen reachable to its top, hints broken between words, the split body scrolling
// sideways, the place kept across a layout switch, gutters wide enough, and a huge line painted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { launch, join, writeFileSync, sleep } from './harness.mjs';
import { KEY, pressCommand, reloadWith, scrolledTo, waitText, windowShot } from './page-helpers.mjs';

const execFileAsync = promisify(execFile);

function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'pellivar-e2e-home-'));
  mkdirSync(join(home, '.config'));
  return home;
}

async function resize(app, width, height) {
  const id = await app.focusWindow();
  await app.xdotool('windowsize', '--sync', id, String(width), String(height)).catch(() => app.xdotool('windowsize', id, String(width), String(height)));
  await app.waitFor(async () => (await app.exec('return window.innerWidth')) === width, { message: `a window ${width} wide` });
  await sleep(300);
}

// Starts the program on two files written from lines, past the first-launch sheet.
async function launchOnPair(t, name, leftLines, rightLines, storage = {}) {
  const home = makeHome();
  const left = join(home, `${name}-left.txt`);
  const right = join(home, `${name}-right.txt`);
  writeFileSync(left, leftLines.join('\n') + '\n');
  writeFileSync(right, rightLines.join('\n') + '\n');
  const app = await launch({ home, args: ['--local', left, '--remote', right] });
  t.after(async () => {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  });
  await reloadWith(app, { hasCompletedOnboarding: 'true', ...storage });
  await app.waitForElement('.diff-view .split-row', 60000);
  return app;
}

// Where the text of an element breaks into lines: the index of the first character of each line.
const LINE_STARTS = `const node = document.querySelector(arguments[0]).firstChild;
  const starts = []; let lastTop = null;
  for (let k = 0; k < node.length; k++) {
    const r = document.createRange(); r.setStart(node, k); r.setEnd(node, k + 1);
    const box = r.getBoundingClientRect();
    if (box.width === 0) continue;
    if (lastTop === null || box.top > lastTop + 2) { starts.push(k); lastTop = box.top; }
  }
  return { text: node.data, starts };`;

test('the start screen reaches its top at 800 × 500 and its hints break between words', async (t) => {
  const home = makeHome();
  const app = await launch({ home });
  t.after(async () => {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  });
  const missing = join(home, 'missing.txt');
  const pairs = Array.from({ length: 5 }, (_, k) => ({ leftPath: `${missing}${k}`, rightPath: `${home}/b${k}.txt`, date: new Date().toISOString(), id: `${k}` }));
  for (const appearance of ['light', 'dark']) {
    await reloadWith(app, { hasCompletedOnboarding: 'true', appAppearance: appearance, recentFilePairs: JSON.stringify(pairs) });
    const sizes = [
      [1200, 800],
      [800, 500]
    ];
    // The hints while no file is chosen.
    for (const [width, height] of sizes) {
      await resize(app, width, height);
      const hint = await app.exec(LINE_STARTS, '[aria-label="Modified file"] .dz-hint');
      assert.equal(hint.text, 'Drop file here or click to browse');
      for (const start of hint.starts.slice(1)) assert.equal(hint.text[start - 1], ' ', `a break inside a word at ${width} × ${height}: ${JSON.stringify(hint)}`);
    }
    // A failed comparison adds its error to the screen.
    await app.click('.recent-row');
    await app.waitForElement('.welcome .error', 15000);
    for (const [width, height] of sizes) {
      await resize(app, width, height);
      const place = await app.exec(`const w = document.querySelector('.welcome'); w.scrollTop = 0;
        const icon = document.querySelector('.app-icon').getBoundingClientRect(), view = w.getBoundingClientRect();
        return { overflows: w.scrollHeight > w.clientHeight, iconTop: icon.top, viewTop: view.top };`);
      assert.ok(place.iconTop >= place.viewTop, `the icon above the reachable top at ${width} × ${height}: ${JSON.stringify(place)}`);
      if (height === 500) {
        assert.ok(place.overflows, 'the screen should be taller than the area at 800 × 500');
        // Its bottom is reachable too.
        const bottom = await app.exec(`const w = document.querySelector('.welcome'); w.scrollTop = w.scrollHeight;
          const last = [...document.querySelectorAll('.recent-row')].at(-1).getBoundingClientRect();
          return last.bottom <= w.getBoundingClientRect().bottom + 1;`);
        assert.ok(bottom, 'the last recent pair out of reach');
        await app.exec(`document.querySelector('.welcome').scrollTop = 0; return true`);
      }
      await windowShot(app, `start-${appearance}-${width}x${height}`);
    }
  }
});

test('the split body scrolls sideways with gutters and divider in place; six-digit numbers fit', async (t) => {
  // Line 100,003 is long and changed at its end; the line numbers there have six digits.
  const count = 100_010;
  const leftLines = Array.from({ length: count }, (_, k) => `line ${k + 1}`);
  const rightLines = leftLines.slice();
  const long = 'start of a long line ' + 'abcdefghij '.repeat(300);
  leftLines[100_002] = long + 'LEFT-END';
  rightLines[100_002] = long + 'RIGHT-END';
  const app = await launchOnPair(t, 'wide', leftLines, rightLines);

  for (const appearance of ['light', 'dark']) {
    await reloadWith(app, { hasCompletedOnboarding: 'true', appAppearance: appearance });
    await app.waitForElement('.diff-view .split-row', 60000);
    for (const [width, height] of [
      [1200, 800],
      [800, 500]
    ]) {
      await resize(app, width, height);
      // To the bottom, where the long line is.
      await app.waitFor(
        () =>
          app.exec(`const sc = document.querySelector('.diff-scroll'); sc.scrollLeft = 0; sc.scrollTop = sc.scrollHeight;
            return [...document.querySelectorAll('.split-row')].some((r) => r.textContent.includes('LEFT-END'));`),
        { timeout: 15000, message: 'the long row built' }
      );
      await sleep(300);
      const geometry = `const sc = document.querySelector('.diff-scroll');
        const row = [...document.querySelectorAll('.split-row')].find((r) => r.textContent.includes('LEFT-END'));
        const x = (el) => Math.round(el.getBoundingClientRect().left);
        const endIn = (code, word) => {
          const node = code.firstChild, at = node.data.indexOf(word);
          const r = document.createRange(); r.setStart(node, at); r.setEnd(node, at + word.length);
          const box = r.getBoundingClientRect(), cell = code.parentElement.getBoundingClientRect();
          return box.left >= cell.left && box.right <= cell.right;
        };
        const [left, right] = row.querySelectorAll('code');
        return { gutters: [...row.querySelectorAll('.gutter')].map(x), divider: x(row.querySelector('.panel-divider')),
          headerDivider: x(document.querySelector('.col-headers .col-divider')),
          leftEnd: endIn(left, 'LEFT-END'), rightEnd: endIn(right, 'RIGHT-END'),
          room: sc.scrollWidth - sc.clientWidth, scrollLeft: sc.scrollLeft };`;
      const before = await app.exec(geometry);
      assert.equal(before.headerDivider, before.divider, `header and body dividers apart: ${JSON.stringify(before)}`);
      assert.ok(!before.leftEnd && before.room > 0, `nothing to scroll to: ${JSON.stringify(before)}`);

      // Every line number shown fits its gutter, in both layouts' gutters.
      const cut = await app.exec(`return [...document.querySelectorAll('.gutter, .u-gutter')].filter((g) => g.textContent.trim().length >= 6 && g.scrollWidth > g.clientWidth).map((g) => g.textContent)`);
      assert.deepEqual(cut, []);
      assert.ok(await app.exec(`return [...document.querySelectorAll('.gutter')].some((g) => g.textContent.trim() === '100003')`));

      // A real wheel: the pointer's horizontal scroll buttons over the body.
      const id = await app.focusWindow();
      await app.xdotool('mousemove', '--window', id, String(Math.round(width / 2)), String(Math.round(height / 2)));
      await app.xdotool('click', '--repeat', '3', '7');
      await app.waitFor(() => app.exec(`return document.querySelector('.diff-scroll').scrollLeft > 0`), { message: 'a sideways wheel scroll' });

      await app.exec(`const sc = document.querySelector('.diff-scroll'); sc.scrollLeft = sc.scrollWidth; return true`);
      await sleep(300);
      const after = await app.exec(geometry);
      assert.ok(after.leftEnd && after.rightEnd, `the ends of the long line not in view: ${JSON.stringify(after)}`);
      assert.deepEqual([after.gutters, after.divider], [before.gutters, before.divider], 'gutters or divider moved');
      await windowShot(app, `split-sideways-${appearance}-${width}x${height}`);

      await app.click('[title="Switch to unified view"]');
      await app.waitForElement('.unified-row');
      await sleep(300);
      const unifiedCut = await app.exec(`return [...document.querySelectorAll('.u-gutter')].filter((g) => g.scrollWidth > g.clientWidth).map((g) => g.textContent)`);
      assert.deepEqual(unifiedCut, []);
      await windowShot(app, `unified-${appearance}-${width}x${height}`);
      await app.click('[title="Switch to split view"]');
      await app.waitForElement('.split-row');
    }
  }
});

test('a diff just opened scrolls by Page Down, the arrows, End and Home; Tab reaches its list again', async (t) => {
  const count = 3000;
  const leftLines = Array.from({ length: count }, (_, k) => `line ${k + 1}`);
  const rightLines = leftLines.map((line, k) => (k === 4 || k === 2895 ? line + ' changed' : line));
  const app = await launchOnPair(t, 'keys', leftLines, rightLines);
  const settled = () => scrolledTo(app, '.diff-scroll');
  assert.equal(await app.exec(`return document.activeElement === document.querySelector('.diff-scroll')`), true, 'the list has the keyboard');

  await app.keys([KEY.PAGE_DOWN]);
  const paged = await settled();
  assert.ok(paged > 300, `Page Down moved the list by ${paged}`);
  await app.keys([KEY.ARROW_DOWN]);
  assert.ok((await settled()) > paged, 'the arrow moved it further');
  await app.keys([KEY.END]);
  await settled();
  await app.waitFor(() => app.exec(`return [...document.querySelectorAll('.split-row .gutter')].some((g) => g.textContent.trim() === '3000')`), { message: 'the last row in view after End' });
  await app.keys([KEY.HOME]);
  assert.equal(await settled(), 0, 'Home went back to the top');

  // The window's command keys still work from the list: the second change is its own hunk.
  assert.equal(await app.exec(`return document.querySelector('.hunk-label').textContent.trim()`), 'Hunk 1 of 2');
  await pressCommand(app, KEY.ARROW_DOWN);
  await waitText(app, '.hunk-label', 'Hunk 2 of 2');
  await app.waitFor(() => app.exec(`return [...document.querySelectorAll('.split-row .gutter')].some((g) => g.textContent.trim() === '2896')`), { message: 'the second change in view' });

  // From the swap button, Tab comes to the list.
  await app.exec(`document.querySelector('.swap-btn').focus(); return true`);
  await app.keys([KEY.TAB]);
  assert.equal(await app.exec(`return document.activeElement === document.querySelector('.diff-scroll')`), true, 'Tab reached the list');
  await app.keys([KEY.HOME]);
  assert.equal(await settled(), 0);
  await windowShot(app, 'diff-list-focused-by-tab');
});

test('a file of two folders shows its deep path whole, and the body gains no sideways scroll', async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const deep = join('src', 'modules', 'payments', 'providers', 'international', 'settlement', 'reconciliation', 'adapters', 'legacy');
  for (const side of ['left', 'right']) {
    mkdirSync(join(home, side, deep), { recursive: true });
    writeFileSync(join(home, side, deep, 'exchange-rate-normaliser.txt'), side === 'left' ? 'a\n' : 'b\n');
    mkdirSync(join(home, side, 'src', 'modules', 'payments'), { recursive: true });
    writeFileSync(join(home, side, 'src', 'modules', 'payments', 'exchange-rate-normaliser.txt'), side === 'left' ? 'c\n' : 'd\n');
  }
  const app = await launch({ home, args: ['--local', join(home, 'left'), '--remote', join(home, 'right')] });
  t.after(() => app.stop());
  await reloadWith(app, { hasCompletedOnboarding: 'true' });
  await app.waitForElement('.diff-view .file-row', 60000);
  const path = `${deep}/exchange-rate-normaliser.txt`;
  const geometry = `const sc = document.querySelector('.diff-scroll');
    const rows = [...document.querySelectorAll('.file-row')];
    const row = rows.find((r) => r.textContent === arguments[0]);
    if (!row) return { names: rows.map((r) => r.textContent) };
    const box = row.getBoundingClientRect(), view = sc.getBoundingClientRect();
    return { sideways: sc.scrollWidth - sc.clientWidth, cut: row.scrollWidth - row.clientWidth,
      inside: box.left >= view.left - 1 && box.right <= view.right + 1 };`;
  for (const [width, height] of [[1200, 800], [800, 500]]) {
    await resize(app, width, height);
    for (const layout of ['split', 'unified']) {
      const shown = await app.exec(geometry, path);
      assert.equal(shown.sideways, 0, `a sideways scroll in ${layout} at ${width}: ${JSON.stringify(shown)}`);
      assert.equal(shown.cut, 0, `the path cut in ${layout} at ${width}: ${JSON.stringify(shown)}`);
      assert.ok(shown.inside, `the row out of the view in ${layout} at ${width}: ${JSON.stringify(shown)}`);
      await windowShot(app, `folders-deep-path-${layout}-${width}x${height}`);
      await app.click(layout === 'split' ? '[title="Switch to unified view"]' : '[title="Switch to split view"]');
      await app.waitForElement(layout === 'split' ? '.unified-row' : '.split-row');
      await sleep(300);
    }
  }
});

test('switching layouts keeps the line at the top of the viewport', async (t) => {
  // 120,000 lines with a change every 1,000: one hunk, so every line is a row.
  const count = 120_000;
  const leftLines = Array.from({ length: count }, (_, k) => `line ${k + 1}`);
  const rightLines = leftLines.map((line, k) => (k % 1000 === 500 ? line + ' changed' : line));
  const app = await launchOnPair(t, 'place', leftLines, rightLines);

  // The left line number of the first row showing at the top, in either layout.
  const topLine = () =>
    app.exec(`const sc = document.querySelector('.diff-scroll'), top = sc.getBoundingClientRect().top;
      const row = [...sc.querySelectorAll('.split-row, .unified-row')].find((r) => r.getBoundingClientRect().bottom > top + 1);
      const number = row && (row.querySelector('.gutter, .u-gutter')?.textContent.trim() || row.querySelectorAll('.gutter, .u-gutter')[1]?.textContent.trim());
      return number ? Number(number) : null;`);
  await app.exec(`const sc = document.querySelector('.diff-scroll'); sc.scrollTop = sc.scrollHeight / 2; return true`);
  await sleep(800);
  const start = await app.waitFor(topLine, { message: 'a row at the top' });
  assert.ok(start > 30_000 && start < 90_000, `not near the middle: ${start}`);

  await app.click('[title="Switch to unified view"]');
  await app.waitForElement('.unified-row');
  await sleep(800);
  const unified = await topLine();
  // The unified layout shows a changed pair as two rows: a few rows of leeway.
  assert.ok(Math.abs(unified - start) <= 3, `split top ${start}, unified top ${unified}`);

  await app.click('[title="Switch to split view"]');
  await app.waitForElement('.split-row');
  await sleep(800);
  const back = await topLine();
  assert.ok(Math.abs(back - start) <= 3, `split top ${start}, back in split ${back}`);
});

test('a line of several megabytes paints its first part with a note, and find still sees all of it', async (t) => {
  // 5 MB: far past the width the web view can lay out as one text.
  const line = 'lorem ipsum dolor sit amet '.repeat(200_000);
  const changed = line.slice(0, 2_500_000) + 'HIDDEN-NEEDLE' + line.slice(2_500_013);
  const app = await launchOnPair(t, 'huge', ['first', line, 'last'], ['first', changed, 'last']);
  const row = await app.exec(`const row = [...document.querySelectorAll('.split-row')].find((r) => r.querySelector('.long-note'));
    if (!row) return null;
    const code = row.querySelector('.cell-removed code');
    const box = row.getBoundingClientRect();
    return { note: code.querySelector('.long-note').textContent, shown: code.firstChild.data.length, starts: code.textContent.slice(0, 11),
      box: { left: box.left, top: box.top, width: box.width, height: box.height }, inner: [window.innerWidth, window.innerHeight] };`);
  assert.ok(row, 'no row with a note');
  assert.equal(row.starts, 'lorem ipsum');
  assert.ok(row.shown <= 10_000, String(row.shown));
  assert.equal(row.note, `… ${(line.length - row.shown).toLocaleString('en')} more characters`);

  // The row's pixels: more than a background colour or two means its text is painted.
  const file = await windowShot(app, 'long-line');
  const { stdout: geometry } = await execFileAsync('identify', ['-format', '%w %h', file]);
  const [, shotHeight] = geometry.split(' ').map(Number);
  const top = Math.round(row.box.top + (shotHeight - row.inner[1]));
  const crop = `${Math.round(row.box.width / 2)}x${Math.round(row.box.height)}+${Math.round(row.box.left)}+${top}`;
  const { stdout: colours } = await execFileAsync('convert', [file, '-crop', crop, '-format', '%k', 'info:']);
  assert.ok(Number(colours) > 8, `the long row looks blank (${colours} colours in ${crop})`);

  // Find works on the whole line, the hidden part included.
  await app.keys(['\uE009', 'f']);
  await app.type('.search-input', 'hidden-needle');
  await app.waitForScript(`return document.querySelector('.match-count').textContent.trim() === '1 of 1'`, 15000);
});

test('two folders: deep paths and files on one side say what became of them, in both layouts', async (t) => {
  const home = makeHome();
  const deep = 'src/components/settings/panels/appearance/previews/themes/high-contrast';
  for (const side of ['left', 'right']) mkdirSync(join(home, side, deep), { recursive: true });
  writeFileSync(join(home, 'left', deep, 'ThemePreview.svelte'), '<div class="preview">\n  old\n</div>\n');
  writeFileSync(join(home, 'right', deep, 'ThemePreview.svelte'), '<div class="preview">\n  new\n</div>\n');
  writeFileSync(join(home, 'left', 'removed.txt'), 'gone\n');
  writeFileSync(join(home, 'right', 'added-empty.txt'), '');
  // A name that is not UTF-8: its byte shows as an escape.
  writeFileSync(Buffer.concat([Buffer.from(join(home, 'right', 'caf')), Buffer.from([0xe9]), Buffer.from('.txt')]), 'x\n');
  await execFileAsync('mkfifo', [join(home, 'right', 'pipe')]);
  const app = await launch({ home, args: ['--local', join(home, 'left'), '--remote', join(home, 'right')] });
  t.after(async () => {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  });
  await reloadWith(app, { hasCompletedOnboarding: 'true' });
  await app.waitForElement('.diff-view .file-row', 60000);
  const rows = () => app.exec("return [...document.querySelectorAll('.diff-view .file-row')].map((e) => e.textContent)");
  const expected = [
    'added-empty.txtadded, empty',
    'caf\\xE9.txtadded',
    'pipeNot compared: the right side is a named pipe',
    'removed.txtremoved',
    `${deep}/ThemePreview.svelte`
  ];
  assert.deepEqual(await rows(), expected);
  await windowShot(app, 'folders-split');
  await app.click('[title="Switch to unified view"]');
  await app.waitForElement('.unified-row .file-row');
  assert.deepEqual(await rows(), expected);
  await windowShot(app, 'folders-unified');
});
