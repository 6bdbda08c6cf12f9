#!/usr/bin/env bash
# Writes the Python wheel and the npm tarball of the bindings to DIST, each
# carrying every shared library in LIB_DIR (the self-contained libraries that
# `make packages` builds) and the LICENSE. Both are built from copies staged
# under STAGE, so that nothing is written into the source tree.
#
#   build-packages.sh LIB_DIR STAGE DIST
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
libdir=$(cd "$1" && pwd)
stage=$2
dist=$3
fail() { echo "build-packages: $*" >&2; exit 1; }

libs=("$libdir"/*.so)
[ -f "${libs[0]}" ] || fail "no shared libraries in $libdir"
header=$root/include/quorvel/quorvel.h
version=$(for p in MAJOR MINOR PATCH; do sed -n "s/^#define QUORVEL_VERSION_$p \+\([0-9]\+\).*/\1/p" "$header"; done |
          paste -sd.)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in $header"
node_version=$(node -p "require('$root/bindings/node/package.json').version")
[ "$node_version" = "$version" ] ||
  fail "bindings/node/package.json has version $node_version, include/quorvel/quorvel.h $version"

rm -rf "$stage"
mkdir -p "$stage" "$dist"
stage=$(cd "$stage" && pwd)
dist=$(cd "$dist" && pwd)

# Python: the package folder with the libraries beside its modules. The
# libraries need glibc alone (the packaging tests check that), so the wheel's
# platform is manylinux_<newest glibc symbol version they use>_<machine>.
glibc=$(objdump -T "${libs[@]}" | grep -oE '\(GLIBC_[0-9.]+\)' | tr -d '()' | sed 's/^GLIBC_//' | sort -V | tail -1)
[[ $glibc =~ ^2\.[0-9]+ ]] || fail "no glibc symbol version in ${libs[*]}"
machine=$(uname -m)
for lib in "${libs[@]}"; do
  [ "$machine" = x86_64 ] && readelf -h "$lib" | grep -q 'Machine: *Advanced Micro Devices X86-64' ||
    fail "$lib is not an x86-64 library built here"
done
platform_tag=manylinux_2_$(cut -d. -f2 <<<"$glibc")_$machine
py=$stage/python
mkdir -p "$py"
cp -r "$root"/bindings/python/{pyproject.toml,setup.py,quorvel} "$root/LICENSE" "$py/"
find "$py" -name __pycache__ -prune -exec rm -rf {} +
cp "${libs[@]}" "$py/quorvel/"
rm -f "$dist"/quorvel-*.whl
(cd "$py" && QUORVEL_HEADER=$header QUORVEL_WHEEL_PLATFORM=$platform_tag /usr/bin/python3 -m build --no-isolation --wheel --outdir "$dist" .) \
  >"$stage/python-build.log" 2>&1 || { cat "$stage/python-build.log"; fail "the wheel"; }
wheel=$dist/quorvel-$version-py3-none-$platform_tag.whl
[ -f "$wheel" ] || fail "no $wheel"
# Each library, the typing marker and the license must be in the wheel.
/usr/bin/python3 - "$wheel" "${libs[@]##*/}" <<'PY' || fail "$wheel lacks files"
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
want = [f"quorvel/{lib}" for lib in sys.argv[2:]] + ["quorvel/py.typed"]
missing = [w for w in want if w not in names]
if not any(n.endswith(".dist-info/LICENSE") for n in names):
    missing.append("LICENSE")
if missing:
    print("missing from the wheel:", *missing)
    sys.exit(1)
PY

# Node: the libraries under prebuilds/<platform>-<arch>/, where lib/native.js
# looks for them.
nd=$stage/node
platform=$(node -p 'process.platform + "-" + process.arch')
mkdir -p "$nd/prebuilds/$platform"
cp -r "$root"/bindings/node/{package.json,index.js,index.d.ts,lib} "$root/LICENSE" "$nd/"
cp "${libs[@]}" "$nd/prebuilds/$platform/"
rm -f "$dist"/quorvel-*.tgz
(cd "$nd" && npm pack --pack-destination "$dist" --loglevel=warn) >"$stage/npm-pack.log" 2>&1 ||
  { cat "$stage/npm-pack.log"; fail "npm pack"; }
tarball=$dist/quorvel-$version.tgz
listing=$(tar -tzf "$tarball")
for want in "${libs[@]##*/}"; do
  grep -qx "package/prebuilds/$platform/$want" <<<"$listing" || fail "$tarball lacks prebuilds/$platform/$want"
done
grep -qx package/LICENSE <<<"$listing" || fail "$tarball lacks LICENSE"

for f in "$wheel" "$tarball"; do
  echo "$(basename "$f"): $(du -k "$f" | cut -f1) KiB"
done
