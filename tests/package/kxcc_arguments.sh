#!/usr/bin/env bash
# The compiler wrappers kxcc and kxc++ against a stand-in compiler, kxnb09 and
# objdump that write down their arguments: what each kind of command line
# passes on (every argument unchanged, blanks and quotes kept, and what the
# wrapper adds where), whether kxnb09 runs and on what, and the statuses.
#
#   kxcc_arguments.sh WRAPPER WORK_DIR
set -u
wrapper=$1
work=$2
rm -rf "$work"
mkdir -p "$work/kestrix/bin" "$work/kestrix/lib" "$work/kestrix/include" "$work/tools" "$work/run"
prefix=$work/kestrix
cp "$wrapper" "$prefix/bin/kxcc"
cp "$wrapper" "$prefix/bin/kxc++"
: >"$prefix/lib/libkxhooks.a"
log=$work/log
# The compiler: its arguments, one a line, after its name; it writes the -o
# file (a.exe when it links without one); STANDIN_STATUS makes it fail.
cat >"$work/tools/i686-w64-mingw32-gcc-posix" <<'EOF'
#!/usr/bin/env bash
{ echo "$(basename "$0")"; printf '%s\n' "$@"; } >>"$STANDIN_LOG"
out= link=1 next=
for a in "$@"; do
  [ "$next" = o ] && out=$a
  next=
  case "$a" in -o) next=o ;; -o?*) out=${a#-o} ;; -c | -S | -E) link=0 ;; esac
done
[ -z "$out" ] && [ $link = 1 ] && out=a.exe
[ -n "$out" ] && echo image >"$out"
exit "${STANDIN_STATUS:-0}"
EOF
cp "$work/tools/i686-w64-mingw32-gcc-posix" "$work/tools/i686-w64-mingw32-g++-posix"
# kxnb09: its arguments; STANDIN_KXNB09_STATUS makes it refuse.
cat >"$prefix/bin/kxnb09" <<'EOF'
#!/usr/bin/env bash
{ echo kxnb09; printf '%s\n' "$@"; } >>"$STANDIN_LOG"
exit "${STANDIN_KXNB09_STATUS:-0}"
EOF
printf '#!/bin/sh\nexit 0\n' >"$work/tools/i686-w64-mingw32-objdump"
chmod +x "$work/tools/"* "$prefix/bin/"*
export STANDIN_LOG=$log KXCC_COMPILER=$work/tools/i686-w64-mingw32-gcc-posix \
       KXCXX_COMPILER=$work/tools/i686-w64-mingw32-g++-posix
unset KXNB09_OBJDUMP
cd "$work/run" || exit 1

status=0
compile=(-pg -g -mfentry -mfentry-name=__ProfileHook32 "-I$prefix/include")
linkflags=(-p -g -mfentry -mfentry-name=__ProfileHook32 "-I$prefix/include")
objdump=(--objdump "$work/tools/i686-w64-mingw32-objdump")
# check NAME EXPECTED_STATUS EXPECTED_LOG_LINE... -- COMMAND...
check() {
  local name=$1 expected_status=$2
  shift 2
  local expected=()
  while [ "$1" != -- ]; do
    expected+=("$1")
    shift
  done
  shift
  : >"$log"
  "$@" >"$work/output" 2>&1
  local got=$?
  if [ $got -ne "$expected_status" ]; then
    echo "FAILED: $name: status $got, expected $expected_status"
    sed 's/^/    /' "$work/output"
    status=1
  fi
  local want
  want=$(printf '%s\n' "${expected[@]+"${expected[@]}"}" | sed '/^$/d')
  if [ "$(cat "$log")" != "$want" ]; then
    echo "FAILED: $name: the commands differ (expected, then got)"
    printf '%s\n' "$want" | sed 's/^/    /'
    echo "    ----"
    sed 's/^/    /' "$log"
    status=1
  fi
}

cc=i686-w64-mingw32-gcc-posix
cxx=i686-w64-mingw32-g++-posix
check "compile: every argument as it is, after the hook flags" 0 \
  $cc "${compile[@]}" -c "my file.c" -o "my file.o" '-DTEXT="a b"' -I inc -- \
  "$prefix/bin/kxcc" -c "my file.c" -o "my file.o" '-DTEXT="a b"' -I inc
for option in -S -E -M -MM -fsyntax-only; do
  check "compile: $option" 0 $cc "${compile[@]}" $option a.c -- "$prefix/bin/kxcc" $option a.c
done
check "compile: kxc++ is the C++ compiler" 0 $cxx "${compile[@]}" -c a.cpp -- "$prefix/bin/kxc++" -c a.cpp
check "link: the hook routines and the build id after the arguments, kxnb09 on the -o image" 0 \
  $cc "${linkflags[@]}" -o "my prog.exe" a.o "b c.o" -lm "$prefix/lib/libkxhooks.a" -Wl,--build-id \
  kxnb09 -q "${objdump[@]}" "my prog.exe" -- \
  "$prefix/bin/kxcc" -o "my prog.exe" a.o "b c.o" -lm
check "link: a glued -o, and an -L value that looks like -c" 0 \
  $cc "${linkflags[@]}" -oprog.exe -L -c a.o "$prefix/lib/libkxhooks.a" -Wl,--build-id \
  kxnb09 -q "${objdump[@]}" prog.exe -- \
  "$prefix/bin/kxcc" -oprog.exe -L -c a.o
check "link and compile: a.exe without -o" 0 \
  $cxx "${linkflags[@]}" a.cpp b.o "$prefix/lib/libkxhooks.a" -Wl,--build-id kxnb09 -q "${objdump[@]}" a.exe -- \
  "$prefix/bin/kxc++" a.cpp b.o
check "link: a DLL keeps the hooks out of its exports" 0 \
  $cc "${linkflags[@]}" -shared -o x.dll a.o "$prefix/lib/libkxhooks.a" -Wl,--build-id \
  -Wl,--exclude-libs,libkxhooks.a kxnb09 -q "${objdump[@]}" x.dll -- \
  "$prefix/bin/kxcc" -shared -o x.dll a.o
check "link: a partial link (-r) makes an object" 0 \
  $cc "${linkflags[@]}" -r -o part.o a.o b.o -- "$prefix/bin/kxcc" -r -o part.o a.o b.o
for strip in -s -Wl,--gc-sections,-s -Wl,--strip-all -Wl,-S; do
  check "link: $strip is refused" 1 -- "$prefix/bin/kxcc" -o p.exe a.o "$strip"
done
check "link: -Xlinker -s is refused" 1 -- "$prefix/bin/kxcc" -o p.exe a.o -Xlinker -s
check "compile: -s does not matter" 0 $cc "${compile[@]}" -c a.c -s -- "$prefix/bin/kxcc" -c a.c -s
for question in --version -dumpmachine -print-search-dirs; do
  check "question: $question" 0 $cc $question -- "$prefix/bin/kxcc" $question
done
check "question: -v alone" 0 $cc -v -- "$prefix/bin/kxcc" -v
check "link: the compiler's status, no kxnb09" 3 \
  $cc "${linkflags[@]}" -o p.exe a.o "$prefix/lib/libkxhooks.a" -Wl,--build-id -- \
  env STANDIN_STATUS=3 "$prefix/bin/kxcc" -o p.exe a.o
check "link: KXNB09_OBJDUMP names the objdump" 0 \
  $cc "${linkflags[@]}" -o p.exe a.o "$prefix/lib/libkxhooks.a" -Wl,--build-id \
  kxnb09 -q --objdump /opt/objdump p.exe -- \
  env KXNB09_OBJDUMP=/opt/objdump "$prefix/bin/kxcc" -o p.exe a.o
check "link: kxnb09 refuses, the image goes" 1 \
  $cc "${linkflags[@]}" -o p.exe a.o "$prefix/lib/libkxhooks.a" -Wl,--build-id \
  kxnb09 -q "${objdump[@]}" p.exe -- \
  env STANDIN_KXNB09_STATUS=1 "$prefix/bin/kxcc" -o p.exe a.o
if [ -e p.exe ]; then
  echo "FAILED: the image that kxnb09 refused is still there"
  status=1
fi
exit $status
