# The Wine side of the timing scripts (bench/known_work.sh, bench/real_program.sh),
# sourced: builds the targets named in bench_targets in $build (unless the
# script's build folder was given), makes the work folder $work, starts the
# build's Wine server and stops it and removes the folder at the end.  Sets
# run (the Wine runner of the build).  The caller sets bench_name, build,
# jobs, bench_targets and given_build (non-empty: use the build as it is).

die() { echo "$bench_name: $*" >&2; exit 1; }

if [ -z "$given_build" ]; then
  echo "$bench_name: building the windows-release preset" >&2
  [ -f "$build/build.ninja" ] || (cd "$root" && cmake --preset windows-release >/dev/null) || die "configuring failed"
  # shellcheck disable=SC2086  # the targets are words
  cmake --build "$build" -j"$jobs" $bench_targets >/dev/null || die "the build failed"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/kxbench.XXXXXX")"
trap 'bash "$root/scripts/wine-run.sh" --stop-server "$build" >/dev/null 2>&1; rm -rf "$work"' EXIT
export WINEPREFIX=$build/wineprefix
bash "$root/scripts/wine-run.sh" --start-server "$build" >/dev/null 2>&1 || die "Wine did not start"
run="bash $root/scripts/wine-run.sh"
