#!/usr/bin/env bash
# Side-by-side figures of this system's analysis and uftrace on the same
# call shape: 20 functions, call trees one to four calls deep (the depth
# cycling 1, 2, 3, 4), one thread.
#
#   bash bench/compare.sh [calls ...]        (default: 300000 1000000 3000000)
#   KX_PACKAGE=~/kestrix bash bench/compare.sh ...   (time that installed package)
#
# The programs are timed as users run them: the commands of an installed
# package (bin/kxreport, bin/kxexport, bin/qvdump: on Linux the package's
# Linux builds of them), whole processes.  KX_PACKAGE names the package;
# without it the windows-release preset is built and installed into the work
# folder, as README's install steps do.  The in-process figures come from the
# release preset's benchmarks, which also compose the traces.
#
# Builds the release preset's benchmarks, installs uftrace when it is missing, builds a C program of the same shape with
# gcc -O2 -pg, records it with uftrace, runs both sides five times and keeps
# the best run of each, and prints one table per call count with the ratios.
# The pictures: kxexport's timeline against `uftrace dump --chrome`, its
# folded stacks against `uftrace dump --flame-graph`, and its flame graph,
# whole processes with their peak memory; kxexport writes its files into
# memory (/dev/shm where it can), uftrace's output goes to /dev/null.
# Sizes other than the three (30000000) are composed by export_bench alone
# (about 5 GB for a while); the other benchmarks' rows stay empty for them.
# Last, the many-path case: the same pictures and dumps of export_bench's
# trace of 2.5 M calls, nearly each on a path of its own, against a C
# program that makes the same calls (KX_COMPARE_PATHS=0 leaves it out).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(300000 1000000 3000000)
runs=5
# The many-path trace's calls, as export_bench composes it (0: left out).
paths_calls=2500000
[ "${KX_COMPARE_PATHS:-1}" != 0 ] || paths_calls=0
jobs="${KX_BUILD_JOBS:-3}"

die() { echo "compare.sh: $*" >&2; exit 1; }

# install PACKAGE: apt-get install, with an update of the lists when the
# first attempt fails.
install() {
  echo "compare.sh: installing $1" >&2
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y "$1" >/dev/null || { $sudo apt-get update >/dev/null && $sudo apt-get install -y "$1" >/dev/null; } ||
    die "apt-get install $1 failed"
}
command -v uftrace >/dev/null 2>&1 || install uftrace
[ -x /usr/bin/time ] || install time
command -v gcc >/dev/null || die "gcc is missing"

echo "compare.sh: building the release preset" >&2
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j"$jobs" --target analysis_bench qvdump_bench export_bench >/dev/null) ||
  die "the release build failed"
bin="$root/build/release/bin"

work="$(mktemp -d "${TMPDIR:-/tmp}/kxcompare.XXXXXX")"
package="${KX_PACKAGE:-}"
if [ -z "$package" ]; then
  echo "compare.sh: building the windows-release preset and installing the package" >&2
  package="$work/kestrix"
  (cd "$root" && cmake --preset windows-release >/dev/null &&
    CMAKE_BUILD_PARALLEL_LEVEL="$jobs" cmake --build --preset windows-release -j"$jobs" >/dev/null &&
    cmake --install build/windows-release --prefix "$package" >/dev/null) || die "the package's build or install failed"
fi
tools="$package/bin"
for tool in kxreport kxexport qvdump; do
  [ -x "$tools/$tool" ] || die "$tools/$tool is missing (KX_PACKAGE names an installed package)"
  [ "$(head -c 4 "$tools/$tool" | tail -c 3)" = ELF ] || die "$tools/$tool is not a Linux program"
done
# kxexport's pictures go into memory, as uftrace's go to /dev/null.
if [ -w /dev/shm ]; then pictures="$(mktemp -d /dev/shm/kxcompare.XXXXXX)"; else pictures="$work/pictures"; fi
mkdir -p "$pictures"
trap 'rm -rf "$work" "$pictures"' EXIT

# The C program: the same trees, one call per step of the shape.
cat >"$work/shape.c" <<'CEOF'
#include <stdlib.h>
#define FUNCTIONS 20
typedef void (*step)(unsigned long tree, unsigned long level, unsigned long depth);
static step table[FUNCTIONS];
volatile unsigned long sink;
#define F(n) \
  __attribute__((noinline)) static void f##n(unsigned long tree, unsigned long level, unsigned long depth) { \
    sink += tree; \
    if (level + 1 < depth) table[(tree + level + 1) % FUNCTIONS](tree, level + 1, depth); \
  }
F(0) F(1) F(2) F(3) F(4) F(5) F(6) F(7) F(8) F(9) F(10) F(11) F(12) F(13) F(14) F(15) F(16) F(17) F(18) F(19)
int main(int argc, char** argv) {
  step all[FUNCTIONS] = {f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19};
  for (int i = 0; i < FUNCTIONS; ++i) table[i] = all[i];
  unsigned long calls = argc > 1 ? strtoul(argv[1], 0, 10) : 1000000, made = 0;
  for (unsigned long tree = 0; made < calls; ++tree) {
    unsigned long depth = 1 + tree % 4;
    if (depth > calls - made) depth = calls - made;
    table[tree % FUNCTIONS](tree, 0, depth);
    made += depth;
  }
  return 0;
}
CEOF
gcc -O2 -pg -o "$work/shape" "$work/shape.c" || die "gcc -O2 -pg failed"

# The many-path program: the calls of export_bench's many-path trace, made in
# the same order from the same sequence of numbers: 1,000 functions; a call
# when nothing is open or, below the depth of 8, on half of the steps; so
# that nearly every call takes a path of its own.
cat >"$work/paths.c" <<'CEOF'
#include <stdlib.h>
#define FUNCTIONS 1000
#define DEPTH 8
typedef void (*step)(void);
static step table[FUNCTIONS];
static unsigned long long state = 12345;
static unsigned long made, calls;
static unsigned open;
volatile unsigned long sink;
static inline __attribute__((always_inline)) unsigned next(void) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return (unsigned)(state >> 33);
}
/* The trace's steps inside a call: its callees, then its return.  The
   numbers drawn for the trace's ticks are drawn too, a call's before its
   function, as export_bench (built by g++) draws them. */
#define F(n) \
  __attribute__((noinline)) static void p##n(void) { \
    sink += n; \
    while (made < calls) { \
      if (open < DEPTH && next() % 2 == 0) { \
        next(); unsigned id = next() % FUNCTIONS; ++open; ++made; table[id](); \
      } else { next(); --open; return; } \
    } \
  }
#include "functions.h"
int main(int argc, char** argv) {
  step all[FUNCTIONS] = {
#include "table.h"
  };
  for (int i = 0; i < FUNCTIONS; ++i) table[i] = all[i];
  calls = argc > 1 ? strtoul(argv[1], 0, 10) : 2500000;
  while (made < calls) { next(); unsigned id = next() % FUNCTIONS; open = 1; ++made; table[id](); }
  return 0;
}
CEOF
seq 0 999 | awk '{print "F(" $1 ")"}' >"$work/functions.h"
seq 0 999 | awk '{print "p" $1 ","}' >"$work/table.h"
gcc -O2 -pg -o "$work/paths" "$work/paths.c" || die "gcc -O2 -pg failed"

# best SECONDS PEAK_KB of `runs` runs of a command (output dropped)
best_of() {
  local best_s="" best_kb=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
      cat "$work/stderr" >&2
      die "failed: $*"
    }
    read -r s kb <"$work/time"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
    if [ -z "$best_kb" ] || [ "$kb" -lt "$best_kb" ]; then best_kb=$kb; fi
  done
  echo "$best_s $best_kb"
}

# This side: the benchmarks, five repetitions in one process, best of each.
filter="$(printf '%s|' "${counts[@]}")"
[ "$paths_calls" = 0 ] || filter="$filter$paths_calls|"
filter="/(${filter%|})(/|\$)"
export KX_BENCH_DIR="$work/traces"
export KX_BENCH_CALLS="$(IFS=,; echo "${counts[*]}")"
mkdir -p "$KX_BENCH_DIR"
for program in analysis_bench qvdump_bench export_bench; do
  "$bin/$program" --benchmark_filter="$filter" --benchmark_repetitions="$runs" \
    --benchmark_format=json --benchmark_out="$work/$program.json" --benchmark_out_format=json >/dev/null ||
    die "$program failed"
done

printf '# uftrace %s, %s runs each, best run kept; the commands of %s; %s\n' \
  "$(uftrace --version | head -1 | awk '{print $2}')" "$runs" "$package" "$(date -u '+%Y-%m-%d %H:%M UTC')"

# pictures NAME TRACE DATA: kxexport's pictures of TRACE and uftrace's dumps of
# its record DATA, whole processes, best of five; NAME=VALUE lines into
# $work/NAME.values.
pictures() {
  local name=$1 trace=$2 data=$3 out="$pictures/$1"
  {
    read -r s kb < <(best_of uftrace dump --chrome -d "$data"); echo "dump_s=$s"; echo "dump_kb=$kb"
    read -r s kb < <(best_of uftrace dump --flame-graph -d "$data"); echo "flame_s=$s"; echo "flame_kb=$kb"
    echo "chrome_bytes=$(uftrace dump --chrome -d "$data" 2>/dev/null | wc -c)"
    echo "uftrace_bytes=$(cat "$data"/*.dat | wc -c)"
    read -r s kb < <(best_of "$tools/kxexport" "$trace" -timeline -o "$out"); echo "tl_s=$s"; echo "tl_kb=$kb"
    echo "timeline_bytes=$(cat "$out".json* | wc -c)"
    read -r s kb < <(best_of "$tools/kxexport" "$trace" -folded -o "$out"); echo "fo_s=$s"; echo "fo_kb=$kb"
    echo "folded_bytes=$(wc -c <"$out.folded")"
    echo "paths=$(wc -l <"$out.folded")"
    read -r s kb < <(best_of "$tools/kxexport" "$trace" -flamegraph -o "$out"); echo "fg_s=$s"; echo "fg_kb=$kb"
    echo "svg_bytes=$(wc -c <"$out.svg")"
    read -r s kb < <(best_of "$tools/kxexport" "$trace" -o "$out"); echo "all_s=$s"; echo "all_kb=$kb"
  } >"$work/$name.values"
  rm -f "$out".*
}

# picture_rows CALLS VALUES PREFIX [HEADING]: the pictures' rows of one trace,
# with export_bench's PREFIX{Timeline,Folded,FlameGraph,AllThree} in process
# (a table of their own under HEADING when there is one; {calls} in it is
# the number of calls).
picture_rows() {
  PYTHONPATH="$here/support" PYTHONDONTWRITEBYTECODE=1 python3 - "$work/export_bench.json" "$@" <<'PYEOF'
import sys
from compare_tables import best_run, megabytes as MB, print_table, rate, read_values
export, calls, values, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
v = read_values(values)
best = lambda name: best_run(export, prefix + name, calls)
in_process = lambda name, what, cell: (name, cell(best(what)) if best(what) else "", "", "")
per_s = lambda b: rate(b["events_per_s"])
ratio = lambda theirs, ours: f"{theirs / ours:.1f}x" if ours > 0 else ""
rows = [
    ("kxexport timeline vs dump --chrome, whole process (s)", f"{v['tl_s']:.2f}", f"{v['dump_s']:.2f}",
     ratio(v["dump_s"], v["tl_s"])),
    ("kxexport folded vs dump --flame-graph, whole process (s)", f"{v['fo_s']:.2f}", f"{v['flame_s']:.2f}",
     ratio(v["flame_s"], v["fo_s"])),
    ("kxexport flame graph (SVG), whole process (s)", f"{v['fg_s']:.2f}", "", ""),
    ("kxexport all three in one walk, whole process (s)", f"{v['all_s']:.2f}", "", ""),
    ("peak memory, timeline vs dump --chrome (MB)", MB(v["tl_kb"]), MB(v["dump_kb"]), ""),
    ("peak memory, folded vs dump --flame-graph (MB)", MB(v["fo_kb"]), MB(v["flame_kb"]), ""),
    ("peak memory, flame graph / all three (MB)", f"{MB(v['fg_kb'])} / {MB(v['all_kb'])}", "", ""),
    ("timeline bytes per call", f"{v['timeline_bytes'] / calls:.1f}", f"{v['chrome_bytes'] / calls:.1f}",
     ratio(v["chrome_bytes"], v["timeline_bytes"]) + " smaller" if v["timeline_bytes"] <= v["chrome_bytes"]
     else ratio(v["timeline_bytes"], v["chrome_bytes"]) + " larger"),
    ("folded lines (paths with their thread), file (MB)", f"{v['paths']:,.0f}, {v['folded_bytes'] / 2**20:.1f}", "", ""),
    ("flame graph file (kB)", f"{v['svg_bytes'] / 1024:.0f}", "", ""),
    in_process("timeline in process (events/s)", "Timeline", per_s),
    in_process("folded stacks in process (events/s)", "Folded", per_s),
    in_process("flame graph in process (events/s)", "FlameGraph", per_s),
    in_process("memory growth, all three in process (kB)", "AllThree", lambda b: f"{b['memory_growth_kb']:.0f}"),
    # The goal of the many-path case: neither more than twice the timeline.
    ("folded stacks, flame graph over the timeline's time, in process",
     f"{best('Folded')['real_time'] / best('Timeline')['real_time']:.2f}, "
     f"{best('FlameGraph')['real_time'] / best('Timeline')['real_time']:.2f}"
     if best("Timeline") and best("Folded") and best("FlameGraph") else "", "", ""),
]
rows = [r for r in rows if any(r[1:])]  # in-process rows of benchmarks that did not run go
print_table(rows, sys.argv[5].format(calls=f"{calls:,}") if len(sys.argv) > 5 else None)
PYEOF
}

# report_rows CALLS TRACE DATA: kxreport's table, statistics, callers,
# callees, diff and facts of TRACE against uftrace's report, report
# --avg-total, graph (the backtrace and the calls of the function, so for
# both trees), report --diff and info of its record DATA (each run compared
# with itself), whole processes, best of five.
report_rows() {
  local calls=$1 trace=$2 data=$3 values="$work/report-$1.values"
  {
    read -r s kb < <(best_of "$tools/kxreport" "$trace"); echo "kt_s=$s"; echo "kt_kb=$kb"
    read -r s kb < <(best_of uftrace report -d "$data"); echo "ut_s=$s"; echo "ut_kb=$kb"
    read -r s kb < <(best_of "$tools/kxreport" "$trace" -stats); echo "ks_s=$s"; echo "ks_kb=$kb"
    read -r s kb < <(best_of uftrace report --avg-total -d "$data"); echo "us_s=$s"; echo "us_kb=$kb"
    read -r s kb < <(best_of "$tools/kxreport" "$trace" -callers f3); echo "kr_s=$s"; echo "kr_kb=$kb"
    read -r s kb < <(best_of "$tools/kxreport" "$trace" -callees f3); echo "kc_s=$s"; echo "kc_kb=$kb"
    read -r s kb < <(best_of uftrace graph -d "$data" f3); echo "uc_s=$s"; echo "uc_kb=$kb"
    read -r s kb < <(best_of "$tools/kxreport" "$trace" -diff "$trace"); echo "kd_s=$s"; echo "kd_kb=$kb"
    read -r s kb < <(best_of uftrace report -d "$data" --diff "$data"); echo "ud_s=$s"; echo "ud_kb=$kb"
    read -r s kb < <(best_of "$tools/kxreport" "$trace" -info); echo "ki_s=$s"; echo "ki_kb=$kb"
    read -r s kb < <(best_of uftrace info -d "$data"); echo "ui_s=$s"; echo "ui_kb=$kb"
  } >"$values"
  PYTHONPATH="$here/support" PYTHONDONTWRITEBYTECODE=1 python3 - "$calls" "$values" <<'PYEOF'
import sys
from compare_tables import megabytes as MB, print_table, read_values
calls, v = int(sys.argv[1]), read_values(sys.argv[2])
ratio = lambda theirs, ours: f"{theirs / ours:.1f}x" if ours > 0 else ""
rows = []
for name, ours, theirs in (("kxreport table vs report", "kt", "ut"), ("kxreport -stats vs report --avg-total", "ks", "us"),
                           ("kxreport -callers f3 vs graph f3", "kr", "uc"), ("kxreport -callees f3 vs graph f3", "kc", "uc"),
                           ("kxreport -diff vs report --diff", "kd", "ud"), ("kxreport -info vs info", "ki", "ui")):
    rows.append((name + ", whole process (s)", f"{v[ours + '_s']:.2f}", f"{v[theirs + '_s']:.2f}",
                 ratio(v[theirs + "_s"], v[ours + "_s"])))
    rows.append(("  peak memory (MB)", MB(v[ours + "_kb"]), MB(v[theirs + "_kb"]), ""))
print_table(rows, f"kxreport: {calls:,} calls")
PYEOF
}

for calls in "${counts[@]}"; do
  data="$work/uftrace-$calls"
  uftrace record --no-libcall -d "$data" "$work/shape" "$calls" >/dev/null 2>&1 || die "uftrace record failed"
  trace="$KX_BENCH_DIR/kxbench-shape-$calls.trc"
  pictures "shape-$calls" "$trace" "$data"
  {
    read -r s _ < <(best_of uftrace replay -d "$data"); echo "replay_s=$s"
    read -r s _ < <(best_of uftrace report -d "$data"); echo "report_s=$s"
    # qvdump itself, for its time and peak memory as a user runs it: the
    # document is written beside the trace, here into memory as kxexport's
    # pictures (the trace named by a link there).
    ln -sf "$trace" "$pictures/shape.trc"
    read -r s kb < <(best_of "$tools/qvdump" "$pictures/shape.trc"); echo "qv_s=$s"; echo "qv_kb=$kb"
    rm -f "$pictures/shape.trc" "$pictures/shape.trcxml"
  } >>"$work/shape-$calls.values"

  PYTHONPATH="$here/support" PYTHONDONTWRITEBYTECODE=1 python3 - "$work/analysis_bench.json" "$work/qvdump_bench.json" "$work/export_bench.json" \
    "$calls" "$work/shape-$calls.values" <<'PYEOF'
import sys
from compare_tables import best_run, megabytes as MB, print_table, rate as M, read_values
analysis, qvdump, export, calls = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
v = read_values(sys.argv[5])
events = 2 * calls
best = lambda path, name: best_run(path, name, calls)  # None: a size it does not run

walk = best(analysis, "CursorWalk")
filtered = best(analysis, "FilteredCursorWalk")
summary = best(analysis, "SummaryFromEvents")
table = best(analysis, "SummaryTableFromSection")
conversion = best(qvdump, "QvdumpConversion")
ms = lambda b: b["real_time"] / {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
# A row whose benchmark did not run for this size stays empty: its cells
# are made from the benchmark's best run only when there is one.
row = lambda name, run, cells: (name,) + cells(run) if run else (name, "", "", "")

rows = [
    row("bytes per call (whole file)", walk, lambda b: (
        f"{b['bytes_per_call']:.1f}", f"{v['uftrace_bytes'] / calls:.1f}",
        f"{(v['uftrace_bytes'] / calls) / b['bytes_per_call']:.1f}x smaller")),
    row("cursor walk vs replay (events/s)", walk, lambda b: (
        M(b["events_per_s"]), M(events / v["replay_s"]), f"{b['events_per_s'] / (events / v['replay_s']):.1f}x")),
    row("walk, thread+function filters on", filtered, lambda b: (M(b["events_per_s"]), "", "")),
    row("summary from events vs report (s)", summary, lambda b: (
        f"{ms(b) / 1000:.3f}", f"{v['report_s']:.3f}", f"{v['report_s'] / (ms(b) / 1000):.1f}x")),
    row("summary table from TSUM (ms)", table, lambda b: (f"{ms(b):.3f}", "", "")),
    row("qvdump vs dump --chrome (events/s)", conversion, lambda b: (
        M(b["events_per_s"]), M(events / v["dump_s"]), f"{b['events_per_s'] / (events / v['dump_s']):.1f}x")),
    ("qvdump program vs dump --chrome, whole process (s)", f"{v['qv_s']:.2f}", f"{v['dump_s']:.2f}", f"{v['dump_s'] / v['qv_s']:.1f}x"),
    ("peak memory, qvdump vs dump (MB)", MB(v["qv_kb"]), MB(v["dump_kb"]), ""),
    row("memory growth during the walk (kB)", walk, lambda b: (f"{b['memory_growth_kb']:.0f}", "", "")),
]
print_table(rows, f"{calls:,} calls ({events:,} events)")
PYEOF
  picture_rows "$calls" "$work/shape-$calls.values" Export
  report_rows "$calls" "$trace" "$data"
done

# The many-path case: the same pictures of export_bench's many-path trace
# and of the program's record.
if [ "$paths_calls" -gt 0 ]; then
  trace="$KX_BENCH_DIR/kxbench-paths-$paths_calls.trc"
  [ -f "$trace" ] || die "export_bench left no many-path trace $trace"
  uftrace record --no-libcall -d "$work/uftrace-paths" "$work/paths" "$paths_calls" >/dev/null 2>&1 ||
    die "uftrace record failed"
  pictures paths "$trace" "$work/uftrace-paths"
  picture_rows "$paths_calls" "$work/paths.values" ManyPaths "Many paths: {calls} calls, nearly each on a path of its own"
fi
