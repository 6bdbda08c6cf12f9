// The example, the benchmark script and the type declarations keep working.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { PACKAGE } from './support.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

function node(...args) {
  return spawnSync(process.execPath, args, { encoding: 'utf8', timeout: 120_000 });
}

test('the agent loop restores the reply and the tool arguments', () => {
  const done = node(here('../examples/agent_loop.mjs'));
  assert.equal(done.status, 0, done.stderr);
  assert.match(done.stdout, /send_mail\(to="ada\.lovelace@example\.com"/);
  assert.ok(!done.stdout.split('\n')[0].includes('ada.lovelace@example.com'), done.stdout);
});

test('the benchmark script runs', () => {
  const done = node(here('../bench/encode.mjs'), '--iterations', '20', '--rounds', '1');
  assert.equal(done.status, 0, done.stderr);
  assert.match(done.stdout, /^node: [0-9.]+ us per encode of a [0-9]+-byte payload/m);
});

test('the type declarations compile against their use', () => {
  let project = here('types/tsconfig.json');
  let scratch;
  if (PACKAGE !== '..') {
    // An installed package: the same use, importing it by its name, from a
    // folder beside this one so that its node_modules are found.
    scratch = mkdtempSync(here('types-installed-'));
    const usage = readFileSync(here('types/usage.ts'), 'utf8');
    assert.ok(usage.includes("from '../../index.js'"), 'usage.ts no longer imports ../../index.js');
    writeFileSync(join(scratch, 'usage.ts'), usage.replaceAll("from '../../index.js'", `from '${PACKAGE}'`));
    copyFileSync(here('types/tsconfig.json'), join(scratch, 'tsconfig.json'));
    project = join(scratch, 'tsconfig.json');
  }
  try {
    const done = node(here('../node_modules/typescript/bin/tsc'), '-p', project);
    assert.equal(done.status, 0, done.stdout + done.stderr);
  } finally {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  }
});
