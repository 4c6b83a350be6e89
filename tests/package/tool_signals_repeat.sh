#!/usr/bin/env bash
# By hand, not in CI: package_tool_signals run again and again in a build
# (a loaded machine shows the races that one run may miss).  Stops at the
# first failure; prints how many runs passed in a row.
#
#   tool_signals_repeat.sh BUILD_DIR [RUNS]     (default 50 runs)
set -u
build=$1 runs=${2:-50}
for ((n = 1; n <= runs; ++n)); do
  if ! ctest --test-dir "$build" -R '^package_tool_signals$' --output-on-failure >"$build/tool-signals-repeat.log" 2>&1; then
    echo "run $n failed after $((n - 1)) passed in a row:"
    cat "$build/tool-signals-repeat.log"
    exit 1
  fi
  echo "run $n passed"
done
echo "$runs runs in a row passed"
