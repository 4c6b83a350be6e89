#!/usr/bin/env bash
# Real 32-bit runs of kxtrace under Wine for what a user meets first: names
# given to -trigger and -disable (a C++ name without its parameters names
# each overload, and each instance of a template, also one whose name the
# debug information shortens, and a class template's member named without
# the class's template arguments that of every instance; a name that names
# nothing is warned about on standard error, and the run goes on), C
# functions declared __stdcall and __fastcall named as their source names
# them, the trace file replaced only by a complete trace, traces and
# programs named in the ANSI code page, a program built without the hook
# flags and one not given its debug information each told the step it
# needs, a program that cannot load for a missing DLL told which DLL, and
# calls deeper than the traced depth told after the tables.
# The programs of programs/ are built here, as a user builds them, with the
# build's hook routines and kxnb09.
#
#   real_runs.sh BUILD_DIR SOURCE_DIR
#
# Environment: KX_I686_GCC, KX_I686_GXX, KX_I686_OBJDUMP (the cross tools),
# KXNB09 (the build's kxnb09), KX_HOOKS_LIBRARY (its libkxhooks.a),
# KX_HOOK_FLAGS and KX_HOOK_LINK_FLAGS (the flags, as cmake/KxHookFlags.cmake
# writes them for a user).
set -u
source "$2/tests/hooks_run/run_helpers.sh"
real_run_setup "$1" "$2" kxtrace-runs
programs=$source/tests/kxtrace/programs

# build NAME COMPILER SOURCE: NAME_linked.exe (hooked, linked with the hook
# routines and the build id) and NAME.exe (made traceable by kxnb09).
build() {
  local name=$1 compiler=$2 file=$3
  # shellcheck disable=SC2086 # the flags are words
  "$compiler" $KX_HOOK_FLAGS -O0 -Wall -c "$programs/$file" -o "$name.o" >"$work/$name.build" 2>&1 &&
    "$compiler" -o "${name}_linked.exe" "$name.o" "$KX_HOOKS_LIBRARY" $KX_HOOK_LINK_FLAGS >>"$work/$name.build" 2>&1 &&
    "$KXNB09" -q --objdump "$KX_I686_OBJDUMP" -o "$name.exe" "${name}_linked.exe" >>"$work/$name.build" 2>&1 ||
    { failed "$name: the build failed" "$work/$name.build"; return 1; }
}

# [VAR=VALUE...] trace NAME EXPECTED_STATUS kxtrace-arguments...: its
# standard output in NAME.out, its standard error in NAME.err.
trace() {
  local name=$1 expected=$2
  shift 2
  timeout 300 $run "$build/bin/kxtrace.exe" -o "$name.trc" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  if [ $rc -ne "$expected" ]; then
    failed "$name: kxtrace exit $rc, expected $expected" "$work/$name.out"
    sed 's/^/    /' "$work/$name.err"
    return 1
  fi
}
expect() {  # NAME out|err TEXT: kxtrace's standard output or error holds the text
  grep -qF -- "$3" "$work/$1.$2" || failed "$1: no '$3' on standard ${2/err/error}" "$work/$1.$2"
}
expect_not() {  # NAME out|err TEXT
  grep -qF -- "$3" "$work/$1.$2" && failed "$1: '$3' on standard ${2/err/error}" "$work/$1.$2"
}
# The function summary as "NAME CALLS" lines, sorted (a name may hold blanks).
summary() {
  summary_rows "$work/$1.out" | awk -F '\t' '{print $1 " " $2}' | sort
}
expect_summary() {  # NAME "FUNCTION CALLS"...: the summary holds exactly these rows
  local name=$1 want got
  shift
  want=$(printf '%s\n' "$@" | sort)
  got=$(summary "$name")
  [ "$want" = "$got" ] || failed "$name: the summary holds (- expected, + traced):
$(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | sed 's/^</    -/; s/^>/    +/')"
}

# A C++ name without its parameters names each overload and each instance
# of a function template; with them, the one function; a name that names
# nothing is warned about on standard error, and the run goes on.
if build overloads "$KX_I686_GXX" overloads.cpp &&
  trace overloads 0 -trigger scale -trigger twice -trigger "ns::Shape::area(long long) const" \
    -trigger nosuch -disable "scale(double)" overloads.exe; then
  expect_summary overloads "scale(int) 1" "scale(long long) 1" "int twice<int>(int) 1" \
    "long long twice<long long>(long long) 1" "ns::Shape::area(long long) const 1"
  expect overloads err "kxtrace: warning: -trigger nosuch names no function of the program"
  expect overloads err "kxtrace: warning: -disable scale(double) names no function of the program"
  expect_not overloads out "warning"
  expect overloads out "overloads: 56"
fi
# A function template's instance whose name the debug information shortens
# (its template arguments written "<...>", a hash at its end) is named
# without its template arguments all the same.
if build longnames "$KX_I686_GXX" longnames.cpp && trace longnames 0 -trigger geo::count_all longnames.exe; then
  expect_not longnames err "warning"
  expect longnames out "longnames: 1"
  summary longnames | grep -E '^int geo::count_all<.*<\.\.\.>.*~[0-9a-f]{8} 1$' \
    >"$work/longnames.rows" || failed "longnames: geo::count_all is not traced under its shortened name" "$work/longnames.out"
fi
# Members of class templates named without the template's arguments name
# every instance's; blanks inside template arguments do not matter.
if build templates "$KX_I686_GXX" templates.cpp &&
  trace templates 0 -trigger lib::Array::Push -trigger lib::Pool::Alloc templates.exe; then
  expect_summary templates "lib::Array<lib::Node*, 10u>::Push(lib::Node*) 2" "lib::Array<long, 4u>::Push(long) 1" \
    "lib::Pool<lib::Node, 2u>::Alloc() 3"
  expect_not templates err "warning"
  expect templates out "templates: 3"
fi
# -disable and then -enable: every Push off, then the one of
# Array<long, 4u> on again; the pool's Alloc off.
if trace templates_switched 0 -trigger fill -disable lib::Array::Push -enable "lib::Array<long,4u>::Push" \
  -disable "lib::Pool< lib::Node, 2u >::Alloc" templates.exe; then
  expect_summary templates_switched "fill() 1" "lib::Array<long, 4u>::Push(long) 1"
  expect_not templates_switched err "warning"
fi
# The C++ sample: level3 is level3(int); the calls made within it are traced.
if trace level3 0 -trigger level3 "$(winpath "$build/testprograms/samples/tgcxxsample.exe")"; then
  expect_summary level3 "level3(int) 3" "level4(int) 3" "risky(int) 3" "Guard::~Guard() 3" "nestedThrow(int) 3"
  expect_not level3 err "warning"
fi

# A recursion 300 calls deep (the sample's recurse, leaf at its bottom):
# the calls past the traced depth are told after the tables, with how many
# there were and the option that traces deeper; a run within the depth has
# no note.  main and runScenario take two levels: at depth 32, 30 calls of
# recurse are traced and 270 and the leaf are not; at 64, 62 and 238.
sample=$(winpath "$build/testprograms/samples/tgsample.exe")
if trace deep 0 "$sample" deep; then
  expect_summary deep "main 1" "runScenario 1" "recurse 30" "sprintf 1" "writeResult 1"
  expect deep out "Note: 271 calls went deeper than the traced call depth of 32 and are not in the trace; -depth N traces N calls deep, up to 64."
fi
if trace deep64 0 -depth 64 "$sample" deep; then
  expect deep64 out "Note: 239 calls went deeper than the traced call depth of 64 and are not in the trace; 64 is the deepest -depth traces."
fi
if trace shallow 0 "$sample" calls; then
  expect_not shallow out "Note:"
fi

# A __stdcall thread procedure started by _beginthreadex and a __fastcall
# function: named without their decoration (printf is the C runtime's
# inline function, compiled into the program).
if build threads "$KX_I686_GCC" threads.c && trace threads 0 threads.exe; then
  expect_summary threads "main 1" "worker 1" "fast 2" "printf 1"
  expect threads out "threads: 3 7"
fi

# The trace goes to its part file, which takes the trace file's name once the
# trace is complete.  A run that fails on the way leaves the trace file of
# the run before as it was, and no part file; a complete run replaces it.
if [ -f threads.exe ]; then
  printf 'the trace of the run before\n' >keep.trc
  if KX_SIMULATE_TRACE_ERROR=ON trace keep 125 threads.exe; then
    expect keep err "kxtrace: the trace failed; the trace file keep.trc from before was left as it was."
    expect_not keep out "Trace complete."
  fi
  [ "$(cat keep.trc)" = "the trace of the run before" ] || failed "keep: a failed run changed the trace file from before"
  compgen -G 'keep.trc.kxtrace-*-part' >/dev/null && failed "keep: a failed run left its part file"
  if trace keep 0 threads.exe; then
    expect_summary keep "main 1" "worker 1" "fast 2" "printf 1"
    [ "$(stat -c %s keep.trc)" -gt 190 ] ||
      failed "keep: the complete trace did not replace the one from before"
  fi
  compgen -G 'keep.trc.kxtrace-*-part' >/dev/null && failed "keep: a complete run left its part file"
fi
# A trace named in the ANSI code page: Wine hands kxtrace "café" in it (the
# byte E9 under Windows-1252, its UTF-8 bytes where Wine's ANSI code page is
# UTF-8), and the trace file is written, read back and named by those bytes.
if [ -f threads.exe ]; then
  rm -f café.trc
  if trace café 0 threads.exe; then
    grep -aqE "Function summary of caf($(printf '\xe9')|é)\.trc" "$work/café.out" ||
      failed "café: no summary of café.trc in the ANSI code page" "$work/café.out"
    expect_summary café "main 1" "worker 1" "fast 2" "printf 1"
    for ((k = 0; k < 50; ++k)); do [ -f café.trc ] && break; sleep 0.2; done
    [ -f café.trc ] || failed "café: no trace file café.trc"
  fi
fi
# A program named in the ANSI code page: found in the current folder, it
# starts by its full name in the bytes the command line gave (not in UTF-8,
# which the system reads as "cafÃ©.exe" and does not find), and is traced;
# without -o, the trace takes the program's name.
if [ -f threads.exe ]; then
  cp threads.exe café.exe
  if trace café-program 0 café.exe; then
    expect_summary café-program "main 1" "worker 1" "fast 2" "printf 1"
    expect_not café-program err "could not be started"
  fi
  rm -f café.trc
  timeout 300 $run "$build/bin/kxtrace.exe" café.exe </dev/null >"$work/café-default.out" 2>"$work/café-default.err" ||
    failed "café-default: kxtrace exit $?" "$work/café-default.err"
  for ((k = 0; k < 50; ++k)); do [ -f café.trc ] && break; sleep 0.2; done
  [ -f café.trc ] || failed "café-default: no trace file café.trc beside café.exe" "$work/café-default.out"
fi

# Built without the hook flags, and without kxnb09: the flags (and the
# wrappers) first.  Built with them and linked with the hook routines, but
# not given its debug information: kxnb09.  Neither runs.
"$KX_I686_GCC" -O0 -o plain.exe "$programs/threads.c" >"$work/plain.build" 2>&1 || failed "plain: the build failed" "$work/plain.build"
if trace plain 126 plain.exe; then
  expect plain err "kxtrace: plain.exe cannot be traced: the image holds no hook routines (no symbol _ProfileHook32): compile the code to trace with $KX_HOOK_FLAGS and link it with the hook routines lib/libkxhooks.a of the package and $KX_HOOK_LINK_FLAGS"
  expect plain err "or build it with the package's compiler wrappers kxcc and kxc++, or with kestrix_traceable() in CMake"
  expect_not plain err "kxnb09"
  expect_not plain out "threads:"
fi
if [ -f threads_linked.exe ] && trace nodebuginfo 126 threads_linked.exe; then
  expect nodebuginfo err "kxtrace: threads_linked.exe cannot be traced: it has no debug information that the trace generator reads (CodeView NB09). Run kxnb09 on the linked image to add it."
  expect_not nodebuginfo out "threads:"
fi

# A program whose DLLs are not on the loader's path (the C++ runtime, with
# WINEPATH naming a folder without it): the DLLs named, and where kxtrace
# finds them (its own folder, which holds the runtime).
if WINEPATH='C:\nothing' trace nodll 126 "$(winpath "$build/testprograms/samples/tgcxxsample.exe")"; then
  expect nodll err "ended while it loaded, before it could be traced."
  for dll in libstdc++-6.dll libgcc_s_dw2-1.dll; do
    expect nodll err "kxtrace: the DLL $dll, which tgcxxsample.exe imports, was not found in the program's folder, the system folders, the current folder or a folder of PATH."
  done
  expect nodll err "kxtrace: kxtrace finds libgcc_s_dw2-1.dll and libstdc++-6.dll in $(winpath "$build/bin"): put that folder on PATH (under Wine: on WINEPATH), or copy them beside the program."
fi

# kxtrace killed outright while the program runs (the hang scenario of the
# generator's sample, which writes its result file once it runs): it can
# leave its part file, but the trace file of the run before stays as it was.
printf 'the trace of the run before\n' >killed.trc
cp killed.trc killed.before
started=$work/killed.result
rm -f "$started"
$run "$build/bin/kxtrace.exe" -o killed.trc "$(winpath "$build/testprograms/samples/tgsample.exe")" hang "$(winpath "$started")" \
  </dev/null >"$work/killed.out" 2>&1 &
launcher=$!
for ((k = 0; k < 1500; ++k)); do
  { [ -s "$started" ] || ! kill -0 $launcher 2>/dev/null; } && break
  sleep 0.2
done
# kxtrace's own Wine process, by the build's program and the trace name that
# only this run gives.
host_pid=$(pgrep -f -- "$build/bin/kxtrace.exe -o killed.trc" | head -1)
if [ -s "$started" ] && [ -n "$host_pid" ]; then
  kill -KILL "$host_pid"
  # The program, should Wine leave it running without its debugger.
  sleep 2
  program_pid=$(pgrep -f -- "tgsample.exe hang .*$(basename "$build").testrun.kxtrace-runs.killed.result" | head -1)
  [ -n "$program_pid" ] && kill -KILL "$program_pid"
  wait $launcher
  cmp -s killed.before killed.trc || failed "killed: the trace file of the run before was changed" "$work/killed.out"
else
  failed "killed: the program did not start under kxtrace" "$work/killed.out"
  kill -0 $launcher 2>/dev/null && kill -KILL $launcher
  wait $launcher
fi
rm -f killed.trc.kxtrace-*-part

[ $status -eq 0 ] && echo "kxtrace real runs passed"
exit $status
