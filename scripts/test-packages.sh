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
# The tests and what they read, laid out as in the source tree (examples/,
# bindings/bench/), without the bindings' own modules and without a build.
tree=$tmp/tree
mkdir -p "$tree/examples" "$tree/bindings/bench" "$tree/bindings/python" "$tree/bindings/node"
cp "$root/examples/support_policy.json" "$tree/examples/"
cp "$root/bindings/bench/payload_1k.json" "$tree/bindings/bench/"
cp -r "$root"/bindings/python/{run_tests.py,bench_encode.py,tests,examples} "$tree/bindings/python/"
cp -r "$root"/bindings/node/{test,examples,bench} "$tree/bindings/node/"
find "$tree" -name __pycache__ -prune -exec rm -rf {} +

echo "== Python: $(basename "$wheel") in a fresh virtual environment"
/usr/bin/python3 -m venv "$tmp/venv"
"$tmp/venv/bin/python" -m pip install --no-index --quiet --disable-pip-version-check "$wheel"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
cd "$tree/bindings/python"
loaded=$("$tmp/venv/bin/python" -c "
import quorvel
print(quorvel.__file__)
# The file of the libquorvel_ffi this process has mapped.
print(next(line.split()[-1] for line in open('/proc/self/maps') if 'libquorvel_ffi.so' in line))")
[ "$(sed -n 1p <<<"$loaded")" = "$site/quorvel/__init__.py" ] || fail "quorvel imported from $(sed -n 1p <<<"$loaded")"
[ "$(sed -n 2p <<<"$loaded")" = "$site/quorvel/libquorvel_ffi.so" ] || fail "Python loaded $(sed -n 2p <<<"$loaded")"
echo "imported from $site/quorvel, library $(sed -n 2p <<<"$loaded")"
"$tmp/venv/bin/python" run_tests.py

echo "== Node: $(basename "$tarball") in a fresh npm project"
cd "$tree/bindings/node"
typescript=$(node -p "require('$root/bindings/node/package.json').devDependencies.typescript")
npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "$tarball" "typescript@$typescript" >/dev/null
installed=$tree/bindings/node/node_modules/quorvel
[ "$(node -p "require.resolve('quorvel')")" = "$installed/index.js" ] || fail "require('quorvel') is not $installed"
loaded=$(node -e "
require('quorvel');
const maps = require('fs').readFileSync('/proc/self/maps', 'utf8').split('\\n');
console.log(maps.find((line) => line.includes('libquorvel_ffi.so')).split(/\\s+/).pop());")
platform=$(node -p 'process.platform + "-" + process.arch')
[ "$loaded" = "$installed/prebuilds/$platform/libquorvel_ffi.so" ] || fail "Node loaded $loaded"
echo "require('quorvel') from $installed, library $loaded"
QUORVEL_NODE_PACKAGE=quorvel node test/run.mjs
