// PolicyError: the reason a policy is rejected, from libquorvel_check, and
// the strict check of Config.fromJson.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { PATTERNS, packageModule, policy, quorvel } from './support.mjs';

const require = createRequire(import.meta.url);
const check = require(packageModule('lib/check.js'));
const ROOT = new URL('../../../', import.meta.url);
const EXAMPLE_POLICY = new URL('examples/support_policy.json', ROOT);
const STRICT_POLICIES = new URL('tests/tools/policies/strict/', ROOT);
const SALT = 'QUORVEL_NODE_CHECK_SALT';

const edited = (changes) => JSON.stringify({ ...JSON.parse(policy()), ...changes });
function withBody(changes) {
  const doc = JSON.parse(policy());
  Object.assign(doc.quorvel_policy, changes);
  return JSON.stringify(doc);
}

// The PolicyError that fn throws.
function policyError(fn) {
  try {
    fn();
  } catch (err) {
    assert.ok(err instanceof quorvel.PolicyError, `not a PolicyError: ${err}`);
    return err;
  }
  assert.fail('no PolicyError thrown');
}

test('the check library is found beside the ffi library', () => {
  // The tests run with it; without it every report below would be null.
  assert.notEqual(check.library(), null, check.loadError());
});

test('rejected documents carry kind, data and reason', async (t) => {
  delete process.env[SALT];
  const hashRule = {
    source_field: 'user.id', pii_category: 'ID',
    strategy: { type: 'hash', algorithm: 'sha256', salt_env: SALT },
  };
  // [label, document, kind, members of the report's "error"]
  const cases = [
    ['syntax error', '{\n  "policy_name": "a",\n  x\n}', 'Parse', { line: 3, column: 3 }],
    ['not UTF-8', Buffer.from('{"policy_name": "\xff"}', 'latin1'), 'Parse', { offset: 17, line: 1, column: 18 }],
    ['schema 2.0', edited({ schema_version: '2.0' }), 'UnsupportedSchema', { schema_version: '2.0' }],
    ['empty name', edited({ policy_name: '' }), 'EmptyField', { field: 'policy_name' }],
    ['pattern that does not compile',
      policy({ patterns: [...PATTERNS, { name: 'PASSWORD', pattern: '(?=x)y' }] }),
      'InvalidPattern', { name: 'PASSWORD', pattern: '(?=x)y' }],
    ['missing salt', policy({ mappingRules: [hashRule] }), 'MissingSalt', { variable: SALT }],
  ];
  for (const [label, text, kind, data] of cases) {
    await t.test(label, () => {
      const err = policyError(() => quorvel.Config.fromJson(text));
      assert.equal(err.code, 'ERR_QUORVEL_REJECTED');
      assert.equal(err.kind, kind);
      assert.equal(err.report.verdict, 'rejected');
      assert.equal(err.report.kind, kind);
      for (const [key, value] of Object.entries(data)) assert.equal(err.report.error[key], value, key);
      assert.ok(err.message.startsWith(`policy rejected (${kind}): `), err.message);
    });
  }
  const err = policyError(() => quorvel.Config.fromJson(policy({ patterns: [{ name: 'PASSWORD', pattern: '(?=x)y' }] })));
  assert.match(err.message, /name: PASSWORD; pattern: \(\?=x\)y; message: /);
});

test('a string that is not well-formed Unicode is a Parse rejection', () => {
  const err = policyError(() => quorvel.Config.fromJson('{"policy_name":"\ud800"}'));
  assert.equal(err.kind, 'Parse');
  assert.equal(err.code, 'ERR_QUORVEL_REJECTED');
});

test('strict accepts the example policy', () => {
  const config = quorvel.Config.fromJson(readFileSync(EXAMPLE_POLICY, 'utf8'), { strict: true });
  assert.equal(config.policyName, 'customer-support');
  config.close();
});

test('strict refuses each slip that loads without it', async (t) => {
  process.env[SALT] = 'pepper';
  try {
    // [label, document, expected [check, path] of the strict findings]
    const cases = [
      ['masking "yes" falls back to the default body', withBody({ masking: 'yes' }),
        [['fallback', 'quorvel_policy.masking'], ['protects_nothing', '']]],
      ['misspelt member', withBody({ pii_patterns: [] }), [['unknown_member', 'quorvel_policy.pii_patterns']]],
      ['mapping path through an array',
        policy({ mappingRules: [{ source_field: 'items.0.card', pii_category: 'C', strategy: ['redact'] }] }),
        [['mapping_path', 'quorvel_policy.mapping_rules[0].source_field']]],
      ['token name decode does not restore', policy({ patterns: [{ name: 'e-mail', pattern: '[a-z]+@[a-z]+' }] }),
        [['token_name', 'quorvel_policy.pii_config.backend.patterns[0].name']]],
      ['pattern that matches the empty text', policy({ patterns: [{ name: 'ZIP', pattern: '[0-9]*' }] }),
        [['empty_match', 'quorvel_policy.pii_config.backend.patterns[0].pattern']]],
      ['hash algorithm that always redacts',
        policy({ mappingRules: [{ source_field: 'a.b', pii_category: 'C',
          strategy: { type: 'hash', algorithm: 'md5', salt_env: SALT } }] }),
        [['hash_algorithm', 'quorvel_policy.mapping_rules[0].strategy.algorithm']]],
      ['protects nothing', policy({ patterns: [] }), [['protects_nothing', '']]],
    ];
    for (const [label, text, findings] of cases) {
      await t.test(label, () => {
        quorvel.Config.fromJson(text).close(); // loads without strict
        quorvel.Config.fromJson(text, { strict: false }).close();
        const err = policyError(() => quorvel.Config.fromJson(text, { strict: true }));
        assert.equal(err.code, 'ERR_QUORVEL_REJECTED');
        assert.equal(err.kind, 'Strict');
        assert.equal(err.report.verdict, 'accepted');
        assert.equal(err.report.strict_ok, false);
        assert.deepEqual(err.report.strict_findings.map((f) => [f.check, f.path]), findings);
        assert.ok(err.message.includes(findings[0][0]), err.message);
      });
    }
  } finally {
    delete process.env[SALT];
  }
});

test('strict refuses the slips of the tool tests', () => {
  process.env.QUORVEL_TEST_SALT = 'pepper';
  try {
    const files = readdirSync(STRICT_POLICIES).filter((f) => f.endsWith('.json'));
    assert.ok(files.length > 0);
    for (const file of files) {
      const text = readFileSync(new URL(file, STRICT_POLICIES), 'utf8');
      quorvel.Config.fromJson(text).close();
      const err = policyError(() => quorvel.Config.fromJson(text, { strict: true }));
      assert.ok(err.report.strict_findings.some((f) => f.check === file.replace(/\.json$/, '')), file);
    }
  } finally {
    delete process.env.QUORVEL_TEST_SALT;
  }
});

test('a rejected policy under strict gives its own kind', () => {
  assert.equal(policyError(() => quorvel.Config.fromJson(edited({ schema_version: '9' }), { strict: true })).kind,
    'UnsupportedSchema');
});

test('without the check library: the plain message, no kind, no report', () => {
  const script = `
    const quorvel = require(${JSON.stringify(packageModule())});
    const out = [];
    try { quorvel.Config.fromJson('{"policy_name": ""}'); } catch (e) {
      out.push([e.message, e.code, e.kind, e.report, e instanceof quorvel.PolicyError]);
    }
    const c = quorvel.Config.fromJson('{"policy_name": "ok"}');
    out.push(c.policyName);
    c.close();
    try { quorvel.Config.fromJson('{"policy_name": "ok"}', { strict: true }); } catch (e) {
      out.push(e.message.includes('libquorvel_check'));
    }
    console.log(JSON.stringify(out));`;
  const done = spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8',
    timeout: 60_000,
    env: { ...process.env, QUORVEL_CHECK_LIB: '/nonexistent/libquorvel_check.so' },
  });
  assert.equal(done.status, 0, done.stderr);
  assert.deepEqual(JSON.parse(done.stdout), [
    ['policy rejected', 'ERR_QUORVEL_REJECTED', null, null, true],
    'ok',
    true,
  ]);
});

test('the places looked in for the check library, in order', () => {
  const lib = 'libquorvel_check.so';
  const prebuilds = join('prebuilds', `${process.platform}-${process.arch}`);
  const root = mkdtempSync(join(tmpdir(), 'quorvel-check-'));
  try {
    mkdirSync(join(root, 'include', 'quorvel'), { recursive: true });
    writeFileSync(join(root, 'include', 'quorvel', 'quorvel.h'), '');
    const inTree = join(root, 'bindings', 'node');
    const built = join(root, 'build', 'src', 'ffi', lib);
    const installed = join(root, 'app', 'node_modules', 'quorvel');
    // [package folder, environment, expected candidates]
    const cases = [
      [inTree, { QUORVEL_CHECK_LIB: '/x/c.so', QUORVEL_LIB: '/y/f.so' }, ['/x/c.so']],
      [inTree, { QUORVEL_LIB: '/y/f.so' }, [join('/y', lib), join(inTree, prebuilds, lib), built, lib]],
      [inTree, {}, [join(inTree, prebuilds, lib), built, lib]],
      [inTree, { QUORVEL_CHECK_LIB: '', QUORVEL_LIB: '' }, [join(inTree, prebuilds, lib), built, lib]],
      [installed, { QUORVEL_LIB: '/y/f.so' }, [join('/y', lib), join(installed, prebuilds, lib), lib]],
    ];
    for (const [packageDir, env, expected] of cases) {
      assert.deepEqual(check.checkCandidates(packageDir, env), expected, `${packageDir} ${JSON.stringify(env)}`);
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
