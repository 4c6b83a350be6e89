#!/usr/bin/env bash
# The one test command: installs what is missing, configures and builds the
# builds and runs their suites, then prints each summary:
#   native           g++ with sanitizers, every portable test;
#   windows          the product (32-bit Windows, Debug), every test under
#                    Wine: natively where the kernel runs i386 code,
#                    otherwise through qemu user-mode emulation (set up by
#                    install-deps.sh);
#   windows-release  the optimized product that users run (run.sh): its
#                    programs and the sample images, and the real traced
#                    runs of the samples under Wine;
#   viewer           the pictures in real viewers: the sample traced by the
#                    windows-release product, its timeline opened in
#                    speedscope and its flame graph in headless Chromium
#                    (tests/viewer);
#   fuzz             every fuzz target over its seed inputs;
#   release          g++ -O3 without sanitizers, as the benchmarks run: the
#                    portable tests (and the benchmarks built, not run).
#   format           every C and C++ source as .clang-format has it
#                    (scripts/format.sh);
#   lint             clang-tidy over the product's sources (scripts/lint.sh,
#                    .clang-tidy): no finding allowed.
# Every build treats the compiler's warnings as errors.
# Exits non-zero when anything failed or could not run, with the reason.
# KX_JOBS sets the parallel jobs (default: all processors).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${KX_JOBS:-$(nproc)}
# The nested builds (the Windows builds' Linux file tools) take the same
# number of jobs.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
started=$SECONDS

bash scripts/install-deps.sh || { echo "installing the dependencies failed"; exit 1; }

status=0
summaries=()
times=()

# Warnings are errors here (KX_WARNINGS_AS_ERRORS): a new warning fails the
# run.  A build folder configured without it is configured again.
build() {
  local preset=$1
  if [ ! -f "build/$preset/build.ninja" ] ||
     ! grep -qx 'KX_WARNINGS_AS_ERRORS:BOOL=ON' "build/$preset/CMakeCache.txt" 2>/dev/null; then
    mkdir -p build
    cmake --preset "$preset" -DKX_WARNINGS_AS_ERRORS=ON > "build/$preset-configure.log" 2>&1 ||
      { cat "build/$preset-configure.log"; return 1; }
  fi
  cmake --build --preset "$preset" -j "$jobs"
}

run_suite() {
  local preset=$1
  local log="build/$preset/ctest.log"
  ctest --preset "$preset" -j "$jobs" --timeout 1500 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  summaries+=("$preset: $(grep -E 'tests passed|No tests were found' "$log" | tail -1)")
  # No tests at all is a failure too: the suite did not run.
  grep -q 'No tests were found' "$log" && rc=1
  return "$rc"
}

# A 32-bit suite: a persistent wineserver over the build's prefix (made
# first, however long that takes), then (when a test program is named) a
# probe with a time limit that the program must pass before the suite runs.
windows_suite() {
  local preset=$1 probe=${2:-}
  # Output goes to files, never through a pipe: Wine's background processes
  # would inherit it and keep it open.
  local log=build/$preset/wine-start.log rc
  if ! bash scripts/wine-run.sh --start-server "build/$preset" > "$log" 2>&1; then
    cat "$log"
    summaries+=("$preset: Wine did not start: $(head -1 "$log")"); return 1
  fi
  if [ -n "$probe" ] && ! bash scripts/wine-run.sh --can-run "$probe" > "$log" 2>&1; then
    cat "$log"
    summaries+=("$preset: this machine cannot run the 32-bit tests under Wine: $(head -1 "$log")")
    bash scripts/wine-run.sh --stop-server "build/$preset"
    return 1
  fi
  run_suite "$preset"; rc=$?
  bash scripts/wine-run.sh --stop-server "build/$preset"
  return $rc
}

# step PRESET SUITE [ARGUMENTS...]: builds the preset, then runs its suite
# (run_suite or windows_suite with the arguments); the time of both.
step() {
  local preset=$1 t0=$SECONDS
  shift
  if build "$preset"; then
    "$@" || status=1
  else
    summaries+=("$preset: build failed"); status=1
  fi
  times+=("$preset $((SECONDS - t0)) s")
}

step native run_suite native
step windows windows_suite windows build/windows/bin/platform_tests.exe
# The optimized product: its build preset builds the programs and the
# samples only (no test programs: the windows suite's probe has shown that
# this machine runs them), its test preset runs the real traced runs.
step windows-release windows_suite windows-release

# The viewer suite: node's test runner over the browser tests; its own
# summary.  The script runs Wine: its output goes to a file, not a pipe.
viewer_suite() {
  local log=build/viewer/test.log t0=$SECONDS rc counts
  mkdir -p build/viewer
  bash tests/viewer/run.sh --build build/windows-release > "$log" 2>&1 </dev/null
  rc=$?
  cat "$log"
  counts=$(grep -E '^(ℹ |# )(pass|fail) [0-9]+$' "$log" | awk '{n[$2] = $3; seen = 1} END {if (seen) printf "%d passed, %d failed", n["pass"], n["fail"]}')
  [ -n "$counts" ] || counts="did not run: $(grep -m1 '^FAILED' "$log")"
  summaries+=("viewer: $counts")
  times+=("viewer $((SECONDS - t0)) s")
  return $rc
}
viewer_suite || status=1
step fuzz run_suite fuzz
# The optimizer of the benchmarks' build warns where the Debug builds do
# not: it is built here too, and its tests run.
step release run_suite release

# The format and the lint: each its own summary line (the script prints it
# last).
check_step() {
  local name=$1 script=$2 log=build/$1.log t0=$SECONDS rc last
  mkdir -p build
  KX_JOBS=$jobs bash "$script" > "$log" 2>&1
  rc=$?
  cat "$log"
  last=$(tail -1 "$log")
  summaries+=("$name: ${last#"$name": }")
  times+=("$name $((SECONDS - t0)) s")
  return $rc
}
check_step format scripts/format.sh || status=1
check_step lint scripts/lint.sh || status=1

echo
echo "== Summary =="
for s in "${summaries[@]}"; do echo "$s"; done
echo "time (build and tests): $(printf '%s, ' "${times[@]}")total $((SECONDS - started)) s"
exit $status
