#!/usr/bin/env bash
# Real 32-bit runs: the sample programs traced by the real generator through
# the console host under Wine, one at a time (the block's name is fixed),
# each with a time limit; every finished trace must convert with qvdump and
# its XML must be well-formed.
#
#   real_runs.sh BUILD_DIR SOURCE_DIR [scenario...]
set -u
build=$1
source=$2
shift 2
run="bash $source/scripts/wine-run.sh"
samples=$build/hooks/samples
work=$build/testrun/real-runs
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
winpath() { echo "Z:${1//\//\\}"; }
sample=$(winpath "$samples/tgsample.exe")
status=0
failed() {
  echo "FAILED: $1"
  [ -f "$2" ] && sed 's/^/    /' "$2"
  status=1
}

# trace NAME EXPECTED_STATUS [env VAR=VALUE...] -- tgrun arguments...
trace() {
  local name=$1 expected=$2
  shift 2
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  local out=$work/$name.out
  env "${env[@]}" timeout 300 $run "$build/bin/tgrun.exe" -o "$name.trc" "$@" >"$out" 2>&1
  local rc=$?
  if [ $rc -ne "$expected" ]; then failed "$name: tgrun exit $rc, expected $expected" "$out"; return 1; fi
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
convert() {  # NAME: qvdump converts the trace, xmllint accepts the XML
  local out=$work/$1.qvdump
  timeout 300 $run "$build/bin/qvdump.exe" "$1.trc" >"$out" 2>&1
  local rc=$?
  if [ $rc -ne 0 ] || grep -q WARNING "$out"; then failed "$1: qvdump exit $rc" "$out"; return; fi
  xmllint --noout "$1.trcxml" >"$out.xmllint" 2>&1 || failed "$1: the XML is not well-formed" "$out.xmllint"
}

# The call tree with its names.
if trace calls 0 -- "$sample" calls; then
  expect_line calls '^tree +4 '
  expect_line calls '^middle +4 '
  expect_line calls '^leaf +8 '
  expect calls "Trace complete."
  convert calls
fi
# Threads beyond the traced maximum are left out; the trace is whole.
if trace threads 0 -- -threads 2 "$sample" threads; then
  expect threads "Trace complete."
  expect_line threads '^worker@4 +1 '
  convert threads
fi
if trace userevents 0 -- "$sample" userevents; then convert userevents; fi
if trace longjmp 0 -- "$sample" longjmp; then
  expect_line longjmp '^jumpDeep +6 '
  convert longjmp
fi
# A DLL loaded twice (at its base again) is traced both times.
if trace dll 0 -- "$sample" dll; then
  expect_line dll '^sampleDllSum '
  convert dll
fi
# Exit with calls open: they are closed at the end.
if trace exitopen 0 -- "$sample" exitopen; then
  expect_line exitopen '^exitWithOpenCalls +4 '
  convert exitopen
fi
# A stray breakpoint and an access violation reach their last chance
# (under emulation the fault may arrive with another code).
if trace breakpoint 0 -- "$sample" breakpoint; then
  expect breakpoint "Warning: The traced program did not handle the exception"
  convert breakpoint
fi
if trace violation 0 -- "$sample" violation; then
  expect violation "Warning: The traced program did not handle the exception"
  convert violation
fi
# The hooks' error report.
if trace hookerror 0 -- "$sample" hookerror; then
  expect hookerror "Warning: The tracing hooks reported an error"
  convert hookerror
fi
# No hooks: a warning and an empty trace.
if trace unhooked 0 -- "$(winpath "$samples/tgunhooked.exe")"; then
  expect unhooked "carries no tracing hooks"
  expect unhooked "(0 events)"
  convert unhooked
fi
# Everything switched off, and a trigger.
if trace off 0 -- -off "$sample" calls; then
  expect off "(0 events)"
  convert off
fi
# A trigger: only middle and its callee leaf are traced, never tree or main
# around them (in the summary table and in the XML).
if trace trigger 0 -- -trigger middle "$sample" calls; then
  expect trigger "Trace complete."
  expect_line trigger '^middle +4 '
  expect_line trigger '^leaf +8 '
  expect_no_line trigger '^(tree|main|runScenario) '
  convert trigger
  grep -q 'methodDef name="middle"' trigger.trcxml || failed "trigger: middle is not in the XML" trigger.trcxml
  grep -q 'methodDef name="tree"' trigger.trcxml && failed "trigger: tree is in the XML" trigger.trcxml
fi
# The entry bytes read back from the process after the patches: five NOPs
# (disabled), the original call (disabled, then enabled again), a call of
# the trigger routine; the trace follows them.
if trace patches 0 -- -disable leaf -disable tree -enable tree -trigger middle "$sample" calls; then
  expect_line patches '^Entry of leaf at 0x[0-9A-F]{8}: 90 90 90 90 90 \(five NOPs\)[[:cntrl:]]?$'
  expect_line patches '^Entry of tree at 0x[0-9A-F]{8}: E8( [0-9A-F]{2}){4} \(calls _ProfileHook32\)[[:cntrl:]]?$'
  expect_line patches '^Entry of middle at 0x[0-9A-F]{8}: E8( [0-9A-F]{2}){4} \(calls _ProfileTrigger32\)[[:cntrl:]]?$'
  expect_line patches '^middle +4 '
  expect_no_line patches '^(leaf|tree) '
  convert patches
fi
# A program that never ends: the host's time limit ends it, the trace is
# still complete.
if trace hang 0 -- -timeout 5 "$sample" hang; then
  expect hang "The time limit of 5 s is reached"
  expect hang "Trace complete."
  expect_line hang '^leaf +[1-9]'
  convert hang
fi
# The program's module listed in KX_DISABLE_MODULES: its hooks stay off.
if trace disabled 0 KX_DISABLE_MODULES="$sample" -- "$sample" calls; then
  expect disabled "(0 events)"
  convert disabled
fi
# A one-segment buffer: several flushes; and wrapped instead.
if trace many 0 -- -segments 1 "$sample" many; then
  [ "$(grep -c 'Flushing the buffer' "$work/many.out")" -gt 1 ] || failed "many: a single flush" "$work/many.out"
  convert many
fi
if trace wrapped 0 -- -segments 1 -wrap "$sample" many; then convert wrapped; fi
# File access per file, paragraphs.
if trace files 0 -- -files "$sample" files; then convert files; fi
if trace paragraphs 0 -- -paragraphs "$sample" paragraphs; then convert paragraphs; fi
# A breakpoint the program handles itself: no warning.
if trace breakpointhandled 0 -- "$sample" breakpointhandled; then
  grep -q "did not handle" "$work/breakpointhandled.out" && failed "breakpointhandled: warned" "$work/breakpointhandled.out"
  convert breakpointhandled
fi
if trace crash 0 -- "$sample" crash; then
  expect crash "Warning: The traced program did not handle the exception"
  convert crash
fi
# Hooks of another version: a warning, the module is not traced.
if trace version1120 0 -- "$(winpath "$samples/tgsample_version1120.exe")" calls; then
  expect version1120 "Warning: A module of the traced program carries tracing hooks of another version"
  convert version1120
fi
# A failure inside the run: reported, the process ended.
if trace simulated 1 KX_SIMULATE_TRACE_ERROR=ON -- "$sample" calls; then
  expect simulated "Simulated internel error during tracing."
fi

[ $status -eq 0 ] && echo "real runs passed"
exit $status
