#!/usr/bin/env bash
# The code's format: every C and C++ source of the repository against
# .clang-format (Debian's clang-format 14).
#   scripts/format.sh         lists the files that differ; exits 1 when any does
#   scripts/format.sh --fix   formats them in place
set -uo pipefail
cd "$(dirname "$0")/.."
format=${KX_CLANG_FORMAT:-clang-format-14}
command -v "$format" > /dev/null || format=clang-format
command -v "$format" > /dev/null || { echo "format: clang-format is not installed (scripts/install-deps.sh)"; exit 1; }
# The sources of the tree, less the build folders (a checkout without git,
# as a new machine's copy may be, has the same list).  No process
# substitution: a new root may have no /dev/fd.
list=$(find . \( -path ./build -o -path ./.git -o -path '*/node_modules' \) -prune -o \
         -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
         -print | sed 's|^\./||' | sort)
[ -n "$list" ] || { echo "format: no sources"; exit 1; }
mapfile -t files <<< "$list"
# A broken or missing configuration would make clang-format fail on every
# file (or quietly fall back to its default style): it is read first, alone,
# so that its own error is the one shown.
[ -f .clang-format ] || { echo "format: there is no .clang-format"; exit 1; }
if ! config_error=$("$format" --dump-config --assume-filename=format.cpp 2>&1 > /dev/null < /dev/null); then
  echo "$config_error"
  echo "format: clang-format cannot read .clang-format (above)"; exit 1
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# run ARGUMENTS...: clang-format over every source, 20 files a call, each
# call's output in a file of its own (parallel calls do not interleave).
run() {
  printf '%s\0' "${files[@]}" |
    xargs -0 -P "$(nproc)" -n 20 sh -c '"$0" "$@" > "$(mktemp -p "'"$logs"'")" 2>&1' "$format" "$@"
}
if [ "${1:-}" = "--fix" ]; then
  run -i
  rc=$?
  if [ "$rc" -ne 0 ] || [ -n "$(cat "$logs"/*)" ]; then
    cat "$logs"/*
    echo "format: clang-format failed (exit $rc)"; exit 1
  fi
  echo "format: ${#files[@]} sources formatted"; exit 0
fi
# --dry-run -Werror: a file that would change is an error, named with its
# first difference.  Each difference is three lines (the place, the source
# line, a caret); any other line is clang-format's own failure.
run --dry-run -Werror
rc=$?
violation='^[^ :]+\.(c|cc|cpp|h|hpp):[0-9]+:[0-9]+: error: code should be clang-formatted \[-Wclang-format-violations\]$'
differing=$(cat "$logs"/* | grep -E "$violation" | cut -d: -f1 | sort -u)
failures=$(cat "$logs"/* | awk -v violation="$violation" 'skip > 0 { skip--; next } $0 ~ violation { skip = 2; next } { print }')
# xargs exits 123 when a call exited 1 to 125, which the differences do.
if [ -n "$failures" ] || { [ "$rc" -ne 0 ] && { [ "$rc" -ne 123 ] || [ -z "$differing" ]; }; }; then
  echo "$failures"
  echo "format: clang-format failed (exit $rc; its output above)"; exit 1
fi
if [ -n "$differing" ]; then
  echo "$differing"
  echo "format: $(echo "$differing" | wc -l) of ${#files[@]} sources differ from .clang-format (scripts/format.sh --fix)"
  exit 1
fi
echo "format: ${#files[@]} sources as .clang-format has them"
