#!/usr/bin/env bash
# The system's main job.
#
#   run.sh                 builds the optimized product (the windows-release
#                          preset: the console host kxtrace, qvdump and the
#                          samples), traces the bundled sample tgsample.exe
#                          under Wine, shows its function summary table,
#                          converts the trace to TPTP profiler XML with qvdump
#                          and draws its timeline (Chrome trace-event JSON,
#                          for Perfetto) and flame graph (SVG) with kxexport
#   run.sh --program PATH [ARGS...]
#                          the same for a program of your own: PATH is the
#                          Linux path of a traceable 32-bit Windows program
#                          (README, "Trace your own program"; PATH.exe where
#                          PATH is not there), run with the arguments in the
#                          current folder; the trace (PATH with .trc for
#                          .exe), its XML (.trcxml), timeline (.json) and
#                          flame graph (.svg) go beside it.  Ends with
#                          kxtrace's status: the program's own exit status
#                          (docs/kxtrace.md).
#
# The program shares run.sh's terminal and standard streams, as under
# kxtrace itself: it reads what is typed, its output appears as it is
# written, its standard error stays apart, and Ctrl-C ends it with the trace
# finished (kxtrace's status 130), which run.sh then converts.  There is no
# time limit.
#   run.sh trace.trc [qvdump options...]
#                          converts a trace file into XML beside it (".trcxml")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ] && [ "$1" != --program ]; then
  # Built every time (nothing when it is up to date), so the converter is never
  # older than the sources.
  bash "$root/scripts/install-deps.sh" >&2
  [ -f "$root/build/native/build.ninja" ] || (cd "$root" && cmake --preset native >&2)
  cmake --build "$root/build/native" --target qvdump >&2
  exec "$root/build/native/bin/qvdump" "$@"
fi

program=
if [ $# -ge 1 ]; then
  [ $# -ge 2 ] || { echo "usage: run.sh --program PATH [ARGS...]" >&2; exit 2; }
  program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  # As kxtrace: a name without an extension is also tried with .exe.
  [ -f "$program" ] || [ ! -f "$program.exe" ] || program=$program.exe
  [ -f "$program" ] || { echo "run.sh: no program $2" >&2; exit 2; }
  shift 2
fi

build=$root/build/windows-release
# Installs what is missing; does nothing on a machine that has it all.
bash "$root/scripts/install-deps.sh" >&2
[ -f "$build/build.ninja" ] || (cd "$root" && cmake --preset windows-release >&2)
targets=(kxtrace qvdump kxexport kxres)
[ -n "$program" ] || targets+=(hook_samples)
cmake --build "$build" -j"${KX_JOBS:-3}" --target "${targets[@]}" >&2
# The build's Wine server: started here unless it runs (for the tests, say),
# and then stopped at the end.
stop_server=0
scratch=
cleanup() {
  [ -z "$scratch" ] || rm -rf "$scratch"
  [ $stop_server = 0 ] || bash "$root/scripts/wine-run.sh" --stop-server "$build" >&2
}
trap cleanup EXIT
if ! bash "$root/scripts/wine-run.sh" --server-running "$build"; then
  stop_server=1
  bash "$root/scripts/wine-run.sh" --start-server "$build" >&2
fi
# Every program runs in the build's Wine prefix, wherever it lies.
export WINEPREFIX=$build/wineprefix
winpath() { echo "Z:${1//\//\\}"; }

if [ -z "$program" ]; then
  out=$build/sample-run
  mkdir -p "$out"
  cd "$out"
  program=$build/testprograms/samples/tgsample.exe
  trace=$out/tgsample.trc
  trace_name=tgsample.trc
  set -- calls
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/kxrun.XXXXXX")
  scratch=$out
  trace=${program%.[eE][xX][eE]}.trc
  trace_name=$(winpath "$trace")
fi
rm -f "$trace"
# kxtrace shares run.sh's terminal and streams with the program, as when it
# is run itself: typed input reaches the program, its output appears as it
# is written, its standard error stays apart, and Ctrl-C ends the program
# with the trace finished (docs/kxtrace.md); the conversions follow.  No time
# limit (timeout would run it in a process group of its own, in the
# terminal's background), nothing captured.
status=0
bash "$root/scripts/wine-run.sh" "$build/bin/kxtrace.exe" -o "$trace_name" "$(winpath "$program")" "$@" || status=$?
# kxtrace removes a trace that it could not finish (and said why).
if [ ! -f "$trace" ]; then
  echo "run.sh: tracing $(basename "$program") wrote no trace (kxtrace's status $status)" >&2
  exit $((status == 0 ? 1 : status))
fi
# convert TOOL [OPTIONS...]: the build's TOOL.exe on the trace, its output
# shown (Wine's output goes to a file, never through a pipe); its failure
# ends the run.
convert() {
  local tool=$1 tool_status=0
  shift
  timeout 300 bash "$root/scripts/wine-run.sh" "$build/bin/$tool.exe" "$trace_name" "$@" </dev/null \
    >"$out/$tool.out" 2>&1 || tool_status=$?
  cat "$out/$tool.out"
  [ $tool_status -eq 0 ] || { echo "$tool failed (status $tool_status)" >&2; exit 1; }
}
convert qvdump
convert kxexport -timeline -flamegraph
echo "Trace:       $trace"
echo "XML:         ${trace%.trc}.trcxml  (TPTP profiler XML)"
echo "Timeline:    ${trace%.trc}.json  (open it in https://ui.perfetto.dev, chrome://tracing or speedscope)"
echo "Flame graph: ${trace%.trc}.svg  (open it in a web browser)"
exit $status
