#!/usr/bin/env bash
# Builds RE2 as a static archive of position-independent code, for linking
# into the self-contained shared libraries (cmake -DQUORVEL_SELF_CONTAINED=ON).
# Debian's own libre2.a is compiled as PIE code that reaches its thread-local
# variable with local-exec TLS, which no shared object may hold, so the
# archive is built here from Debian's source package of the very version of
# libre2-dev that is installed (the headers the project compiles against).
#
#   build-pic-re2.sh OUT_DIR     ->  OUT_DIR/install/lib/libre2.a (and its headers)
#
# The source package is fetched with apt-get through a private list of
# deb-src lines, leaving the system's apt configuration alone. Nothing is
# done again when OUT_DIR already holds the archive of that version.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(dpkg-query -W -f='${source:Version}' libre2-dev)
upstream=${version%-*}       # 20220601+dfsg
upstream=${upstream%%+*}     # 20220601
stamp=$out/install/re2-source-version
if [ -f "$out/install/lib/libre2.a" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
rm -rf "$out/apt" "$out/src" "$out/build" "$out/install"
mkdir -p "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/src"

. /etc/os-release
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$out/apt/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $VERSION_CODENAME-security main
LIST
apt_opts=(-q -o "Dir::Etc::SourceList=$out/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$out/apt/lists" -o "Dir::Cache=$out/apt/cache"
          -o APT::Sandbox::User=root)
echo "Fetching Debian's source package re2 $version"
apt-get "${apt_opts[@]}" update >"$out/apt/update.log" || { cat "$out/apt/update.log"; exit 1; }
(cd "$out/src" && apt-get "${apt_opts[@]}" source --download-only "re2=$version" >"$out/apt/source.log") ||
  { cat "$out/apt/source.log"; exit 1; }
tar -xJf "$out"/src/re2_*.orig.tar.xz -C "$out/src"
tar -xJf "$out"/src/re2_*.debian.tar.xz -C "$out/src"
srcdir=$(find "$out/src" -maxdepth 1 -type d -name "re2-*" | head -1)
[ -f "$srcdir/Makefile" ] || { echo "no RE2 source tree in $out/src" >&2; exit 1; }
# Debian's patches: its Unicode tables come from the unicode-data package.
while read -r p; do
  case $p in ""|\#*) continue ;; esac
  patch -d "$srcdir" -p1 -s <"$out/src/debian/patches/$p"
done <"$out/src/debian/patches/series"

# Built as Debian builds it (its tables generated from the installed Unicode
# data by Debian's interpreters), with -fPIC added.
echo "Building RE2 $upstream as position-independent code"
PATH=/usr/bin:$PATH make -C "$srcdir" -j"${JOBS:-2}" REBUILD_TABLES=1 \
  CXXFLAGS="-O3 -fPIC -std=c++11" obj/libre2.a >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log"; exit 1; }
mkdir -p "$out/install/lib" "$out/install/include/re2"
cp "$srcdir/obj/libre2.a" "$out/install/lib/"
cp "$srcdir"/re2/{filtered_re2,re2,set,stringpiece}.h "$out/install/include/re2/"
echo "$version" >"$stamp"
