// The permission set and the services on the real program: what the page may read and write, how a
// dialog pick or a drop widens that, and the opener's URL patterns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { launch, join, readFileSync, writeFileSync, sleep, ROOT } from './harness.mjs';
import { buildDragSource } from './harness.mjs';

const execFileAsync = promisify(execFile);

test('the page reads files directly in HOME; deeper ones only after they were picked in the open dialog', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const top = join(app.home, 'notes.txt');
  const deep = join(app.home, 'repo', 'src', 'conflicted.txt');
  mkdirSync(join(app.home, 'repo', 'src'), { recursive: true });
  writeFileSync(top, 'top level\n');
  writeFileSync(deep, '<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n');
  writeFileSync(join(app.home, '.hidden'), 'secret\n');

  assert.deepEqual(await app.call('fs:read_text_file', { path: top }), { ok: true, value: 'top level\n' });
  assert.deepEqual(await app.call('fs:read_text_file', { path: deep }), { ok: false, error: `forbidden path: ${deep}` });
  assert.deepEqual(await app.call('fs:read_text_file', { path: join(app.home, '.hidden') }), {
    ok: false,
    error: `forbidden path: ${join(app.home, '.hidden')}`
  });
  assert.deepEqual(await app.call('fs:exists', { path: app.home }), { ok: true, value: true });

  const answer = app.call('dialog:open', { multiple: false, directory: false });
  await app.pickInDialog('Open File', deep);
  assert.deepEqual(await answer, { ok: true, value: deep });
  assert.deepEqual(await app.call('fs:read_text_file', { path: deep }), {
    ok: true,
    value: '<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n'
  });
  // The pick admits that file, not its neighbours, nor the ones whose names differ only in case.
  for (const name of ['other.txt', 'Conflicted.txt', 'CONFLICTED.TXT']) {
    const neighbour = join(app.home, 'repo', 'src', name);
    writeFileSync(neighbour, 'x');
    assert.deepEqual(await app.call('fs:read_text_file', { path: neighbour }), {
      ok: false,
      error: `forbidden path: ${neighbour}`
    });
    assert.deepEqual(await app.call('fs:write_text_file', { path: neighbour, contents: 'y' }), {
      ok: false,
      error: `forbidden path: ${neighbour}`
    });
    assert.equal(readFileSync(neighbour, 'utf8'), 'x');
  }
});

test('a path chosen in the save dialog may be written, and what is written is exactly the text', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  mkdirSync(join(app.home, 'exports'), { recursive: true });
  const target = join(app.home, 'exports', 'change.patch');
  const text = 'diff --git a/x b/x\n\u2014 caf\u00e9 \ufeff\n';
  assert.deepEqual(await app.call('fs:write_text_file', { path: target, contents: text }), {
    ok: false,
    error: `forbidden path: ${target}`
  });

  const answer = app.call('dialog:save', {
    title: 'Export Patch',
    defaultPath: 'change.patch',
    filters: [{ name: 'Patch', extensions: ['patch'] }]
  });
  await app.pickInDialog('Export Patch', target, { location: false });
  assert.deepEqual(await answer, { ok: true, value: target });
  assert.deepEqual(await app.call('fs:write_text_file', { path: target, contents: text }), { ok: true, value: null });
  assert.equal(readFileSync(target, 'utf8'), text);
});

test('the set refuses operations it does not grant, and the opener refuses other URL schemes', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  assert.deepEqual(await app.call('fs:remove', { path: join(app.home, 'x') }), {
    ok: false,
    error: 'Command fs:remove not allowed by ACL'
  });
  for (const url of ['file:///etc/passwd', 'HTTPS://example.org/']) {
    assert.deepEqual(await app.call('opener:open_url', { url }), { ok: false, error: `not allowed to open URL: ${url}` });
  }
  const latin = join(app.home, 'latin1.txt');
  writeFileSync(latin, Buffer.from('caf\xe9\n', 'latin1'));
  assert.deepEqual(await app.call('fs:read_text_file', { path: latin }), {
    ok: false,
    error: `${latin} is not valid UTF-8 text (invalid byte sequence at byte 3)`
  });
});


test('files dropped onto the window reach the page with their full paths and are admitted', async (t) => {
  const source = await buildDragSource();
  if (!source) return t.skip('no C compiler or GTK headers for the drag source');
  t.after(() => source.remove());
  const app = await launch();
  t.after(() => app.stop());

  const file = join(app.home, 'repo', 'a', 'dropped.txt');
  const folder = join(app.home, 'repo', 'tree');
  mkdirSync(join(app.home, 'repo', 'a'), { recursive: true });
  mkdirSync(join(folder, 'deeper', 'still'), { recursive: true });
  writeFileSync(file, 'dropped\n');
  writeFileSync(join(folder, 'deeper', 'still', 'leaf.txt'), 'leaf\n');
  assert.equal((await app.call('fs:read_text_file', { path: file })).ok, false);

  // The shell's event and the page's own drop event, side by side.
  await app.exec(`window.__drops = []; window.__pageDrops = 0;
    const previous = window.__pellivarDeliver;
    window.__pellivarDeliver = (e, p) => { if (e === 'shell:file-drop') window.__drops.push(p); return previous && previous(e, p); };
    for (const name of ['dragenter', 'dragover']) document.addEventListener(name, (e) => e.preventDefault(), true);
    document.addEventListener('drop', (e) => { e.preventDefault(); window.__pageDrops++; }, true);`);

  const child = spawn(source.binary, [file, folder], { env: app.env, stdio: 'ignore' });
  t.after(() => child.kill());
  await app.waitFor(() => app.xdotool('search', '--onlyvisible', '--name', '^drag-source$'), { message: 'the drag source' });
  const win = await app.focusWindow();
  const geometry = Object.fromEntries(
    (await app.xdotool('getwindowgeometry', '--shell', win)).split('\n').map((line) => line.split('='))
  );
  const [x0, y0] = [60, 50];
  const [x1, y1] = [Number(geometry.X) + Number(geometry.WIDTH) / 2, Number(geometry.Y) + Number(geometry.HEIGHT) / 2];
  const glide = async (from, to) => {
    for (let i = 1; i <= 15; i++) {
      const at = from.map((v, k) => Math.round(v + ((to[k] - v) * i) / 15));
      await app.xdotool('mousemove', String(at[0]), String(at[1]));
      await sleep(30);
    }
    await sleep(300);
  };
  // In, back out over the source, in again, and drop.
  await app.xdotool('mousemove', '--sync', String(x0), String(y0));
  await app.xdotool('mousedown', '1');
  await glide([x0, y0], [x1, y1]);
  await glide([x1, y1], [x0, y0]);
  await glide([x0, y0], [x1, y1]);
  await app.xdotool('mouseup', '1');

  const drops = await app.waitFor(
    () => app.exec('return window.__drops.some((d) => d.type === "drop") && window.__drops'),
    { message: 'the drop event' }
  );
  const kinds = drops.map((d) => d.type).filter((type, i, all) => type !== all[i - 1]);
  assert.deepEqual(kinds, ['enter', 'over', 'leave', 'enter', 'over', 'drop']);
  const drop = drops.find((d) => d.type === 'drop');
  assert.deepEqual(drop.paths, [file, folder]);
  assert.ok(drop.position.x > 0 && drop.position.y > 0, JSON.stringify(drop.position));
  assert.deepEqual(drops.find((d) => d.type === 'enter').paths, [file, folder]);
  assert.ok(drops.filter((d) => d.type === 'over').every((d) => d.paths.length === 0));
  assert.equal(await app.waitForScript('return window.__pageDrops'), 1, "the page's own drop event still fires");

  assert.deepEqual(await app.call('fs:read_text_file', { path: file }), { ok: true, value: 'dropped\n' });
  assert.deepEqual(await app.call('fs:read_text_file', { path: join(folder, 'deeper', 'still', 'leaf.txt') }), {
    ok: true,
    value: 'leaf\n'
  });
  assert.equal((await app.call('fs:read_text_file', { path: join(app.home, 'repo', 'a', 'neighbour.txt') })).ok, false);
  // `..` out of the dropped folder is judged where it lands, for a new file and a recursive mkdir alike.
  for (const [cmd, args] of [
    ['fs:write_text_file', { path: `${folder}/../escaped.txt`, contents: 'x' }],
    ['fs:mkdir', { path: `${folder}/../outside/d/deeper`, recursive: true }]
  ]) {
    assert.deepEqual(await app.call(cmd, args), { ok: false, error: `forbidden path: ${args.path}` });
  }
  assert.equal(existsSync(join(app.home, 'repo', 'escaped.txt')), false);
  assert.equal(existsSync(join(app.home, 'repo', 'outside')), false);
});
