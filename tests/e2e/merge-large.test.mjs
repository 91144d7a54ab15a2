// A merge with a conflict of 20,000 lines a side on the real program: only the rows near the
// viewport are in the document, navigation reaches the conflict, its middle and its end show as
// the rest of the list does, and a resolution of it is saved byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, join, lines, readFileSync, tempHome, writeFileSync, sleep } from './harness.mjs';
import { KEY, onboarded, press, pressCommand, reloadWith, textOf, waitText } from './page-helpers.mjs';

const LARGE = 20_000;
const context = (name) => Array.from({ length: 60 }, (_, i) => `${name} context line ${i}`);
const side = (name, n) => Array.from({ length: n }, (_, i) => `${name} ${i} of the large conflict`);
const conflict = (mine, base, theirs) => ['<<<<<<< HEAD', ...mine, '||||||| base', ...base, '=======', ...theirs, '>>>>>>> topic'];

// Rows of the lists in the document, and where a conflict's parts are on screen.
const census = (app) =>
  app.exec(`const list = document.querySelector('.sections-scroll').getBoundingClientRect();
    const onScreen = (el) => { const r = el.getBoundingClientRect(); return r.bottom > list.top && r.top < list.bottom; };
    const cells = [...document.querySelectorAll('.conflict-row')].filter(onScreen).map((r) => r.querySelector('.conflict-cell').textContent);
    return { rows: document.querySelectorAll('.conflict-row, .resolved-row, .context-row').length, cells };`);

// The element id of the conflict labelled "Conflict n of 3" once its top is at the top of the list.
const atTop = (app, n) =>
  app.waitFor(
    () =>
      app.exec(
        `const list = document.querySelector('.sections-scroll').getBoundingClientRect();
        const el = [...document.querySelectorAll('[id^=conflict-]')].find((e) => e.querySelector('.conflict-label')?.textContent === arguments[0]);
        return el && Math.abs(el.getBoundingClientRect().top - list.top) <= 1 ? el.id : null`,
        `Conflict ${n} of 3`
      ),
    { message: `conflict ${n} at the top of the list`, timeout: 15000 }
  );

const scrollBy = (app, pixels) => app.exec(`document.querySelector('.sections-scroll').scrollTop += arguments[0]`, pixels);

test('a conflict of 20,000 lines a side: only what is near the viewport is built, it is reached, resolved and saved byte for byte', async (t) => {
  const home = tempHome(t);
  const path = join(home, 'large-conflict.txt');
  writeFileSync(
    path,
    lines(
      ...context('first'),
      ...conflict(['mine small'], ['base small'], ['theirs small']),
      ...context('second'),
      ...conflict(side('mine', LARGE), side('base', LARGE), side('theirs', LARGE)),
      ...context('third'),
      ...conflict(['mine last'], ['base last'], ['theirs last'])
    )
  );
  const app = await launch({ home, args: ['--local', join(home, 'l'), '--remote', join(home, 'r'), '--merged', path] });
  t.after(() => app.stop());
  await reloadWith(app, onboarded);
  await app.waitForElement('.merge-view .decision-block', 30000);
  assert.equal(await textOf(app, '.status-conflicts'), '3 conflicts remaining');

  // The large block's header at the top of the list.
  await pressCommand(app, KEY.ARROW_DOWN);
  await waitText(app, '.nav-label', '2 of 3');
  const id = await atTop(app, 2);
  await sleep(500);
  let seen = await census(app);
  assert.equal(seen.cells[0], 'mine 0 of the large conflict');
  assert.ok(seen.rows < 400, `rows in the document at the top: ${seen.rows}`);
  await app.windowShot('merge-large-conflict-top');

  // Its middle: the rows there, as many in the document as anywhere.
  const rowHeight = await app.exec(`return document.querySelector('.conflict-row').getBoundingClientRect().height`);
  await scrollBy(app, Math.round((LARGE / 2) * rowHeight));
  await sleep(800);
  seen = await census(app);
  const first = Number(/^mine (\d+)/.exec(seen.cells[0])?.[1]);
  assert.ok(Math.abs(first - LARGE / 2) < 100, `the middle rows on screen: ${seen.cells[0]}`);
  assert.deepEqual(seen.cells.slice(0, 3), [first, first + 1, first + 2].map((i) => `mine ${i} of the large conflict`));
  assert.ok(seen.rows < 400, `rows in the document in the middle: ${seen.rows}`);
  await app.windowShot('merge-large-conflict-middle');

  // Its end, with the action bar under the last rows.
  for (let i = 0; i < 40; i++) {
    const bar = await app.exec(`const list = document.querySelector('.sections-scroll').getBoundingClientRect();
      const b = document.getElementById(arguments[0])?.querySelector('.resolution-bar')?.getBoundingClientRect();
      return !!b && b.bottom <= list.bottom && b.top >= list.top`, id);
    if (bar) break;
    await scrollBy(app, Math.round((LARGE / 40) * rowHeight));
    await sleep(150);
  }
  await sleep(500);
  seen = await census(app);
  assert.equal(seen.cells.at(-1), `mine ${LARGE - 1} of the large conflict`);
  assert.ok(seen.rows < 400, `rows in the document at the end: ${seen.rows}`);
  await app.windowShot('merge-large-conflict-end');

  await press(app, `#${id}`, 'Use Theirs');
  await waitText(app, '.status-conflicts', '2 conflicts remaining');
  assert.equal(await textOf(app, '.nav-label'), '2 of 3');
  seen = await census(app);
  assert.ok(seen.rows < 400, `rows in the document once resolved: ${seen.rows}`);

  await pressCommand(app, KEY.ARROW_UP);
  await waitText(app, '.nav-label', '1 of 3');
  await press(app, `#${await atTop(app, 1)}`, 'Use Mine');
  await pressCommand(app, KEY.ARROW_UP);
  await waitText(app, '.nav-label', '3 of 3');
  // The last conflict ends the list, which cannot scroll it to the top: its bar is on screen once the
  // list rests at its end.
  const last = await app.waitFor(
    () =>
      app.exec(`const sc = document.querySelector('.sections-scroll');
        const el = [...document.querySelectorAll('[id^=conflict-]')].find((e) => e.querySelector('.conflict-label')?.textContent === 'Conflict 3 of 3');
        return el && el.querySelector('.resolution-bar') && sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1 ? el.id : null`),
    { message: 'the list at its end with conflict 3', timeout: 15000 }
  );
  await sleep(300);
  await press(app, `#${last}`, 'Use Both');
  await waitText(app, '.status-done', 'All resolved');
  await pressCommand(app, 's');
  await waitText(app, '.save-success', 'Saved to large-conflict.txt', 30000);
  assert.equal(
    readFileSync(path, 'utf8'),
    lines(...context('first'), 'mine small', ...context('second'), ...side('theirs', LARGE), ...context('third'), 'mine last', 'theirs last')
  );
});
