#!/usr/bin/env bash
# Real 32-bit runs: the sample programs traced by the real generator through
# the console host kxtrace under Wine, one at a time (the block's name is
# fixed), each with a time limit.  Every run checks what its trace records:
# the functions with the calls the sample makes (the host's summary table,
# read back through the model), the user events, the file-access calls named
# with their files, the paragraphs named from the program's table, the calls
# that a wrap synthesizes; and every finished trace must convert with qvdump,
# its XML must be well-formed and every method entry in it must have its
# exit, however the program ended.  kxtrace itself: its help, its refusals of
# programs that cannot be traced, how a program ended and its exit status,
# the console the program shares with it, and Ctrl-C.
#
#   real_runs.sh BUILD_DIR SOURCE_DIR
#
# KX_I686_GCC and KX_I686_STRIP name the cross tools that make the images of
# the refusals and the console program (default: from PATH).
set -u
source "$2/tests/hooks_run/run_helpers.sh"
real_run_setup "$1" "$2" real-runs
samples=$build/testprograms/samples
sample=$(winpath "$samples/tgsample.exe")
# What the traced programs read (they share kxtrace's console).
stdin=/dev/null

# trace NAME EXPECTED_STATUS [env VAR=VALUE...] -- kxtrace arguments...
# EXPECTED_STATUS may name several, "5|29".  Under Wine a POSIX shell sees
# the low 8 bits of a Windows exit code (0xC0000005 reads 5).
trace() {
  local name=$1 expected=$2
  shift 2
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  local out=$work/$name.out
  env "${env[@]}" timeout 300 $run "$build/bin/kxtrace.exe" -o "$name.trc" "$@" <"$stdin" >"$out" 2>&1
  local rc=$?
  if [[ "|$expected|" != *"|$rc|"* ]]; then failed "$name: kxtrace exit $rc, expected $expected" "$out"; return 1; fi
  return 0
}
expect() {  # NAME TEXT: the host's output holds the text
  grep -qF -- "$2" "$work/$1.out" || failed "$1: no '$2' in the output" "$work/$1.out"
}
expect_line() {  # NAME REGEX
  grep -qE -- "$2" "$work/$1.out" || failed "$1: no line matching '$2'" "$work/$1.out"
}
expect_no_line() {  # NAME REGEX
  grep -qE -- "$2" "$work/$1.out" && failed "$1: a line matches '$2'" "$work/$1.out"
}
# The function summary of a run as "FUNCTION CALLS" lines, sorted; the
# process id in the sample's file names reads PID.
summary() {
  summary_rows "$work/$1.out" | awk -F '\t' '{print $1 " " $2}' | sed 's/tgsample_[0-9]*\.tmp/tgsample_PID.tmp/' | sort
}
# The user events of a run as "COUNT TEXT" lines, sorted (the lines after
# the table, how the program ended, are none).
user_events() {
  tr -d '\r' < "$work/$1.out" | awk '
    /^User events of /{on = 1; next}
    on && /^ *[0-9]+  / {count = $1; sub(/^ *[0-9]+  /, ""); print count " " $0}' | sort
}
same() {  # NAME WHAT WANT GOT
  [ "$3" = "$4" ] && return 0
  echo "FAILED: $1: $2 differ (- expected, + recorded)"
  diff <(echo "$3") <(echo "$4") | grep '^[<>]' | sed 's/^</    -/; s/^>/    +/'
  status=1
}
expect_summary() {  # NAME "FUNCTION CALLS"...: the summary holds exactly these rows
  local name=$1
  shift
  same "$name" "summary rows" "$(printf '%s\n' "$@" | sed '/^$/d' | sort)" "$(summary "$name")"
}
expect_user_events() {  # NAME "COUNT TEXT"...: the trace holds exactly these user events
  local name=$1
  shift
  same "$name" "user events" "$(printf '%s\n' "$@" | sed '/^$/d' | sort)" "$(user_events "$name")"
}
expect_functions_among() {  # NAME FUNCTION...: every function of the summary is one of these
  local name=$1 row fn
  shift
  while read -r row; do
    [ -n "$row" ] || continue
    fn=${row% *}
    printf '%s\n' "$@" | grep -qxF -- "$fn" || failed "$name: the summary holds $fn" "$work/$name.out"
  done <<< "$(summary "$name")"
}
# The calls that every scenario makes around its own: main's, and those of
# its end (the result text, written nowhere without a result file).
around=("main 1" "runScenario 1" "sprintf 1" "writeResult 1")
convert() {  # NAME: qvdump converts the trace, xmllint accepts the XML, every entry has its exit
  local out=$work/$1.qvdump
  timeout 300 $run "$build/bin/qvdump.exe" "$1.trc" >"$out" 2>&1
  local rc=$?
  if [ $rc -ne 0 ] || grep -q WARNING "$out"; then failed "$1: qvdump exit $rc" "$out"; return; fi
  xmllint --noout "$1.trcxml" >"$out.xmllint" 2>&1 || failed "$1: the XML is not well-formed" "$out.xmllint"
  local entries exits
  entries=$(grep -o '<methodEntry ' "$1.trcxml" | wc -l)
  exits=$(grep -o '<methodExit ' "$1.trcxml" | wc -l)
  [ "$entries" -eq "$exits" ] || failed "$1: the XML has $entries method entries and $exits exits" "$out"
}

# The call tree with its names.
if trace calls 0 -- "$sample" calls; then
  expect_summary calls "${around[@]}" "tree 4" "middle 4" "leaf 8"
  expect_user_events calls
  expect calls "No user events in calls.trc"
  expect_no_line calls "^Warning"
  expect calls "Trace complete."
  expect calls "The program exited with code 0."
  convert calls
fi
# WARNING: the host's warning comes after its tables, the hint to raise the
# limit right behind it.
expect_last_warning() {  # NAME WARNING
  local out
  out=$(tr -d '\r' < "$work/$1.out")
  local at tables
  at=$(grep -nF -- "$2" <<< "$out" | head -1 | cut -d: -f1)
  tables=$(grep -nE '^(User events of|No user events in) ' <<< "$out" | tail -1 | cut -d: -f1)
  if [ -z "$at" ]; then failed "$1: no '$2' in the output" "$work/$1.out"; return; fi
  [ -n "$tables" ] && [ "$at" -gt "$tables" ] || failed "$1: the warning comes before the tables" "$work/$1.out"
  [ "$(sed -n "$((at + 1))p" <<< "$out")" = "Raise the limit with -threads n (n at most 255)." ] ||
    failed "$1: no hint behind the warning" "$work/$1.out"
}
# Threads beyond the traced maximum are left out, and the run says how many
# and how to raise the limit; the trace is whole.  The workers make the same
# calls: whichever one is traced, these are its.  The hook routines count
# the threads they refuse, which makes the number exact.
if trace threads 0 -- -threads 2 "$sample" threads; then
  expect threads "Trace complete."
  expect_last_warning threads "Warning: 2 threads of the program were not traced: every thread number was taken (the trace option maxThreadNumber is 2)."
  expect_summary threads "${around[@]}" "worker 1" "tree 3" "middle 3" "leaf 6"
  convert threads
fi
# Hooks that stop at the last number: the monitor still finds the thread
# that got none, among those the system reported, as a bound.
if trace stopatlimit 0 -- -threads 3 "$(winpath "$samples/tgsample_stopatlimit.exe")" threads; then
  expect_last_warning stopatlimit "Warning: 1 thread of the program may not have been traced: every thread number was taken (the trace option maxThreadNumber is 3)"
  expect_summary stopatlimit "${around[@]}" "worker 2" "tree 6" "middle 6" "leaf 12"
  convert stopatlimit
fi
# PERF texts (the long one cut to 256 characters) and the monitor events of
# PerfStart and PerfStop with their catalogue texts.
if trace userevents 0 -- "$sample" userevents; then
  expect_summary userevents "${around[@]}"
  expect_user_events userevents "1 PerfStart called" "1 short event" "1 $(printf 'u%.0s' {1..256})" "1 PerfStop called"
  convert userevents
fi
if trace longjmp 0 -- "$sample" longjmp; then
  expect_summary longjmp "${around[@]}" "jumpDeep 6" "tree 2" "middle 2" "leaf 4"
  convert longjmp
fi
# A DLL loaded twice (at its base again) is traced both times.
if trace dll 0 -- "$sample" dll; then
  expect_summary dll "${around[@]}" "sampleDllSum 10" "add 8"
  convert dll
fi
# Exit with calls open (ExitProcess, the C runtime's exit() and abort()
# three frames deep): they return at the end, in the trace as in its XML.
# kxtrace ends with the program's exit status.
exits_with_calls_open() {  # SCENARIO STATUS "DEEPEST CALLS"
  trace "$1" "$2" -- "$sample" "$1" || return
  expect "$1" "The program exited with code $2."
  expect_summary "$1" "main 1" "runScenario 1" "writeResult 1" "$3"
  convert "$1"
}
exits_with_calls_open exitopen 9 "exitWithOpenCalls 4"
exits_with_calls_open exit 7 "exitDeep 3"
exits_with_calls_open abort 3 "abortDeep 3"
# A stray breakpoint and an access violation reach their last chance
# (under emulation the fault may arrive with another code); kxtrace names
# the exception that ended the program and ends with its code.
if trace breakpoint 3 -- "$sample" breakpoint; then
  expect breakpoint "Warning: The traced program did not handle the exception"
  expect breakpoint "The program ended by the exception 0x80000003 (breakpoint)."
  expect_summary breakpoint "main 1" "runScenario 1" "writeResult 1"
  convert breakpoint
fi
if trace violation "5|29" -- "$sample" violation; then
  expect violation "Warning: The traced program did not handle the exception"
  expect_line violation '^The program ended by the exception 0xC000(0005 \(access violation\)|001D \(illegal instruction\))\.'
  expect_summary violation "main 1" "runScenario 1" "writeResult 1"
  convert violation
fi
# The hooks' error report, with the catalogue's text and the system's (an
# entry point of the hooks' test variants).
if trace hookerror 0 -- "$(winpath "$samples/tgsample_testentries.exe")" hookerror; then
  expect hookerror "Warning: The tracing hooks reported an error: The tracing hooks cannot open the shared trace buffer."
  expect_no_line hookerror 'cannot be found in the message library'
  expect_summary hookerror "${around[@]}"
  convert hookerror
fi
# No hooks, traced with --force: the monitor's warning and an empty trace.
if trace unhooked 0 -- --force "$(winpath "$samples/tgunhooked.exe")"; then
  expect unhooked "carries no tracing hooks"
  expect unhooked "(0 events)"
  expect_summary unhooked
  convert unhooked
fi
# Everything switched off, and a trigger.
if trace off 0 -- -off "$sample" calls; then
  expect off "(0 events)"
  expect_summary off
  convert off
fi
# A trigger: only middle and its callee leaf are traced, never tree or main
# around them (in the summary and in the XML).
if trace trigger 0 -- -trigger middle "$sample" calls; then
  expect trigger "Trace complete."
  expect_summary trigger "middle 4" "leaf 8"
  convert trigger
  grep -q 'methodDef name="middle"' trigger.trcxml || failed "trigger: middle is not in the XML" trigger.trcxml
  grep -q 'methodDef name="tree"' trigger.trcxml && failed "trigger: tree is in the XML" trigger.trcxml
fi
# The entry bytes read back from the process after the patches: five NOPs
# (disabled), the original call (disabled, then enabled again), a call of
# the trigger routine; the trace follows them (tree runs untraced outside the
# trigger, leaf not at all).
if trace patches 0 -- -disable leaf -disable tree -enable tree -trigger middle "$sample" calls; then
  expect_line patches '^Entry of leaf at 0x[0-9A-F]{8}: 90 90 90 90 90 \(five NOPs\)[[:cntrl:]]?$'
  expect_line patches '^Entry of tree at 0x[0-9A-F]{8}: E8( [0-9A-F]{2}){4} \(calls _ProfileHook32\)[[:cntrl:]]?$'
  expect_line patches '^Entry of middle at 0x[0-9A-F]{8}: E8( [0-9A-F]{2}){4} \(calls _ProfileTrigger32\)[[:cntrl:]]?$'
  expect_summary patches "middle 4"
  convert patches
fi
# A program that never ends: the host's time limit ends it, the trace is
# still complete, and kxtrace says so in its status.
if trace hang 124 -- -timeout 5 "$sample" hang; then
  expect hang "The time limit of 5 s is reached"
  expect hang "Trace complete."
  expect hang "The time limit of 5 s ended the program."
  expect_functions_among hang main runScenario writeResult tree middle leaf
  [ "$(calls_of hang.out leaf)" -ge 1 ] 2>/dev/null || failed "hang: no call of leaf" "$work/hang.out"
  convert hang
fi
# The program's module listed in KX_DISABLE_MODULES: its hooks stay off.
if trace disabled 0 KX_DISABLE_MODULES="$sample" -- "$sample" calls; then
  expect disabled "(0 events)"
  expect_summary disabled
  convert disabled
fi
# A one-segment buffer: several flushes; and wrapped instead, where the
# calls lost with the oldest events are synthesized as calls of the unknown
# function (at most as many as frames were open: 13 at the deepest).
if trace many 0 -- -segments 1 "$sample" many; then
  [ "$(grep -c 'Flushing the buffer' "$work/many.out")" -gt 1 ] || failed "many: a single flush" "$work/many.out"
  expect_summary many "${around[@]}" "tree 1809" "middle 1809" "leaf 3618"
  convert many
fi
if trace wrapped 0 -- -segments 1 -wrap "$sample" many; then
  expect_functions_among wrapped main runScenario sprintf writeResult tree middle leaf "(unknown function)"
  unknown=$(calls_of wrapped.out "(unknown function)")
  [ "${unknown:-0}" -ge 1 ] && [ "${unknown:-0}" -le 13 ] ||
    failed "wrapped: ${unknown:-no} synthesized calls of the unknown function" "$work/wrapped.out"
  convert wrapped
fi
# File access per file: each write is a call of the file-access function
# named with its file, the duplicated handle's too.
if trace files 0 -- -files "$sample" files; then
  expect_summary files "main 1" "runScenario 1" "writeResult 1" "sprintf 2" "fileAccess 1" \
    "writeRecord(tgsample_PID.tmp) 2"
  expect_no_line files 'unknown function|undefined file handle'
  convert files
fi
# Paragraphs named from the program's table, each entered once.
if trace paragraphs 0 -- -paragraphs "$sample" paragraphs; then
  expect_summary paragraphs "${around[@]}" "paragraphs 1" "START-UP 1" "READ-INPUT 1" "WIND-UP 1"
  convert paragraphs
fi
# A breakpoint the program handles itself: no warning.
if trace breakpointhandled 0 -- "$sample" breakpointhandled; then
  grep -q "did not handle" "$work/breakpointhandled.out" && failed "breakpointhandled: warned" "$work/breakpointhandled.out"
  expect_summary breakpointhandled "${around[@]}" "skipBreakpoint 1" "tree 1" "middle 1" "leaf 2"
  convert breakpointhandled
fi
if trace crash "148|144" -- "$sample" crash; then
  expect crash "Warning: The traced program did not handle the exception"
  expect_line crash '^The program ended by the exception 0xC00000(94 \(integer divide by zero\)|90 \(floating-point invalid operation\))\.'
  expect_summary crash "main 1" "runScenario 1" "writeResult 1" "crashDeep 4" "divide 1"
  convert crash
fi
# Hooks of another version, traced with --force: a warning, the module is
# not modelled, but its hooks are still switched on: its calls (those of the
# calls scenario) are charged to unknown functions at their entries.
if trace version1120 0 -- --force "$(winpath "$samples/tgsample_version1120.exe")" calls; then
  expect version1120 "Warning: A module of the traced program carries tracing hooks of another version"
  same version1120 "functions" "" "$(summary version1120 | grep -v '^(unknown function at 0x[0-9A-F]\{8\}) ')"
  same version1120 "call counts" "1 1 1 1 4 4 8" "$(summary version1120 | awk '{print $NF}' | sort -n | xargs)"
  convert version1120
fi
# One trace at a time: while a trace runs (the wait scenario, which calls
# until the go file exists, made once the second trace has ended), a second
# one stops at once with the catalogue's message, as a failed load, and
# writes no trace.  Only the outer time limit ends a run that hangs.
started=$work/busy-first.result
go=$work/busy-first.go
rm -f "$started" "$go"
timeout 600 $run "$build/bin/kxtrace.exe" -o busy-first.trc "$sample" wait "$(winpath "$started")" "$(winpath "$go")" \
  </dev/null >"$work/busy-first.out" 2>&1 &
first=$!
while [ ! -s "$started" ] && kill -0 $first 2>/dev/null; do sleep 0.2; done
if [ ! -s "$started" ]; then
  failed "busy: the first trace did not start" "$work/busy-first.out"
elif trace busy 125 -- "$sample" calls; then
  expect busy "Error: Another trace is running: its shared trace buffer kxtrace.dat is in use"
  expect busy "kxtrace: the trace failed; no trace file was written."
  expect_no_line busy "Condition that failed|clean-up step"
  [ -e busy.trc ] && failed "busy: a trace file was written" "$work/busy.out"
fi
touch "$go"
wait $first || failed "busy: the first trace ended with $?" "$work/busy-first.out"
expect busy-first "Trace complete."
[ "$(calls_of busy-first.out leaf)" -ge 2 ] 2>/dev/null || failed "busy: the first trace holds no call of leaf" "$work/busy-first.out"

# A failure inside the run: reported, the process ended, and never called
# a complete trace.
if trace simulated 125 KX_SIMULATE_TRACE_ERROR=ON -- "$sample" calls; then
  expect simulated "Simulated internel error during tracing."
  expect simulated "kxtrace: the trace failed"
  expect_no_line simulated "Trace complete"
fi

# kxtrace's help, a wrong command line, and the programs that it refuses
# before it traces anything, each with its message, its status and no trace
# file: a missing program, a text file, a DLL, a program without hooks, the
# sample as linked without its line information (no NB09 debug information)
# and stripped, and a program with hooks of another version.
if trace help 0 -- --help; then
  for text in "usage: kxtrace [options] program [arguments...]" "-o FILE" "-timeout S" "--new-console" \
    "--force" "-h, --help" "126 when the program cannot be traced"; do
    expect help "$text"
  done
fi
trace badoption 125 -- -segments 0 "$sample" calls &&
  expect badoption "kxtrace: -segments takes a number from 1 to 256, not '0'"
strip=${KX_I686_STRIP:-}
[[ -z $strip || $strip == *NOTFOUND ]] && strip=i686-w64-mingw32-strip
"$strip" --strip-debug -o nolines.exe "$samples/raw/tgsample.exe" >"$work/strip.out" 2>&1 &&
  "$strip" -o stripped.exe "$samples/raw/tgsample.exe" >>"$work/strip.out" 2>&1 ||
  failed "$strip failed" "$work/strip.out"
printf 'not a program\n' >notes.txt
refused() {  # NAME STATUS TEXT kxtrace-arguments...: refused with the text, nothing traced
  local name=$1 expected=$2 text=$3
  shift 3
  trace "$name" "$expected" -- "$@" || return
  expect "$name" "$text"
  expect_no_line "$name" "^(Trace complete|Warning|Function summary)"
  [ -e "$name.trc" ] && failed "$name: a trace file was written" "$work/$name.out"
}
refused missing 127 "kxtrace: the program missing.exe was not found." missing.exe
refused notes 126 "kxtrace: notes.txt is not a Windows program." notes.txt
refused library 126 "is a DLL, not a program: trace a program that loads it." "$(winpath "$samples/tgsampledll.dll")"
refused unhookedrefused 126 "tgunhooked.exe cannot be traced: the image holds no hook routines (no symbol _ProfileHook32): compile the code to trace with -g -pg -mfentry -mfentry-name=__ProfileHook32 and link it with the hook routines lib/libkxhooks.a" \
  "$(winpath "$samples/tgunhooked.exe")"
refused nolines 126 "kxtrace: nolines.exe cannot be traced: it has no debug information that the trace generator reads (CodeView NB09). Run kxnb09 on the linked image to add it." \
  nolines.exe
refused stripped 126 "kxtrace: stripped.exe cannot be traced: the image has no symbol table (linked with -s, or stripped): link it without -s and do not strip it; then run kxnb09" \
  stripped.exe
refused version1120refused 126 "cannot be traced: its hook routines are version 4.0.0.1120; this trace generator needs version 4.0.0.1168. Link it again with the hook routines kxhooks of this version." \
  "$(winpath "$samples/tgsample_version1120.exe")" calls

# The program shares kxtrace's console: what it writes to its standard output
# and error is in kxtrace's output, what it reads comes from kxtrace's input,
# and kxtrace ends with its exit status.  With --new-console it writes to a
# console nobody sees.  (A program without hooks, traced with --force.)
gcc=${KX_I686_GCC:-}
[[ -z $gcc || $gcc == *NOTFOUND ]] && gcc=i686-w64-mingw32-gcc
if "$gcc" -O1 -o console.exe "$source/tests/monitor/console_echo.c" >"$work/console-gcc.out" 2>&1; then
  printf 'a line typed by the user\n' >input.txt
  stdin=$work/input.txt
  if trace console 7 -- --force console.exe read; then
    expect console "the program writes to its standard output"
    expect console "the program writes to its standard error"
    expect console "the program read: a line typed by the user"
    expect console "The program exited with code 7."
  fi
  stdin=/dev/null
  if trace newconsole 7 -- --force --new-console console.exe; then
    expect_no_line newconsole "the program writes"
    expect newconsole "The program exited with code 7."
  fi
else
  failed "$gcc failed" "$work/console-gcc.out"
fi

# Ctrl-C: a SIGINT to kxtrace's Wine process arrives as CTRL_C_EVENT.  The
# first ends the program (the hang scenario, once it runs) and the trace is
# finished; a second one, sent as soon as kxtrace has answered the first
# (two signals in a row would be one), comes while the file is finished or
# just after, and changes nothing: the trace is complete, the status 130.
interrupt() {  # NAME COUNT
  local name=$1 count=$2 started=$work/$1.result out=$work/$1.out k
  rm -f "$started"
  $run "$build/bin/kxtrace.exe" -o "$name.trc" "$sample" hang "$(winpath "$started")" </dev/null >"$out" 2>&1 &
  local pid=$!
  for ((k = 0; k < 1500; ++k)); do
    { [ -s "$started" ] || ! kill -0 $pid 2>/dev/null; } && break
    sleep 0.2
  done
  kill -INT $pid 2>/dev/null
  if [ "$count" -gt 1 ]; then
    for ((k = 0; k < 6000; ++k)); do
      { grep -q "^Ctrl-C: ending the program" "$out" || ! kill -0 $pid 2>/dev/null; } && break
      sleep 0.05
    done
    kill -INT $pid 2>/dev/null
  fi
  for ((k = 0; k < 1500; ++k)); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  kill -0 $pid 2>/dev/null && kill -KILL $pid
  wait $pid
  local rc=$?
  if [ $rc -ne 130 ]; then failed "$name: kxtrace exit $rc, expected 130" "$out"; return 1; fi
}
if interrupt ctrlc 1; then
  expect ctrlc "Ctrl-C: ending the program; the trace file is being finished."
  expect ctrlc "Trace complete."
  expect ctrlc "Ctrl-C ended the program."
  [ "$(calls_of ctrlc.out leaf)" -ge 1 ] 2>/dev/null || failed "ctrlc: no call of leaf" "$work/ctrlc.out"
  convert ctrlc
fi
if interrupt ctrlctwice 2; then
  [ "$(grep -c '^Ctrl-C: ending the program' "$work/ctrlctwice.out")" -eq 1 ] ||
    failed "ctrlctwice: the program was not ended once" "$work/ctrlctwice.out"
  expect ctrlctwice "Trace complete."
  expect ctrlctwice "Ctrl-C ended the program."
  convert ctrlctwice
fi

[ $status -eq 0 ] && echo "real runs passed"
exit $status
