#!/usr/bin/env bash
# The product's lint: clang-tidy (Debian's clang-tidy-14) with the checks of
# .clang-tidy over the product's C and C++ sources, that is every source of
# the native build but those of tests/, fuzz/, bench/, testsupport/ and
# testprograms/ (the product's headers through the sources that include
# them).  The compile commands come from the native preset, configured
# (not built) in build/lint.
# Prints each finding once and a summary line; exits non-zero on any
# finding or when the lint could not run.
# KX_JOBS sets the parallel jobs (default: all processors).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${KX_JOBS:-$(nproc)}
tidy=${KX_CLANG_TIDY:-clang-tidy-14}
out=build/lint
started=$SECONDS

command -v "$tidy" > /dev/null || { echo "lint: $tidy is not installed (scripts/install-deps.sh)"; exit 1; }
mkdir -p "$out"
# The compiler's own warnings are the builds' business (each build treats
# them as errors), so this configuration does not make them errors.
if ! cmake --preset native -B "$out" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKX_WARNINGS_AS_ERRORS=OFF \
     > "$out/configure.log" 2>&1; then
  cat "$out/configure.log"; echo "lint: configuring $out failed"; exit 1
fi

python3 - "$PWD" "$out/compile_commands.json" > "$out/sources.txt" <<'PY' || { echo "lint: no compile commands"; exit 1; }
import json, os, sys
root, commands = sys.argv[1], sys.argv[2]
not_product = ("tests", "fuzz", "bench", "testsupport", "testprograms")
files = set()
for entry in json.load(open(commands)):
    rel = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if not rel.startswith("..") and rel.split(os.sep)[0] not in not_product:
        files.add(rel)
# The longest sources first, so that no long one starts last.
for f in sorted(files, key=lambda f: -os.path.getsize(f)):
    print(f)
PY
count=$(wc -l < "$out/sources.txt")
[ "$count" -gt 0 ] || { echo "lint: no product sources in $out/compile_commands.json"; exit 1; }

# One clang-tidy per source, $jobs at a time; a header's finding is reported
# by every source that includes it, so each finding is printed once.
xargs -P "$jobs" -n 1 "$tidy" -p "$out" --quiet < "$out/sources.txt" > "$out/clang-tidy.log" 2> "$out/clang-tidy.err"
rc=$?
grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' "$out/clang-tidy.log" | sed "s|^$PWD/||" | sort -u > "$out/findings.txt"
findings=$(wc -l < "$out/findings.txt")
cat "$out/findings.txt"
if [ "$rc" -ne 0 ] && [ "$findings" -eq 0 ]; then
  cat "$out/clang-tidy.log" "$out/clang-tidy.err"
  echo "lint: clang-tidy failed (exit $rc) without a finding"; exit 1
fi
echo "lint: $findings findings in $count product sources ($((SECONDS - started)) s; the full output in $out/clang-tidy.log)"
[ "$findings" -eq 0 ] && [ "$rc" -eq 0 ]
