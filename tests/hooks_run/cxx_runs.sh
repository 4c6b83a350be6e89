#!/usr/bin/env bash
# Real runs of the C++ samples, untraced and traced by the real generator
# through the console host under Wine: tgcxxsample.exe (exceptions through
# hooked frames, a thread that ends inside them, a stack walk) and
# tgcxxcatch.exe (an exception of a hooked DLL caught in untraced code, which
# then ends the program without running traced code again).  Both runs of a
# program must leave the same result line, which ends with the status the
# program exits with, and exit with that status (the console host passes the
# program's on); the trace must be complete and its summary must count each
# function's calls as the program made them.
#
#   cxx_runs.sh BUILD_DIR SOURCE_DIR
set -u
source "$2/tests/hooks_run/run_helpers.sh"
real_run_setup "$1" "$2" cxx-runs
samples=$build/testprograms/samples

# NAME PROGRAM STATUS RESULT: the program run untraced (its result file
# NAME-untraced.txt) and traced (NAME.trc, NAME-traced.txt, the console
# host's output NAME.out) leaves the result line RESULT and exits with
# STATUS both times; the trace is complete.
run_both() {
  local name=$1 program=$2 expected=$3 result=$4 rc
  timeout 300 $run "$program" "$(winpath "$work/$name-untraced.txt")" >"$name-untraced.out" 2>&1
  rc=$?
  [ $rc -eq "$expected" ] || failed "$name untraced: exit status $rc, expected $expected" "$name-untraced.out"
  [ "$(tr -d '\r' < "$name-untraced.txt" 2>/dev/null)" = "$result" ] || failed "$name untraced: result line" "$name-untraced.txt"
  timeout 300 $run "$build/bin/kxtrace.exe" -o "$name.trc" "$(winpath "$program")" "$(winpath "$work/$name-traced.txt")" \
    >"$name.out" 2>&1
  rc=$?
  [ $rc -eq "$expected" ] || failed "$name traced: kxtrace exit $rc, expected $expected" "$name.out"
  [ "$(tr -d '\r' < "$name-traced.txt" 2>/dev/null)" = "$result" ] || failed "$name traced: result line" "$name-traced.txt"
  grep -q "Trace complete." "$name.out" || failed "$name traced: no 'Trace complete.'" "$name.out"
}

run_both cxx "$samples/tgcxxsample.exe" 0 \
  "cxxsample caught 3 guards 3 nested 3 element 5 -1 relayed 1 rethrown 1 balance 15 thread 7 walk 1 status 0"
# The names as a C++ developer reads them (kxnb09 demangles them).
while IFS='|' read -r name calls; do
  got=$(calls_of cxx.out "$name")
  [ "$got" = "$calls" ] || failed "cxx traced: $name called ${got:-never}, expected $calls" cxx.out
done <<'EOF'
main|1
level1(int)|3
level2(int)|3
level3(int)|3
level4(int)|3
risky(int)|3
Guard::~Guard()|3
nestedThrow(int)|3
safeElement(std::vector<int, std::allocator<int> > const&, unsigned int)|2
std::vector<int, std::allocator<int> >::at(unsigned int) const|2
relay(ledger::Account&, int)|2
ledger::Account::deposit(int)|2
worker(void*)|1
endThread(int)|4
walkStack(int)|4
EOF

# The DLL's frames that the exception left are closed at the end like the
# frames still live, so that every method entry of the XML has its exit, but
# at their thread's last event: the untraced code's 300 ms after the throw
# are charged to run(), which is still running, not to them.
run_both catch "$samples/tgcxxcatch.exe" 5 "cxxcatch caught 1 status 5"
for name in "main" "run()" "cxxDllThrow" "dllMiddle(int)" "dllInner(int)"; do
  got=$(calls_of catch.out "$name")
  [ "$got" = 1 ] || failed "catch traced: $name called ${got:-never}, expected once" catch.out
done
run_ticks=$(summary_of catch.out "run()" 3)
dll_ticks=$(summary_of catch.out cxxDllThrow 3)
[ -n "$run_ticks" ] && [ -n "$dll_ticks" ] && [ $((dll_ticks * 10)) -lt "$run_ticks" ] ||
  failed "catch traced: cxxDllThrow has ${dll_ticks:-no} stack ticks, run() ${run_ticks:-none}" catch.out
timeout 300 $run "$build/bin/qvdump.exe" catch.trc >catch.qvdump 2>&1 || failed "catch traced: qvdump failed" catch.qvdump
entries=$(grep -o '<methodEntry ' catch.trcxml 2>/dev/null | wc -l)
exits=$(grep -o '<methodExit ' catch.trcxml 2>/dev/null | wc -l)
[ "$entries" -eq 5 ] && [ "$exits" -eq 5 ] ||
  failed "catch traced: the XML has $entries method entries and $exits exits, expected 5 of each" catch.qvdump
exit $status
