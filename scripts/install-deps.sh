#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root
# and something is missing. Otherwise it only names what is missing.
# With the argument "fuzz" it sees to the fuzzing toolchain instead: clang
# and its libFuzzer and sanitizer runtimes; with "demo", to what the library
# and the command-line tool alone need; with "bench", to what the benchmarks
# add (Google Benchmark, and simdjson as the JSON floor they compare with);
# with "packages", to what `make packages` and `make test-packages` add.
set -euo pipefail

if [ "${1:-}" = "fuzz" ]; then
  packages=(clang-14 libclang-rt-14-dev)
elif [ "${1:-}" = "demo" ]; then
  packages=(build-essential cmake pkg-config libre2-dev libssl-dev)
elif [ "${1:-}" = "bench" ]; then
  packages=(libbenchmark-dev libsimdjson-dev)
elif [ "${1:-}" = "packages" ]; then
  # Debian's Python packaging tools, and what scripts/build-pic-re2.sh needs
  # to rebuild RE2 from Debian's source package (its Unicode tables come from
  # unicode-data and are generated with python3-six and perl). Node and npm
  # come from Debian when there is no node.
  packages=(python3 python3-build python3-setuptools python3-wheel python3-venv
            unicode-data python3-six perl patch xz-utils debian-archive-keyring binutils)
  command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
else
  packages=(build-essential cmake pkg-config binutils libre2-dev libssl-dev
            libgtest-dev libgmock-dev libbenchmark-dev valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
