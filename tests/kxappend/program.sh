#!/usr/bin/env bash
# The programs of this build: kxappend joins the files that kxappend_tests
# left behind, qvdump converts the results and xmllint reads the documents.
# Usage: program.sh fixtures kxappend qvdump [runner...]
set -u
fixtures=$1 kxappend=$2 qvdump=$3; shift 3
runner=("$@")
work=$(mktemp -d "$PWD/kxappend-program.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# No argument: the usage line on standard error, without a line end.
(cd "$work" && "${runner[@]}" "$kxappend" > out.txt 2> err.txt)
status=$?
[ "$status" = 1 ] || fail "usage: status $status"
[ "$(cat "$work/err.txt")" = "Usage: KXAPPEND theTraceFileName" ] || fail "usage: '$(cat "$work/err.txt")'"

for name in three overheads untimed; do
  cp "$fixtures/$name.trc" "$work/$name.trc" || { fail "$name: no fixture"; continue; }
  (cd "$work" && "${runner[@]}" "$kxappend" "$name.trc" > "$name.out" 2>&1)
  status=$?
  [ "$status" = 0 ] || { fail "$name: kxappend status $status: $(cat "$work/$name.out")"; continue; }
  grep -q "The new trace file, '$name.app,' has been written" "$work/$name.out" || fail "$name: $(cat "$work/$name.out")"
  # The joined file holds one logical trace file: nothing to append.
  (cd "$work" && "${runner[@]}" "$kxappend" "$name.app" > again.out 2>&1)
  grep -q "There is nothing to append." "$work/again.out" || fail "$name: the output is not one logical file"
  (cd "$work" && "${runner[@]}" "$qvdump" "$name.app" > "$name.qv" 2>&1)
  status=$?
  [ "$status" = 0 ] || { fail "$name: qvdump status $status: $(cat "$work/$name.qv")"; continue; }
  xmllint --noout "$work/$name.app.trcxml" || fail "$name: the document is not well-formed"
  echo "ok   $name"
done
echo "$failures failed"
[ "$failures" = 0 ]
