// Names and texts that do not fit on the real program: a long file name wraps inside the merge
// start screen's drop zone at 800 px, the merge file bar's cut name reads whole on hover, and the
// preview's placeholder fits at every code font size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { launch, tempHome, join, writeFileSync, sleep } from './harness.mjs';
import { onboarded, reloadWith } from './page-helpers.mjs';

const CONFLICTED = ['intro', '<<<<<<< HEAD', 'use the red theme', '=======', 'use the blue theme', '>>>>>>> topic', 'outro', ''].join('\n');

async function resize(app, width, height) {
  const id = await app.focusWindow();
  await app.xdotool('windowsize', '--sync', id, String(width), String(height)).catch(() => app.xdotool('windowsize', id, String(width), String(height)));
  await app.waitFor(async () => (await app.exec('return window.innerWidth')) === width, { message: `a window ${width} wide` });
  await sleep(300);
}

test('a long file name wraps inside the merge start screen\'s drop zone in an 800 px window', async (t) => {
  const home = tempHome(t);
  // Two folders below HOME: the launch-time read is refused, so the picker stays with the file chosen.
  const dir = join(home, 'work', 'repo');
  mkdirSync(dir, { recursive: true });
  const merged = join(dir, 'a_conflicted_file_whose_name_runs_on_and_on_without_a_single_break_in_it_at_all.txt');
  writeFileSync(merged, CONFLICTED);
  const app = await launch({ home, args: ['--local', merged, '--remote', merged, '--merged', merged] });
  t.after(() => app.stop());
  for (const appearance of ['light', 'dark']) {
    await reloadWith(app, { ...onboarded, appAppearance: appearance });
    await app.waitForElement('.welcome .error');
    await resize(app, 800, 500);
    const fit = await app.exec(`const zone = document.querySelector('.drop-zone').getBoundingClientRect();
      const name = document.querySelector('.dz-filename').getBoundingClientRect();
      return { inZone: name.left >= zone.left && name.right <= zone.right, lines: Math.round(name.height / 17),
        pageWidth: document.documentElement.scrollWidth, welcome: document.querySelector('.welcome').scrollWidth <= document.querySelector('.welcome').clientWidth };`);
    assert.equal(fit.inZone, true, `the name runs out of its drop zone: ${JSON.stringify(fit)}`);
    assert.ok(fit.lines >= 2, `the name does not wrap: ${JSON.stringify(fit)}`);
    assert.equal(fit.pageWidth, 800);
    assert.equal(fit.welcome, true, 'the start screen scrolls sideways');
    await app.windowShot(`merge-start-long-name-${appearance}-800x500`);
  }
});

test('the merge file bar names the whole path on hover; the preview placeholder fits at code sizes 9 to 24', async (t) => {
  const home = tempHome(t);
  const merged = join(home, 'plan.txt');
  writeFileSync(merged, CONFLICTED);
  const app = await launch({ home, args: ['--local', merged, '--remote', merged, '--merged', merged] });
  t.after(() => app.stop());
  for (let size = 9; size <= 24; size++) {
    await reloadWith(app, { ...onboarded, mergePreviewPanelOpen: 'true', codeFontSize: String(size) });
    await app.waitForElement('.preview-unresolved');
    const row = await app.exec(`const code = document.querySelector('.preview-unresolved .preview-code');
      const rows = [...document.querySelectorAll('.preview-row')].map((r) => r.getBoundingClientRect().height);
      return { cut: code.scrollWidth > code.clientWidth, heights: [...new Set(rows.map(Math.round))] };`);
    assert.equal(row.cut, false, `the placeholder is cut at code size ${size}`);
    // Every row stays one height, which the preview's windowing counts on.
    assert.equal(row.heights.length, 1, `rows of several heights at code size ${size}: ${row.heights}`);
    if (size === 24) await app.windowShot('merge-preview-placeholder-24');
  }
  assert.equal(await app.exec("return document.querySelector('.col-header-filename').title"), merged);
});
