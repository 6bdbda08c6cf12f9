// Runs the labelled corpus through libquorvel_ffi with every pack file of
// patterns/ in one policy, and prints per kind the recall on the planted
// values and the precision of all findings, with a bounded list of misses.
//
//   node eval/score.mjs CORPUS.jsonl [--patterns DIR] [--misses N]
//
// The library comes from QUORVEL_LIB (or where the Node binding looks).
//
// How a sample counts:
// - every token in the encoded payload is a finding: its kind is the token's
//   TYPE and its text the original that decoding the token alone restores;
// - a planted value is found (a true positive) when one finding has exactly
//   the value's text and its kind; otherwise it is a false negative, also
//   when a finding covers only part of it or more than it;
// - every other finding is a false positive of its kind, except a finding of
//   the planted value's kind that overlaps the value: that one is the same
//   miss, already counted as the false negative;
// - recall = TP / (TP + FN); precision = TP / (TP + FP), where FP counts the
//   false findings in positive samples (in the text around the value) and in
//   the hard negatives.
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const { Config, Enforcer } = require(path.join(here, '..', 'bindings', 'node'));

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const corpusPath = args[0];
if (!corpusPath || corpusPath.startsWith('--')) {
  console.error('usage: node eval/score.mjs CORPUS.jsonl [--patterns DIR] [--misses N]');
  process.exit(2);
}
const patternDir = option('patterns', path.join(here, '..', 'patterns'));
const MAX_MISSES = Number(option('misses', 8));
const RECALL_TARGET = 0.97;
const PRECISION_TARGET = 0.97;

// The pack, in the order of its files, as one regex backend.
const packs = readdirSync(patternDir).filter((n) => n.endsWith('.json')).sort()
  .map((n) => JSON.parse(readFileSync(path.join(patternDir, n), 'utf8')));
const kinds = packs.map((p) => p.kind);
const policy = {
  policy_name: 'pattern-pack-eval',
  policy_version: '1',
  quorvel_policy: {
    masking: true,
    mapping: true,
    masking_rules: [],
    mapping_rules: [],
    pii_config: { backend: { type: 'regex', patterns: packs.flatMap((p) => p.patterns) } },
  },
};
const config = Config.fromJson(JSON.stringify(policy));

const TOKEN = /<([A-Z0-9_]+):([0-9a-f]{8})>/g;

function strings(value, out) {
  if (typeof value === 'string') out.push(value);
  else if (Array.isArray(value)) value.forEach((v) => strings(v, out));
  else if (value && typeof value === 'object') Object.values(value).forEach((v) => strings(v, out));
  return out;
}

// The findings of one payload: [{kind, text}], in payload order.
function findings(sample) {
  const enforcer = new Enforcer(config, `eval-${sample.id}`);
  try {
    const encoded = enforcer.encode(sample.payload).payload;
    const found = [];
    for (const s of strings(encoded, [])) {
      for (const m of s.matchAll(TOKEN)) {
        const text = enforcer.decode(JSON.stringify(m[0])).payload;
        found.push({ kind: m[1], text });
      }
    }
    return found;
  } finally {
    enforcer.close();
  }
}

const overlaps = (a, b) => a.includes(b) || b.includes(a) || commonRun(a, b);
// Two texts of one sentence overlap when a suffix of one is a prefix of the
// other (at least 3 characters, so that a shared separator does not count).
function commonRun(a, b) {
  for (let n = Math.min(a.length, b.length) - 1; n >= 3; n--) {
    if (a.endsWith(b.slice(0, n)) || b.endsWith(a.slice(0, n))) return true;
  }
  return false;
}

const stats = Object.fromEntries(kinds.map((k) => [k, { tp: 0, fn: 0, fp: 0, fpNeg: 0, fnList: [], fpList: [], formats: {} }]));
const unknown = (k) => stats[k] ?? (stats[k] = { tp: 0, fn: 0, fp: 0, fpNeg: 0, fnList: [], fpList: [], formats: {} });
let negatives = 0;
let negativesHit = 0;
const started = process.hrtime.bigint();

const lines = readFileSync(corpusPath, 'utf8').split('\n').filter((l) => l);
for (const line of lines) {
  const sample = JSON.parse(line);
  const found = findings(sample);
  const where = `${sample.locale} #${sample.id}`;
  if (sample.kind) {
    const st = unknown(sample.kind);
    const fmt = (st.formats[sample.format] ??= { n: 0, tp: 0 });
    fmt.n++;
    const exact = found.findIndex((x) => x.kind === sample.kind && x.text === sample.value);
    if (exact >= 0) {
      st.tp++;
      fmt.tp++;
    } else {
      st.fn++;
      const got = found.length ? found.map((x) => `${x.kind} ${JSON.stringify(x.text)}`).join(', ') : 'nothing';
      st.fnList.push(`${where} [${sample.format}] ${JSON.stringify(sample.value)}: found ${got}`);
    }
    found.forEach((x, i) => {
      if (i === exact) return;
      if (exact < 0 && x.kind === sample.kind && overlaps(x.text, sample.value)) return;
      const other = unknown(x.kind);
      other.fp++;
      other.fpList.push(`${where} ${JSON.stringify(x.text)} in a ${sample.kind} sample`);
    });
  } else {
    negatives++;
    if (found.length) negativesHit++;
    for (const x of found) {
      const st = unknown(x.kind);
      st.fp++;
      st.fpNeg++;
      st.fpList.push(`${where} ${JSON.stringify(x.text)} in a hard negative (${sample.format}): ${JSON.stringify(sample.value)}`);
    }
  }
}
const seconds = Number(process.hrtime.bigint() - started) / 1e9;

const ratio = (a, b) => (b === 0 ? 1 : a / b);
const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);
console.log(`Pattern pack: ${packs.length} kinds, ${policy.quorvel_policy.pii_config.backend.patterns.length} patterns; corpus ${path.basename(corpusPath)}: ${lines.length} samples, ${negatives} hard negatives; ${seconds.toFixed(1)} s`);
console.log('');
console.log(`${pad('kind', 14)}${lpad('recall', 8)}${lpad('TP', 6)}${lpad('FN', 5)}${lpad('precision', 11)}${lpad('FP', 5)}${lpad('FP in negatives', 17)}`);
const failed = [];
for (const [kind, st] of Object.entries(stats)) {
  const recall = ratio(st.tp, st.tp + st.fn);
  const precision = ratio(st.tp, st.tp + st.fp);
  if (recall < RECALL_TARGET) failed.push(`${kind} recall ${recall.toFixed(3)}`);
  if (precision < PRECISION_TARGET) failed.push(`${kind} precision ${precision.toFixed(3)}`);
  console.log(`${pad(kind, 14)}${lpad(recall.toFixed(3), 8)}${lpad(st.tp, 6)}${lpad(st.fn, 5)}${lpad(precision.toFixed(3), 11)}${lpad(st.fp, 5)}${lpad(st.fpNeg, 17)}`);
}
const total = Object.values(stats).reduce((a, s) => ({ tp: a.tp + s.tp, fn: a.fn + s.fn, fp: a.fp + s.fp }), { tp: 0, fn: 0, fp: 0 });
console.log(`${pad('all', 14)}${lpad(ratio(total.tp, total.tp + total.fn).toFixed(3), 8)}${lpad(total.tp, 6)}${lpad(total.fn, 5)}${lpad(ratio(total.tp, total.tp + total.fp).toFixed(3), 11)}${lpad(total.fp, 5)}`);
console.log(`hard negatives with any finding: ${negativesHit} of ${negatives}`);

const weak = [];
for (const [kind, st] of Object.entries(stats)) {
  for (const [format, f] of Object.entries(st.formats)) {
    if (f.tp < f.n) weak.push(`${kind}/${format} ${f.tp}/${f.n}`);
  }
}
if (weak.length) console.log(`formats with misses: ${weak.join(', ')}`);

for (const [kind, st] of Object.entries(stats)) {
  if (!st.fnList.length && !st.fpList.length) continue;
  console.log(`\n${kind}`);
  for (const [label, list] of [['false negative', st.fnList], ['false positive', st.fpList]]) {
    list.slice(0, MAX_MISSES).forEach((m) => console.log(`  ${label}: ${m}`));
    if (list.length > MAX_MISSES) console.log(`  ... and ${list.length - MAX_MISSES} more ${label}s`);
  }
}

console.log('');
if (failed.length) {
  console.log(`Below the targets (recall and precision ${RECALL_TARGET}): ${failed.join('; ')}`);
} else {
  console.log(`Every kind meets the targets: recall >= ${RECALL_TARGET} and precision >= ${PRECISION_TARGET}.`);
}
