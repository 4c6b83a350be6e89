#!/usr/bin/env bash
# Checks every document that qvdump_tests kept: well-formed XML 1.0 and the
# document shape of the schema.  Usage: check_documents.sh folder schema
set -u
folder=$1
schema=$2
source "$(dirname "${BASH_SOURCE[0]}")/../kept_files.sh"
kept_files "$folder" "*.trcxml" documents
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
