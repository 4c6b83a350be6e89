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
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$format" -i
  echo "format: ${#files[@]} sources formatted"; exit 0
fi
log=$(mktemp)
# --dry-run -Werror: a file that would change is an error, named with its first difference.
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$format" --dry-run -Werror > "$log" 2>&1
differing=$(grep -oE '^[^ :]+\.(c|cc|cpp|h|hpp):[0-9]+' "$log" | cut -d: -f1 | sort -u)
rm -f "$log"
if [ -n "$differing" ]; then
  echo "$differing"
  echo "format: $(echo "$differing" | wc -l) of ${#files[@]} sources differ from .clang-format (scripts/format.sh --fix)"
  exit 1
fi
echo "format: ${#files[@]} sources as .clang-format has them"
