#!/usr/bin/env bash
# Times a user can trust on a real program: SQLite's shell (Debian's source
# package sqlite3, its amalgamation built for i686 with the package's kxcc at
# -O2, as a user builds a program to trace) running an integer workload of
# some million calls (bench/real_program.sql), untraced and traced by kxtrace
# with -segments 16, 64 and 256.
#
#   bash bench/real_program.sh
#
# From the windows-release preset (KX_REAL_PROGRAM_BUILD names another build
# folder, used as it is): kxtrace and kxreport of its bin/, and the package's
# compiler wrapper with what it needs (kxnb09, the hook routines and their
# header) laid out as the installed package has them.  The source comes from
# Debian's archive with apt-get source (a deb-src list of its own, in the
# cache: the machine's lists stay as they are), kept in KX_REAL_PROGRAM_CACHE
# (default build/real-program).  Printed:
#   - untraced: the statements' time as the shell's timer gives it (the sum
#     of ".timer on"'s real times), the median of KX_REAL_PROGRAM_RUNS (3) runs;
#   - per buffer size: the calls, the flushes, kxreport's run time and the
#     total time of shell_exec (the statements, as the timer counts them),
#     each against the untraced time, and the ten heaviest functions by self
#     time with their shares;
#   - the spread of the run times and of shell_exec's time across the three
#     sizes, and the largest difference of a share of the ten heaviest
#     functions (of the 16-segment run) between two sizes, in points.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
runs=${KX_REAL_PROGRAM_RUNS:-3}
build=${KX_REAL_PROGRAM_BUILD:-$root/build/windows-release}
given_build=${KX_REAL_PROGRAM_BUILD:-}
cache=${KX_REAL_PROGRAM_CACHE:-$root/build/real-program}
jobs=${KX_JOBS:-3}
bench_name=real_program.sh
bench_targets="--target kxtrace kxreport kxres kxhooks kxnb09"
# shellcheck source=support/wine_session.sh
. "$here/support/wine_session.sh"

package="$work/kestrix"
mkdir -p "$package/bin" "$package/lib" "$package/include"
cp "$build/kxhooks/wrappers/kxcc" "$build/host/bin/kxnb09" "$package/bin/" &&
  cp "$build/lib/libkxhooks.a" "$package/lib/" && cp "$root/kxhooks/include/kxhooks.h" "$package/include/" ||
  die "the wrapper, kxnb09 or the hook routines are not in $build"

# The source, once.
mkdir -p "$cache"
if [ ! -f "$cache/sqlite3.c" ] || [ ! -f "$cache/shell.c" ]; then
  echo "real_program.sh: fetching and preparing the source of sqlite3" >&2
  apt="$cache/apt"
  mkdir -p "$apt/lists/partial" "$cache/source"
  # The machine's own Debian mirror, as its apt sources name it.
  uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  [ -n "$uri" ] || uri=$(awk '$1=="deb" && $3=="bookworm"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  [ -n "$uri" ] || die "no Debian mirror found in the apt sources"
  echo "deb-src $uri bookworm main" >"$apt/sources.list"
  options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt/lists")
  apt-get "${options[@]}" update >"$apt/update.log" 2>&1 || die "apt-get update failed: $(tail -3 "$apt/update.log")"
  (cd "$cache/source" && apt-get "${options[@]}" source --download-only sqlite3 >"$apt/source.log" 2>&1) ||
    die "apt-get source failed: $(tail -3 "$apt/source.log")"
  tarball=$(ls "$cache"/source/sqlite3_*.orig.tar.xz)
  rm -rf "$cache/tree" && mkdir -p "$cache/tree"
  tar -xf "$tarball" -C "$cache/tree" --strip-components=1
  (cd "$cache/tree" && ./configure --disable-tcl >configure.log 2>&1 && make -j"$jobs" sqlite3.c shell.c >make.log 2>&1) ||
    die "making the amalgamation failed (tclsh is needed)"
  cp "$cache/tree/sqlite3.c" "$cache/tree/shell.c" "$cache/tree/sqlite3.h" "$cache/"
fi

cd "$work"
# As a user builds it: the package's wrapper, optimized, one thread.
"$package/bin/kxcc" -O2 -DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_LOAD_EXTENSION -I"$cache" \
  "$cache/shell.c" "$cache/sqlite3.c" -o sqlite3 >build.log 2>&1 || die "building sqlite3 failed: $(tail -5 build.log)"
cp "$here/real_program.sql" work.sql

# Wine's output goes to files, never through a pipe.
for i in $(seq "$runs"); do
  $run ./sqlite3.exe -cmd ".timer on" :memory: ".read work.sql" >"untraced-$i.out" 2>&1 ||
    die "the untraced run failed: $(tail -5 "untraced-$i.out")"
done
for segments in 16 64 256; do
  timeout 3600 $run "$build/bin/kxtrace.exe" -segments "$segments" \
    -o "traced-$segments.trc" sqlite3.exe -cmd ".timer on" :memory: ".read work.sql" >"traced-$segments.out" 2>&1 ||
    die "the traced run failed: $(tail -5 "traced-$segments.out")"
  $run "$build/bin/kxreport.exe" "traced-$segments.trc" -csv >"report-$segments.csv" 2>&1 ||
    die "kxreport failed: $(tail -5 "report-$segments.csv")"
  $run "$build/bin/kxreport.exe" "traced-$segments.trc" -info -csv >"info-$segments.csv" 2>&1 ||
    die "kxreport -info failed: $(tail -5 "info-$segments.csv")"
  echo "real_program.sh: -segments $segments traced" >&2
done
[ -n "${KX_REAL_PROGRAM_KEEP:-}" ] && cp ./*.trc ./*.csv ./*.out "$KX_REAL_PROGRAM_KEEP"/

python3 - "$runs" <<'EOF'
import csv, re, statistics, sys

runs = int(sys.argv[1])
def timer_seconds(path):
    return sum(float(m) for m in re.findall(r"Run Time: real ([0-9.]+)", open(path, errors="replace").read()))
untraced = statistics.median(timer_seconds(f"untraced-{i}.out") for i in range(1, runs + 1))
print("untraced: the statements take %.3f s (median of %d runs, the shell's timer)" % (untraced, runs))

def report(segments):
    rows = []
    with open(f"report-{segments}.csv", encoding="utf-8-sig") as f:
        for row in csv.DictReader(f):
            if row.get("Function"):
                rows.append(row)
    facts = {}
    with open(f"info-{segments}.csv", encoding="utf-8-sig") as f:
        for row in csv.reader(f):
            if len(row) >= 2:
                facts[row[0]] = row[1]
    return rows, facts

figures = {}
for segments in (16, 64, 256):
    rows, facts = report(segments)
    calls = sum(int(r["Calls"]) for r in rows)
    run_ns = max(int(r["Total ns"]) for r in rows) if rows else 0
    shell = sum(int(r["Total ns"]) for r in rows if r["Function"] == "shell_exec")
    traced_timer = timer_seconds(f"traced-{segments}.out")
    by_self = sorted(rows, key=lambda r: -int(r["Self ns"]))
    total_self = sum(int(r["Self ns"]) for r in rows) or 1
    shares = {r["Function"]: 100.0 * int(r["Self ns"]) / total_self for r in rows}
    figures[segments] = (run_ns / 1e9, shell / 1e9, shares, by_self[:10])
    flushes = open(f"traced-{segments}.out", errors="replace").read().count("Flushing the buffer")
    print("\n-segments %d: %d calls, %d flushes, duration %s; run time %.3f s (%+.1f %% against untraced),"
          " shell_exec %.3f s (%+.1f %%); the traced program's own timer %.3f s"
          % (segments, calls, flushes, facts.get("Duration", "?"), run_ns / 1e9,
             100 * (run_ns / 1e9 - untraced) / untraced, shell / 1e9, 100 * (shell / 1e9 - untraced) / untraced,
             traced_timer))
    for r in by_self[:10]:
        print("    %-40s %9d calls %10.3f ms self %5.1f %%"
              % (r["Function"][:40], int(r["Calls"]), int(r["Self ns"]) / 1e6, shares[r["Function"]]))

def spread(values):
    return 100.0 * (max(values) - min(values)) / min(values)
print("\nrun time across the sizes: %.1f %% apart; shell_exec: %.1f %% apart"
      % (spread([f[0] for f in figures.values()]), spread([f[1] for f in figures.values()])))
heavy = [r["Function"] for r in figures[16][3]]
worst = max(max(f[2].get(n, 0.0) for f in figures.values()) - min(f[2].get(n, 0.0) for f in figures.values())
            for n in heavy)
print("shares of the ten heaviest functions (by self time at 16 segments): at most %.2f points apart" % worst)
EOF
