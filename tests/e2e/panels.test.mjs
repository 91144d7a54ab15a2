// The panels on the real program hold the focus: it moves into a panel as it opens, Tab and
// Shift+Tab stay inside, nothing behind takes a key or a click, and the focus comes back where it
// was when the panel closes. Whole-window pictures of each panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tempHome, join, writeFileSync, sleep } from './harness.mjs';
import { KEY, onboarded, press, pressCommandComma, reloadWith, textOf, visible } from './page-helpers.mjs';

const FRAME = { sheet: '.onboarding-backdrop .frame', settings: '.overlay-backdrop [aria-labelledby="settings-title"]', about: '.overlay-backdrop [aria-labelledby="about-title"]', confirm: '[role="alertdialog"]', edit: '.modal-backdrop .frame' };

// What holds the focus: the element's class and text, and whether it lies inside `css`.
const focus = (app, css) =>
  app.exec(
    `const a = document.activeElement, d = document.querySelector(arguments[0]);
     return { inside: !!d && d.contains(a), what: a === document.body ? 'body' : a.className.replace(/ *svelte-[a-z0-9]+/g, '') + ' ' + (a.textContent || '').trim().slice(0, 30) };`,
    css
  );

// Keys through the X server, as a user's keyboard sends them.
async function key(app, name) {
  await app.xdotool('key', '--clearmodifiers', name);
  await sleep(60);
}

async function tabsStayInside(app, css) {
  await app.focusWindow();
  await app.xdotool('mousemove', '5', '795');
  for (const name of ['Tab', 'shift+Tab']) {
    const seen = new Set();
    for (let k = 1; k <= 20; k++) {
      await key(app, name);
      const now = await focus(app, css);
      assert.ok(now.inside, `${name} ${k} left ${css} for ${now.what}`);
      seen.add(now.what);
    }
    assert.ok(seen.size >= 2, `${name} stays on one control in ${css}`);
  }
}

// The file dialog a drop zone opens; none may come up behind a panel.
const fileDialogUp = (app) =>
  app.xdotool('search', '--onlyvisible', '--name', '^Open File$').then((o) => o !== '', () => false);

test('the first-launch sheet holds the focus; Enter and a click behind it open no file dialog', async (t) => {
  const home = tempHome(t);
  const app = await launch({ home });
  t.after(() => app.stop());
  await app.waitForElement(FRAME.sheet);
  await app.windowShot('panel-onboarding');
  assert.equal((await focus(app, FRAME.sheet)).inside, true, 'the sheet takes the focus as it opens');
  await tabsStayInside(app, FRAME.sheet);

  // The drop zone behind cannot take the focus, so Enter goes to the sheet, which has no use for it.
  await app.exec("document.querySelector(arguments[0]).focus(); document.querySelector('.drop-zone').focus()", FRAME.sheet);
  assert.equal((await focus(app, FRAME.sheet)).inside, true, 'the drop zone behind the sheet took the focus');
  await key(app, 'Return');
  const zone = await app.exec("const r = document.querySelector('.drop-zone').getBoundingClientRect(); return [Math.round(r.left + 20), Math.round(r.top + 20)]");
  await app.xdotool('mousemove', String(zone[0]), String(zone[1]), 'click', '1');
  await sleep(1000);
  assert.equal(await fileDialogUp(app), false, 'a file dialog opened behind the sheet');
  assert.equal((await focus(app, FRAME.sheet)).inside, true, 'a click on the backdrop took the focus out of the sheet');
  assert.equal(await visible(app, FRAME.sheet), true);

  // Settings opened from the sheet's link returns the focus to the link when Escape closes it.
  await app.click('.link-btn');
  await app.waitForElement(FRAME.settings);
  assert.equal((await focus(app, FRAME.settings)).inside, true);
  await key(app, 'Escape');
  await app.waitFor(async () => !(await visible(app, FRAME.settings)), { message: 'Settings to close' });
  assert.match((await focus(app, FRAME.sheet)).what, /link-btn/);
  // Escape leaves the sheet itself open.
  await key(app, 'Escape');
  await sleep(300);
  assert.equal(await visible(app, FRAME.sheet), true);
});

test('About, Settings and the removal confirmation hold the focus and give it back on close', async (t) => {
  const home = tempHome(t);
  const app = await launch({ home });
  t.after(() => app.stop());
  await reloadWith(app, onboarded);

  // About from the title bar's button: the focus returns to the button.
  await app.click('.about-btn');
  await app.waitForElement(FRAME.about);
  await app.waitFor(async () => (await textOf(app, '.version')) === 'Version 1.0.0 Beta 1', { message: 'the version' });
  await app.windowShot('panel-about');
  assert.equal((await focus(app, FRAME.about)).inside, true);
  await tabsStayInside(app, FRAME.about);
  await key(app, 'Escape');
  await app.waitFor(async () => !(await visible(app, FRAME.about)), { message: 'About to close' });
  assert.match((await focus(app, 'body')).what, /about-btn/);

  // Settings from the menu key while a drop zone holds the focus: it returns to the zone.
  await app.exec("document.querySelector('.drop-zone').focus()");
  await pressCommandComma(app);
  await app.waitForElement(FRAME.settings);
  await app.waitFor(async () => (await textOf(app, '.primary-btn')) === 'Set Up Git Integration', { message: 'the status' });
  await app.windowShot('panel-settings');
  assert.equal((await focus(app, FRAME.settings)).inside, true);
  await tabsStayInside(app, FRAME.settings);

  // The removal confirmation above Settings (a real setup first, in this test's HOME).
  await app.click('.primary-btn');
  await app.waitFor(async () => (await textOf(app, '.primary-btn')) === 'Reinstall', { message: '"Reinstall"' });
  await app.click('.danger-btn');
  await app.waitForElement(FRAME.confirm);
  await app.windowShot('panel-confirm-removal');
  assert.equal((await focus(app, FRAME.confirm)).inside, true);
  await tabsStayInside(app, FRAME.confirm);
  await key(app, 'Escape');
  await sleep(300);
  assert.equal(await visible(app, FRAME.confirm), true, 'Escape closed the confirmation');
  assert.equal(await visible(app, FRAME.settings), true, 'Escape closed Settings under the confirmation');
  await press(app, FRAME.confirm, 'Cancel');
  await app.waitFor(async () => !(await visible(app, FRAME.confirm)), { message: 'the confirmation to close' });
  assert.match((await focus(app, FRAME.settings)).what, /danger-btn Remove Git Integration/);

  await key(app, 'Escape');
  await app.waitFor(async () => !(await visible(app, FRAME.settings)), { message: 'Settings to close' });
  assert.match((await focus(app, 'body')).what, /drop-zone/);
});

test('the hand-edit dialog holds the focus in its text and gives it back to its button', async (t) => {
  const home = tempHome(t);
  const merged = join(home, 'plan.txt');
  writeFileSync(merged, ['intro', '<<<<<<< HEAD', 'use the red theme', '=======', 'use the blue theme', '>>>>>>> topic', 'outro', ''].join('\n'));
  const app = await launch({ home, args: ['--local', merged, '--remote', merged, '--merged', merged] });
  t.after(() => app.stop());
  await reloadWith(app, onboarded);
  await app.waitForElement('.merge-view');
  await press(app, '.block', 'Edit Manually');
  await app.waitForElement(FRAME.edit);
  assert.match((await focus(app, FRAME.edit)).what, /modal-textarea/);
  await app.windowShot('panel-edit-resolution');
  // Tab in the text area leaves it for the buttons, and no further than the dialog.
  await tabsStayInside(app, FRAME.edit);
  await press(app, FRAME.edit, 'Cancel');
  await app.waitFor(async () => !(await visible(app, FRAME.edit)), { message: 'the dialog to close' });
  assert.match((await focus(app, 'body')).what, /edit-btn/);
});
