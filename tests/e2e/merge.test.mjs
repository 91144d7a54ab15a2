// Merge mode on the real program: files conflicted by a real `git merge`, resolved through the page
// and saved over themselves byte for byte; the refusals of the file-system service on the picker;
// a failed save that loses nothing; a file dropped onto the picker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { buildDragSource, launch, join, lines, readFileSync, tempHome, writeFileSync, sleep, ROOT } from './harness.mjs';
import { KEY, onboarded, press, pressCommand, reloadWith, scrolledTo, textOf, waitText } from './page-helpers.mjs';

const execFileAsync = promisify(execFile);

// Runs a real merge of two branches that both changed `base`; answers the conflicted file's bytes.
function gitMerge({ base, ours, theirs, diff3 = false }) {
  const dir = mkdtempSync(join(tmpdir(), 'pellivar-e2e-repo-'));
  const home = mkdtempSync(join(tmpdir(), 'pellivar-e2e-githome-'));
  const env = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_DATE: '2020-01-01T00:00:00', GIT_COMMITTER_DATE: '2020-01-01T00:00:00' };
  delete env.XDG_CONFIG_HOME;
  const git = (...args) =>
    execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.invalid', '-c', 'core.autocrlf=false',
      ...(diff3 ? ['-c', 'merge.conflictStyle=diff3'] : []), ...args], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    git('init', '-q', '-b', 'main');
    writeFileSync(join(dir, 'file.txt'), base);
    git('add', 'file.txt');
    git('commit', '-q', '-m', 'base');
    git('checkout', '-q', '-b', 'topic');
    writeFileSync(join(dir, 'file.txt'), theirs);
    git('commit', '-q', '-am', 'theirs');
    git('checkout', '-q', 'main');
    writeFileSync(join(dir, 'file.txt'), ours);
    git('commit', '-q', '-am', 'ours');
    assert.throws(() => git('merge', '-q', 'topic'), 'the merge conflicts');
    return readFileSync(join(dir, 'file.txt'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
}

// Opens `path` as git mergetool would, past the first-launch sheet.
async function openMerge(t, path, home) {
  const app = await launch({ home, args: ['--local', join(home, 'l'), '--remote', join(home, 'r'), '--merged', path] });
  t.after(() => app.stop());
  await reloadWith(app, onboarded);
  return app;
}

test('a two-way conflict: mine, theirs and a hand edit, saved with the button', async (t) => {
  const home = tempHome(t);
  const conflicted = gitMerge({
    base: lines('title', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten'),
    ours: lines('title', 'ONE ours', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'NINE ours', 'ten'),
    theirs: lines('title', 'ONE theirs', 'two', 'three', 'FOUR theirs', 'five', 'six', 'seven', 'eight', 'NINE theirs', 'ten', 'eleven')
  });
  const path = join(home, 'two-way.txt');
  writeFileSync(path, conflicted);
  const app = await openMerge(t, path, home);
  await app.waitForElement('.merge-view .decision-block');
  assert.equal(await textOf(app, '.status-conflicts'), '2 conflicts remaining');
  assert.equal(await app.exec('return document.querySelector(".save-btn").disabled'), true);

  await press(app, '.conflict-section', 'Use Mine', 0);
  await waitText(app, '.nav-label', '1 of 2');
  await press(app, '.conflict-section', 'Edit Manually', 1);
  await app.waitForElement('.modal-textarea');
  assert.equal(await app.exec('return document.querySelector(".modal-textarea").value'), 'NINE ours\nNINE theirs');
  await app.exec('const a = document.querySelector(".modal-textarea"); a.focus(); a.select();');
  await app.type('.modal-textarea', 'nine, by hand');
  await press(app, '.modal', 'Use This');
  await waitText(app, '.status-done', 'All resolved');
  assert.equal(await textOf(app, '.nav-label'), '2 of 2');

  await press(app, '.status-right', 'Mark as Resolved');
  await waitText(app, '.save-success', 'Saved to two-way.txt');
  assert.equal(
    readFileSync(path, 'utf8'),
    lines('title', 'ONE ours', 'two', 'three', 'FOUR theirs', 'five', 'six', 'seven', 'eight', 'nine, by hand', 'ten', 'eleven')
  );
  await app.windowShot('merge-two-way-saved');
});

test('a diff3 conflict without a final newline: base and all three, saved with Ctrl+S', async (t) => {
  const home = tempHome(t);
  const conflicted = gitMerge({
    diff3: true,
    base: 'a\nb\nc\nd\ne\nf\ng\nlast',
    ours: 'a\nB ours\nc\nd\ne\nF ours\ng\nlast',
    theirs: 'a\nB theirs\nc\nd\ne\nF theirs\ng\nlast'
  });
  assert.match(conflicted.toString(), /\|\|\|\|\|\|\| /);
  assert.equal(conflicted.at(-1), 't'.charCodeAt(0), 'git kept the missing final newline');
  const path = join(home, 'diff3.txt');
  writeFileSync(path, conflicted);
  const app = await openMerge(t, path, home);
  await app.waitForElement('.merge-view .decision-block');

  await press(app, '.conflict-section', 'Use Base', 0);
  await press(app, '.conflict-section', 'Use All', 1);
  await waitText(app, '.resolved-label', 'Using Base (Common Ancestor)');
  await press(app, '.conflict-section', 'Cycle Order', 1);
  assert.equal(
    await app.exec('return document.querySelectorAll(".resolved-label")[1].textContent'),
    'Using All Three — Mine, Theirs, Base'
  );
  await pressCommand(app, 's');
  await waitText(app, '.save-success', 'Saved to diff3.txt');
  assert.equal(readFileSync(path, 'utf8'), 'a\nb\nc\nd\ne\nF ours\nF theirs\nf\ng\nlast');
});

test('CRLF line ends and a byte-order mark come back as they were, a hand edit included', async (t) => {
  const home = tempHome(t);
  const crlf = (...l) => l.join('\r\n') + '\r\n';
  const between = ['a', 'b', 'c', 'd', 'e'];
  const conflicted = gitMerge({
    base: crlf('head', 'one', ...between, 'two', 'tail'),
    ours: crlf('head', 'ONE ours', ...between, 'TWO ours', 'tail'),
    theirs: crlf('head', 'ONE theirs', ...between, 'TWO theirs', 'tail')
  });
  assert.match(conflicted.toString(), /\r\n=======\r\n/, 'git wrote CRLF markers');
  const path = join(home, 'crlf.txt');
  writeFileSync(path, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), conflicted]));
  const app = await openMerge(t, path, home);
  await app.waitForElement('.merge-view .decision-block');
  // The mark is not a character of the first line.
  assert.equal(await app.exec('return document.querySelector(".ctx-code").textContent'), 'head\r');

  await press(app, '.conflict-section', 'Use Both', 0);
  await press(app, '.conflict-section', 'Mine then Theirs', 0);
  await waitText(app, '.resolved-label', 'Using Both — Theirs then Mine');
  await press(app, '.conflict-section', 'Edit Manually', 1);
  await app.waitForElement('.modal-textarea');
  // The CRs of the sides must not turn into line breaks of the text box.
  assert.equal(await app.exec('return document.querySelector(".modal-textarea").value'), 'TWO ours\nTWO theirs');
  await app.exec('const a = document.querySelector(".modal-textarea"); a.focus(); a.select();');
  await app.type('.modal-textarea', `first${KEY.ENTER}second`);
  await press(app, '.modal', 'Use This');
  await pressCommand(app, 's');
  await waitText(app, '.save-success', 'Saved to crlf.txt');
  assert.deepEqual(
    readFileSync(path),
    Buffer.concat([
      Buffer.from([0xef, 0xbb, 0xbf]),
      Buffer.from(crlf('head', 'ONE theirs', 'ONE ours', ...between, 'first', 'second', 'tail'))
    ])
  );
});

test('a conflicted file of tens of megabytes opens and saves byte for byte, its byte-order mark kept', async (t) => {
  const home = tempHome(t);
  // More than two of the blocks a large answer comes to the page in.
  const tail = Buffer.from(Array.from({ length: 600_000 }, (_, i) => `unchanged line ${i} of the long tail\n`).join(''));
  assert.ok(tail.length > 16 << 20);
  const head = Buffer.from(lines('first', '<<<<<<< HEAD', 'mine', '=======', 'theirs', '>>>>>>> topic'));
  const path = join(home, 'large.txt');
  writeFileSync(path, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), head, tail]));
  const app = await openMerge(t, path, home);
  await app.waitForElement('.merge-view .decision-block', 30000);
  assert.equal(await textOf(app, '.status-conflicts'), '1 conflict remaining');
  await press(app, '.conflict-section', 'Use Theirs', 0);
  await pressCommand(app, 's');
  await waitText(app, '.save-success', 'Saved to large.txt', 30000);
  assert.ok(readFileSync(path).equals(Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(lines('first', 'theirs')), tail])));
});

test('a conflict whose closing marker is gone is named in the view and saved as it stands', async (t) => {
  const home = tempHome(t);
  const conflicted = gitMerge({
    base: lines('a', 'one', 'b', 'c', 'd', 'e', 'f', 'two', 'g'),
    ours: lines('a', 'ONE ours', 'b', 'c', 'd', 'e', 'f', 'TWO ours', 'g'),
    theirs: lines('a', 'ONE theirs', 'b', 'c', 'd', 'e', 'f', 'TWO theirs', 'g')
  }).toString();
  // An editor session that lost the last closing marker.
  const all = conflicted.split('\n');
  const closing = all.findLastIndex((l) => l.startsWith('>>>>>>> '));
  const opening = all.findLastIndex((l) => l.startsWith('<<<<<<< '));
  const broken = [...all.slice(0, closing), ...all.slice(closing + 1)].join('\n');
  const path = join(home, 'unclosed.txt');
  writeFileSync(path, broken);
  const app = await openMerge(t, path, home);
  const notice = `Unclosed conflict marker on line ${opening + 1}, kept as it is`;
  await waitText(app, '.status-unclosed', notice);
  assert.equal(await textOf(app, '.status-conflicts'), '1 conflict remaining');

  await press(app, '.conflict-section', 'Use Theirs', 0);
  await pressCommand(app, 's');
  await waitText(app, '.save-success', 'Saved to unclosed.txt');
  assert.equal(await textOf(app, '.status-done'), 'All resolved');
  assert.equal(await textOf(app, '.status-unclosed'), notice);
  assert.equal(readFileSync(path, 'utf8'), ['a', 'ONE theirs', 'b', 'c', 'd', 'e', 'f', ...all.slice(opening, closing), 'g', ''].join('\n'));
  await app.windowShot('merge-unclosed-light');
  // Opened again, the saved file holds no conflict but the open one.
  await reloadWith(app, { appAppearance: 'dark' });
  await waitText(app, '.state-view', 'Unclosed conflict marker on line 8, kept as it is');
  await app.windowShot('merge-unclosed-only-dark');
});

test('a failed save shows the reason and keeps every resolution; the next save writes them', async (t) => {
  const home = tempHome(t);
  const path = join(home, 'locked.txt');
  writeFileSync(path, lines('<<<<<<< HEAD', 'mine', '=======', 'theirs', '>>>>>>> topic', 'after'));
  const app = await openMerge(t, path, home);
  await press(app, '.conflict-section', 'Use Theirs', 0);
  // A read-only file; root writes those anyway, but not a file where a folder stands.
  const asRoot = process.getuid?.() === 0;
  if (asRoot) {
    rmSync(path);
    mkdirSync(path);
  } else {
    chmodSync(path, 0o444);
  }
  await press(app, '.status-right', 'Mark as Resolved');
  const error = await app.waitFor(() => textOf(app, '.save-error'), { message: 'the save error' });
  assert.match(error, asRoot ? /directory/i : /permission denied/i);
  assert.equal(await textOf(app, '.resolved-label'), 'Using Theirs');
  assert.equal(await textOf(app, '.status-done'), 'All resolved');

  if (asRoot) rmSync(path, { recursive: true });
  else chmodSync(path, 0o644);
  await press(app, '.status-right', 'Mark as Resolved');
  await waitText(app, '.save-success', 'Saved to locked.txt');
  assert.equal(await app.exec('return document.querySelector(".save-error")'), null);
  assert.equal(readFileSync(path, 'utf8'), lines('theirs', 'after'));
});

test('a merged file below a folder of HOME is refused, then opens once picked in the dialog', async (t) => {
  const home = tempHome(t);
  mkdirSync(join(home, 'repo', 'src'), { recursive: true });
  const deep = join(home, 'repo', 'src', 'deep.txt');
  writeFileSync(deep, lines('<<<<<<< HEAD', 'x', '=======', 'y', '>>>>>>> topic'));
  const app = await openMerge(t, deep, home);
  await waitText(app, '.welcome .error', `Could not read file: forbidden path: ${deep}`);
  assert.equal(await textOf(app, '.dz-filename'), 'deep.txt');

  await app.click('.drop-zone');
  await app.pickInDialog('Open File', deep);
  // The earlier error stays until the next attempt.
  await sleep(500);
  assert.equal(await textOf(app, '.welcome .error'), `Could not read file: forbidden path: ${deep}`);
  await app.click('.btn-merge');
  await app.waitForElement('.merge-view .decision-block');
  await press(app, '.conflict-section', 'Use Mine', 0);
  await pressCommand(app, 's');
  await waitText(app, '.save-success', 'Saved to deep.txt');
  assert.equal(readFileSync(deep, 'utf8'), 'x\n');
});

// The page reads only UTF-8 text; git keeps a file it cannot merge unmerged.
test('a file that is not UTF-8 is not merged: the binary notice, and nothing is saved over it', async (t) => {
  const home = tempHome(t);
  const path = join(home, 'latin1.txt');
  const bytes = Buffer.from('<<<<<<< HEAD\ncaf\xe9\n=======\ncafe\n>>>>>>> topic\n', 'latin1');
  writeFileSync(path, bytes);
  const app = await openMerge(t, path, home);
  await waitText(app, '.merge-view .state-title', 'Pellivar cannot merge a binary file.');
  assert.match(await textOf(app, '.merge-view .state-detail'), /^It is not UTF-8 text\. /);
  assert.equal(await app.exec('return document.querySelectorAll(".merge-view .decision-block").length'), 0);
  await pressCommand(app, 's');
  await sleep(300);
  assert.deepEqual(readFileSync(path), bytes);
});


test('a file dropped onto the merge picker is chosen by its full path and opens', async (t) => {
  const source = await buildDragSource();
  if (!source) return t.skip('no C compiler or GTK headers for the drag source');
  t.after(() => source.remove());
  const home = tempHome(t);
  const file = join(home, 'repo', 'dropped.txt');
  mkdirSync(join(home, 'repo'));
  writeFileSync(file, lines('<<<<<<< HEAD', 'm', '=======', 't', '>>>>>>> topic'));
  const app = await launch({ home });
  t.after(() => app.stop());
  await reloadWith(app, onboarded);
  await press(app, '.titlebar', 'Merge');
  await app.waitForElement('.welcome .drop-zone');

  const child = spawn(source.binary, [file], { env: app.env, stdio: 'ignore' });
  t.after(() => child.kill());
  await app.waitFor(() => app.xdotool('search', '--onlyvisible', '--name', '^drag-source$'), { message: 'the drag source' });
  const win = await app.focusWindow();
  const geometry = Object.fromEntries(
    (await app.xdotool('getwindowgeometry', '--shell', win)).split('\n').map((line) => line.split('='))
  );
  const zone = await app.exec('const r = document.querySelector(".drop-zone").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]');
  const menuBar = await app.exec('return window.outerHeight - window.innerHeight');
  const to = [Number(geometry.X) + zone[0], Number(geometry.Y) + menuBar + zone[1]];
  const from = [60, 50];
  await app.xdotool('mousemove', '--sync', String(from[0]), String(from[1]));
  await app.xdotool('mousedown', '1');
  for (let i = 1; i <= 15; i++) {
    await app.xdotool('mousemove', String(Math.round(from[0] + ((to[0] - from[0]) * i) / 15)), String(Math.round(from[1] + ((to[1] - from[1]) * i) / 15)));
    await sleep(30);
  }
  await sleep(300);
  await app.xdotool('mouseup', '1');

  await waitText(app, '.dz-path', file);
  assert.equal(await textOf(app, '.dz-filename'), 'dropped.txt');
  await app.click('.btn-merge');
  await app.waitForElement('.merge-view .decision-block');
  await press(app, '.conflict-section', 'Use Theirs', 0);
  await press(app, '.status-right', 'Mark as Resolved');
  await waitText(app, '.save-success', 'Saved to dropped.txt');
  assert.equal(readFileSync(file, 'utf8'), 't\n');
});

test('navigation reaches a conflict far down a long file and puts it at the top of the list', async (t) => {
  const home = tempHome(t);
  const parts = [];
  for (let c = 0; c < 40; c++) {
    for (let i = 0; i < 120; i++) parts.push(`line ${c}.${i}`);
    parts.push('<<<<<<< HEAD', `mine ${c}`, '=======', `theirs ${c}`, `theirs ${c} again`, '>>>>>>> topic');
  }
  const path = join(home, 'long.txt');
  writeFileSync(path, parts.join('\n') + '\n');
  const app = await openMerge(t, path, home);
  await app.waitForElement('.merge-view');
  assert.ok((await app.exec('return document.querySelectorAll("[id^=conflict-]").length')) < 40, 'blocks far away are not built');
  assert.ok((await app.exec('return document.querySelectorAll(".context-row").length')) < 400, 'rows far away are not built');

  // The element of the conflict whose block reads "Conflict n of 40", and its top in the list.
  const idOf = (n) =>
    app.exec(
      `return [...document.querySelectorAll('[id^=conflict-]')].find((e) => e.querySelector('.conflict-label')?.textContent === arguments[0])?.id ?? null`,
      `Conflict ${n} of 40`
    );
  const topOf = (id) =>
    app.exec(
      `const list = document.querySelector('.sections-scroll');
       const el = document.getElementById(arguments[0]);
       return el ? Math.round(el.getBoundingClientRect().top - list.getBoundingClientRect().top) : null;`,
      id
    );
  const atTop = async (n) => {
    const id = await idOf(n);
    return id !== null && Math.abs(await topOf(id)) <= 1;
  };
  await app.click('button[title="Previous conflict (⌘↑)"]');
  await waitText(app, '.nav-label', '40 of 40');
  await app.waitFor(async () => (await atTop(40)) || (await app.exec('const l = document.querySelector(".sections-scroll"); return l.scrollTop + l.clientHeight >= l.scrollHeight - 1')), {
    message: 'the last conflict at the top (or the list at its end)'
  });
  for (let i = 0; i < 20; i++) await pressCommand(app, KEY.ARROW_DOWN);
  await waitText(app, '.nav-label', '20 of 40');
  await app.waitFor(() => atTop(20), { message: 'conflict 20 at the top of the list', timeout: 15000 });
  const id = await idOf(20);
  await press(app, `#${id}`, 'Use Theirs');
  assert.equal(await textOf(app, '.status-conflicts'), '39 conflicts remaining');
  assert.equal(Math.abs(await topOf(id)) <= 1, true, 'resolving does not scroll');

  // A block whose edit dialog is open keeps it, text and all, while the list scrolls far away;
  // the dialog stands in the window, not inside the list.
  await pressCommand(app, KEY.ARROW_DOWN);
  await app.waitFor(() => atTop(21), { message: 'conflict 21 at the top of the list', timeout: 15000 });
  await press(app, `#${await idOf(21)}`, 'Edit Manually');
  await app.waitForElement('.modal-textarea');
  await app.exec("const t = document.querySelector('.modal-textarea'); t.value = 'typed by hand'; t.dispatchEvent(new Event('input', { bubbles: true }))");
  await app.exec("document.querySelector('.sections-scroll').scrollTop = 0");
  await sleep(800);
  const dialog = await app.exec(
    "const r = document.querySelector('.modal').getBoundingClientRect(); return { top: r.top, bottom: r.bottom, window: innerHeight, text: document.querySelector('.modal-textarea')?.value }"
  );
  assert.equal(dialog.text, 'typed by hand');
  assert.ok(dialog.top >= 0 && dialog.bottom <= dialog.window, `the dialog within the window: ${JSON.stringify(dialog)}`);
  await press(app, '.modal', 'Use This');
  assert.equal(await textOf(app, '.status-conflicts'), '38 conflicts remaining');
});

// A file whose last context line is 10,098 and whose preview has 10,094 rows, one conflict near its end.
function openNumbered(t) {
  const home = tempHome(t);
  const head = Array.from({ length: 10_090 }, (_, i) => `line ${i + 1}`);
  const path = join(home, 'numbered.txt');
  writeFileSync(path, lines(...head, '<<<<<<< HEAD', 'mine', '=======', 'theirs', '>>>>>>> topic', 'tail 1', 'tail 2', 'tail 3'));
  return openMerge(t, path, home);
}

test('the output preview of a long file scrolls down to its last row and keeps within its panel', async (t) => {
  const app = await openNumbered(t);
  for (const size of [13, 24]) {
    await reloadWith(app, { mergePreviewPanelOpen: 'true', codeFontSize: String(size) });
    await app.waitForElement('.merge-view .preview-row');
    // To the end, again as long as the list still moves (its built rows change its height).
    let top = -1;
    for (;;) {
      const next = await app.exec("const sc = document.querySelector('.preview-scroll'); sc.scrollTop = sc.scrollHeight; return sc.scrollTop");
      if (next === top) break;
      top = next;
      await sleep(100);
    }
    await sleep(300);
    const end = await app.exec(`const sc = document.querySelector('.preview-scroll'), list = sc.getBoundingClientRect();
      const panel = document.querySelector('.preview-panel').getBoundingClientRect();
      const seen = [...sc.querySelectorAll('.preview-row')].filter((r) => { const b = r.getBoundingClientRect(); return b.top >= list.top && b.bottom <= list.bottom + 0.5; });
      return { bottom: list.bottom, panel: panel.bottom, last: seen.at(-1)?.querySelector('.preview-code').textContent };`);
    assert.ok(end.bottom <= end.panel + 0.5, `the list within its panel at ${size}: ${JSON.stringify(end)}`);
    assert.equal(end.last, 'tail 3', `the last row on screen at ${size}`);
  }
});

test('five-digit line numbers stay whole in the merge gutters at code font sizes 13 and 24', async (t) => {
  const app = await openNumbered(t);

  // Every number shown, with its room to the gutter's edges and the gutter's padding.
  const measure = `const out = [];
    for (const cell of document.querySelectorAll(arguments[0])) {
      const node = cell.firstChild;
      if (!node || !node.data.trim()) continue;
      const range = document.createRange(); range.selectNodeContents(node);
      const text = range.getBoundingClientRect(), box = cell.getBoundingClientRect(), style = getComputedStyle(cell);
      out.push({ number: node.data, scroll: cell.scrollWidth, client: cell.clientWidth, size: style.fontSize,
        padLeft: parseFloat(style.paddingLeft), padRight: parseFloat(style.paddingRight),
        room: [text.left - box.left, box.right - text.right] });
    }
    return out;`;
  const cases = [
    { gutter: '.ctx-gutter', scroller: '.sections-scroll', last: '10098', padRight: 8 },
    { gutter: '.preview-gutter', scroller: '.preview-scroll', last: '10094', padRight: 6 }
  ];
  for (const size of [13, 24]) {
    for (const appearance of size === 24 ? ['light', 'dark'] : ['light']) {
      await reloadWith(app, { mergePreviewPanelOpen: 'true', codeFontSize: String(size), appAppearance: appearance });
      await app.waitForElement('.merge-view .preview-row');
      for (const { gutter, scroller, last, padRight } of cases) {
        // At the end of its list, once the rows there are built and laid out.
        const cells = await app.waitFor(
          async () => {
            await app.exec('const sc = document.querySelector(arguments[0]); sc.scrollTop = sc.scrollHeight', scroller);
            await sleep(200);
            const shown = await app.exec(measure, gutter);
            return shown.some((c) => c.number === last) && shown;
          },
          { timeout: 15000, message: `${gutter} showing ${last} at ${size}` }
        );
        for (const c of cells) {
          const where = `${gutter} "${c.number}" at ${size}: ${JSON.stringify(c)}`;
          assert.equal(c.size, `${size}px`, where);
          assert.ok(c.scroll <= c.client, `nothing overflows ${where}`);
          assert.ok(c.padRight >= padRight, `padding kept ${where}`);
          assert.ok(c.room[0] >= c.padLeft - 0.5 && c.room[1] >= c.padRight - 0.5, `the number within the padding ${where}`);
        }
      }
      if (size === 24) await app.windowShot(`merge-gutter-24-${appearance}`);
    }
  }
});

test('a merge just opened scrolls by keys; Diff and back to Merge keeps it as it was, after a save too', async (t) => {
  const home = tempHome(t);
  const parts = [];
  for (let c = 1; c <= 3; c++) {
    for (let i = 0; i < 150; i++) parts.push(`line ${c}.${i}`);
    parts.push('<<<<<<< HEAD', `mine ${c}`, '=======', `theirs ${c}`, '>>>>>>> topic');
  }
  parts.push('the end');
  const path = join(home, 'kept.txt');
  writeFileSync(path, parts.join('\n') + '\n');
  const app = await openMerge(t, path, home);
  await app.waitForElement('.merge-view .context-row');
  const still = () => scrolledTo(app, '.sections-scroll');
  // The line number of the first context row at the top of the list.
  const topLine = () =>
    app.exec(`const list = document.querySelector('.sections-scroll'), top = list.getBoundingClientRect().top;
      const row = [...list.querySelectorAll('.context-row')].find((r) => r.getBoundingClientRect().top >= top - 1);
      return row ? Number(row.querySelector('.ctx-gutter').textContent) : null;`);
  // Presses a button of the conflict whose Mine side reads `mine`; only rows near the viewport are
  // in the document, so the list goes down half a viewport at a time until the conflict is there.
  const resolve = async (mine, button) => {
    const id = await app.waitFor(
      () =>
        app.exec(
          `const found = [...document.querySelectorAll('.conflict-section')].find((s) => s.textContent.includes(arguments[0]));
          if (found) return found.id;
          const list = document.querySelector('.sections-scroll');
          list.scrollTop += list.clientHeight / 2;
          return null`,
          mine
        ),
      { message: `the conflict of "${mine}"` }
    );
    await press(app, `#${id}`, button);
  };
  const glance = async () => {
    await press(app, '.titlebar', 'Diff');
    await app.waitFor(() => app.exec('return !document.querySelector(".merge-view")'), { message: 'the merge left' });
    await press(app, '.titlebar', 'Merge');
    await app.waitForElement('.merge-view');
    await sleep(500);
  };

  assert.equal(await app.exec(`return document.activeElement === document.querySelector('.sections-scroll')`), true, 'the list has the keyboard');
  await app.keys([KEY.PAGE_DOWN]);
  assert.ok((await still()) > 200, 'Page Down moved the list');
  await app.keys([KEY.HOME]);
  assert.equal(await still(), 0);

  await resolve('mine 1', 'Use Mine');
  await pressCommand(app, KEY.ARROW_DOWN);
  await waitText(app, '.nav-label', '2 of 3');
  await resolve('mine 2', 'Use Theirs');
  assert.equal(await textOf(app, '.status-conflicts'), '1 conflict remaining');
  await app.exec(`const list = document.querySelector('.sections-scroll'); list.focus(); list.scrollTop = list.scrollTop + 900; return true`);
  await still();
  const place = await topLine();
  assert.ok(place > 150, `the list went on past the second conflict: ${place}`);

  await glance();
  assert.equal(await textOf(app, '.nav-label'), '2 of 3');
  assert.equal(await textOf(app, '.status-conflicts'), '1 conflict remaining');
  assert.ok(Math.abs((await topLine()) - place) <= 1, `back at line ${place}, not ${await topLine()}`);
  await app.windowShot('merge-kept-across-diff');

  await pressCommand(app, KEY.ARROW_DOWN);
  await waitText(app, '.nav-label', '3 of 3');
  await resolve('mine 3', 'Use Both');
  await pressCommand(app, 's');
  await waitText(app, '.save-success', 'Saved to kept.txt');
  const saved = readFileSync(path, 'utf8');
  assert.ok(saved.includes('\nmine 1\n') && saved.includes('\ntheirs 2\n') && saved.includes('\nmine 3\ntheirs 3\n') && !saved.includes('<<<<<<<'));

  await glance();
  assert.equal(await textOf(app, '.save-success'), 'Saved to kept.txt');
  assert.equal(await textOf(app, '.status-done'), 'All resolved');
  assert.equal(await textOf(app, '.nav-label'), '3 of 3');

  await press(app, '.titlebar', 'Open Files');
  await app.waitForElement('.welcome .drop-zone');
  assert.equal(await app.exec('return !!document.querySelector(".merge-view")'), false);
});
