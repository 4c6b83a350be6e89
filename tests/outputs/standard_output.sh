#!/usr/bin/env bash
# The tools' answers on a standard output that takes nothing (/dev/full, a
# disk that is full): each tool says that its standard output cannot be
# written, with the system's reason, and ends with status 1 where it would
# have ended with 0.  The same tools writing to a file are the reference:
# what they print there on success.
#
#   standard_output.sh BUILD_DIR SOURCE_DIR SHAPE_TRACE KXREPORT KXEXPORT QVDUMP KXAPPEND [KXTRACE]
set -u
build=$1 source=$2 shape_trace=$3 kxreport=$4 kxexport=$5 qvdump=$6 kxappend=$7 kxtrace=${8:-}
work=$build/testrun/standard-output
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
source "$source/tests/outputs/tool_runs.sh"
tool_runs "$kxreport"

"${run[@]}" "$shape_trace" small.trc 2000 </dev/null || fail "shape_trace could not write small.trc"
cat small.trc small.trc >joined.trc

# answer NAME STATUS TOOL ARGUMENTS...: the tool writes something on
# standard output and ends with STATUS; to /dev/full it ends with 1 and
# says why.
answer() {
  local name=$1 expected=$2 tool=$3
  shift 3
  "${run[@]}" "$tool" "$@" </dev/null >"$name.out" 2>"$name.err"
  local status=$?
  [ $status -eq "$expected" ] && [ -s "$name.out" ] ||
    fail "$name: status $status, $(wc -c <"$name.out") bytes on a file"
  "${run[@]}" "$tool" "$@" </dev/null >/dev/full 2>"$name.full"
  status=$?
  tr -d '\r' <"$name.full" >"$name.said"
  [ $status -eq 1 ] || fail "$name: status $status on /dev/full, expected 1 ($(cat "$name.said"))"
  grep -qE "^[a-z]+: the standard output cannot be written: ($full_disk)" "$name.said" ||
    fail "$name: the lost output is not said ($(cat "$name.said"))"
}
answer kxreport 0 "$kxreport" small.trc
answer kxreport-json 0 "$kxreport" small.trc -json
answer kxreport-help 0 "$kxreport" --help
answer qvdump-usage 1 "$qvdump"
answer kxappend 0 "$kxappend" joined.trc
answer kxexport-help 0 "$kxexport" --help
[ -z "$kxtrace" ] || answer kxtrace-help 0 "$kxtrace" --help

# A disk that is full when the answer is written to a file on it (a small
# tmpfs, where it can be mounted, filled up first).
mkdir disk
if mount -t tmpfs -o size=64k tmpfs disk 2>mount.log; then
  head -c 1M /dev/zero >disk/filler 2>/dev/null
  "${run[@]}" "$kxreport" small.trc -json </dev/null >disk/report.json 2>disk.err
  status=$?
  tr -d '\r' <disk.err >disk.said
  umount disk
  [ $status -eq 1 ] || fail "kxreport -json on a full disk: status $status, expected 1 ($(cat disk.said))"
  grep -qE "^kxreport: the standard output cannot be written: ($full_disk)" disk.said ||
    fail "kxreport -json on a full disk: the lost output is not said ($(cat disk.said))"
else
  echo "no tmpfs can be mounted here: the full disk is left out ($(cat mount.log))"
fi

[ $failures -eq 0 ] || exit 1
echo "every tool said its lost standard output and ended with 1"
