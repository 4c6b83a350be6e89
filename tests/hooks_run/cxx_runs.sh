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
program=$build/hooks/samples/tgcxxsample.exe

expected="cxxsample caught 3 guards 3 nested 3 element 5 -1 relayed 1 rethrown 1 balance 15 thread 7 walk 1 status 0"

timeout 300 $run "$program" "$(winpath "$work/untraced.txt")" >untraced.out 2>&1
rc=$?
[ $rc -eq 0 ] || failed "untraced: exit status $rc, expected 0" untraced.out
[ "$(tr -d '\r' < untraced.txt 2>/dev/null)" = "$expected" ] || failed "untraced: result line" untraced.txt

timeout 300 $run "$build/bin/kxtrace.exe" -o cxx.trc "$(winpath "$program")" "$(winpath "$work/traced.txt")" >traced.out 2>&1
rc=$?
[ $rc -eq 0 ] || failed "traced: kxtrace exit $rc, expected 0" traced.out
[ "$(tr -d '\r' < traced.txt 2>/dev/null)" = "$expected" ] || failed "traced: result line" traced.txt
grep -q "Trace complete." traced.out || failed "traced: no 'Trace complete.'" traced.out

# The names as a C++ developer reads them (kxnb09 demangles them).
while IFS='|' read -r name calls; do
  got=$(calls_of traced.out "$name")
  [ "$got" = "$calls" ] || failed "traced: $name called ${got:-never}, expected $calls" traced.out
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
program=$build/hooks/samples/tgcxxcatch.exe
expected="cxxcatch caught 1 status 5"
timeout 300 $run "$program" "$(winpath "$work/catch-untraced.txt")" >catch-untraced.out 2>&1
rc=$?
[ $rc -eq 5 ] || failed "catch untraced: exit status $rc, expected 5" catch-untraced.out
[ "$(tr -d '\r' < catch-untraced.txt 2>/dev/null)" = "$expected" ] || failed "catch untraced: result line" catch-untraced.txt
timeout 300 $run "$build/bin/kxtrace.exe" -o catch.trc "$(winpath "$program")" "$(winpath "$work/catch-traced.txt")" \
  >catch.out 2>&1
rc=$?
[ $rc -eq 5 ] || failed "catch traced: kxtrace exit $rc, expected 5" catch.out
[ "$(tr -d '\r' < catch-traced.txt 2>/dev/null)" = "$expected" ] || failed "catch traced: result line" catch-traced.txt
grep -q "Trace complete." catch.out || failed "catch traced: no 'Trace complete.'" catch.out
for name in "main" "run()" "cxxDllThrow" "dllMiddle(int)" "dllInner(int)"; do
  got=$(calls_of catch.out "$name")
  [ "$got" = 1 ] || failed "catch traced: $name called ${got:-never}, expected once" catch.out
done
# A function's stack ticks (the next-to-last column of its row).
stack_ticks() {
  tr -d '\r' <catch.out | awk -v f="$1" '/^Function summary of /{on = 1; getline; next} on && NF == 0 {exit}
    on {name = $1; for (i = 2; i <= NF - 4; ++i) name = name " " $i; if (name == f) print $(NF - 1)}'
}
run_ticks=$(stack_ticks "run()")
dll_ticks=$(stack_ticks cxxDllThrow)
[ -n "$run_ticks" ] && [ -n "$dll_ticks" ] && [ $((dll_ticks * 10)) -lt "$run_ticks" ] ||
  failed "catch traced: cxxDllThrow has ${dll_ticks:-no} stack ticks, run() ${run_ticks:-none}" catch.out
timeout 300 $run "$build/bin/qvdump.exe" catch.trc >catch.qvdump 2>&1 || failed "catch traced: qvdump failed" catch.qvdump
entries=$(grep -o '<methodEntry ' catch.trcxml 2>/dev/null | wc -l)
exits=$(grep -o '<methodExit ' catch.trcxml 2>/dev/null | wc -l)
[ "$entries" -eq 5 ] && [ "$exits" -eq 5 ] ||
  failed "catch traced: the XML has $entries method entries and $exits exits, expected 5 of each" catch.qvdump
exit $status
