# Helpers of the real-run scripts (sourced): after
#   real_run_setup BUILD_DIR SOURCE_DIR NAME
# the script runs in the emptied folder BUILD_DIR/testrun/NAME with
#   run        the Wine runner of the build ($run program args...)
#   winpath    the Windows path of a Linux path (Z:\...)
#   failed     MESSAGE [FILE]: reports a failure (with the file indented) and
#              sets status to 1, which the script exits with
#   summary_of FILE NAME COLUMN [KIND]: a number of the function's row (or,
#              with KIND Class or Module, of the class's or module's) in the
#              console host's summary table of that kind in FILE, by COLUMN:
#              1 its calls, 2 its exec ticks, 3 its stack ticks, 4 its share
#              (empty when it is not there); a module is named by the end of
#              its path
#   calls_of   FILE NAME [KIND]: summary_of's calls
real_run_setup() {
  build=$1
  source=$2
  run="bash $source/scripts/wine-run.sh"
  work=$build/testrun/$3
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work" || exit 1
  status=0
}
winpath() { echo "Z:${1//\//\\}"; }
failed() {
  echo "FAILED: $1"
  [ -n "${2:-}" ] && [ -f "$2" ] && sed 's/^/    /' "$2"
  status=1
}
# A row of the table is the name (which may hold blanks), then four numbers.
summary_of() {
  tr -d '\r' <"$1" | awk -v f="$2" -v column="$3" -v heading="^${4:-Function} summary of " '
    $0 ~ heading {on = 1; getline; next}
    on && NF == 0 {exit}
    on && NF >= 5 {
      name = $1
      for (i = 2; i <= NF - 4; ++i) name = name " " $i
      if (name == f || (heading ~ /Module/ && substr(name, length(name) - length(f)) == "\\" f)) print $(NF - 4 + column)
    }'
}
calls_of() { summary_of "$1" "$2" 1 "${3:-}"; }
