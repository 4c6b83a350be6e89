#!/usr/bin/env bash
# Converts every trace file that generator_tests kept with qvdump: each must
# convert (exit status 0) without a trace warning, so its accounting checks
# agree with the file.  Usage: check_with_qvdump.sh folder qvdump [runner...]
set -u
folder=$1
qvdump=$2
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/../kept_files.sh"
kept_files "$folder" "*.trc" "trace files"
# Wine's output goes to a file: its background processes would keep a pipe
# open.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
for f in "${files[@]}"; do
  "$@" "$qvdump" "$f" >"$out" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q "WARNING" "$out"; then
    echo "qvdump refused $f (exit $rc):"
    cat "$out"
    status=1
  fi
done
echo "${#files[@]} trace files converted"
exit $status
