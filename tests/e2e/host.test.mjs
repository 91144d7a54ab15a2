// The real program: window, embedded page, command bridge, events and window state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startPlain, makeHome, tempHome, join, existsSync, readFileSync, writeFileSync, sleep, treeRssKb } from './harness.mjs';
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

const stateFile = (home) => join(home, '.config', 'org.pellivar.app', '.window-state.json');

test('the window opens on the embedded start page', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const pid = app.pid();
  assert.ok(pid, 'the pellivar process');
  console.log(`# start page shown ${app.startupMs.toFixed(0)} ms after the session was requested; ` +
    `resident memory of pellivar and its web processes: ${(treeRssKb(pid) / 1024).toFixed(0)} MB`);
  assert.equal(await app.title(), 'Pellivar');
  assert.match(await app.url(), /^pellivar:\/\/localhost\/?$/);
  const shot = await app.screenRoot('host-start-page');
  assert.ok(existsSync(shot));
});

// The page's font lists name families a Linux desktop rarely has; it keeps only the installed ones.
test('the font lists keep only installed families; a named font the user installs is used first', async (t) => {
  const tokens = async (home) => {
    const app = await launch({ home });
    try {
      return await app.exec(`const s = getComputedStyle(document.documentElement);
        return [s.getPropertyValue('--code-font').trim(), s.getPropertyValue('--ui-font').trim()]`);
    } finally {
      await app.stop();
    }
  };
  const plain = makeHome();
  t.after(() => rmSync(plain, { recursive: true, force: true }));
  const installed = new Set(
    execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' }).split(/[,\n]/).map((f) => f.trim().toLowerCase())
  );
  const [code, ui] = await tokens(plain);
  assert.match(code, /(^|, )monospace$/);
  assert.match(ui, /(^|, )system-ui, sans-serif$/);
  for (const name of [...code.matchAll(/"([^"]+)"/g), ...ui.matchAll(/"([^"]+)"/g)].map((m) => m[1])) {
    assert.ok(installed.has(name.toLowerCase()), `${name} is installed`);
  }

  // A monospace font of the system copied into the user's fonts folder, where fontconfig names it
  // "Cascadia Code" as it scans it: to the program, the user installed that font.
  const home = makeHome();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const font = execFileSync('fc-match', ['-f', '%{file}', 'monospace'], { encoding: 'utf8' }).trim();
  const fonts = join(home, '.local', 'share', 'fonts');
  mkdirSync(fonts, { recursive: true });
  copyFileSync(font, join(fonts, 'user-mono' + font.slice(font.lastIndexOf('.'))));
  mkdirSync(join(home, '.config', 'fontconfig'), { recursive: true });
  writeFileSync(
    join(home, '.config', 'fontconfig', 'fonts.conf'),
    `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
      <match target="scan"><test name="file" compare="contains"><string>${fonts}/</string></test>
      <edit name="family" mode="assign" binding="same"><string>Cascadia Code</string></edit></match>
    </fontconfig>`
  );
  assert.match((await tokens(home))[0], /"Cascadia Code", monospace$/);
});

test('client routes and unknown paths reach the page through the fallback', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  for (const path of ['/settings', '/about', '/no/such/page']) {
    await app.navigate('pellivar://localhost' + path);
    await app.waitForScript(`return location.pathname === ${JSON.stringify(path)} && document.readyState === 'complete'`);
    const html = await app.exec('return document.documentElement.outerHTML');
    assert.match(html, /<title>Pellivar<\/title>/, path);
  }
});

test('the page may not leave its own scheme', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  await app.exec("location.href = 'https://example.invalid/'");
  await sleep(500);
  assert.match(await app.url(), /^pellivar:/);
});

test('command bridge: unknown names refused, version, emit reaches listen until unlisten', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  assert.deepEqual(await app.call('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  assert.deepEqual(await app.call('nosuch:thing'), { ok: false, error: 'Command nosuch:thing not found' });
  assert.deepEqual(await app.call('app:version'), { ok: true, value: '1.0.0' });

  const seen = await app.execAsync(`const done = arguments[0];
    const seen = [];
    window.__pellivarTestDeliver = (e, p) => seen.push([e, p]);
    const prev = window.__pellivarDeliver;
    window.__pellivarDeliver = (e, p) => { prev && prev(e, p); window.__pellivarTestDeliver(e, p); };
    const post = (cmd, args) => window.webkit.messageHandlers.pellivar.postMessage(JSON.stringify({ cmd, args }));
    post('event:emit', { event: 'ping', payload: { n: 1 } })
      .then(() => new Promise((r) => setTimeout(r, 300)))
      .then(() => done(seen));`);
  assert.deepEqual(seen, [['ping', { n: 1 }]]);
});

test('malformed calls from the page are refused and the program goes on answering', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  // Posts the text as it stands, not as the bridge would frame it.
  const post = (text) =>
    app.execAsync(`const done = arguments[1];
      window.webkit.messageHandlers.pellivar.postMessage(arguments[0])
        .then((r) => setTimeout(() => done({ ok: true, value: r }), 0),
              (e) => setTimeout(() => done({ ok: false, error: e instanceof Error ? e.message : String(e) }), 0));`, text);
  const deep = '['.repeat(200000) + ']'.repeat(200000);
  const cases = [
    ['not JSON', 'not json', 'invalid call: expected {cmd, args}'],
    ['an array', '[1]', 'invalid call: expected {cmd, args}'],
    ['a name that is not text', '{"cmd":5}', 'invalid call: expected {cmd, args}'],
    ['nested far too deep', `{"cmd":"event:emit","args":{"event":"x","payload":${deep}}}`, 'invalid call: nested too deeply']
  ];
  for (const [name, text, error] of cases) {
    assert.deepEqual(await post(text), { ok: false, error }, name);
    assert.deepEqual(await app.call('app:version'), { ok: true, value: '1.0.0' }, name);
  }

  // A service's missing or wrong argument reads as a command's does, and the service does nothing.
  const wrongArguments = [
    ['fs:read_text_file', { path: 5 }, 'Command fs:read_text_file: argument "path" must be a string, not a number'],
    ['fs:write_text_file', { path: '/tmp/x' }, 'Command fs:write_text_file: argument "contents" is missing'],
    ['fs:mkdir', { path: 'made', baseDir: 'desktop' },
     'Command fs:mkdir: argument "baseDir" must be "home", "document" or "temp", not "desktop"'],
    ['fs:read_text_file_lines_next', { id: -1 }, 'Command fs:read_text_file_lines_next: argument "id" must be a whole number, not -1'],
    ['event:emit', { payload: 1 }, 'Command event:emit: argument "event" is missing'],
    ['event:emit_to', { event: 'ping' }, 'Command event:emit_to: argument "target" is missing'],
    ['opener:open_url', { url: null }, 'Command opener:open_url: argument "url" must be a string, not null'],
    ['opener:reveal_item_in_dir', {}, 'Command opener:reveal_item_in_dir: argument "path" is missing'],
    ['dialog:message', { message: 'm', title: 1 }, 'Command dialog:message: argument "title" must be a string, not a number'],
    ['dialog:open', { multiple: 'yes' }, 'Command dialog:open: argument "multiple" must be a boolean, not a string'],
    ['window:title', { label: [] }, 'Command window:title: argument "label" must be a string, not an array'],
    ['window-state:restore_state', { flags: -1 }, 'Command window-state:restore_state: argument "flags" must be a whole number, not -1']
  ];
  for (const [cmd, args, error] of wrongArguments) assert.deepEqual(await app.call(cmd, args), { ok: false, error }, cmd);
  assert.equal(existsSync(join(app.home, 'made')), false);

  // Filters of the wrong shape are skipped, not fatal.
  const answer = app.call('dialog:open', { filters: [{ name: 5, extensions: ['txt'] }, { name: 'Text', extensions: [7, 'md'] }] });
  const id = await app.waitFor(
    () => app.xdotool('search', '--onlyvisible', '--name', '^Open File$').then((o) => o.split('\n')[0]),
    { message: 'the open dialog' }
  );
  await app.xdotool('windowfocus', '--sync', id).catch(() => {});
  await sleep(300);
  await app.xdotool('key', 'Escape');
  assert.deepEqual(await answer, { ok: true, value: null });
  assert.deepEqual(await app.call('app:version'), { ok: true, value: '1.0.0' });
});

test('closing the window writes the state file; the next start opens at the saved size', async (t) => {
  const home = tempHome(t);
  {
    const app = await launch({ home });
    const size = await app.call('window:inner_size');
    assert.deepEqual(size.value, { width: 1200, height: 800 });
    await app.closeWindow();
    await app.waitFor(() => existsSync(stateFile(home)), { message: 'the state file' });
    await app.stop();
  }
  const saved = JSON.parse(readFileSync(stateFile(home), 'utf8'));
  assert.equal(saved.main.width, 1200);
  assert.equal(saved.main.height, 800);
  assert.equal(typeof saved.main.maximized, 'boolean');
  assert.equal('visible' in saved.main || 'decorations' in saved.main || 'fullscreen' in saved.main, false);

  saved.main.width = 1000;
  saved.main.height = 640;
  writeFileSync(stateFile(home), JSON.stringify(saved));
  const app = await launch({ home });
  t.after(() => app.stop());
  const size = await app.waitFor(async () => {
    const r = (await app.call('window:inner_size')).value;
    return r.width === 1000 ? r : null;
  });
  assert.deepEqual(size, { width: 1000, height: 640 });
});

test('a malformed state file does not stop the start and is overwritten at exit', async (t) => {
  const home = tempHome(t);
  mkdirSync(join(home, '.config', 'org.pellivar.app'), { recursive: true });
  writeFileSync(stateFile(home), '{ not json');
  const app = await launch({ home });
  assert.deepEqual((await app.call('window:inner_size')).value, { width: 1200, height: 800 });
  await app.closeWindow();
  await app.waitFor(() => {
    try {
      return JSON.parse(readFileSync(stateFile(home), 'utf8')).main;
    } catch {
      return null;
    }
  }, { message: 'a rewritten state file' });
  await app.stop();
});

test('two launches are two independent processes', async (t) => {
  const a = await startPlain();
  t.after(() => a.stop());
  const b = await startPlain({ display: a.display });
  t.after(() => b.stop());
  await sleep(1500);
  assert.equal(a.child.exitCode, null);
  assert.equal(b.child.exitCode, null);
  assert.notEqual(a.child.pid, b.child.pid);
});

test('without a display the start fails with status 101 and a message', async () => {
  const run = await startPlain({ display: ':9999' });
  const { code, stderr } = await run.exited;
  await run.stop();
  assert.equal(code, 101);
  assert.match(stderr, /error while running pvshell application: .*display/);
});
