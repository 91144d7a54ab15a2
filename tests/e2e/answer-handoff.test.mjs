// Large answers handed to the page by the program's own web process extension: a diff of tens of
// megabytes reaches the diff view whole from memory in several blocks cut at line ends, with
// nothing read over the scheme, and the extension hands an answer only once, only to the page it
// was kept for and only on our own pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { launch, join, writeFileSync } from './harness.mjs';
import { reloadWith } from './page-helpers.mjs';

// Two files whose diff is some megabytes, with non-ASCII text and a last line to look for.
function largePair(dir, lines = 40_000) {
  const left = [];
  const right = [];
  for (let k = 1; k <= lines; k++) {
    const line = `${k}: the quick brown fox jumps over the lazy dog, café ✓`;
    left.push(line);
    right.push(k % 10 === 0 ? line.replace('lazy', 'sleepy') : line);
  }
  right.push('LAST-LINE-NEEDLE');
  const a = join(dir, 'left.txt');
  const b = join(dir, 'right.txt');
  writeFileSync(a, left.join('\n') + '\n');
  writeFileSync(b, right.join('\n') + '\n');
  return [a, b];
}

const gitDiff = (env, a, b) =>
  spawnSync('git', ['diff', '--no-index', '--no-ext-diff', '--unified=100000', '--', a, b], { env, encoding: 'utf8', maxBuffer: 1 << 28 })
    .stdout;

// Posts run_git_diff as the page does; answers the host's reply (an object for a held answer).
const POST_DIFF = `const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.pellivar
    .postMessage(JSON.stringify({ cmd: 'run_git_diff', args: { leftPath: arguments[0], rightPath: arguments[1], ignoreWhitespace: false } }))
    .then((reply) => setTimeout(() => done(reply)), (e) => setTimeout(() => done({ error: String(e) })));`;

// Takes the answer `id` through the extension; answers { error } or { text } with the blocks joined.
const TAKE = `const [id, done] = arguments;
  window.__pellivarTake(id, (error, blocks) => setTimeout(() => done(error === null ? { text: blocks.join('') } : { error, text: typeof blocks })));`;

test('a diff of tens of megabytes reaches the diff view whole through the extension in blocks, with nothing read over the scheme', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  // More than two blocks of the extension's (a few megabytes each).
  const [left, right] = largePair(app.home, 320_000);
  const expected = gitDiff(app.env, left, right);
  assert.ok(Buffer.byteLength(expected) > 18e6, `the diff is ${Buffer.byteLength(expected)} bytes`);

  const pair = { leftPath: left, rightPath: right, date: new Date().toISOString(), id: left + '|' + right };
  await reloadWith(app, { hasCompletedOnboarding: 'true', recentFilePairs: JSON.stringify([pair]) });
  assert.equal(await app.exec("return typeof window.__pellivarTake"), 'function');
  await app.exec(`window.__taken = []; window.__fetchedAnswers = [];
    const take = window.__pellivarTake;
    window.__pellivarTake = (id, callback) => take(id, (error, blocks) => { window.__taken.push({ error, blocks }); callback(error, blocks); });
    const fetch = window.fetch;
    window.fetch = (address, ...rest) => { if (String(address).includes('/.answer/')) window.__fetchedAnswers.push(String(address)); return fetch(address, ...rest); };`);

  await app.click('.recent-row');
  await app.waitForElement('.diff-scroll [id^="row-"]', 30000);
  const seen = await app.exec(`return {
    taken: window.__taken.map(({ error, blocks }) => ({ error, blocks: blocks.map((b) => b.length), text: blocks.join('') })),
    cutAtLineEnds: window.__taken[0].blocks.slice(0, -1).every((b) => b.endsWith('\\n')),
    fetched: window.__fetchedAnswers
  }`);
  assert.deepEqual(seen.fetched, []);
  assert.equal(seen.taken.length, 1);
  assert.equal(seen.taken[0].error, null);
  assert.ok(seen.taken[0].blocks.length > 2, `blocks of ${seen.taken[0].blocks.join(', ')} characters`);
  assert.ok(seen.cutAtLineEnds, 'each block but the last ends at a line end');
  assert.ok(seen.taken[0].text === expected, 'the page got git\'s text exactly');

  // The view has all of it: find reaches the last line.
  await app.keys(['\uE009', 'f']);
  await app.type('.search-input', 'LAST-LINE-NEEDLE');
  await app.waitForScript(`return document.querySelector('.match-count').textContent.trim() === '1 of 1'`, 15000);
});

test('the extension hands an answer once, to the page it was kept for, and only on our own pages', async (t) => {
  const app = await launch();
  t.after(() => app.stop());
  const [left, right] = largePair(app.home);
  const expected = gitDiff(app.env, left, right);

  const held = await app.execAsync(POST_DIFF, left, right);
  assert.equal(typeof held.id, 'string', JSON.stringify(held));
  assert.equal(held.text, true);
  const taken = await app.execAsync(TAKE, held.id);
  assert.equal(taken.error, undefined);
  assert.ok(taken.text === expected);
  assert.deepEqual(await app.execAsync(TAKE, held.id), { error: 'answer not found', text: 'undefined' }, 'taken twice');
  // Nor can the scheme serve what the extension handed over.
  const fetched = await app.execAsync(`const done = arguments[1];
    fetch(arguments[0], { cache: 'no-store' }).then(async (r) => done(r.status + ' ' + (await r.text())), () => done('failed'));`, held.answer);
  assert.equal(fetched, '404 answer not found', 'refused, saying why');

  // What the scheme handed over is gone for the extension too.
  const other = await app.execAsync(POST_DIFF, left, right);
  const body = await app.execAsync(`const done = arguments[1];
    fetch(arguments[0], { cache: 'no-store' }).then((r) => r.text()).then((text) => done(text.length), () => done(-1));`, other.answer);
  assert.equal(body, expected.length);
  assert.deepEqual(await app.execAsync(TAKE, other.id), { error: 'answer not found', text: 'undefined' });

  for (const id of ['', '0'.repeat(32), other.answer, `${other.id}' OR '1`]) {
    assert.deepEqual(await app.execAsync(TAKE, id), { error: 'answer not found', text: 'undefined' }, JSON.stringify(id));
  }
  assert.match(
    await app.exec(`try { window.__pellivarTake('x', 5); return 'called'; } catch (e) { return String(e); }`),
    /second argument must be a function/
  );

  // A frame that is not one of our pages never gets the function.
  const framed = await app.exec(`const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const seen = [String(frame.contentWindow.location), typeof frame.contentWindow.__pellivarTake];
    frame.remove();
    return seen;`);
  assert.deepEqual(framed, ['about:blank', 'undefined']);
});
