#!/usr/bin/env bash
# kxexport on the real traces: every trace that the real runs of the sample
# programs left (tests/monitor/real_runs.sh, in BUILD_DIR/testrun/real-runs)
# is turned into its timeline, folded stacks and flame graph by this build's
# kxexport.exe under Wine, and check_export.py checks the pictures against
# the trace (its summary section) and the console host's summary table; the
# flame graphs must be well-formed XML.  At least one trace must show more
# than one thread.
#
#   real_runs_export.sh BUILD_DIR SOURCE_DIR
set -u
source "$2/tests/hooks_run/run_helpers.sh"
real_run_setup "$1" "$2" real-runs-export
runs=$build/testrun/real-runs

shopt -s nullglob
traces=("$runs"/*.trc)
[ ${#traces[@]} -gt 0 ] || { echo "FAILED: no traces in $runs (monitor_real_runs leaves them there)"; exit 1; }
converted=0 multithreaded=0
for trace in "${traces[@]}"; do
  name=$(basename "$trace" .trc)
  # An unfinished trace (a failed run's) has no header: nothing to draw.
  [ "$(head -c 4 "$trace" | od -An -tx1 | tr -d ' \n')" = "1feb1950" ] || { echo "skipped $name: no trace header"; continue; }
  # Wine's output goes to files, never through a pipe.
  timeout 600 $run "$build/bin/kxexport.exe" "$(winpath "$trace")" -o "$(winpath "$work/$name")" >"$name.out" 2>&1
  rc=$?
  tr -d '\r' <"$name.out" >"$name.txt"
  if [ $rc -ne 0 ]; then failed "$name: kxexport exit $rc" "$name.txt"; continue; fi
  grep -q "has been written" "$name.txt" || failed "$name: no pictures" "$name.txt"
  xmllint --noout "$name.svg" || failed "$name: the flame graph is not well-formed"
  summary=()
  [ -f "$runs/$name.out" ] && summary=("$runs/$name.out")
  python3 "$source/tests/kxexport/check_export.py" "$trace" "$work/$name" "${summary[@]}" >"$name.check" 2>&1 ||
    failed "$name: the pictures do not match the trace" "$name.check"
  cat "$name.check"
  grep -qE ' on ([2-9]|[1-9][0-9]+) threads' "$name.check" && multithreaded=$((multithreaded + 1))
  converted=$((converted + 1))
done
[ $multithreaded -gt 0 ] || failed "no trace with more than one thread"
echo "$converted traces converted, $multithreaded with more than one thread"
exit $status
