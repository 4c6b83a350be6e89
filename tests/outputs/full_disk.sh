#!/usr/bin/env bash
# The tools' real programs writing to a disk that fills up on the way (a
# tmpfs of 4 MB): each says that the disk is full, naming the file, ends
# with status 1 (kxtrace: 125), keeps the older output as it was and leaves
# nothing else.  The same disk mounted read-only: kxexport and kxtrace say
# "Read-only file system" (under Wine too, where the system says "Access
# denied") and end with 1 and 125.  Skipped (77) where no tmpfs can be
# mounted (not root).
#
#   full_disk.sh BUILD_DIR SOURCE_DIR SHAPE_TRACE KXEXPORT KXAPPEND QVDUMP [KXTRACE SAMPLE]
set -u
build=$1 source=$2 shape_trace=$3 kxexport=$4 kxappend=$5 qvdump=$6 kxtrace=${7:-} sample=${8:-}
work=$build/testrun/full-disk
[ -d "$work/disk" ] && umount "$work/disk" 2>/dev/null
rm -rf "$work" && mkdir -p "$work/disk" && cd "$work" || exit 1
if ! mount -t tmpfs -o size=4m tmpfs "$work/disk" 2>mount.log; then
  echo "skipped: no tmpfs can be mounted here ($(cat mount.log))"
  exit 77
fi
trap 'cd / && umount "$work/disk"' EXIT
source "$source/tests/outputs/tool_runs.sh"
tool_runs "$kxexport"

"${run[@]}" "$shape_trace" big.trc 100000 </dev/null || fail "shape_trace could not write big.trc"
"${run[@]}" "$shape_trace" small.trc 20000 </dev/null || fail "shape_trace could not write small.trc"
cat small.trc small.trc >joined.trc

# Leaves FREE kilobytes of the disk free (a filler file takes the rest).
leave_free() {
  rm -f disk/filler
  local free
  free=$(df -k --output=avail disk | tail -1)
  [ "$free" -gt "$1" ] && head -c $(((free - $1) * 1024)) /dev/zero >disk/filler 2>/dev/null
}

# check NAME STATUS EXPECTED_STATUS LOG FILE INPUT OLDER...: the status, the
# disk's end named with the file on the log, the older files as they were
# and nothing else on the disk but the input (- for none).
check() {
  local name=$1 status=$2 expected=$3 log=$4 file=$5 input=$6 older
  shift 6
  [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected ($(cat "$log"))"
  tr -d '\r' <"$log" | grep -qE "$full_disk" && grep -qF "$file" "$log" ||
    fail "$name: the full disk and the file $file are not named ($(cat "$log"))"
  for older in "$@"; do
    [ "$(cat "disk/$older")" = "older $older" ] || fail "$name: the older $older changed"
  done
  local left
  left=$(cd disk && ls -A | grep -v -x -e filler -e "$input" $(printf -- '-e %s ' "$@"))
  [ -z "$left" ] || fail "$name: left on the disk: $(echo $left)"
  rm -f disk/*
}

# kxexport: its pictures to the disk (the trace is elsewhere).
for picture in big.json big.folded big.svg; do echo "older $picture" >disk/$picture; done
leave_free 256
"${run[@]}" "$kxexport" big.trc -o disk/big </dev/null >export.log 2>&1
check kxexport $? 1 export.log "disk/big." - big.json big.folded big.svg

# qvdump: the document beside its trace.
cp small.trc disk/small.trc && echo "older small.trcxml" >disk/small.trcxml
leave_free 64
"${run[@]}" "$qvdump" disk/small.trc </dev/null >qvdump.log 2>&1
check qvdump $? 1 qvdump.log "disk/small.trcxml" small.trc small.trcxml

# kxappend: the joined trace beside its input.
cp joined.trc disk/joined.trc && echo "older joined.app" >disk/joined.app
leave_free 64
"${run[@]}" "$kxappend" disk/joined.trc </dev/null >append.log 2>&1
check kxappend $? 1 append.log "disk/joined.app" joined.trc joined.app

# kxtrace: the trace of a sample program to the disk.
if [ -n "$kxtrace" ]; then
  echo "older t.trc" >disk/t.trc
  leave_free 0
  "${run[@]}" "$kxtrace" -o disk/t.trc "$sample" calls </dev/null >trace.log 2>&1
  check kxtrace $? 125 trace.log "disk/t.trc" - t.trc
fi

# The disk read-only: the part file cannot be created, and the system's
# reason is said as such.
rm -f disk/*
echo "older big.svg" >disk/big.svg
mount -o remount,ro "$work/disk" || fail "the disk cannot be mounted read-only"
"${run[@]}" "$kxexport" big.trc -o disk/big </dev/null >read-only.log 2>&1
status=$?
[ $status -eq 1 ] || fail "kxexport to a read-only disk: status $status, expected 1 ($(cat read-only.log))"
tr -d '\r' <read-only.log | grep -q "disk/big.*: Read-only file system" ||
  fail "kxexport to a read-only disk: the read-only file system is not said ($(cat read-only.log))"
if [ -n "$kxtrace" ]; then
  "${run[@]}" "$kxtrace" -o disk/t.trc "$sample" calls </dev/null >trace-read-only.log 2>&1
  status=$?
  [ $status -eq 125 ] || fail "kxtrace to a read-only disk: status $status, expected 125 ($(cat trace-read-only.log))"
  tr -d '\r' <trace-read-only.log | grep -q "disk/t.trc.*: Read-only file system" ||
    fail "kxtrace to a read-only disk: the read-only file system is not said ($(cat trace-read-only.log))"
fi
[ "$(cat disk/big.svg)" = "older big.svg" ] || fail "the read-only disk's big.svg changed"
mount -o remount,rw "$work/disk"

[ $failures -eq 0 ] || exit 1
echo "a full disk: named with the file, status 1, the older outputs kept, nothing left; a read-only one said"
