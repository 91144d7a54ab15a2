// Helpers shared by the end-to-end tests of the main page, Settings and About.
import { execFile } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { SHOTS, sleep } from './harness.mjs';

const execFileAsync = promisify(execFile);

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
export async function windowShot(app, name) {
  const id = await app.focusWindow();
  // Two frames, so what the page last changed has been painted.
  await app.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))');
  await sleep(500);
  mkdirSync(SHOTS, { recursive: true });
  const file = join(SHOTS, name + '.png');
  await execFileAsync('import', ['-window', id, file], { env: app.env });
  return file;
}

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

// A fresh HOME greets with the onboarding sheet, which covers the work screens; tests of those
// screens mark it done and start the page again (launch arguments included).
export const skipOnboarding = (app) => reloadWith(app, { hasCompletedOnboarding: 'true' });
