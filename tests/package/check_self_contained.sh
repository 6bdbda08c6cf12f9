#!/usr/bin/env bash
# Fails unless a packaged shared library needs nothing at run time but glibc:
# its NEEDED entries and what ldd resolves are glibc's own libraries, it
# refers to no symbol version of libstdc++ or libgcc_s, it defines no dynamic
# symbol other than the library's quorvel_* functions (nothing of the static
# archives it holds leaks out), and it is stripped. Given the library's
# version script, its dynamic symbols must be exactly the script's globals.
#
#   check_self_contained.sh LIBRARY [VERSION_SCRIPT]
set -euo pipefail
lib=$1
version_script=${2:-}
[ -f "$lib" ] || { echo "no such file: $lib"; exit 1; }
failures=0
fail() { echo "FAIL: $lib: $*"; failures=$((failures + 1)); }

glibc='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2|linux-vdso\.so\.1)$'

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "no NEEDED entries (not a dynamically linked library?)"
while read -r name; do
  [ -z "$name" ] || [[ $name =~ $glibc ]] || fail "needs $name"
done <<<"$needed"

# ldd as well: what the loader would map, transitively.
ldd_out=$(ldd "$lib")
while read -r name _; do
  name=${name##*/}
  [ -z "$name" ] || [[ $name =~ $glibc ]] || fail "ldd lists $name"
done <<<"$ldd_out"
if grep -q "not found" <<<"$ldd_out"; then fail "ldd cannot resolve: $ldd_out"; fi

versions=$(objdump -T "$lib" | grep -oE '\b(GLIBCXX|CXXABI|GCC)_[0-9.]+' | sort -u || true)
[ -z "$versions" ] || fail "refers to symbol versions of libstdc++/libgcc_s: $(tr "\n" " " <<<"$versions")"

defined=$(nm -D --defined-only "$lib" | awk '{print $NF}')
others=$(grep -v '^quorvel_' <<<"$defined" || true)
[ -z "$others" ] || fail "defines dynamic symbols outside quorvel_*: $(head -5 <<<"$others" | tr '\n' ' ')"
[ -n "$defined" ] || fail "defines no dynamic symbol"
if [ -n "$version_script" ]; then
  globals=$(awk '/global:/ { on = 1; next } /local:/ { on = 0 } on' "$version_script" | tr -d ' \t;' | grep -v '^$' | sort)
  [ -n "$globals" ] || fail "no global names in $version_script"
  [ "$(sort <<<"$defined")" = "$globals" ] ||
    fail "dynamic symbols differ from the globals of $version_script:"$'\n'"$(diff <(echo "$globals") <(sort <<<"$defined"))"
fi

if readelf -S "$lib" | grep -qE '\.(symtab|debug_info)\b'; then fail "not stripped"; fi

if [ "$failures" -ne 0 ]; then exit 1; fi
glibc_max=$(objdump -T "$lib" | grep -oE 'GLIBC_[0-9.]+' | sort -t. -k2,2n -k3,3n -u | tail -1)
echo "$(basename "$lib") needs only glibc ($(paste -sd' ' <<<"$needed"); newest symbol version $glibc_max)"
