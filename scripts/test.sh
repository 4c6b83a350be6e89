#!/usr/bin/env bash
# The one test command: installs what is missing, configures and builds the
# builds (native with sanitizers; Windows 32-bit, the product; Windows
# 64-bit), runs the test suites (Windows ones under Wine, with a persistent
# wineserver and a prefix inside each build tree) and prints each summary.
# Exits non-zero when anything failed.
#
# The 32-bit Windows tests run when this machine can execute 32-bit code;
# where it cannot (no IA-32 support in the kernel or CPU), the 32-bit build
# is still compiled and linked, and the same tests run as 64-bit Windows
# programs.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh || { echo "installing the dependencies failed"; exit 1; }

status=0
summaries=()

build() {
  local preset=$1
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    mkdir -p build
    cmake --preset "$preset" > "build/$preset-configure.log" 2>&1 || { cat "build/$preset-configure.log"; return 1; }
  fi
  cmake --build --preset "$preset" -j "$jobs"
}

run_suite() {
  local preset=$1
  local log="build/$preset/ctest.log"
  ctest --preset "$preset" -j "$jobs" --timeout 900 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  summaries+=("$preset: $(grep -E 'tests passed|No tests were found' "$log" | tail -1)")
  return "$rc"
}

wine_suite() {
  local preset=$1
  bash scripts/wine-run.sh --start-server "build/$preset" || { summaries+=("$preset: Wine did not start"); return 1; }
  run_suite "$preset"
  local rc=$?
  bash scripts/wine-run.sh --stop-server "build/$preset"
  return $rc
}

if build native; then
  run_suite native || status=1
else
  summaries+=("native: build failed"); status=1
fi

if build windows; then
  if bash scripts/wine-run.sh --can-run build/windows/bin/platform_tests.exe; then
    wine_suite windows || status=1
  else
    summaries+=("windows: built; this machine cannot run 32-bit code, so the Windows tests run in windows64")
  fi
else
  summaries+=("windows: build failed"); status=1
fi

if build windows64; then
  wine_suite windows64 || status=1
else
  summaries+=("windows64: build failed"); status=1
fi

echo
echo "== Summary =="
for s in "${summaries[@]}"; do echo "$s"; done
exit $status
