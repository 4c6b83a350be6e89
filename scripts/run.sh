#!/usr/bin/env bash
# The system's main job.
#
#   run.sh                 builds the optimized product (the windows-release
#                          preset: the console host kxtrace, qvdump and the
#                          samples), traces the bundled sample tgsample.exe
#                          under Wine, shows its function summary table and
#                          converts the trace to TPTP profiler XML with qvdump
#   run.sh trace.trc [qvdump options...]
#                          converts a trace file into XML beside it (".trcxml")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  # Built every time (nothing when it is up to date), so the converter is never
  # older than the sources.
  bash "$root/scripts/install-deps.sh" >&2
  [ -f "$root/build/native/build.ninja" ] || (cd "$root" && cmake --preset native >&2)
  cmake --build "$root/build/native" --target qvdump >&2
  exec "$root/build/native/bin/qvdump" "$@"
fi

build=$root/build/windows-release
# Installs what is missing; does nothing on a machine that has it all.
bash "$root/scripts/install-deps.sh" >&2
[ -f "$build/build.ninja" ] || (cd "$root" && cmake --preset windows-release >&2)
cmake --build "$build" -j"${KX_JOBS:-3}" --target kxtrace qvdump hook_samples kxres >&2
bash "$root/scripts/wine-run.sh" --start-server "$build" >&2
trap 'bash "$root/scripts/wine-run.sh" --stop-server "$build" >&2' EXIT
out=$build/sample-run
mkdir -p "$out"
cd "$out"
sample="Z:${build//\//\\}\\hooks\\samples\\tgsample.exe"
# Wine's output goes to files, never through a pipe.
status=0
timeout 300 bash "$root/scripts/wine-run.sh" "$build/bin/kxtrace.exe" -o tgsample.trc "$sample" calls >kxtrace.out 2>&1 || status=$?
cat kxtrace.out
[ $status -eq 0 ] || { echo "tracing the sample failed (status $status)" >&2; exit 1; }
timeout 300 bash "$root/scripts/wine-run.sh" "$build/bin/qvdump.exe" tgsample.trc >qvdump.out 2>&1 || status=$?
cat qvdump.out
[ $status -eq 0 ] || { echo "qvdump failed (status $status)" >&2; exit 1; }
echo "Trace: $out/tgsample.trc"
echo "XML:   $out/tgsample.trcxml"
