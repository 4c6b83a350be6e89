#!/usr/bin/env bash
# The pictures of real traces opened in real viewers, in headless Chromium:
# the timelines in speedscope, the flame graphs as they are.  The sample
# program is traced under Wine (its calls scenario, and its threads scenario
# with four threads), kxexport draws each trace and a kept trace of the
# sample (traces/), and node's test runner runs
# speedscope.test.mjs and flamegraph.test.mjs, which drive Chromium through
# playwright-core.
#
#   bash tests/viewer/run.sh [--build DIR] [--kxexport PROGRAM]
#
# --build     the Windows build with kxtrace.exe, kxexport.exe and the
#             samples (default build/windows-release)
# --kxexport  draws the pictures with this program instead of the build's
#             kxexport.exe (e.g. build/native/bin/kxexport; an .exe runs
#             under Wine)
#
# What it needs: Chromium (/usr/bin/chromium, or KX_CHROMIUM), Node.js 18 or
# later with npm (scripts/install-deps.sh installs them); the npm packages of
# package-lock.json (speedscope, playwright-core: it never downloads a
# browser) are installed into build/viewer/modules when the lock changes.
# Everything it makes lands in build/viewer/run: traces, pictures,
# screenshots (PNG).  Nothing is skipped: what cannot run fails.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build=$root/build/windows-release
kxexport=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd) || exit 1; shift 2 ;;
    --kxexport) kxexport=$(realpath "$2") || exit 1; shift 2 ;;
    *) echo "usage: run.sh [--build DIR] [--kxexport PROGRAM]" >&2; exit 2 ;;
  esac
done
[ -n "$kxexport" ] || kxexport=$build/bin/kxexport.exe
out=$root/build/viewer
work=$out/run
fail() { echo "FAILED: $1"; [ -n "${2:-}" ] && [ -f "$2" ] && sed 's/^/    /' "$2"; exit 1; }

# The tools.
chromium=${KX_CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || fail "no Chromium at $chromium (scripts/install-deps.sh installs the package chromium)"
command -v node >/dev/null && command -v npm >/dev/null || fail "no node or npm (scripts/install-deps.sh installs them)"
major=$(node -p 'process.versions.node.split(".")[0]')
[ "$major" -ge 18 ] || fail "node $(node --version) is too old: the tests need 18 or later"

# The npm packages, installed again only when the lock changes; never a
# browser of their own.
modules=$out/modules
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" || [ ! -d "$modules/node_modules/speedscope" ] ||
   [ ! -d "$modules/node_modules/playwright-core" ]; then
  rm -rf "$modules" && mkdir -p "$modules" && cp "$here/package.json" "$here/package-lock.json" "$modules/" || exit 1
  (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund >npm.log 2>&1) ||
    { rm -f "$modules/package-lock.json"; fail "npm ci failed" "$modules/npm.log"; }
fi

# The traces and their pictures.  Wine's output goes to files, never through
# a pipe; one prefix and one running server for every run.
[ -x "$build/bin/kxtrace.exe" ] && [ -f "$build/testprograms/samples/tgsample.exe" ] ||
  fail "no kxtrace.exe or tgsample.exe in $build (build it: cmake --build --preset windows-release)"
[ -e "$kxexport" ] || fail "no $kxexport"
rm -rf "$work" && mkdir -p "$work/shots" && cd "$work" || exit 1
export WINEPREFIX=$build/wineprefix
bash "$root/scripts/wine-run.sh" --start-server "$build" >wine-start.log 2>&1 </dev/null ||
  fail "Wine did not start" wine-start.log
trap 'bash "$root/scripts/wine-run.sh" --stop-server "$build" >/dev/null 2>&1 </dev/null' EXIT
winpath() { echo "Z:${1//\//\\}"; }
sample=$(winpath "$build/testprograms/samples/tgsample.exe")
export_picture() {  # LOG kxexport arguments (Linux paths)...
  local log=$1 args=() a
  shift
  if [[ $kxexport == *.exe ]]; then
    for a in "$@"; do [[ $a == /* ]] && a=$(winpath "$a"); args+=("$a"); done
    timeout 300 bash "$root/scripts/wine-run.sh" "$kxexport" "${args[@]}" >"$log" 2>&1 </dev/null
  else
    timeout 300 "$kxexport" "$@" >"$log" 2>&1 </dev/null
  fi
}
for name in calls threads; do
  timeout 300 bash "$root/scripts/wine-run.sh" "$build/bin/kxtrace.exe" -o "$(winpath "$work/$name.trc")" \
    "$sample" "$name" >"$name.trace.log" 2>&1 </dev/null || fail "kxtrace $name: exit $?" "$name.trace.log"
done
# A kept trace of the sample too (support.mjs says why).
cp "$here/traces/sample-ends-together.trc" "$work/ends-together.trc" || exit 1
for name in calls threads ends-together; do
  export_picture "$name.export.log" "$work/$name.trc" || fail "kxexport $name.trc: exit $?" "$name.export.log"
  export_picture "$name.calls.log" "$work/$name.trc" -folded -calls -o "$work/$name-calls" ||
    fail "kxexport $name.trc -folded -calls: exit $?" "$name.calls.log"
done
# A kept composed trace whose flame graph merges narrow calls at the whole
# width (flamegraph.test.mjs says what it holds).
cp "$here/traces/flame-narrow.trc" "$work/narrow.trc" || exit 1
export_picture narrow.log "$work/narrow.trc" -folded -flamegraph -o "$work/narrow" ||
  fail "kxexport narrow.trc: exit $?" narrow.log
# A kept composed trace whose flame graph leaves a path of a match out
# (search.test.mjs says what it holds), and the narrow trace against the
# sample's: two programs that share main alone.
cp "$here/traces/flame-leftout.trc" "$work/leftout.trc" || exit 1
export_picture leftout.log "$work/leftout.trc" -flamegraph -o "$work/leftout" ||
  fail "kxexport leftout.trc: exit $?" leftout.log
export_picture difference.log "$work/narrow.trc" -diff "$work/ends-together.trc" -o "$work/difference" ||
  fail "kxexport narrow.trc -diff: exit $?" difference.log
# A window of the kept trace with calls open through all of it.
export_picture ends-together-window.log "$work/ends-together.trc" -timeline -from 1.6us -to 2.05us \
  -o "$work/ends-together-window" || fail "kxexport ends-together.trc -from -to: exit $?" ends-together-window.log
# The worker threads' flame graph (the main thread waits for them through
# all but a pixel of the whole).
export_picture threads-workers.log "$work/threads.trc" -folded -flamegraph -threads 2-4 -o "$work/threads-workers" ||
  fail "kxexport threads.trc -threads 2-4: exit $?" threads-workers.log
for picture in {calls,threads,ends-together}{.json,.folded,.svg,-calls.folded} threads-workers{.folded,.svg} \
  narrow{.folded,.svg} leftout.svg difference.diff.svg ends-together-window.json; do
  [ -s "$picture" ] || fail "kxexport wrote no $picture"
done
bash "$root/scripts/wine-run.sh" --stop-server "$build" >/dev/null 2>&1 </dev/null
trap - EXIT

# The browser tests.
export KX_VIEWER_RUN=$work KX_VIEWER_MODULES=$modules/node_modules KX_VIEWER_SHOTS=$work/shots KX_CHROMIUM=$chromium
node --test --test-reporter=spec "$here/speedscope.test.mjs" "$here/flamegraph.test.mjs" "$here/search.test.mjs"
rc=$?
echo "screenshots: $work/shots"
exit $rc
