'use strict';
// Loading of libquorvel_check, which says why a policy is rejected and what a
// strict reading finds in it (see include/quorvel/check.h). The library is
// optional: without it a rejected policy still throws a PolicyError, with the
// plain message "policy rejected" and no report.

const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');
const { libraryCandidates } = require('./native');

const LIB_NAME = 'libquorvel_check.so';
const PACKAGE_DIR = path.resolve(__dirname, '..');

/**
 * Where to look for libquorvel_check, in order: the path in
 * QUORVEL_CHECK_LIB, the folder of the libquorvel_ffi that QUORVEL_LIB
 * names, the places the package looks for libquorvel_ffi (its bundled copy,
 * the source tree's build, where CMake writes the two side by side), the
 * dynamic loader.
 */
function checkCandidates(packageDir, env) {
  // An explicit choice is never second-guessed by a fallback.
  if (env.QUORVEL_CHECK_LIB) return [env.QUORVEL_CHECK_LIB];
  const found = [];
  if (env.QUORVEL_LIB) found.push(path.join(path.dirname(env.QUORVEL_LIB), LIB_NAME));
  return found.concat(libraryCandidates(packageDir, {}, LIB_NAME, 'QUORVEL_CHECK_LIB', 'src/ffi'));
}

let loaded; // undefined until the first use, then the functions or null
let loadError = '';

function load() {
  const errors = [];
  for (const file of checkCandidates(PACKAGE_DIR, process.env)) {
    if (file.includes(path.sep) && !fs.existsSync(file)) {
      errors.push(`${file}: no such file`);
      continue;
    }
    let lib;
    try {
      lib = koffi.load(file);
    } catch (err) {
      errors.push(err.message);
      continue;
    }
    const free = lib.func('void quorvel_check_free(void *report)');
    // The report is copied into a JS string and then released at once.
    koffi.disposable('QuorvelCheckReport', 'str', free);
    return { checkPolicy: lib.func('QuorvelCheckReport quorvel_check_policy(const char *text, size_t len)') };
  }
  loadError = errors.join('; ');
  return null;
}

/** libquorvel_check's functions, loaded on first use; null when it cannot be loaded. */
function library() {
  if (loaded === undefined) loaded = load();
  return loaded;
}

/** The report on a policy document (string or bytes and its length in bytes), parsed; null without the library. */
function report(data, len) {
  const lib = library();
  if (lib === null) return null;
  const text = lib.checkPolicy(data, len);
  return text === null ? null : JSON.parse(text);
}

/** 'policy rejected (Kind): reason (key: value; ...)' from a report, or the plain 'policy rejected'. */
function rejectionMessage(rep) {
  if (rep === null) return 'policy rejected';
  const details = Object.entries(rep.error ?? {}).map(([key, value]) => `${key}: ${value}`);
  return `policy ${rep.reason}` + (details.length ? ` (${details.join('; ')})` : '');
}

/** The strict findings of a report in one message. */
function strictMessage(rep) {
  const findings = rep.strict_findings ?? [];
  const parts = findings.map((f) => `${f.check} at ${f.path || 'the top level'}: ${f.message}`);
  return `policy refused by the strict check, ${findings.length} finding(s): ${parts.join('; ')}`;
}

module.exports = {
  checkCandidates,
  library,
  loadError: () => loadError,
  report,
  rejectionMessage,
  strictMessage,
};
