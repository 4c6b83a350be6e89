#!/usr/bin/env bash
# Table of load-time log choices: each case runs the probe in a fresh
# folder with its own KX_LOGTO / KX_LOGFILE and checks the destination.
# Usage: log_choice.sh probe [runner...]
set -u
probe=$1; shift
runner=("$@")
failures=0
work=$(mktemp -d "$PWD/logchoice.XXXXXX")
trap 'rm -rf "$work"' EXIT

# case NAME LOGTO LOGFILE PRESEED_FILE PRESEED_TEXT EXPECT_STATUS EXPECT_FILE EXPECT_FILE_TEXT EXPECT_STDOUT EXPECT_STDERR
run_case() {
  local name=$1 logto=$2 logfile=$3 seed=$4 seedtext=$5 status=$6 file=$7 filetext=$8 out=$9 err=${10}
  local dir="$work/$name"
  mkdir -p "$dir"
  [ -n "$seed" ] && printf '%s' "$seedtext" > "$dir/$seed"
  local env=(env -u KX_LOGTO -u KX_LOGFILE)
  [ "$logto" != "-" ] && env+=("KX_LOGTO=$logto")
  [ "$logfile" != "-" ] && env+=("KX_LOGFILE=$logfile")
  (cd "$dir" && "${env[@]}" "${runner[@]}" "$probe" > stdout.txt 2> stderr.txt)
  local got=$?
  local problems=""
  [ "$got" = "$status" ] || problems+=" status $got (want $status);"
  if [ -n "$file" ]; then
    [ "$(cat "$dir/$file" 2>/dev/null)" = "$filetext" ] || problems+=" $file holds '$(cat "$dir/$file" 2>/dev/null)' (want '$filetext');"
  fi
  [ "$(tr -d '\r' < "$dir/stdout.txt")" = "$out" ] || problems+=" stdout '$(cat "$dir/stdout.txt")' (want '$out');"
  [ "$(tr -d '\r' < "$dir/stderr.txt" | grep -v '^wine' )" = "$err" ] || problems+=" stderr '$(cat "$dir/stderr.txt")' (want '$err');"
  if [ -n "$problems" ]; then
    echo "FAIL $name:$problems"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

nl=$'\n'
run_case file-default-name   file   -          kestrix.log "old${nl}" 2 kestrix.log "probe line" "" ""
run_case file-named          FILE   mine.log   mine.log    "old${nl}" 2 mine.log    "probe line" "" ""
run_case append-to-logfile   -      app.log    app.log     "old${nl}" 2 app.log     "old${nl}probe line" "" ""
run_case unknown-appends     TTY    app.log    app.log     "old${nl}" 2 app.log     "old${nl}probe line" "" ""
run_case unknown-stdout      TTY    -          ""          ""         0 ""          "" "probe line" ""
run_case unset-stdout        -      -          ""          ""         0 ""          "" "probe line" ""
run_case stdout              out    x.log      x.log       "old"      0 x.log       "old" "probe line" ""
run_case stderr              StdErr -          ""          ""         1 ""          "" "" "probe line"
run_case null                NULL   x.log      x.log       "old"      4 x.log       "old" "" ""

echo "$failures failed"
[ "$failures" = 0 ]
