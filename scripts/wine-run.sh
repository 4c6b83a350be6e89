#!/usr/bin/env bash
# Runs one Windows program of the build under Wine: the build tree's own
# prefix, the shared C++ runtime on WINEPATH, no debug chatter.
# Usage: wine-run.sh program.exe [arguments...]
set -u
prog=$1
bindir=$(cd "$(dirname "$prog")" && pwd)
build=$(dirname "$bindir")
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH=${WINEPATH:-'Z:\usr\lib\gcc\i686-w64-mingw32\12-posix;Z:\usr\i686-w64-mingw32\lib'}
exec "${KX_WINE:-wine}" "$@"
