// Runs every end-to-end test file (tests/e2e/*.test.mjs) one after another with Node's test runner.
// Usage: node tests/e2e/run.mjs [name-filter]
import { spawnSync } from 'node:child_process';
import { readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, ROOT } from './harness.mjs';

if (!existsSync(BINARY)) {
  console.error(`pellivar is not built at ${BINARY}`);
  process.exit(1);
}
const dir = join(ROOT, 'tests/e2e');
const filter = process.argv[2] ?? '';
const files = readdirSync(dir)
  .filter((f) => f.endsWith('.test.mjs') && f.includes(filter))
  .sort()
  .map((f) => join(dir, f));
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', '--test-reporter=spec', ...files], {
  stdio: 'inherit'
});
process.exit(result.status ?? 1);
