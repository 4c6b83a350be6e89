# shellcheck shell=bash
# What the checks of the files that a test program kept share (sourced).
#
#   kept_files FOLDER PATTERN WHAT   sets files to the files of FOLDER that
#                                    PATTERN matches; with none it says so,
#                                    naming them WHAT, and the check fails
kept_files() {
  shopt -s nullglob
  # shellcheck disable=SC2206 # the pattern is meant to expand
  files=("$1"/$2)
  if [ ${#files[@]} -eq 0 ]; then
    echo "no $3 in $1"
    exit 1
  fi
}
