#!/usr/bin/env bash
# Real runs of the C++ sample (tgcxxsample.exe: exceptions through hooked
# frames, a thread that ends inside them, a stack walk), untraced and traced
# by the real generator through the console host under Wine.  Both runs must
# leave the same result line, which ends with the status the program exits
# with, and exit with that status (the console host passes the program's on);
# the trace must be complete and its summary must count each function's
# calls as the program made them.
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
exit $status
