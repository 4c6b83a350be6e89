#!/usr/bin/env bash
# Two runs of a tool with one output at once: kxexport (two traces, one
# output name), qvdump and kxappend (one trace each, twice).  Both runs end
# with status 0, each output is the whole of one run's (as a run alone
# writes it), and nothing else is left: each run wrote its own part file
# and removed only its own.  With KXTRACE and a sample program (Windows
# builds): a second kxtrace with the trace file of a running one is refused
# ("Another trace is running") and touches no file, and the first one's
# trace is complete.
#
#   two_runs.sh BUILD_DIR SOURCE_DIR SHAPE_TRACE KXEXPORT KXAPPEND QVDUMP [KXTRACE SAMPLE]
set -u
build=$1 source=$2 shape_trace=$3 kxexport=$4 kxappend=$5 qvdump=$6 kxtrace=${7:-} sample=${8:-}
work=$build/testrun/two-runs
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
source "$source/tests/outputs/tool_runs.sh"
tool_runs "$kxexport"

# Files of the folder, one a line, sorted.
listing() { (cd "$1" && ls -A | sort); }

# twice NAME EXPECTED_LISTING COMMAND_A -- COMMAND_B: both at once, in the
# folder NAME; each must end with 0, and the folder then holds exactly the
# listed files.
twice() {
  local name=$1 expected=$2
  shift 2
  local a=() b=()
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  (cd "$name" && "${run[@]}" "${a[@]}" </dev/null >a.log 2>&1) &
  local pa=$!
  (cd "$name" && "${run[@]}" "${b[@]}" </dev/null >b.log 2>&1) &
  local pb=$!
  wait $pa || fail "$name: the first run ended with $? ($(cat "$name/a.log"))"
  wait $pb || fail "$name: the second run ended with $? ($(cat "$name/b.log"))"
  rm -f "$name/a.log" "$name/b.log"
  local left
  left=$(listing "$name")
  [ "$left" = "$expected" ] || fail "$name: the folder holds $(echo $left), expected $(echo $expected)"
}

# whole NAME FILE REFERENCE...: the file is one of the references, byte for
# byte but for qvdump's agent id (taken from the clock).
agentless() { sed -E 's/agentId(Ref)?="[0-9]+"//' "$1"; }
whole() {
  local name=$1 file=$2 reference
  shift 2
  for reference in "$@"; do cmp -s <(agentless "$name/$file") <(agentless "$reference") && return 0; done
  fail "$name: $file is no run's whole output"
}

shape() { "${run[@]}" "$shape_trace" "$1" "$2" </dev/null || fail "shape_trace could not write $1"; }
shape a.trc 60000
shape b.trc 40000
cat a.trc b.trc >ab.trc

# What each run writes alone.
mkdir alone
for t in a b; do
  (cd alone && "${run[@]}" "$kxexport" ../$t.trc -o $t </dev/null >/dev/null 2>&1) || fail "kxexport $t.trc alone"
done
cp b.trc alone/q.trc && (cd alone && "${run[@]}" "$qvdump" q.trc </dev/null >/dev/null 2>&1) || fail "qvdump alone"
cp ab.trc alone/j.trc && (cd alone && "${run[@]}" "$kxappend" j.trc </dev/null >/dev/null 2>&1) || fail "kxappend alone"

mkdir export && echo older >export/x.svg
twice export "$(printf 'x.folded\nx.json\nx.svg')" "$kxexport" ../a.trc -o x -- "$kxexport" ../b.trc -o x
for extension in json folded svg; do whole export x.$extension alone/a.$extension alone/b.$extension; done

mkdir qvdump && cp b.trc qvdump/q.trc && echo older >qvdump/q.trcxml
twice qvdump "$(printf 'q.trc\nq.trcxml')" "$qvdump" q.trc -- "$qvdump" q.trc
whole qvdump q.trcxml alone/q.trcxml

mkdir append && cp ab.trc append/j.trc
twice append "$(printf 'j.app\nj.trc')" "$kxappend" j.trc -- "$kxappend" j.trc
whole append j.app alone/j.app

# A run killed outright (SIGKILL) leaves its part files behind; the next
# run whose process id is the same (each in a new PID namespace, where the
# tool is process 1: Linux builds, where namespaces can be made) writes
# its own and ends with 0, leaving the dead run's files as they were.
if [ ${#run[@]} -eq 0 ] && unshare --pid --fork true 2>/dev/null; then
  shape big.trc 1000000
  mkdir killed && echo older >killed/x.svg
  set -m
  unshare --pid --fork "$kxexport" big.trc -o killed/x </dev/null >killed.log 2>&1 &
  first=$!
  set +m
  for ((i = 0; i < 1200; ++i)); do
    compgen -G "killed/*-part" >/dev/null && break
    kill -0 $first 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL -- -$first
  wait $first
  left=$(cd killed && ls | grep -e '-part$')
  if [ -z "$left" ]; then
    echo "the killed run had left no part file: the second run is not tried"
  else
    unshare --pid --fork "$kxexport" a.trc -o killed/x </dev/null >second.log 2>&1 ||
      fail "the run after a killed one ended with $? ($(cat second.log))"
    for extension in json folded svg; do whole killed x.$extension alone/a.$extension; done
    [ "$(cd killed && ls | grep -e '-part$')" = "$left" ] || fail "the killed run's part files changed"
  fi
fi

# kxtrace: the first traces a program that hangs; the second, with the same
# trace file, is refused and leaves the folder as it found it; a Ctrl-C
# (SIGINT to the first's process group) then ends the program, and the
# first's trace is complete.
if [ -n "$kxtrace" ]; then
  mkdir trace && cd trace || exit 1
  echo older >t.trc
  set -m
  "${run[@]}" "$kxtrace" -o t.trc "$sample" hang "Z:${PWD//\//\\}\\started" </dev/null >first.log 2>&1 &
  first=$!
  set +m
  for ((i = 0; i < 1500; ++i)); do
    { [ -s started ] || ! kill -0 $first 2>/dev/null; } && break
    sleep 0.2
  done
  before=$(ls -A | grep -v -x -e first.log)
  "${run[@]}" "$kxtrace" -o t.trc "$sample" calls </dev/null >second.log 2>&1
  status=$?
  [ $status -eq 125 ] && grep -q "Another trace is running" second.log ||
    fail "kxtrace: the second run ended with $status, not refused ($(cat second.log))"
  after=$(ls -A | grep -v -x -e first.log -e second.log)
  [ "$before" = "$after" ] || fail "kxtrace: the refused run changed the folder: $(echo $before) -> $(echo $after)"
  kill -INT -- -$first
  wait $first
  status=$?
  [ $status -eq 130 ] && tr -d '\r' <first.log | grep -qx "Trace complete." ||
    fail "kxtrace: the first run ended with $status ($(cat first.log))"
  [ "$(stat -c %s t.trc)" -gt 190 ] || fail "kxtrace: the first run's trace is not in place"
  left=$(ls -A | grep -v -x -e first.log -e second.log -e started -e t.trc)
  [ -z "$left" ] || fail "kxtrace: left behind: $left"
  cd ..
fi

[ $failures -eq 0 ] || exit 1
echo "two runs with one output: both complete, each output whole, nothing left"
