#!/usr/bin/env bash
# The compiler wrappers kxcc and kxc++ against a stand-in compiler, kxnb09 and
# objdump that write down their arguments: what each kind of command line
# passes on (every argument unchanged, blanks and quotes kept, and what the
# wrapper adds where), whether kxnb09 runs and on what image (named as gcc
# names it), response files, a launcher before the compiler, the wrapper
# run through a symbolic link, the refusals and the statuses.
#
#   kxcc_arguments.sh WRAPPER WORK_DIR "HOOK FLAGS" "HOOK LINK FLAGS"
# (the wrapper as the build generates it, and the flags it must add)
set -u
wrapper=$1
work=$2
read -r -a hook_flags <<<"$3"
read -r -a hook_link_flags <<<"$4"
rm -rf "$work"
mkdir -p "$work/kestrix/bin" "$work/kestrix/lib" "$work/kestrix/include" "$work/tools" "$work/launcher" \
         "$work/links" "$work/run"
prefix=$work/kestrix
cp "$wrapper" "$prefix/bin/kxcc"
cp "$wrapper" "$prefix/bin/kxc++"
: >"$prefix/lib/libkxhooks.a"
log=$work/log
# The compiler: its arguments, one a line, after its name; it writes the -o
# (--output) file, named as gcc names it (a link's name without an extension
# gets .exe; a.exe without one), or the file STANDIN_IMAGE names (none when
# it is empty); STANDIN_STATUS makes it fail.  It reads no response file.
cat >"$work/tools/i686-w64-mingw32-gcc-posix" <<'EOF'
#!/usr/bin/env bash
{ echo "$(basename "$0")"; printf '%s\n' "$@"; } >>"$STANDIN_LOG"
out= link=1 next=
for a in "$@"; do
  [ "$next" = o ] && out=$a
  next=
  case "$a" in
    -o | --output) next=o ;;
    --output=*) out=${a#--output=} ;;
    -o?*) out=${a#-o} ;;
    -c | -S | -E) link=0 ;;
  esac
done
[ -z "$out" ] && [ $link = 1 ] && out=a.exe
[ $link = 1 ] && case "${out##*/}" in *.*) ;; *) out=$out.exe ;; esac
out=${STANDIN_IMAGE-$out}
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
# A launcher, as ccache: says which compiler it runs, then runs it.
cat >"$work/launcher/ccache" <<'EOF'
#!/usr/bin/env bash
echo "ccache runs $(basename "$1")" >>"$STANDIN_LOG"
exec "$@"
EOF
chmod +x "$work/tools/"* "$prefix/bin/"* "$work/launcher/"*
export STANDIN_LOG=$log KXCC_COMPILER=$work/tools/i686-w64-mingw32-gcc-posix \
       KXCXX_COMPILER=$work/tools/i686-w64-mingw32-g++-posix
unset KXNB09_OBJDUMP STANDIN_IMAGE
cd "$work/run" || exit 1

status=0
compile=("${hook_flags[@]}" "-I$prefix/include")
# Compiling on the way to a link: -p in place of -pg.
linkflags=("${hook_flags[@]/#-pg/-p}" "-I$prefix/include")
hooks=("$prefix/lib/libkxhooks.a" "${hook_link_flags[@]}")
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
# said NAME TEXT: the last check's output holds TEXT.
said() {
  grep -qF -- "$2" "$work/output" || { echo "FAILED: $1: the message does not say '$2'"; sed 's/^/    /' "$work/output"; status=1; }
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
  $cc "${linkflags[@]}" -o "my prog.exe" a.o "b c.o" -lm "${hooks[@]}" \
  kxnb09 -q "${objdump[@]}" "my prog.exe" -- \
  "$prefix/bin/kxcc" -o "my prog.exe" a.o "b c.o" -lm
check "link: a glued -o, and an -L value that looks like -c" 0 \
  $cc "${linkflags[@]}" -oprog.exe -L -c a.o "${hooks[@]}" \
  kxnb09 -q "${objdump[@]}" prog.exe -- \
  "$prefix/bin/kxcc" -oprog.exe -L -c a.o
check "link and compile: a.exe without -o" 0 \
  $cxx "${linkflags[@]}" a.cpp b.o "${hooks[@]}" kxnb09 -q "${objdump[@]}" a.exe -- \
  "$prefix/bin/kxc++" a.cpp b.o
check "link: a DLL keeps the hooks out of its exports" 0 \
  $cc "${linkflags[@]}" -shared -o x.dll a.o "${hooks[@]}" \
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
  $cc "${linkflags[@]}" -o p.exe a.o "${hooks[@]}" -- \
  env STANDIN_STATUS=3 "$prefix/bin/kxcc" -o p.exe a.o
check "link: KXNB09_OBJDUMP names the objdump" 0 \
  $cc "${linkflags[@]}" -o p.exe a.o "${hooks[@]}" \
  kxnb09 -q --objdump /opt/objdump p.exe -- \
  env KXNB09_OBJDUMP=/opt/objdump "$prefix/bin/kxcc" -o p.exe a.o
check "link: kxnb09 refuses, the image goes" 1 \
  $cc "${linkflags[@]}" -o p.exe a.o "${hooks[@]}" \
  kxnb09 -q "${objdump[@]}" p.exe -- \
  env STANDIN_KXNB09_STATUS=1 "$prefix/bin/kxcc" -o p.exe a.o
if [ -e p.exe ]; then
  echo "FAILED: the image that kxnb09 refused is still there"
  status=1
fi
# The image kxnb09 makes traceable, named as gcc names it: ".exe" added when
# the name has no "." after its last "/", for a DLL too.
mkdir -p out.d
while IFS='|' read -r case image arguments; do
  read -r -a argv <<<"$arguments"
  exclude=()
  [ "${argv[0]}" = -shared ] && exclude=(-Wl,--exclude-libs,libkxhooks.a)
  check "image name: $case" 0 $cc "${linkflags[@]}" "${argv[@]}" "${hooks[@]}" "${exclude[@]}" \
    kxnb09 -q "${objdump[@]}" "$image" -- "$prefix/bin/kxcc" "${argv[@]}"
done <<'EOF'
-o without an extension|hello.exe|-o hello a.o
a dot in the name|hello.v2|-o hello.v2 a.o
a dot in the folder only|out.d/hello.exe|-o out.d/hello a.o
a glued -o without an extension|hello.exe|-ohello a.o
--output=|hello.exe|--output=hello a.o
--output NAME|hello.exe|--output hello a.o
the last -o|second.exe|-o first -o second a.o
a DLL without an extension|words.exe|-shared -o words a.o
EOF

# Response files: read as gcc reads them (quotes, backslashes, @FILEs within),
# passed on unread.
printf '%s\n' "-o \"my prog\"\\ 'v\\'1' a.o" >link.rsp
printf '%s\n' '-c a.c' >compile.rsp
printf '%s\n' '@inner.rsp b.o' >outer.rsp
printf '%s\n' "-o 'nested prog'" >inner.rsp
printf '%s\n' '-shared @dll.rsp' >dll.rsp
mkdir -p folder.rsp
check "response file: -o with quotes and backslashes" 0 \
  $cc "${linkflags[@]}" @link.rsp "${hooks[@]}" kxnb09 -q "${objdump[@]}" "my prog v'1.exe" -- \
  env STANDIN_IMAGE="my prog v'1.exe" "$prefix/bin/kxcc" @link.rsp
check "response file: -c in it compiles" 0 $cc "${compile[@]}" @compile.rsp -- "$prefix/bin/kxcc" @compile.rsp
check "response file: nested" 0 \
  $cc "${linkflags[@]}" a.o @outer.rsp "${hooks[@]}" kxnb09 -q "${objdump[@]}" "nested prog.exe" -- \
  env STANDIN_IMAGE="nested prog.exe" "$prefix/bin/kxcc" a.o @outer.rsp
while IFS='|' read -r case argument message; do
  check "response file: $case is refused" 1 -- "$prefix/bin/kxcc" -o p.exe "$argument" a.o
  said "response file: $case" "$message"
done <<'EOF'
a missing file|@missing.rsp|@missing.rsp: there is no such response file
a folder|@folder.rsp|@folder.rsp: the response file is a folder
one that names itself|@dll.rsp|@dll.rsp: response files nested 64 deep
EOF

# A launcher before the compiler: it runs the compiler; objdump is the one
# beside the compiler (named with its folder or found on PATH).
check "launcher: named with its folder, the compiler too" 0 \
  "ccache runs $cc" $cc "${linkflags[@]}" -o p.exe a.o "${hooks[@]}" kxnb09 -q "${objdump[@]}" p.exe -- \
  env KXCC_COMPILER="$work/launcher/ccache $work/tools/$cc" "$prefix/bin/kxcc" -o p.exe a.o
check "launcher: both found on PATH" 0 \
  "ccache runs $cc" $cc "${linkflags[@]}" -o p.exe a.o "${hooks[@]}" kxnb09 -q --objdump i686-w64-mingw32-objdump \
  p.exe -- \
  env PATH="$work/launcher:$work/tools:$PATH" KXCC_COMPILER="ccache $cc" "$prefix/bin/kxcc" -o p.exe a.o
check "launcher: one that is not there is refused" 1 -- \
  env KXCC_COMPILER="no-such-launcher $work/tools/$cc" "$prefix/bin/kxcc" -o p.exe a.o
said "launcher: one that is not there" "no-such-launcher, which is not found"

# Run through symbolic links: the package is the one the links lead to; a
# link to kxc++ is the C++ compiler whatever its name.
ln -s "$prefix/bin/kxcc" "$work/links/cc"
ln -s "$prefix/bin/kxc++" "$work/links/cxx"
check "symbolic link: the package found through it" 0 \
  $cc "${linkflags[@]}" -o p.exe a.o "${hooks[@]}" kxnb09 -q "${objdump[@]}" p.exe -- "$work/links/cc" -o p.exe a.o
check "symbolic link: to kxc++" 0 $cxx "${compile[@]}" -c a.cpp -- "$work/links/cxx" -c a.cpp

check "link: no image written, no kxnb09" 1 \
  $cc "${linkflags[@]}" -o p.exe a.o "${hooks[@]}" -- env STANDIN_IMAGE= "$prefix/bin/kxcc" -o p.exe a.o
said "link: no image written" "wrote no image at p.exe"
exit $status
