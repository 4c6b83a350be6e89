#!/usr/bin/env bash
# Converts every trace file that generator_tests kept with qvdump: each must
# convert (exit status 0) without a trace warning, so its accounting checks
# agree with the file.  Usage: check_with_qvdump.sh folder qvdump [runner...]
set -u
folder=$1
qvdump=$2
shift 2
shopt -s nullglob
files=("$folder"/*.trc)
if [ ${#files[@]} -eq 0 ]; then
  echo "no trace files in $folder"
  exit 1
fi
status=0
for f in "${files[@]}"; do
  out=$("$@" "$qvdump" "$f" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || grep -q "WARNING" <<<"$out"; then
    echo "qvdump refused $f (exit $rc):"
    echo "$out"
    status=1
  fi
done
echo "${#files[@]} trace files converted"
exit $status
