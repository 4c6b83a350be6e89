#!/usr/bin/env bash
# scripts/format.sh over a tree of one source: it passes only when
# clang-format read the configuration and found the source as it has it.
#   format_check.sh FORMAT_SCRIPT WORK_FOLDER
set -uo pipefail
script=$1 work=$2
command -v clang-format-14 > /dev/null || command -v clang-format > /dev/null ||
  { echo "clang-format is not installed: skipped"; exit 77; }
failed=0

# case NAME EXPECTED_EXIT EXPECTED_TEXT CONFIGURATION SOURCE [FORMAT_PROGRAM]
# (a configuration of "-" is none at all).
case_() {
  local name=$1 expected=$2 text=$3 config=$4 source=$5 program=${6:-}
  rm -rf "$work" && mkdir -p "$work/scripts" && cp "$script" "$work/scripts/format.sh"
  [ "$config" = - ] || printf '%s\n' "$config" > "$work/.clang-format"
  printf '%s\n' "$source" > "$work/a.cpp"
  local rc
  KX_CLANG_FORMAT=${program:-${KX_CLANG_FORMAT:-clang-format-14}} bash "$work/scripts/format.sh" > "$work/out.txt" 2>&1
  rc=$?
  if [ "$rc" -ne "$expected" ] || ! grep -qF -- "$text" "$work/out.txt"; then
    echo "FAILED $name: exit $rc (expected $expected), output:"; cat "$work/out.txt"
    echo "(expected a line with: $text)"
    failed=1
  else
    echo "ok $name"
  fi
}

# A clang-format that reads the configuration and then fails on the sources.
mkdir -p "$work" && crashing="$work/../crashing-clang-format"
printf '#!/bin/sh\ncase "$*" in *--dump-config*) exit 0;; esac\necho "clang-format crashed" >&2\nexit 1\n' > "$crashing"
chmod +x "$crashing"

sound='int x;'
case_ sound 0 "format: 1 sources as .clang-format has them" "BasedOnStyle: LLVM" "$sound"
case_ differing 1 "format: 1 of 1 sources differ" "BasedOnStyle: LLVM" 'int  x ;'
case_ unknown-key 1 "cannot read .clang-format" $'BasedOnStyle: LLVM\nNoSuchKey: 3' "$sound"
case_ unparsable 1 "cannot read .clang-format" $'BasedOnStyle: LLVM\nIndentWidth: [' 'int  x ;'
case_ no-configuration 1 "there is no .clang-format" - "$sound"
case_ clang-format-fails 1 "clang-format crashed" "BasedOnStyle: LLVM" "$sound" "$crashing"
exit $failed
