#!/usr/bin/env bash
# The one test command: installs what is missing, configures and builds both
# builds (native with sanitizers, 32-bit Windows), runs both test suites
# (Windows under Wine) and prints each summary.  Exits non-zero when
# anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh || { echo "installing the dependencies failed"; exit 1; }
bash scripts/wine-setup.sh || { echo "setting up Wine failed"; exit 1; }

status=0
summaries=()

build() {
  local preset=$1
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    cmake --preset "$preset" > "build-$preset-configure.log" 2>&1 || { cat "build-$preset-configure.log"; return 1; }
    rm -f "build-$preset-configure.log"
  fi
  cmake --build --preset "$preset" -j "$jobs"
}

run_suite() {
  local preset=$1
  local log="build/$preset/ctest.log"
  ctest --preset "$preset" -j "$jobs" --timeout 900 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  summaries+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -1)")
  return "$rc"
}

mkdir -p build
if build native; then
  run_suite native || status=1
else
  echo "native build failed"; summaries+=("native: build failed"); status=1
fi

if build windows; then
  bash scripts/wine-run.sh --start-server
  run_suite windows || status=1
  bash scripts/wine-run.sh --stop-server
else
  echo "windows build failed"; summaries+=("windows: build failed"); status=1
fi

echo
echo "== Summary =="
for s in "${summaries[@]}"; do echo "$s"; done
exit $status
