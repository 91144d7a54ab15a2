// Appearance and code size on the real program: the stored choice decides the design tokens, over
// the desktop's own light or dark preference.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { launch } from './harness.mjs';
import { desktop, reloadWith, tokenOf } from './page-helpers.mjs';

const DARK_PANEL = 'rgb(33, 31, 28)';
const LIGHT_PANEL = 'rgb(252, 250, 247)';

for (const scheme of ['light', 'dark']) {
  test(`the stored appearance decides the tokens on a ${scheme} desktop`, async (t) => {
    const bin = desktop(scheme);
    t.after(() => rmSync(bin, { recursive: true, force: true }));
    const app = await launch({ path: bin });
    t.after(() => app.stop());
    assert.equal(await app.exec("return matchMedia('(prefers-color-scheme: dark)').matches"), scheme === 'dark');

    // stored appearance → panel colour; "auto" and an unknown value follow the desktop
    const cases = [
      ['dark', DARK_PANEL],
      ['light', LIGHT_PANEL],
      ['auto', scheme === 'dark' ? DARK_PANEL : LIGHT_PANEL],
      ['sepia', scheme === 'dark' ? DARK_PANEL : LIGHT_PANEL]
    ];
    for (const [stored, panel] of cases) {
      await reloadWith(app, { hasCompletedOnboarding: 'true', appAppearance: stored });
      assert.equal(await tokenOf(app, '--color-panel-bg'), panel, stored);
      assert.equal(await app.exec('return getComputedStyle(document.body).backgroundColor'), panel, stored);
      if (stored === 'dark' || stored === 'light') await app.windowShot(`appearance-${stored}-on-${scheme}-desktop`);
    }
  });
}

test('the stored code size is applied at start, read as the store reads it', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  for (const [stored, applied] of [
    ['16', '16px'],
    ['30', '24px'],
    ['0x0A', '10px'],
    ['abc', '13px']
  ]) {
    await reloadWith(app, { hasCompletedOnboarding: 'true', codeFontSize: stored });
    assert.equal(await app.exec("return document.documentElement.style.getPropertyValue('--code-font-size')"), applied);
  }
});
