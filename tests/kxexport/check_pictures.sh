#!/usr/bin/env bash
# The pictures kxexport_tests kept: every flame graph well-formed XML
# (xmllint), every timeline JSON of the object form (python's json module).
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
[ "$checked" -gt 0 ] || { echo "FAIL no pictures in $folder"; exit 1; }
echo "$checked pictures, $failures failed"
[ "$failures" = 0 ]
