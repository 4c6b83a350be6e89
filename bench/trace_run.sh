#!/usr/bin/env bash
# What tracing costs per call: the call-heavy sample (testprograms/samples/callheavy.c:
# four threads, recursion and 4096 small functions, about 1.04 million calls
# per round) run untraced and traced, three times each, and the medians
# compared; beside it the same C program built natively and recorded by
# uftrace.
#
#   bash bench/trace_run.sh [rounds]        (default 1: about 1.04 M calls)
#
# This side: tgcallheavy.exe under Wine, untraced (the hooks as the image
# has them, switched off) and traced by kxtrace with the default options, from
# the windows-release preset (the product that users run; KX_TRACE_RUN_BUILD
# names another build folder, e.g. build/windows for the Debug build).
# uftrace's side: callheavy.c built with gcc -O0 (untraced) and gcc -O0 -pg
# (recorded with uftrace record --no-libcall), natively; uftrace is installed
# with apt-get when it is missing (KX_TRACE_RUN_UFTRACE=OFF leaves it out).
#
# Printed, from the medians of three runs each:
#   - the whole runs' wall times (for this side: Wine start, loading, the run,
#     the end of the trace and kxtrace's summary table), and the workload's own
#     time as the program measures it (threads started to threads joined);
#   - the per-call overhead in microseconds, (traced - untraced) / calls, for
#     both;
#   - the flush's share of the traced run (KX_TIME_BUFFER_FLUSH), the events
#     per second through the flush and the trace file's bytes per call.
# Calls are counted in the traces: the events written (calls and returns) / 2
# here, the calls of uftrace report there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
rounds=${1:-1}
runs=${KX_TRACE_RUN_RUNS:-3}
uftrace_side=${KX_TRACE_RUN_UFTRACE:-ON}
build=${KX_TRACE_RUN_BUILD:-$root/build/windows-release}
jobs=${KX_JOBS:-3}

die() { echo "trace_run.sh: $*" >&2; exit 1; }

if [ -z "${KX_TRACE_RUN_BUILD:-}" ]; then
  echo "trace_run.sh: building the windows-release preset" >&2
  [ -f "$build/build.ninja" ] || (cd "$root" && cmake --preset windows-release >/dev/null) || die "configuring failed"
  cmake --build "$build" -j"$jobs" --target kxtrace hook_samples kxres >/dev/null || die "the build failed"
fi
[ -x "$build/bin/kxtrace.exe" ] && [ -f "$build/testprograms/samples/tgcallheavy.exe" ] || die "no kxtrace.exe or tgcallheavy.exe in $build"

run="bash $root/scripts/wine-run.sh"
# One prefix and one running server for every run (the sample lies in
# another folder than the build's programs, whose prefix it would get).
export WINEPREFIX=$build/wineprefix
bash "$root/scripts/wine-run.sh" --start-server "$build" >/dev/null 2>&1 || die "Wine did not start"
work="$(mktemp -d "${TMPDIR:-/tmp}/kxtracerun.XXXXXX")"
trap 'bash "$root/scripts/wine-run.sh" --stop-server "$build" >/dev/null 2>&1; rm -rf "$work"' EXIT
cd "$work"
sample="Z:${build//\//\\}\\testprograms\\samples\\tgcallheavy.exe"

now() { date +%s.%N; }

# Wine's output goes to files, never through a pipe.
for i in $(seq "$runs"); do
  start=$(now)
  $run "$build/testprograms/samples/tgcallheavy.exe" "$rounds" "untraced-$i.result" >"untraced-$i.out" 2>&1 ||
    die "the untraced run failed: $(cat "untraced-$i.out")"
  echo "$start $(now)" >"untraced-$i.wall"

  start=$(now)
  KX_TIME_BUFFER_FLUSH=ON KX_LOGTO=FILE KX_LOGFILE="flush-$i.log" \
    timeout 1800 $run "$build/bin/kxtrace.exe" -o "traced-$i.trc" "$sample" "$rounds" "traced-$i.result" \
    >"traced-$i.out" 2>&1 || die "the traced run failed: $(tail -5 "traced-$i.out")"
  echo "$start $(now)" >"traced-$i.wall"
  echo "trace_run.sh: run $i of $runs done" >&2
done

# uftrace's side: the same program built natively.
if [ "$uftrace_side" = ON ]; then
  if ! command -v uftrace >/dev/null 2>&1; then
    echo "trace_run.sh: installing uftrace" >&2
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y uftrace >/dev/null 2>&1 ||
      { $sudo apt-get update >/dev/null 2>&1 && $sudo apt-get install -y uftrace >/dev/null 2>&1; } ||
      die "apt-get install uftrace failed"
  fi
  gcc -O0 -pthread -o callheavy "$root/testprograms/samples/callheavy.c" || die "gcc failed"
  gcc -O0 -pg -pthread -o callheavy-pg "$root/testprograms/samples/callheavy.c" || die "gcc -pg failed"
  for i in $(seq "$runs"); do
    start=$(now)
    ./callheavy "$rounds" "native-$i.result" >/dev/null || die "the native run failed"
    echo "$start $(now)" >"native-$i.wall"
    start=$(now)
    uftrace record --no-libcall -d "uftrace-$i" ./callheavy-pg "$rounds" "uftrace-$i.result" >/dev/null 2>&1 ||
      die "uftrace record failed"
    echo "$start $(now)" >"uftrace-$i.wall"
    uftrace report -d "uftrace-$i" --no-pager >"uftrace-$i.report" 2>/dev/null || die "uftrace report failed"
    du -sb "uftrace-$i" | cut -f1 >"uftrace-$i.bytes"
  done
  uftrace --version | head -1 | awk '{print $2}' >uftrace.version
fi

python3 - "$runs" "$rounds" "$uftrace_side" <<'PYEOF'
import os, re, statistics, struct, sys
runs, rounds, uftrace_side = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "ON"

def wall(name):
    start, end = map(float, open(name).read().split())
    return end - start

def workload(name):
    # "callheavy <rounds> <checksum> <seconds>"
    words = open(name).read().split()
    return words[2], float(words[3])

def trace_facts(path):
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 30 + 8)[0]           # section table entry 0: TINFO
    events = struct.unpack_from("<I", data, offset + 36)[0]
    frequency = struct.unpack_from("<q", data, offset + 206)[0] or 1193167
    return events, frequency, len(data)

untraced, traced, flush, rates, per_call_bytes, sums, calls_seen = [], [], [], [], [], set(), set()
untraced_work, traced_work = [], []
for i in range(1, runs + 1):
    untraced.append(wall(f"untraced-{i}.wall"))
    traced.append(wall(f"traced-{i}.wall"))
    sum_u, seconds_u = workload(f"untraced-{i}.result")
    sum_t, seconds_t = workload(f"traced-{i}.result")
    sums.update([sum_u, sum_t])
    untraced_work.append(seconds_u)
    traced_work.append(seconds_t)
    events, frequency, size = trace_facts(f"traced-{i}.trc")
    calls_seen.add(events // 2)
    ticks = sum(int(re.sub(r"[^0-9]", "", m)) for m in
                re.findall(r"Time to flush the trace event buffer: ([0-9.,' ]+) tics", open(f"flush-{i}.log").read()))
    seconds = ticks / frequency
    flush.append(seconds)
    rates.append(events / seconds if seconds > 0 else 0.0)
    per_call_bytes.append(size / (events // 2))
if len(sums) != 1:
    sys.exit(f"trace_run.sh: the runs disagree on the checksum: {sorted(sums)}")
if len(calls_seen) != 1:
    sys.exit(f"trace_run.sh: the traces disagree on the number of calls: {sorted(calls_seen)}")
calls = calls_seen.pop()
med = statistics.median
u, t, uw, tw = med(untraced), med(traced), med(untraced_work), med(traced_work)
print(f"# tgcallheavy.exe {rounds} under Wine: {calls:,} calls, medians of {runs} runs each")
print()
print("| | untraced | traced | per call |")
print("|---|---|---|---|")
print(f"| whole run (s) | {u:.2f} | {t:.2f} | {(t - u) / calls * 1e6:.2f} us |")
print(f"| workload as the program times it (s) | {uw:.2f} | {tw:.2f} | {(tw - uw) / calls * 1e6:.2f} us |")
print()
print(f"- the flush: {med(flush):.2f} s, {med(flush) / t * 100:.0f} % of the traced run, "
      f"{med(rates) / 1e6:.2f} M events/s ({2 * calls:,} events)")
print(f"- per call: {med(flush) / calls * 1e6:.2f} us in the flush, "
      f"{((t - u) - med(flush)) / calls * 1e6:.2f} us elsewhere (hooks, stops for the monitor, start and end)")
print(f"- trace file: {med(per_call_bytes):.2f} bytes per call")

if uftrace_side:
    native, recorded, native_work, recorded_work, uf_calls, uf_bytes = [], [], [], [], set(), []
    for i in range(1, runs + 1):
        native.append(wall(f"native-{i}.wall"))
        recorded.append(wall(f"uftrace-{i}.wall"))
        s_n, w_n = workload(f"native-{i}.result")
        s_u, w_u = workload(f"uftrace-{i}.result")
        if s_n != s_u or s_n not in sums:
            sys.exit(f"trace_run.sh: the native runs disagree on the checksum: {s_n} {s_u} {sorted(sums)}")
        native_work.append(w_n)
        recorded_work.append(w_u)
        report_calls = 0
        for line in open(f"uftrace-{i}.report"):
            m = re.match(r"\s*[0-9.]+\s+\S+\s+[0-9.]+\s+\S+\s+([0-9]+)\s+(\S+)", line)
            if m and not m.group(2).startswith("linux:"):
                report_calls += int(m.group(1))
        uf_calls.add(report_calls)
        uf_bytes.append(int(open(f"uftrace-{i}.bytes").read()))
    if len(uf_calls) != 1:
        sys.exit(f"trace_run.sh: the uftrace records disagree on the number of calls: {sorted(uf_calls)}")
    ucalls = uf_calls.pop()
    n, r, nw, rw = med(native), med(recorded), med(native_work), med(recorded_work)
    version = open("uftrace.version").read().strip()
    print()
    print(f"# callheavy.c natively, recorded by uftrace {version}: {ucalls:,} calls, medians of {runs} runs each")
    print()
    print("| | untraced (gcc -O0) | uftrace record (gcc -O0 -pg) | per call |")
    print("|---|---|---|---|")
    print(f"| whole run (s) | {n:.2f} | {r:.2f} | {(r - n) / ucalls * 1e6:.2f} us |")
    print(f"| workload as the program times it (s) | {nw:.2f} | {rw:.2f} | {(rw - nw) / ucalls * 1e6:.2f} us |")
    print()
    print(f"- uftrace's data: {med(uf_bytes) / ucalls:.2f} bytes per call")
    print()
    print("| per call | kestrix (under Wine and emulation) | uftrace (native) |")
    print("|---|---|---|")
    print(f"| whole run | {(t - u) / calls * 1e6:.2f} us | {(r - n) / ucalls * 1e6:.2f} us |")
    print(f"| workload | {(tw - uw) / calls * 1e6:.2f} us | {(rw - nw) / ucalls * 1e6:.2f} us |")
    print(f"| bytes | {med(per_call_bytes):.2f} | {med(uf_bytes) / ucalls:.2f} |")
PYEOF
