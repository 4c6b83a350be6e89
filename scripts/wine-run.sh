#!/usr/bin/env bash
# Runs Windows programs of a build under Wine: the build tree's own prefix
# (<build>/wineprefix, made on first use), the shared C++ runtime on
# WINEPATH, the Wine loader that matches the program (32 or 64 bits), no
# debug chatter.
#
#   wine-run.sh program.exe [arguments...]   run one program (CTest's emulator)
#   wine-run.sh --start-server BUILD          make the prefix, start a persistent wineserver
#   wine-run.sh --stop-server BUILD           stop it
#   wine-run.sh --server-running BUILD        exit 0 when the prefix's wineserver runs
#   wine-run.sh --can-run program.exe         exit 0 when this machine can run that program;
#                                             otherwise the reason and the program's output
set -u
libwine=/usr/lib/wine

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=,winemenubuilder.exe=d}
unset DISPLAY WAYLAND_DISPLAY

# PE machine of a program: 014c (i386) or 8664 (x86_64).
pe_machine() {
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$pe" ] || return 1
  od -An -t x2 -j $((pe + 4)) -N 2 "$1" 2>/dev/null | tr -d ' '
}

server() {
  if [ -x $libwine/wineserver64 ]; then echo $libwine/wineserver64; else echo wineserver; fi
}

# The 64-bit loader, which also makes and serves the prefix.
loader64() {
  if [ -x $libwine/wine64 ]; then echo $libwine/wine64; else echo wine; fi
}

prefix_for_build() { echo "${WINEPREFIX:-$(cd "$1" && pwd)/wineprefix}"; }

# Makes the prefix once; concurrent callers wait for the first.
ensure_prefix() {
  local prefix=$1
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      rm -rf "$prefix"
      # Not with WINEPATH: wineboot then fails to load its own DLLs.
      WINEPREFIX=$prefix env -u WINEPATH "$(loader64)" wineboot -i > "$prefix.boot.log" 2>&1
      # The registry reaches the disk when the server ends.
      WINEPREFIX=$prefix "$(server)" -w
    fi
  ) 9> "$prefix.lock"
  [ -f "$prefix/system.reg" ] || { cat "$prefix.boot.log" >&2; return 1; }
}

runtime_path() {
  local triple=$1 dirs=() d
  for d in /usr/lib/gcc/"$triple"/*-posix /usr/"$triple"/lib; do [ -d "$d" ] && dirs+=("$d"); done
  local IFS=';'
  echo "${dirs[*]}"
}

case "${1:-}" in
  --start-server)
    export WINEPREFIX=$(prefix_for_build "$2")
    ensure_prefix "$WINEPREFIX" || { echo "cannot create the Wine prefix $WINEPREFIX" >&2; exit 1; }
    "$(server)" -p
    # Start the prefix's services now, away from any test's output: they
    # live as long as the server and would otherwise hold a test's pipes open.
    "$(loader64)" cmd /c exit 0 < /dev/null > /dev/null 2>&1
    exit 0 ;;
  --stop-server)
    export WINEPREFIX=$(prefix_for_build "$2")
    "$(server)" -k 2>/dev/null
    exit 0 ;;
  --server-running)
    # A running server keeps "wineserver -w" waiting; without one it returns
    # at once.
    export WINEPREFIX=$(prefix_for_build "$2")
    timeout 0.5 "$(server)" -w >/dev/null 2>&1
    [ $? = 124 ]
    exit ;;
  --can-run)
    # The prefix first, outside the time limit: making it takes long under
    # emulation.  Then one program lists its tests within two minutes.
    prog=$2
    export WINEPREFIX=$(prefix_for_build "$(dirname "$prog")/..")
    ensure_prefix "$WINEPREFIX" || { echo "cannot create the Wine prefix $WINEPREFIX" >&2; exit 1; }
    out=$(mktemp)
    timeout 120 "$0" "$prog" --gtest_list_tests > "$out" 2>&1 < /dev/null
    rc=$?
    if [ $rc != 0 ]; then
      if [ $rc = 124 ]; then why="did not finish within 120 s"; else why="failed with exit code $rc"; fi
      entry=/proc/sys/fs/binfmt_misc/qemu-i386
      if [ -e $entry ]; then emulation="qemu-i386 binfmt entry $(head -1 $entry)"
      else emulation="none registered (scripts/install-deps.sh sets it up where needed)"; fi
      echo "$prog --gtest_list_tests $why under Wine ($(uname -m) kernel; i386 emulation: $emulation)"
      cat "$out"
    fi
    rm -f "$out"
    exit $rc ;;
esac

prog=$1
build=$(cd "$(dirname "$prog")/.." && pwd)
export WINEPREFIX=$(prefix_for_build "$build")
ensure_prefix "$WINEPREFIX" || { echo "cannot create the Wine prefix $WINEPREFIX" >&2; exit 125; }
case "$(pe_machine "$prog")" in
  8664) loader=$(loader64); triple=x86_64-w64-mingw32 ;;
  *)    loader=wine; triple=i686-w64-mingw32 ;;
esac
export WINEPATH=${WINEPATH:-$(runtime_path $triple)}
exec "$loader" "$@"
