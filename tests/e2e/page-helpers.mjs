// Helpers shared by the end-to-end tests that drive the page: keys, buttons, texts, reloads.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep } from './harness.mjs';

// WebDriver key codes.
export const KEY = {
  CONTROL: '\uE009',
  SHIFT: '\uE008',
  ENTER: '\uE007',
  ESCAPE: '\uE00C',
  ARROW_UP: '\uE013',
  ARROW_DOWN: '\uE015',
  TAB: '\uE004',
  PAGE_UP: '\uE00E',
  PAGE_DOWN: '\uE00F',
  END: '\uE010',
  HOME: '\uE011'
};

// The command key with `key` (Ctrl, as the page also takes Meta), with Shift when asked.
export async function pressCommand(app, key, { shift = false } = {}) {
  await app.keys(shift ? [KEY.CONTROL, KEY.SHIFT, key] : [KEY.CONTROL, key]);
}

// A real click on the button whose text is `text`, in the `index`-th element matching `scope`.
export async function press(app, scope, text, index = 0) {
  const marked = await app.waitFor(
    () =>
      app.exec(
        `const scope = document.querySelectorAll(arguments[0])[arguments[2]];
         if (!scope) return false;
         const button = [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[1]);
         if (!button) return false;
         document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
         button.setAttribute('data-e2e', 'target');
         return true;`,
        scope,
        text,
        index
      ),
    { message: `the button "${text}" in ${scope}[${index}]` }
  );
  assert.ok(marked);
  await app.click('[data-e2e="target"]');
}

// A folder with small stand-in programs, to be put in front of PATH.
export function fakeBin(programs) {
  const dir = mkdtempSync(join(tmpdir(), 'pellivar-bin-'));
  for (const [name, script] of Object.entries(programs)) {
    writeFileSync(join(dir, name), script);
    chmodSync(join(dir, name), 0o755);
  }
  return dir;
}

export const desktop = (scheme) =>
  fakeBin({ gsettings: `#!/bin/sh\necho "${scheme === 'dark' ? "'prefer-dark'" : "'default'"}"\n` });

// Reloads the page (the process and its launch arguments stay) and waits for the shell.
export async function reload(app) {
  await app.exec('window.__beforeReload = true; location.reload()');
  await app.waitForScript(
    "return !window.__beforeReload && document.readyState === 'complete' && !!document.querySelector('.app-shell')"
  );
  // The shell's start (launch arguments, event listening) ends a moment after it shows.
  await sleep(300);
}

// Local storage survives the reload; the page reads it again at its start.
export async function reloadWith(app, entries) {
  await app.exec('for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v)', entries);
  await reload(app);
}

// The main window alone, its native menu bar included.
export const windowShot = (app, name) => app.windowShot(name);

export const tokenOf = (app, token) =>
  app.exec('return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim()', token);

// Host events reach the page only once its start is over; the start ends shortly after the
// launch-time screen shows.
export async function pressCommandComma(app) {
  await app.focusWindow();
  await app.xdotool('mousemove', '600', '400');
  await app.xdotool('key', 'ctrl+comma');
}

// The Help menu of the GTK menu bar at the window's top-left corner (no window manager under Xvfb).
export async function chooseHelpAbout(app) {
  await app.focusWindow();
  await app.xdotool('mousemove', '54', '12', 'click', '1');
  await sleep(400);
  await app.xdotool('mousemove', '74', '38', 'click', '1');
}

export const textOf = (app, css) =>
  app.exec('const el = document.querySelector(arguments[0]); return el ? el.textContent.replace(/\\s+/g, " ").trim() : null', css);

export const waitText = (app, css, text, timeout = 10000) =>
  app.waitFor(async () => (await textOf(app, css)) === text && text, { timeout, message: `${css} to read "${text}"` });

// The scroll offset of the element, once it stands still (key scrolls are smooth).
export async function scrolledTo(app, css) {
  let last = -1;
  return app.waitFor(
    async () => {
      const now = await app.exec('return document.querySelector(arguments[0]).scrollTop', css);
      if (now === last) return { top: now };
      last = now;
      await sleep(150);
      return false;
    },
    { message: `${css} to stand still` }
  ).then((r) => r.top);
}

export const visible = (app, css) => app.exec('return !!document.querySelector(arguments[0])', css);

// A fresh HOME greets with the onboarding sheet, which covers the work screens; tests of those
// screens mark it done and start the page again (launch arguments included).
export const onboarded = { hasCompletedOnboarding: 'true' };
export const skipOnboarding = (app) => reloadWith(app, onboarded);
