#!/usr/bin/env bash
# kxexport ended by a signal while it writes its pictures over older ones:
# SIGINT to its process group (the terminal's Ctrl-C), SIGTERM to the
# program alone and SIGHUP to its process group (the terminal's hangup).
# Each must end it with the signal's status (130, 143, 129), leave no part
# file behind and keep the older pictures as they were: once the part
# files are there, and at fixed moments from the start (the first instant
# too).  Through the launcher, a SIGKILL to it alone ends the program too.  The Linux build
# runs the program itself; a Windows build runs it through the package's
# launcher (scripts/package/wine-launcher) under Wine, as the package
# installs it.  With KXTRACE and a sample program (Windows builds), kxtrace
# through the launcher too: SIGINT to its process group and SIGTERM to it
# alone while it traces a program that hangs must end the program, finish
# the trace and end kxtrace with 130 and 143.
#
#   tool_signals.sh BUILD_DIR SOURCE_DIR SHAPE_TRACE KXEXPORT [KXTRACE SAMPLE]
set -u
build=$1 source=$2 shape_trace=$3 kxexport=$4 kxtrace=${5:-} sample=${6:-}
work=$build/testrun/tool-signals
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The program as a user runs it.  Windows: the launcher, copied into a
# folder of its own beside (links to) the program and the build's DLLs; the
# C++ runtime of mingw-w64 on WINEPATH, as the package holds it in its bin.
case "$kxexport" in
  *.exe)
    export WINEPREFIX=$build/wineprefix
    mkdir bin
    for file in "$(dirname "$kxexport")"/*.dll "$kxexport" $kxtrace; do ln -s "$file" bin/; done
    cp "$source/scripts/package/wine-launcher" bin/kxexport
    cp "$source/scripts/package/wine-launcher" bin/kxtrace
    runtime=
    for dir in /usr/lib/gcc/i686-w64-mingw32/*-posix /usr/i686-w64-mingw32/lib; do
      [ -d "$dir" ] && runtime="$runtime${runtime:+;}Z:${dir//\//\\}"
    done
    export WINEPATH=$runtime
    # The launchers' folders of signals here, also those that a launcher
    # killed outright leaves.
    mkdir tmp && export TMPDIR=$work/tmp
    tool=$work/bin/kxexport
    calls=2000000
    trace_maker=("$source/scripts/wine-run.sh" "$shape_trace") ;;
  *)
    tool=$kxexport
    calls=2000000  # long enough that the optimized kxexport is still at work when the signal comes
    trace_maker=("$shape_trace") ;;
esac
"${trace_maker[@]}" big.trc $calls </dev/null || { fail "shape_trace could not write big.trc"; exit 1; }

# Each job its own process group (its leader's id), as a shell with job
# control starts it.
set -m
# SIGNAL STATUS TARGET: TARGET "group" or "program".
end_by() {
  local signal=$1 expected=$2 target=$3 out=$1 i
  mkdir "$out"
  for picture in big.json big.folded big.svg; do echo "older $picture" >"$out/$picture"; done
  "$tool" big.trc -o "$out/big" </dev/null >"$out.log" 2>&1 &
  local pid=$!
  # The part files are made before the walk: the signal comes once one is there.
  for ((i = 0; i < 1200; ++i)); do
    compgen -G "$out/*-part" >/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  compgen -G "$out/*-part" >/dev/null || fail "$signal: no part file appeared before kxexport ended"
  if [ "$target" = group ]; then kill -s "$signal" -- -$pid; else kill -s "$signal" $pid; fi
  wait $pid
  local status=$?
  [ $status -eq "$expected" ] || fail "$signal to the $target: status $status, expected $expected ($(cat "$out.log"))"
  local left
  left=$(cd "$out" && ls | grep -v -x -e big.json -e big.folded -e big.svg)
  [ -z "$left" ] && echo "$signal: nothing left behind" || fail "$signal: left behind: $left"
  for picture in big.json big.folded big.svg; do
    [ "$(cat "$out/$picture" 2>/dev/null)" = "older $picture" ] || fail "$signal: the older $picture changed"
  done
}
end_by INT 130 group
end_by TERM 143 program
end_by HUP 129 group

# The same signals at fixed moments after the start, before the part files
# are there too (before Wine has put its handlers in place, before the
# program's own): each ends the run with its status, keeps the older
# pictures and leaves nothing.  A run that ended before the signal came is
# no failure of the signal's (the moment is then left out).
end_at() {
  local moment=$1 signal=$2 expected=$3 target=$4 out=at-$1-$2
  mkdir "$out"
  for picture in big.json big.folded big.svg; do echo "older $picture" >"$out/$picture"; done
  "$tool" big.trc -o "$out/big" </dev/null >"$out.log" 2>&1 &
  local pid=$!
  sleep "$moment"
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    echo "$signal at $moment s: kxexport had ended (status $?)"
    return
  fi
  if [ "$target" = group ]; then kill -s "$signal" -- -$pid; else kill -s "$signal" $pid; fi
  wait $pid
  local status=$?
  [ $status -eq "$expected" ] ||
    fail "$signal to the $target at $moment s: status $status, expected $expected ($(cat "$out.log"))"
  local left
  left=$(cd "$out" && ls | grep -v -x -e big.json -e big.folded -e big.svg)
  [ -z "$left" ] || fail "$signal at $moment s: left behind: $left"
  for picture in big.json big.folded big.svg; do
    [ "$(cat "$out/$picture" 2>/dev/null)" = "older $picture" ] || fail "$signal at $moment s: the older $picture changed"
  done
}
for moment in 0.05 0.1 0.2 0.3 0.8 1.5; do
  end_at $moment TERM 143 program
  end_at $moment INT 130 group
  end_at $moment HUP 129 group
done

# The launcher killed outright (SIGKILL to it alone) while the program
# writes: the program ends with it and never replaces the older pictures.
if [ "$tool" = "$work/bin/kxexport" ]; then
  out=killed
  mkdir $out
  for picture in big.json big.folded big.svg; do echo "older $picture" >"$out/$picture"; done
  "$tool" big.trc -o "$out/big" </dev/null >"$out.log" 2>&1 &
  pid=$!
  for ((i = 0; i < 1200; ++i)); do
    compgen -G "$out/*-part" >/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  program=$(ps -o pid= --ppid $pid | tr -d ' ')
  kill -KILL $pid
  wait $pid
  for ((i = 0; i < 600; ++i)); do
    [ -n "$program" ] && kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$program" ] && kill -0 "$program" 2>/dev/null && fail "the program outlived its killed launcher"
  for picture in big.json big.folded big.svg; do
    [ "$(cat "$out/$picture" 2>/dev/null)" = "older $picture" ] || fail "after SIGKILL to the launcher: the older $picture changed"
  done
  echo "SIGKILL to the launcher: the program ended with it"
fi


# kxtrace's own Ctrl-C through the launcher: SIGNAL STATUS TARGET.
trace_ended_by() {
  local signal=$1 expected=$2 target=$3 name=trace$1 i
  "$work/bin/kxtrace" -o $name.trc "$sample" hang "Z:${work//\//\\}\\$name.started" </dev/null >$name.log 2>&1 &
  local pid=$!
  for ((i = 0; i < 1500; ++i)); do
    { [ -s $name.started ] || ! kill -0 $pid 2>/dev/null; } && break
    sleep 0.2
  done
  if [ "$target" = group ]; then kill -s "$signal" -- -$pid; else kill -s "$signal" $pid; fi
  for ((i = 0; i < 1500; ++i)); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  kill -0 $pid 2>/dev/null && kill -KILL -- -$pid
  wait $pid
  local status=$?
  tr -d '\r' <$name.log >$name.txt
  [ $status -eq "$expected" ] || fail "kxtrace, $signal to the $target: status $status, expected $expected ($(cat $name.txt))"
  grep -qx "Trace complete." $name.txt && grep -qx "Ctrl-C ended the program." $name.txt ||
    fail "kxtrace, $signal: the program was not ended by a Ctrl-C with the trace finished ($(cat $name.txt))"
  [ -s $name.trc ] || fail "kxtrace, $signal: no trace"
}
if [ -n "$kxtrace" ]; then
  trace_ended_by INT 130 group
  trace_ended_by TERM 143 program
fi

[ $failures -eq 0 ] || exit 1
echo "every signal removed the part files and ended the tool with its status"
