#!/usr/bin/env bash
# The log that the qvdump program sets up while it loads: with KX_LOGTO FILE
# it starts KXLOG.log (or KX_LOGFILE) afresh and leaves the model library's
# kestrix.log alone.  Usage: log_choice.sh qvdump [runner...]
set -u
program=$1; shift
runner=("$@")
work=$(mktemp -d "$PWD/qvlog.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # name logto logfile -- files that must remain, then "|", files that must be gone
  local name=$1 logto=$2 logfile=$3; shift 3
  local dir="$work/$name"
  mkdir -p "$dir"
  for f in KXLOG.log kestrix.log mine.log; do echo old > "$dir/$f"; done
  local env=(env -u KX_LOGTO -u KX_LOGFILE KX_LOGTO="$logto")
  [ "$logfile" != "-" ] && env+=("KX_LOGFILE=$logfile")
  (cd "$dir" && "${env[@]}" "${runner[@]}" "$program" > stdout.txt 2> stderr.txt)
  local status=$? problems=""
  [ "$status" = 1 ] || problems+=" status $status (want 1, the usage);"
  grep -q "Version: 1.04" "$dir/stdout.txt" || problems+=" no usage text;"
  local gone=0
  for f in "$@"; do
    if [ "$f" = "|" ]; then gone=1; continue; fi
    if [ $gone = 0 ] && [ ! -e "$dir/$f" ]; then problems+=" $f was removed;"; fi
    if [ $gone = 1 ] && [ -e "$dir/$f" ]; then problems+=" $f is still there;"; fi
  done
  if [ -n "$problems" ]; then echo "FAIL $name:$problems"; failures=$((failures + 1)); else echo "ok   $name"; fi
}

check file-default FILE -       kestrix.log mine.log "|" KXLOG.log
check file-named   file mine.log KXLOG.log kestrix.log "|" mine.log
check stdout       STDOUT -     KXLOG.log kestrix.log mine.log "|"
check null         NULL mine.log KXLOG.log kestrix.log mine.log "|"

echo "$failures failed"
[ "$failures" = 0 ]
