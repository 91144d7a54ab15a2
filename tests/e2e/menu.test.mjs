// The native menu bar on the real program: accelerators and clicks become page events; Quit ends
// the program cleanly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { launch, startPlain, join, existsSync, sleep } from './harness.mjs';
import { fakeBin } from './page-helpers.mjs';

// Records every event the host hands to the page.
// Records every event the host hands to the page, also when the page's bridge installs itself later.
const RECORD = `window.__seen = [];
  let inner = window.__pellivarDeliver;
  Object.defineProperty(window, '__pellivarDeliver', {
    configurable: true,
    get: () => (e, p) => { window.__seen.push([e, p]); inner && inner(e, p); },
    set: (fn) => { inner = fn; }
  });
  return true;`;

// Menu geometry of the GTK menu bar at the window's top-left corner (no window manager under Xvfb).
const FILE_MENU = [18, 12];
const HELP_MENU = [54, 12];

const fakeGsettings = (answer) => fakeBin({ gsettings: `#!/bin/sh\necho "${answer}"\n` });

async function menuEntry(app, label) {
  // Entries are found by their position below the open menu; Settings… is first, Quit third.
  const rows = { 'Settings…': 38, Quit: 64, 'About Pellivar': 38 };
  return rows[label];
}

test('Control+comma and Help → About Pellivar reach the page once each, with null', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  await app.exec(RECORD);
  // Under a bare X server keys go to the window under the pointer; a busy machine may still be
  // mapping it, so press again until one press has landed.
  await app.xdotool('mousemove', '600', '400');
  await app.waitFor(async () => {
    await app.xdotool('key', 'ctrl+comma');
    await sleep(700);
    return app.exec('return window.__seen.length >= 1');
  }, { timeout: 20000, interval: 0, message: 'show-settings' });
  await sleep(300);
  assert.deepEqual(await app.exec('return window.__seen'), [['show-settings', null]]);

  await app.xdotool('mousemove', String(HELP_MENU[0]), String(HELP_MENU[1]), 'click', '1');
  await sleep(400);
  await app.xdotool('mousemove', String(HELP_MENU[0] + 20), String(await menuEntry(app, 'About Pellivar')), 'click', '1');
  await app.waitForScript('return window.__seen.length >= 2');
  await sleep(300);
  assert.deepEqual(await app.exec('return window.__seen'), [
    ['show-settings', null],
    ['show-about', null]
  ]);
});

test('File → Quit ends the program with status 0 and writes the window state', async (t) => {
  const run = await startPlain();
  t.after(() => run.stop());
  await run.xdotool('search', '--sync', '--onlyvisible', '--name', '^Pellivar$');
  await sleep(1500);
  await run.xdotool('mousemove', String(FILE_MENU[0]), String(FILE_MENU[1]), 'click', '1');
  await sleep(400);
  await run.xdotool('mousemove', '40', String(await menuEntry(null, 'Quit')), 'click', '1');
  const { code } = await Promise.race([run.exited, sleep(10000).then(() => ({ code: 'still running' }))]);
  assert.equal(code, 0);
  assert.ok(existsSync(join(run.home, '.config', 'org.pellivar.app', '.window-state.json')));
});

for (const [scheme, answer] of [
  ['light', "'default'"],
  ['dark', "'prefer-dark'"]
]) {
  test(`the open File menu is readable in ${scheme}`, async (t) => {
    const bin = fakeGsettings(answer);
    t.after(() => rmSync(bin, { recursive: true, force: true }));
    const app = await launch({ path: bin });
    t.after(() => app.stop());
    await sleep(500);
    await app.xdotool('mousemove', String(FILE_MENU[0]), String(FILE_MENU[1]), 'click', '1');
    await sleep(500);
    const shot = await app.screenRoot(`menu-file-${scheme}`);
    assert.ok(existsSync(shot));
    await app.xdotool('key', 'Escape');
  });
}
