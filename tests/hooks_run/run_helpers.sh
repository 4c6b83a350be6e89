# Helpers of the real-run scripts (sourced): after
#   real_run_setup BUILD_DIR SOURCE_DIR NAME
# the script runs in the emptied folder BUILD_DIR/testrun/NAME with
#   run        the Wine runner of the build ($run program args...)
#   winpath    the Windows path of a Linux path (Z:\...)
#   failed     MESSAGE [FILE]: reports a failure (with the file indented) and
#              sets status to 1, which the script exits with
#   summary_rows FILE [KIND]: the rows of the console host's summary table of
#              that kind (Function, Class or Module) in FILE, a line each:
#              the name, its calls, exec ticks, stack ticks and share,
#              separated by tabs; a name too long for its column stands on
#              a line of its own with its numbers on the next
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
# A row of a table is the name (which may hold blanks), then four numbers;
# a name too long for its column is a line of its own, its numbers the next.
summary_rows() {
  tr -d '\r' <"$1" | awk -v heading="^${2:-Function} summary of " '
    function numbers(  i) {
      if (NF < 4) return 0
      for (i = NF - 3; i <= NF; ++i) if ($i !~ /^[0-9][0-9.,]*$/) return 0
      return 1
    }
    $0 ~ heading {on = 1; getline; next}
    on && NF == 0 {exit}
    on {
      name = pending
      pending = ""
      for (i = 1; i <= NF - (numbers() ? 4 : 0); ++i) name = name (name == "" ? "" : " ") $i
      if (!numbers()) {pending = name; next}
      print name "\t" $(NF - 3) "\t" $(NF - 2) "\t" $(NF - 1) "\t" $NF
    }'
}
summary_of() {
  summary_rows "$1" "${4:-}" | awk -F '\t' -v f="$2" -v column="$3" -v module="$([ "${4:-}" = Module ] && echo 1)" '
    $1 == f || (module && substr($1, length($1) - length(f)) == "\\" f) {print $(1 + column)}'
}
calls_of() { summary_of "$1" "$2" 1 "${3:-}"; }
