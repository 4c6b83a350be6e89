# What the scripts of the tools' real runs share (sourced, after build and
# source are set): the failures counted, and how a tool runs.
#
#   tool_runs PROGRAM   sets run: empty for a Linux program; for a Windows
#                       one (*.exe) the build's Wine runner, with its prefix
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
tool_runs() {
  run=()
  case "$1" in
    *.exe)
      export WINEPREFIX=$build/wineprefix
      run=(bash "$source/scripts/wine-run.sh") ;;
  esac
}
# The system's words for a full disk: Linux's, and Windows' (Wine's).
full_disk='No space left on device|not enough space on the disk|[Dd]isk (is )?full'
