#!/usr/bin/env bash
# The pictures kxexport_tests kept: every flame graph well-formed XML
# (xmllint), every timeline JSON of the object form (python's json module),
# a kept trace's pictures checked against it (check_export.py).
# Usage: check_pictures.sh FOLDER
set -u
folder=$1
failures=0 checked=0
shopt -s nullglob
for svg in "$folder"/*.svg; do
  xmllint --noout "$svg" || { echo "FAIL $svg is not well-formed"; failures=$((failures + 1)); }
  checked=$((checked + 1))
done
for json in "$folder"/*.json; do
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1], encoding="utf-8")); assert isinstance(d["traceEvents"], list)' \
    "$json" || { echo "FAIL $json"; failures=$((failures + 1)); }
  checked=$((checked + 1))
done
# A trace kept with its three pictures: checked against the trace by the
# checker of the real runs.
for trace in "$folder"/*.trc; do
  python3 "$(dirname "$0")/check_export.py" "$trace" "${trace%.trc}" || { echo "FAIL $trace"; failures=$((failures + 1)); }
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || { echo "FAIL no pictures in $folder"; exit 1; }
echo "$checked pictures, $failures failed"
[ "$failures" = 0 ]
