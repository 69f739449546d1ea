#!/usr/bin/env bash
# Fails when two static libraries of the build define one external name, or
# when a library of the tree leaves a name to a weak symbol: either way the
# linker, not the code, would choose what a program runs.
# Usage: check-archive-names.sh NM BUILD_DIR
set -euo pipefail
nm_tool=$1
build=$2
mapfile -t archives < <(find "$build" -name '*.a' -not -path '*/googletest/*' | sort)
if [ ${#archives[@]} -eq 0 ]; then
  echo "no static library under $build"
  exit 1
fi
defined=$(mktemp)
weak=$(mktemp)
trap 'rm -f "$defined" "$weak"' EXIT
for a in "${archives[@]}"; do
  # Strong definitions only (inline functions and templates are weak by
  # design), and weak references that nothing resolves for certain.
  "$nm_tool" -g "$a" 2>/dev/null |
    awk -v a="${a#"$build"/}" -v defined="$defined" -v weak="$weak" '
      NF >= 3 && $2 ~ /^[TDBRGSC]$/ { print $3 "\t" a >> defined }
      NF == 2 && ($1 == "w" || $1 == "v") { print $2 "\t" a >> weak }'
done
sort -u -o "$defined" "$defined"
status=0
twice=$(cut -f1 "$defined" | sort | uniq -d)
if [ -n "$twice" ]; then
  status=1
  echo "Names defined by more than one library:"
  while read -r name; do
    printf '  %s:' "$name"
    awk -F'\t' -v n="$name" '$1 == n { printf " %s", $2 }' "$defined"
    echo
  done <<<"$twice"
fi
# Weak references the toolchain itself makes (its start-up and sanitizer
# hooks) are not ours.
ours=$(grep -v -E '^(__gmon_start__|_ITM_|__cxa_|__asan|__ubsan|__lsan|__sanitizer|__tsan|__pthread|pthread_|__libc|_Jv_|__deregister|__register|__dso_handle|__TMC_END__|_ZTH|__emutls)' "$weak" | sort -u || true)
if [ -n "$ours" ]; then
  status=1
  echo "Names left to a weak reference:"
  sed 's/^/  /' <<<"$ours"
fi
[ $status -eq 0 ] && echo "${#archives[@]} libraries: every external name defined once, none left weak"
exit $status
