// What the benchmarks share about the page: running a promise-valued expression in it and waiting
// for its value, however long a measured pass takes.
export async function inPage(app, expression) {
  await app.exec(
    `window.__out = undefined;
     Promise.resolve().then(() => ${expression}).then((v) => { window.__out = { v }; }, (e) => { window.__out = { e: String(e) }; });
     return true`
  );
  const out = await app.waitFor(() => app.exec('return window.__out'), { timeout: 1800000, interval: 100, message: expression });
  if (out.e) throw new Error(out.e);
  return out.v;
}
