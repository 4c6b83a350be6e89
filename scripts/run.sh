#!/usr/bin/env bash
# The main job available here: convert a trace file into a TPTP profiler
# XML document (written beside it, extension ".trcxml") with qvdump.
# Usage: run.sh trace.trc [qvdump options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: $0 trace.trc [qvdump options...]" >&2
  exit 2
fi
if [ ! -x "$root/build/native/bin/qvdump" ]; then
  bash "$root/scripts/install-deps.sh" >&2
  [ -f "$root/build/native/CMakeCache.txt" ] || (cd "$root" && cmake --preset native >&2)
  cmake --build "$root/build/native" --target qvdump >&2
fi
exec "$root/build/native/bin/qvdump" "$@"
