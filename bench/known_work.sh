#!/usr/bin/env bash
# Times a user can trust: functions of known work (testprograms/samples/knownwork.c:
# top, middle and leaf, each a loop of fixed length, top calling middle 20
# times and middle calling leaf 50 times) timed by the program itself without
# tracing, then traced by kxtrace with -segments 16, 64 and 256, and the
# times of kxreport compared with the program's.
#
#   bash bench/known_work.sh [tops]        (default 100 calls of top: 102,100 calls)
#
# From the windows-release preset under Wine (KX_KNOWN_WORK_BUILD names another
# build folder, used as it is).  KX_KNOWN_WORK_RUNS (5) untraced runs, and
# KX_KNOWN_WORK_TRACES (3) traces for each buffer size.  The machine's other
# work only makes a call slower, and on a busy machine it makes averages
# move by tens of percent from run to run: beside the averages (the median
# run's) the least calls are compared (the untraced program's least batch,
# kxreport's least call), which that work leaves alone.  Printed:
#   - the untraced figures: each function's total and self time of one call,
#     on average and in the least batch;
#   - per buffer size: kxreport's average and least self and total time of a
#     call of each function and their difference from the untraced ones in
#     percent, the flushes, the traces' duration and run time;
#   - whether the averages, and the least calls, are within 20 % of the
#     untraced figures (and no call lasts 0 ns); the exit status is 1 when
#     either is not.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
tops=${1:-100}
runs=${KX_KNOWN_WORK_RUNS:-5}
traces=${KX_KNOWN_WORK_TRACES:-3}
build=${KX_KNOWN_WORK_BUILD:-$root/build/windows-release}
given_build=${KX_KNOWN_WORK_BUILD:-}
jobs=${KX_JOBS:-3}
bench_name=known_work.sh
bench_targets="--target kxtrace kxreport hook_samples kxres"
# shellcheck source=support/wine_session.sh
. "$here/support/wine_session.sh"

program="$build/testprograms/samples/tgknownwork.exe"
[ -x "$build/bin/kxtrace.exe" ] && [ -f "$program" ] || die "no kxtrace.exe or tgknownwork.exe in $build"
cd "$work"
sample="Z:${program//\//\\}"

# Wine's output goes to files, never through a pipe.
for i in $(seq "$runs"); do
  $run "$program" measure "measure-$i.txt" >"measure-$i.out" 2>&1 || die "the untraced run failed: $(cat "measure-$i.out")"
done
for segments in 16 64 256; do
  for i in $(seq "$traces"); do
    name="traced-$segments-$i"
    timeout 1800 $run "$build/bin/kxtrace.exe" -segments "$segments" -o "$name.trc" "$sample" work "$tops" \
      >"$name.out" 2>&1 || die "the traced run failed: $(tail -5 "$name.out")"
    $run "$build/bin/kxreport.exe" "$name.trc" -csv -stats >"$name.csv" 2>&1 || die "kxreport failed: $(cat "$name.csv")"
    $run "$build/bin/kxreport.exe" "$name.trc" -info -csv >"$name.info" 2>&1 ||
      die "kxreport -info failed: $(cat "$name.info")"
  done
  echo "known_work.sh: -segments $segments traced" >&2
done

python3 - "$runs" "$traces" <<'PY'
import csv, statistics, sys

runs, traces = int(sys.argv[1]), int(sys.argv[2])
names = ["top", "middle", "leaf"]
figures = {n: [] for n in names}  # per run: total, self, least total, least self
for i in range(1, runs + 1):
    for line in open(f"measure-{i}.txt"):
        parts = line.split()
        if parts and parts[0] in names:
            figures[parts[0]].append([float(v) for v in parts[1:5]])
# The least self time from the least totals (the least of a difference
# would take the callee's least from one run and the caller's from another).
least = {n: min(f[2] for f in figures[n]) for n in names}
callees = {"top": ("middle", 20), "middle": ("leaf", 50), "leaf": (None, 0)}
untraced = {n: (statistics.median(f[0] for f in figures[n]), statistics.median(f[1] for f in figures[n]), least[n],
                least[n] - (callees[n][1] * least[callees[n][0]] if callees[n][0] else 0)) for n in names}
print("untraced (us a call): the average, median of %d runs; the least batch of them all" % runs)
print("  %-8s %10s %10s %12s %12s" % ("function", "total", "self", "least total", "least self"))
for n in names:
    print("  %-8s %10.3f %10.3f %12.3f %12.3f" % ((n,) + untraced[n]))

def off(value, reference):
    return 100 * (value - reference) / reference

averages_ok = leasts_ok = True
for segments in (16, 64, 256):
    per = {n: [] for n in names}
    flushes, durations, runtimes = [], [], []
    for i in range(1, traces + 1):
        name = f"traced-{segments}-{i}"
        with open(f"{name}.csv", encoding="utf-8-sig") as f:
            rows = {r["Function"]: r for r in csv.DictReader(f) if r.get("Function")}
        with open(f"{name}.info", encoding="utf-8-sig") as f:
            facts = {r[0]: r[1] for r in csv.reader(f) if len(r) >= 2}
        flushes.append(open(f"{name}.out", errors="replace").read().count("Flushing the buffer"))
        durations.append(facts.get("Duration", "?"))
        runtimes.append("%.1f ms" % (int(rows["main"]["Total ns"]) / 1e6) if "main" in rows else "?")
        for n in names:
            r = rows.get(n)
            if r is not None:
                calls = int(r["Calls"])
                per[n].append((float(r["Self ns"]) / calls / 1000, float(r["Total ns"]) / calls / 1000,
                               int(r["Self min ns"]) / 1000, int(r["Total min ns"]) / 1000))
    print("\n-segments %d, %d traces: flushes %s; duration %s; run time (main) %s"
          % (segments, traces, flushes, durations, runtimes))
    print("  %-8s %9s %7s %9s %7s   %10s %7s %10s %7s" % ("function", "self us", "+/- %", "total us", "+/- %",
                                                         "least self", "+/- %", "least tot.", "+/- %"))
    for n in names:
        if not per[n]:
            print("  %-8s missing from the report" % n)
            averages_ok = leasts_ok = False
            continue
        self_us = statistics.median(p[0] for p in per[n])
        total_us = statistics.median(p[1] for p in per[n])
        least_self = min(p[2] for p in per[n])
        least_total = min(p[3] for p in per[n])
        u = untraced[n]
        figures_off = (off(self_us, u[1]), off(total_us, u[0]), off(least_self, u[3]), off(least_total, u[2]))
        print("  %-8s %9.3f %+7.1f %9.3f %+7.1f   %10.3f %+7.1f %10.3f %+7.1f"
              % (n, self_us, figures_off[0], total_us, figures_off[1], least_self, figures_off[2], least_total,
                 figures_off[3]))
        averages_ok &= abs(figures_off[0]) <= 20 and abs(figures_off[1]) <= 20
        leasts_ok &= abs(figures_off[2]) <= 20 and abs(figures_off[3]) <= 20 and least_self > 0
print("\naverages within 20 %%: %s; least calls within 20 %% and none at 0 ns: %s"
      % ("yes" if averages_ok else "no", "yes" if leasts_ok else "no"))
sys.exit(0 if averages_ok and leasts_ok else 1)
PY
