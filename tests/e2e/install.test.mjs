// Pellivar installed the way a user installs it: scripts/install into a prefix, the desktop entry and
// icons checked as the desktop reads them, the installed program's window, and scripts/uninstall
// leaving the prefix as it was. git's roads through the installed program are in roads.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { lstatSync, mkdirSync, readdirSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { dirname } from 'node:path';
import { launch, makeHome, pathWithoutBuild, processTree, runScript, startPlain, sleep, tempHome, join, readFileSync, writeFileSync, ROOT } from './harness.mjs';

const IDENTIFIER = 'org.pellivar.app';
const ENTRY = `share/applications/${IDENTIFIER}.desktop`;
const EXTENSION = 'lib/pellivar/web-extensions/libpellivar-page-extension.so';
const ICONS = [
  [32, 'icons/32x32.png'],
  [128, 'icons/128x128.png'],
  [256, 'icons/128x128@2x.png']
];

// Every path under `dir` with its kind, and the bytes' digest for files: what "as it was" means.
function listing(dir) {
  const out = [];
  const walk = (rel) => {
    for (const name of readdirSync(join(dir, rel)).sort()) {
      const path = rel ? `${rel}/${name}` : name;
      const info = lstatSync(join(dir, path));
      if (info.isDirectory()) {
        out.push(`d ${path}`);
        walk(path);
      } else {
        out.push(`f ${path} ${createHash('sha1').update(readFileSync(join(dir, path))).digest('hex')}`);
      }
    }
  };
  walk('');
  return out;
}

const userEnv = (home) => {
  const env = { ...process.env, HOME: home, PATH: pathWithoutBuild() };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DATA_HOME;
  return env;
};

function install(args, { home, cwd = home }) {
  const r = runScript('install', args, { env: userEnv(home), cwd });
  assert.equal(r.status, 0, `scripts/install ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`);
  return r;
}

function uninstall(args, { home, cwd = home }) {
  const r = runScript('uninstall', args, { env: userEnv(home), cwd });
  assert.equal(r.status, 0, `scripts/uninstall ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`);
}

const desktopEntry = (text) =>
  Object.fromEntries(
    text
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)])
  );

// Width and height from a PNG's header.
const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

// What every install must have put into `prefix`.
function assertInstalled(prefix) {
  const program = join(prefix, 'bin', 'pellivar');
  assert.ok(statSync(program).mode & 0o100, 'bin/pellivar is executable');

  const entry = join(prefix, ENTRY);
  const check = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  assert.equal(check.stdout + check.stderr, '', 'no warnings or hints either');
  const text = readFileSync(entry, 'utf8');
  assert.equal(text.split('\n')[0], '[Desktop Entry]');
  assert.deepEqual(desktopEntry(text), {
    Type: 'Application',
    Name: 'Pellivar',
    Comment: 'Pellivar \u2014 a friendly diff and merge tool',
    // By its full path: the desktop starts it without the prefix's bin folder on PATH.
    Exec: `"${program}"`,
    Icon: IDENTIFIER,
    Terminal: 'false',
    Categories: 'Development;',
    StartupWMClass: 'Pellivar'
  });

  assert.ok(statSync(join(prefix, EXTENSION)).isFile(), 'the web process extension');

  for (const [size, source] of ICONS) {
    const icon = readFileSync(join(prefix, `share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png`));
    assert.deepEqual(pngSize(icon), [size, size], `the ${size} px icon`);
    assert.deepEqual(icon, readFileSync(join(ROOT, source)));
  }
}

test('scripts/install puts the program, a valid desktop entry and its icons into the prefix; scripts/uninstall leaves the prefix as it was', async (t) => {
  const cases = [
    {
      why: 'the README road: a fresh HOME, where the default ~/.local is made by the install and goes again',
      args: [],
      prefix: (home) => join(home, '.local')
    },
    {
      why: 'a prefix shared with other programs: their files and an empty folder of their own stay, and a second install does not make the first one\'s folders look old',
      args: ['shared'],
      prefix: (home) => join(home, 'shared'),
      prepare(prefix) {
        mkdirSync(join(prefix, 'bin'), { recursive: true });
        writeFileSync(join(prefix, 'bin', 'other-tool'), '#!/bin/sh\n');
        mkdirSync(join(prefix, 'share', 'applications'), { recursive: true });
        mkdirSync(join(prefix, 'share', 'icons', 'hicolor', '32x32', 'apps'), { recursive: true });
        writeFileSync(join(prefix, 'share', 'icons', 'hicolor', '32x32', 'apps', 'other.png'), 'other');
      },
      installs: 2
    },
    {
      why: 'a relative prefix with a space, below a folder that does not exist: taken from the caller\'s folder, and every folder made for it goes again',
      args: ['new parent/my prefix'],
      prefix: (home) => join(home, 'work', 'new parent', 'my prefix'),
      cwd: (home) => join(home, 'work')
    }
  ];
  for (const c of cases) {
    const home = makeHome('pellivar-install-home-');
    t.after(() => rmSync(home, { recursive: true, force: true }));
    const prefix = c.prefix(home);
    const cwd = c.cwd?.(home) ?? home;
    mkdirSync(cwd, { recursive: true });
    c.prepare?.(prefix);
    const before = listing(home);

    for (let i = 0; i < (c.installs ?? 1); i++) install(c.args, { home, cwd });
    assertInstalled(prefix);
    uninstall(c.args, { home, cwd });
    assert.deepEqual(listing(home), before, c.why);
  }
});

test('scripts/uninstall where nothing was installed says so and removes nothing', () => {
  const home = makeHome('pellivar-install-home-');
  try {
    mkdirSync(join(home, '.local', 'bin'), { recursive: true });
    writeFileSync(join(home, '.local', 'bin', 'pellivar'), 'not ours\n');
    const before = listing(home);
    const r = runScript('uninstall', [], { env: userEnv(home), cwd: home });
    assert.equal(r.status, 1);
    assert.equal(
      r.stderr,
      `scripts/uninstall: Pellivar is not installed in ${home}/.local (no record in ${home}/.local/share/pellivar)\n`
    );
    assert.deepEqual(listing(home), before);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('the installed program\'s window has the desktop entry\'s class, also when started under another name', async (t) => {
  // Whatever still runs on the home is stopped before the folder goes.
  const home = tempHome(t, 'pellivar-install-home-');
  const prefix = join(home, '.local');
  install([], { home });
  const wanted = desktopEntry(readFileSync(join(prefix, ENTRY), 'utf8')).StartupWMClass;
  // A link of another name gives the process another name; the window's class must not follow it.
  const link = join(home, 'links', 'pv');
  mkdirSync(dirname(link));
  symlinkSync(join(prefix, 'bin', 'pellivar'), link);

  for (const binary of [join(prefix, 'bin', 'pellivar'), link]) {
    const app = await startPlain({ binary, home, env: { PATH: pathWithoutBuild() } });
    t.after(() => app.stop());
    const id = await waitForWindow(app);
    const wmClass = execFileSync('xprop', ['-id', id, 'WM_CLASS'], { env: app.env, encoding: 'utf8' });
    assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "pellivar", "${wanted}"`, binary);
    await app.stop();
  }
});

test('the installed program\'s web process loads the installed extension, not the build\'s', async (t) => {
  // Whatever still runs on the home is stopped before the folder goes.
  const home = tempHome(t, 'pellivar-install-home-');
  const prefix = join(home, '.local');
  install([], { home });
  const app = await launch({ home, binary: join(prefix, 'bin', 'pellivar'), env: { PATH: pathWithoutBuild() } });
  t.after(() => app.stop());
  assert.equal(await app.exec('return typeof window.__pellivarTake'), 'function');
  const loaded = processTree(app.pid())
    .flatMap((pid) => {
      try {
        return readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n');
      } catch {
        return [];
      }
    })
    .filter((line) => line.includes('libpellivar-page-extension'))
    .map((line) => line.slice(line.indexOf('/')));
  assert.ok(loaded.length > 0, 'no process has the extension mapped');
  assert.deepEqual([...new Set(loaded)], [join(prefix, EXTENSION)]);
});

async function waitForWindow(app) {
  const start = Date.now();
  for (;;) {
    const id = await app.xdotool('search', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Pellivar$').catch(() => '');
    if (id) return id.split('\n')[0];
    if (app.child.exitCode !== null) assert.fail(`pellivar ended: ${JSON.stringify(await app.exited)}`);
    if (Date.now() - start > 20000) assert.fail('no Pellivar window');
    await sleep(100);
  }
}
