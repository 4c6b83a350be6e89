#!/usr/bin/env bash
# A fuzzing campaign: every fuzz target of the fuzz build fuzzes for SECONDS,
# at most JOBS of them at once, each in one process on its own corpus; then
# one table: target, inputs, inputs/s, coverage, findings.
#
#   fuzz/campaign.sh [-j JOBS] SECONDS [target...]
#
# JOBS: -j, else KX_FUZZ_JOBS, else the machine's cores (never more).  With
# fewer jobs than targets the campaign takes SECONDS for each group of JOBS
# targets.  Targets: all of build/fuzz/fuzz-targets.txt (written when the fuzz
# preset is configured), or the ones named.  KX_FUZZ_BUILD names another
# build folder.
#
# Under <build>/campaign: corpus/<target> (kept and grown from run to run;
# the seeds are read besides it, never written), findings/<target> (crash,
# leak, timeout and out-of-memory inputs), logs/<target>.log.  A target that
# stops on a finding starts again on its corpus until its time is up.  The
# exit status is 1 when a target found anything or could not run.
set -u

usage() {
  echo "usage: $0 [-j JOBS] SECONDS [target...]" >&2
  exit 2
}

jobs=${KX_FUZZ_JOBS:-}
while getopts "j:" option; do
  case $option in
    j) jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage
seconds=$1
shift
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
cores=$(nproc)
[ -n "$jobs" ] || jobs=$cores
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
[ "$jobs" -le "$cores" ] || jobs=$cores

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${KX_FUZZ_BUILD:-$source_dir/build/fuzz}
manifest=$build/fuzz-targets.txt
if [ ! -f "$manifest" ]; then
  echo "No $manifest: configure and build the fuzz preset first:" >&2
  echo "  cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi
root=$build/campaign
mkdir -p "$root/corpus" "$root/findings" "$root/logs" "$root/seeds" "$root/results" "$root/work"

# Tab-separated; fields may be empty (read would merge the tabs around one).
declare -A seed_folders seed_program max_len
all=()
while IFS= read -r line; do
  [[ -z $line || $line == \#* ]] && continue
  name=$(cut -f1 <<<"$line")
  all+=("$name")
  seed_folders[$name]=$(cut -f2 <<<"$line")
  seed_program[$name]=$(cut -f3 <<<"$line")
  max_len[$name]=$(cut -f4 <<<"$line")
done <"$manifest"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for name in "${targets[@]}"; do
  if [ -z "${seed_folders[$name]+x}" ]; then
    echo "No fuzz target $name in $manifest" >&2
    exit 2
  fi
done

# One target: its seed program first (its folder of the manifest lives in
# the ctest run; the campaign writes its own), then libFuzzer until the time
# is up.  Writes "inputs seconds coverage findings" to results/<target>.
fuzz_target() {
  local name=$1
  local corpus=$root/corpus/$name findings=$root/findings/$name log=$root/logs/$name.log
  local result=$root/results/$name
  mkdir -p "$corpus" "$findings"
  : >"$log"
  local folders=() folder
  IFS=';' read -r -a folders <<<"${seed_folders[$name]}"
  if [ -n "${seed_program[$name]}" ]; then
    local generated=$root/seeds/$name
    rm -rf "$generated"
    mkdir -p "$generated"
    if ! "${seed_program[$name]}" "$generated" >>"$log" 2>&1 || [ -z "$(ls -A "$generated")" ]; then
      echo "seed program ${seed_program[$name]} failed or wrote no seed" >>"$log"
      echo "- - - error" >"$result"
      return
    fi
    local kept=()
    for folder in "${folders[@]}"; do
      # The manifest's folder of generated seeds is the test run's.
      [[ $folder == */fuzz-runs/generated/* ]] || kept+=("$folder")
    done
    folders=("${kept[@]}" "$generated")
  fi
  local options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/")
  [ -n "${max_len[$name]}" ] && options+=(-max_len="${max_len[$name]}")
  local start now inputs=0 coverage=- runs=0 stamp=$root/work/$name.run
  start=$(date +%s)
  local end=$((start + seconds))
  while now=$(date +%s) && [ "$now" -lt "$end" ] && [ $runs -lt 50 ]; do
    runs=$((runs + 1))
    touch "$stamp"
    local part=$root/work/$name.part
    (cd "$root/work" && exec env KX_LOGTO=NULL "$build/bin/$name" "${options[@]}" -max_total_time=$((end - now)) \
      "$corpus" "${folders[@]}") >"$part" 2>&1
    cat "$part" >>"$log"
    local count
    count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$part" | tail -1)
    [ -n "$count" ] || count=$(grep -o '^#[0-9]*' "$part" | tail -1 | tr -d '#')
    inputs=$((inputs + ${count:-0}))
    local cov
    cov=$(grep -o 'cov: [0-9]*' "$part" | tail -1 | cut -d' ' -f2)
    [ -n "$cov" ] && coverage=$cov
    # Stopped early without leaving an input behind: nothing to go on with.
    if [ "$(date +%s)" -lt "$end" ] && [ -z "$(find "$findings" -newer "$stamp" -type f | head -1)" ]; then
      echo "$name stopped without a finding; see $log" >>"$log"
      echo "$inputs $(($(date +%s) - start)) $coverage error" >"$result"
      return
    fi
  done
  local found
  found=$(find "$findings" -newer "$campaign" -type f | wc -l)
  echo "$inputs $(($(date +%s) - start)) $coverage $found" >"$result"
}

# Each target in a process group of its own, so that stopping the campaign
# stops its fuzzer too.
set -m
children=()
stop() {
  for pid in "${children[@]}"; do kill -- "-$pid" 2>/dev/null; done
  exit 130
}
trap stop INT TERM
campaign=$root/work/campaign.start
touch "$campaign"

[ "$jobs" -le ${#targets[@]} ] || jobs=${#targets[@]}
echo "Fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time (logs: $root/logs)"
for name in "${targets[@]}"; do
  rm -f "$root/results/$name"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  fuzz_target "$name" &
  children+=($!)
done
wait

status=0
printf '\n%-24s %12s %9s %9s %9s\n' target inputs inputs/s coverage findings
for name in "${targets[@]}"; do
  inputs=- took=- coverage=- found=error
  [ -f "$root/results/$name" ] && read -r inputs took coverage found <"$root/results/$name"
  rate=-
  [[ $inputs =~ ^[0-9]+$ && $took =~ ^[1-9][0-9]*$ ]] && rate=$((inputs / took))
  printf '%-24s %12s %9s %9s %9s\n' "$name" "$inputs" "$rate" "$coverage" "$found"
  [ "$found" = 0 ] || status=1
done
if [ $status -ne 0 ]; then
  echo
  echo "Findings (inputs in $root/findings/<target>, logs in $root/logs):"
  find "$root/findings" -newer "$campaign" -type f | sort | sed 's/^/  /'
fi
exit $status
