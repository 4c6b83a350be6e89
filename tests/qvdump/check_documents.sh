#!/usr/bin/env bash
# Checks every document that qvdump_tests kept: well-formed XML 1.0 and the
# document shape of the schema.  Usage: check_documents.sh folder schema
set -u
folder=$1
schema=$2
shopt -s nullglob
files=("$folder"/*.trcxml)
if [ ${#files[@]} -eq 0 ]; then
  echo "no documents in $folder"
  exit 1
fi
status=0
for f in "${files[@]}"; do
  xmllint --noout "$f" || { echo "not well-formed: $f"; status=1; continue; }
  xmllint --noout --relaxng "$schema" "$f" 2>/dev/null || {
    xmllint --noout --relaxng "$schema" "$f"
    echo "does not match the schema: $f"
    status=1
  }
done
echo "${#files[@]} documents checked"
exit $status
