#!/usr/bin/env bash
# Installs what `make packages` and `make test-packages` need besides the
# build's own packages, when run as root and something is missing; otherwise
# it only names what is missing: Debian's Python packaging tools, and what
# scripts/build-pic-re2.sh needs to rebuild RE2 from Debian's source package
# (its Unicode tables come from unicode-data and are generated with
# python3-six and perl). Node and npm come from Debian when there is no node.
set -euo pipefail

packages=(python3 python3-build python3-setuptools python3-wheel python3-venv
          unicode-data python3-six perl patch xz-utils debian-archive-keyring binutils)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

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
