#!/usr/bin/env bash
# Installs the wheel and the npm tarball from DIST the way a user would, far
# from the source tree, and runs the bindings' tests against the installed
# packages: a fresh virtual environment of Debian's Python that pip-installs
# the wheel with no index, and a fresh npm project that installs the tarball.
# QUORVEL_LIB is unset and no build is within reach, so the tests pass only
# with the libraries the packages carry.
#
#   test-packages.sh DIST
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "$1" && pwd)
fail() { echo "test-packages: $*" >&2; exit 1; }
unset QUORVEL_LIB QUORVEL_NODE_PACKAGE PYTHONPATH NODE_PATH

one() {
  local found=("$@")
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "want one of $*"
  echo "${found[0]}"
}
wheel=$(one "$dist"/quorvel-*-py3-none-*.whl)
tarball=$(one "$dist"/quorvel-*.tgz)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The tests and what they read (the examples, the benchmark payload, the
# tool tests' policies), laid out as in the source tree, without the
# bindings' own modules and without a build.
tree=$tmp/tree
mkdir -p "$tree/tests/tools" "$tree/bindings/python" "$tree/bindings/node"
cp -r "$root/examples" "$tree/"
cp -r "$root/bindings/bench" "$tree/bindings/"
cp -r "$root/tests/tools/policies" "$tree/tests/tools/"
cp -r "$root"/bindings/python/{run_tests.py,bench_encode.py,tests,examples} "$tree/bindings/python/"
cp -r "$root"/bindings/node/{test,examples,bench} "$tree/bindings/node/"
find "$tree" -name __pycache__ -prune -exec rm -rf {} +

echo "== Python: $(basename "$wheel") in a fresh virtual environment"
/usr/bin/python3 -m venv "$tmp/venv"
"$tmp/venv/bin/python" -m pip install --no-index --quiet --disable-pip-version-check "$wheel"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
cd "$tree/bindings/python"
# Every libquorvel_* the installed package maps (libquorvel_check.so is
# loaded on first use) must be its own bundled copy.
loaded=$("$tmp/venv/bin/python" -c "
import importlib.util, quorvel
print(quorvel.__file__)
if importlib.util.find_spec('quorvel._check'):
    from quorvel import _check
    _check.library()
print('\n'.join(sorted({l.split()[-1] for l in open('/proc/self/maps') if '/libquorvel_' in l})))")
[ "$(sed -n 1p <<<"$loaded")" = "$site/quorvel/__init__.py" ] || fail "quorvel imported from $(sed -n 1p <<<"$loaded")"
libs=$(sed 1d <<<"$loaded")
grep -qx "$site/quorvel/libquorvel_ffi.so" <<<"$libs" || fail "Python did not load the bundled libquorvel_ffi.so"
if grep -vq "^$site/quorvel/" <<<"$libs"; then fail "Python loaded a library from outside the package: $libs"; fi
echo "imported from $site/quorvel; libraries loaded:" $libs
"$tmp/venv/bin/python" run_tests.py

echo "== Node: $(basename "$tarball") in a fresh npm project"
cd "$tree/bindings/node"
# The packages the tests use beside it (TypeScript, and the frameworks the
# adapters are tested with), at the versions the source tree pins.
read -r -a dev <<<"$(node -p "Object.entries(require('$root/bindings/node/package.json').devDependencies).map(([n, v]) => n + '@' + v).join(' ')")"
npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "$tarball" "${dev[@]}" >/dev/null
installed=$tree/bindings/node/node_modules/quorvel
[ "$(node -p "require.resolve('quorvel')")" = "$installed/index.js" ] || fail "require('quorvel') is not $installed"
platform=$(node -p 'process.platform + "-" + process.arch')
prebuilds=$installed/prebuilds/$platform
loaded=$(node -e "
require('quorvel');
try { require('quorvel/lib/check.js').library(); } catch (err) { if (err.code !== 'MODULE_NOT_FOUND') throw err; }
const maps = require('fs').readFileSync('/proc/self/maps', 'utf8').split('\\n');
const libs = new Set(maps.filter((l) => l.includes('/libquorvel_')).map((l) => l.split(/\\s+/).pop()));
console.log([...libs].sort().join('\\n'));")
grep -qx "$prebuilds/libquorvel_ffi.so" <<<"$loaded" || fail "Node did not load the bundled libquorvel_ffi.so"
if grep -vq "^$prebuilds/" <<<"$loaded"; then fail "Node loaded a library from outside the package: $loaded"; fi
echo "require('quorvel') from $installed; libraries loaded:" $loaded
QUORVEL_NODE_PACKAGE=quorvel node test/run.mjs
