// Where the binding looks for libquorvel_ffi, and which copy it loaded.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { packageModule } from './support.mjs';

const require = createRequire(import.meta.url);
const { libraryCandidates } = require(packageModule('lib/native.js'));
const LIB = 'libquorvel_ffi.so';
const PREBUILDS = join('prebuilds', `${process.platform}-${process.arch}`);

test('the places looked in, in order', () => {
  const root = mkdtempSync(join(tmpdir(), 'quorvel-native-'));
  try {
    // A source tree: bindings/node two levels below the folder that holds
    // include/quorvel/quorvel.h.
    mkdirSync(join(root, 'src', 'include', 'quorvel'), { recursive: true });
    writeFileSync(join(root, 'src', 'include', 'quorvel', 'quorvel.h'), '');
    const inTree = join(root, 'src', 'bindings', 'node');
    const installed = join(root, 'app', 'node_modules', 'quorvel');
    const built = join(root, 'src', 'build', 'src', 'ffi', LIB);
    // [package folder, environment, expected candidates]
    const cases = [
      [inTree, { QUORVEL_LIB: '/opt/x/libq.so' }, ['/opt/x/libq.so']],
      [installed, { QUORVEL_LIB: '/opt/x/libq.so' }, ['/opt/x/libq.so']],
      [inTree, {}, [join(inTree, PREBUILDS, LIB), built, LIB]],
      [inTree, { QUORVEL_LIB: '' }, [join(inTree, PREBUILDS, LIB), built, LIB]],
      [installed, {}, [join(installed, PREBUILDS, LIB), LIB]],
    ];
    for (const [packageDir, env, expected] of cases) {
      assert.deepEqual(libraryCandidates(packageDir, env), expected, `${packageDir} ${JSON.stringify(env)}`);
    }
    assert.deepEqual(libraryCandidates(installed, { QUORVEL_LIB: '/a.so' }, 'libother.so', 'OTHER_LIB'),
      [join(installed, PREBUILDS, 'libother.so'), 'libother.so']);
    assert.deepEqual(libraryCandidates(installed, { OTHER_LIB: '/b.so' }, 'libother.so', 'OTHER_LIB'), ['/b.so']);
    assert.deepEqual(libraryCandidates(inTree, {}, 'libother.so', 'OTHER_LIB', 'src/other'),
      [join(inTree, PREBUILDS, 'libother.so'), join(root, 'src', 'build', 'src', 'other', 'libother.so'), 'libother.so']);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the first candidate that exists is the library loaded', { skip: !existsSync('/proc/self/maps') }, () => {
  const packageDir = dirname(packageModule());
  const existing = libraryCandidates(packageDir, process.env).filter((c) => existsSync(c));
  const mapped = readFileSync('/proc/self/maps', 'utf8')
    .split('\n')
    .map((line) => line.split(/\s+/).slice(5).join(' '))
    .find((file) => file.split('/').pop().startsWith(LIB));
  assert.ok(mapped, 'libquorvel_ffi is not mapped');
  if (existing.length > 0) assert.equal(realpathSync(mapped), realpathSync(existing[0]));
});
