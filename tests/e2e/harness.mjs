// End-to-end harness: runs the real pellivar under its own Xvfb display, driven by WebKitWebDriver,
// with a temporary HOME. Everything a launch starts is stopped by app.stop(), also when a test fails
// (use `t.after(() => app.stop())` or the `withApp` wrapper).
import { spawn, spawnSync, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, existsSync, rmSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve, relative, isAbsolute, delimiter } from 'node:path';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
export const ROOT = resolve(here, '../..');
export const BUILD_DIR = process.env.PELLIVAR_BUILD_DIR ?? join(ROOT, 'out');
export const BINARY = process.env.PELLIVAR_BINARY ?? join(BUILD_DIR, 'pellivar');
export const SHOTS = join(BUILD_DIR, 'e2e-shots');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// PATH without the build folder, so that `pellivar` is found by name only where it was installed.
export function pathWithoutBuild(path = process.env.PATH ?? '') {
  return path
    .split(delimiter)
    .filter((dir) => {
      if (!dir) return false;
      const rel = relative(BUILD_DIR, resolve(dir));
      return rel.startsWith('..') || isAbsolute(rel);
    })
    .join(delimiter);
}

// Runs scripts/install or scripts/uninstall (`script`) the way a user does from `cwd`; answers
// { status, stdout, stderr }. The build it installs from is the repository's out/.
export function runScript(script, args, { env, cwd = ROOT }) {
  return spawnSync(join(ROOT, 'scripts', script), args, { env, cwd, encoding: 'utf8' });
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// A fresh temporary HOME with the per-user folders, so nothing touches the real one.
export function makeHome(prefix = 'pellivar-e2e-home-') {
  const home = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(home, '.config'), { recursive: true });
  return home;
}

// The stop of every program started on a home folder, by folder.
const runningOn = new Map();

function runsOn(home, stop) {
  if (!runningOn.has(home)) runningOn.set(home, new Set());
  runningOn.get(home).add(stop);
}

// A temporary HOME that goes away when the test `t` ends. The program writes its window state on
// the way out, so whatever still runs on the folder is stopped first.
export function tempHome(t, prefix) {
  const home = makeHome(prefix);
  t.after(async () => {
    for (const stop of runningOn.get(home) ?? []) await stop();
    runningOn.delete(home);
    rmSync(home, { recursive: true, force: true });
  });
  return home;
}

// Starts Xvfb on a display it picks itself; answers { display, stop }.
export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore']
  });
  const display = await new Promise((ok, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error('Xvfb did not start')), 10000);
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        ok(':' + text.trim());
      }
    });
    child.on('exit', (code) => fail(new Error('Xvfb exited with ' + code)));
  });
  return {
    display,
    stop: () => stopProcess(child)
  };
}

async function stopProcess(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  const timeout = sleep(3000).then(() => 'timeout');
  if ((await Promise.race([done, timeout])) === 'timeout') {
    child.kill('SIGKILL');
    await done;
  }
}

function baseEnv(home, display, extra = {}) {
  const env = { ...process.env, HOME: home, DISPLAY: display, ...extra };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DATA_HOME;
  delete env.XDG_CACHE_HOME;
  delete env.WAYLAND_DISPLAY;
  env.GIT_CONFIG_NOSYSTEM = '1';
  env.NO_AT_BRIDGE = '1';
  if (extra.XDG_CONFIG_HOME) env.XDG_CONFIG_HOME = extra.XDG_CONFIG_HOME;
  return env;
}

async function wd(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body ? { 'content-type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined
  });
  const data = await response.json().catch(() => ({}));
  if (!response.ok) {
    const err = data?.value ?? {};
    throw new Error(`WebDriver ${method} ${path}: ${err.error ?? response.status} ${err.message ?? ''}`);
  }
  return data.value;
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/**
 * Launches pellivar under WebDriver.
 * options: { args: string[] launch arguments, home, env, path (prepended to PATH), display (reuse one) }
 */
export async function launch(options = {}) {
  const home = options.home ?? makeHome();
  const ownXvfb = options.display ? null : await startXvfb();
  const display = options.display ?? ownXvfb.display;
  const port = await freePort();
  const env = baseEnv(home, display, options.env);
  if (options.path) env.PATH = options.path + delimiter + env.PATH;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  const started = Date.now();
  for (;;) {
    try {
      await wd(base, 'GET', '/status');
      break;
    } catch {
      if (Date.now() - started > 10000) throw new Error('WebKitWebDriver did not start: ' + driverLog);
      await sleep(50);
    }
  }
  const t0 = performance.now();
  let session;
  try {
    session = await wd(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: options.binary ?? BINARY, args: ['--automation', ...(options.args ?? [])] }
        }
      }
    });
  } catch (error) {
    await stopProcess(driver);
    if (ownXvfb) await ownXvfb.stop();
    throw new Error(error.message + '\n' + driverLog);
  }
  const sid = session.sessionId;
  const s = (method, path, body) => wd(base, method, `/session/${sid}${path}`, body);
  let stopped = false;

  const app = {
    home,
    display,
    env,
    log: () => driverLog,
    startupMs: 0,
    // The pellivar process the driver started.
    pid() {
      return processes().find((p) => p.ppid === driver.pid && p.name === 'pellivar')?.pid ?? null;
    },

    exec: (script, ...args) => s('POST', '/execute/sync', { script, args }),
    // The script gets a `done` callback as its last argument.
    execAsync: (script, ...args) => s('POST', '/execute/async', { script, args }),
    // Calls the host bridge from the page, as the page itself would: answers {ok, value} or {ok:false, error}.
    call: (cmd, args = {}) =>
      s('POST', '/execute/async', {
        // Settle from a fresh task in both branches: the driver reports some chained rejections as failures.
        script: `const done = arguments[2];
          // A large answer comes as {answer: address, id, text}, to be taken once; the tests read it
          // over the scheme (see transport.ts; answer-handoff.test.mjs takes it through the extension).
          const read = async (r) => {
            if (r === null || typeof r !== 'object') return r === '' || r === undefined ? null : JSON.parse(r);
            const response = await fetch(r.answer, { cache: 'no-store' });
            const body = await response.text();
            if (!response.ok) throw new Error(body);
            return r.text ? body : JSON.parse(body);
          };
          window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
            .then(read)
            .then((value) => setTimeout(() => done({ ok: true, value }), 0),
                  (e) => setTimeout(() => done({ ok: false, error: e instanceof Error ? e.message : String(e) }), 0));`,
        args: [cmd, args]
      }),
    url: () => s('GET', '/url'),
    title: () => s('GET', '/title'),
    navigate: (url) => s('POST', '/url', { url }),

    async find(css) {
      const el = await s('POST', '/element', { using: 'css selector', value: css });
      return el[ELEMENT];
    },
    async findAll(css) {
      const els = await s('POST', '/elements', { using: 'css selector', value: css });
      return els.map((e) => e[ELEMENT]);
    },
    async click(css) {
      const id = typeof css === 'string' ? await app.waitForElement(css) : css;
      await s('POST', `/element/${id}/click`, {});
    },
    async type(css, text) {
      const id = typeof css === 'string' ? await app.waitForElement(css) : css;
      await s('POST', `/element/${id}/value`, { text });
    },
    async text(css) {
      const id = typeof css === 'string' ? await app.waitForElement(css) : css;
      return s('GET', `/element/${id}/text`);
    },
    // Keys to the focused element; use WebDriver key codes, e.g. '\uE007' for Enter.
    async keys(sequence) {
      const actions = [];
      for (const k of sequence) actions.push({ type: 'keyDown', value: k });
      for (const k of [...sequence].reverse()) actions.push({ type: 'keyUp', value: k });
      await s('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
      await s('DELETE', '/actions');
    },

    async waitFor(fn, { timeout = 10000, interval = 50, message = 'condition' } = {}) {
      const start = Date.now();
      let last;
      for (;;) {
        try {
          last = await fn();
          if (last) return last;
        } catch (error) {
          last = error;
        }
        if (Date.now() - start > timeout) throw new Error(`timed out waiting for ${message}: ${last}`);
        await sleep(interval);
      }
    },
    waitForElement(css, timeout = 10000) {
      return app.waitFor(() => app.find(css).catch(() => null), { timeout, message: css });
    },
    waitForScript(script, timeout = 10000) {
      return app.waitFor(() => app.exec(script), { timeout, message: script });
    },

    // The program's window as it is on screen, once what the page last changed has been painted.
    // (The driver's own screenshot waits for a renderer the program does not use.)
    async windowShot(name) {
      const id = await app.focusWindow();
      await app.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))');
      await sleep(500);
      mkdirSync(SHOTS, { recursive: true });
      const file = join(SHOTS, name + '.png');
      await execFileAsync('import', ['-window', id, file], { env });
      return file;
    },
    // The whole screen, native menu bar included.
    async screenRoot(name) {
      mkdirSync(SHOTS, { recursive: true });
      const file = join(SHOTS, name + '.png');
      await execFileAsync('import', ['-window', 'root', file], { env });
      return file;
    },
    xdotool: (...args) => execFileAsync('xdotool', args, { env }).then((r) => r.stdout.trim()),
    async focusWindow() {
      const id = await app.waitFor(
        () => app.xdotool('search', '--onlyvisible', '--name', '^Pellivar$').then((o) => o.split('\n')[0]),
        { message: 'the Pellivar window' }
      );
      await app.xdotool('windowfocus', '--sync', id).catch(() => {});
      return id;
    },

    // Types a full path into the GTK file dialog titled `title` and accepts it (location: Ctrl+L
    // opens the path field of an open dialog; a save dialog has its name field focused already).
    // A bare X server has no window manager, so keys go to the window under the pointer: the pointer
    // is moved onto the dialog first. Waits for the dialog to close and retries once if it did not.
    async pickInDialog(title, path, { location = true } = {}) {
      const find = () => app.xdotool('search', '--onlyvisible', '--name', `^${title}$`).then((o) => o.split('\n')[0]).catch(() => '');
      for (let attempt = 0; attempt < 2; attempt++) {
        const id = await app.waitFor(find, { message: `the "${title}" dialog` });
        await app.xdotool('mousemove', '--window', id, '40', '40').catch(() => {});
        await app.xdotool('windowfocus', '--sync', id).catch(() => {});
        await sleep(300);
        await app.xdotool('key', '--clearmodifiers', location ? 'ctrl+l' : 'ctrl+a');
        await sleep(200);
        await app.xdotool('type', '--delay', '5', path);
        await sleep(200);
        await app.xdotool('key', 'Return');
        const closed = await app
          .waitFor(async () => !(await find()), { timeout: 5000, message: `the "${title}" dialog to close` })
          .then(() => true, () => false);
        if (closed) return;
      }
      throw new Error(`the "${title}" dialog did not take the path ${path}`);
    },

    // Closes the window the way a user does; the program then saves its state and exits.
    async closeWindow() {
      await s('DELETE', '/window').catch(() => {});
    },

    async stop() {
      if (stopped) return;
      stopped = true;
      await wd(base, 'DELETE', `/session/${sid}`).catch(() => {});
      await stopProcess(driver);
      if (ownXvfb) await ownXvfb.stop();
      if (!options.home && !options.keepHome) rmSync(home, { recursive: true, force: true });
    }
  };
  runsOn(home, app.stop);
  await app.waitForScript("return document.readyState === 'complete' && !!document.querySelector('body *')");
  app.startupMs = performance.now() - t0;
  return app;
}

/**
 * Starts pellivar directly (no WebDriver), for exit statuses and native input.
 * Answers { child, display, home, env, exited: Promise<{code, signal, stderr}>, stop }.
 */
export async function startPlain(options = {}) {
  const home = options.home ?? makeHome();
  const ownXvfb = options.display ? null : await startXvfb();
  const display = options.display ?? ownXvfb.display;
  const env = baseEnv(home, display, options.env);
  if (options.path) env.PATH = options.path + delimiter + env.PATH;
  const child = spawn(options.binary ?? BINARY, options.args ?? [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let stdout = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', (d) => (stdout += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal, stderr, stdout })));
  let stopped = false;
  const plain = {
    child,
    display,
    home,
    env,
    exited,
    xdotool: (...args) => execFileAsync('xdotool', args, { env }).then((r) => r.stdout.trim()),
    async stop() {
      if (stopped) return;
      stopped = true;
      await stopProcess(child);
      if (ownXvfb) await ownXvfb.stop();
      if (!options.home && !options.keepHome) rmSync(home, { recursive: true, force: true });
    }
  };
  runsOn(home, plain.stop);
  return plain;
}

// Runs fn with a launched app and always stops it.
export async function withApp(options, fn) {
  const app = await launch(options);
  try {
    return await fn(app);
  } finally {
    await app.stop();
  }
}

// A process's { pid, ppid, name, state } from /proc, or null once it is gone. The name stands in
// parentheses and may itself hold spaces or parentheses, so the fields after it are read from the
// last closing one.
function procStat(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  const close = stat.lastIndexOf(')');
  const [state, ppid] = stat.slice(close + 2).split(' ');
  return { pid: Number(pid), ppid: Number(ppid), name: stat.slice(stat.indexOf('(') + 1, close), state };
}

// Every process now running, as { pid, ppid, name, state }, read from /proc.
export function processes() {
  return readdirSafe('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(procStat)
    .filter(Boolean);
}

// Whether pid names a live process: one that has ended but is not yet reaped (a zombie) has not.
export function isRunning(pid) {
  if (!pid) return false;
  const stat = procStat(pid);
  return !!stat && stat.state !== 'Z';
}

// The process ids of the tree rooted at pid (pid first).
export function processTree(rootPid) {
  const children = new Map();
  for (const { pid, ppid } of processes()) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const out = [];
  const todo = [rootPid];
  while (todo.length) {
    const pid = todo.pop();
    out.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return out;
}

// Resident memory (kB) of a process tree rooted at pid, read from /proc.
export function treeRssKb(rootPid) {
  let total = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

function readdirSafe(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

export { existsSync, readFileSync, writeFileSync, join };

// A text of whole lines, each ended by a newline.
export const lines = (...l) => l.join('\n') + '\n';

// A GTK drag source built from tests/e2e/drag-source.c; null when no compiler is at hand.
export async function buildDragSource() {
  const dir = mkdtempSync(join(tmpdir(), 'pellivar-drag-'));
  const binary = join(dir, 'drag-source');
  try {
    const flags = (await execFileAsync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'])).stdout.trim().split(/\s+/);
    await execFileAsync('cc', ['-o', binary, join(ROOT, 'tests/e2e/drag-source.c'), ...flags]);
    return { binary, remove: () => rmSync(dir, { recursive: true, force: true }) };
  } catch {
    rmSync(dir, { recursive: true, force: true });
    return null;
  }
}
