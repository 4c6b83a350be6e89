#!/bin/bash
# kxnb09's command line on the build machine: the images of programs/ made
# traceable in place and to another file, each link that cannot be made
# traceable refused with its message and status (in the order a user needs
# them), the ways the tool finds the toolchain's objdump, and objdump's
# standard error kept out of the line table.
#
#   command.sh TOOL OBJDUMP GCC PROGRAMS WORK HOOK_FLAGS LINK_FLAGS
set -u
tool=$1 objdump=$2 gcc=$3 programs=$4 work=$5 hook_flags=$6 link_flags=$7
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# expect NAME STATUS TEXT [env ...] -- ARGS...: runs the tool (with the
# environment settings before --), checks its status and that TEXT stands in
# what it wrote.
expect() {
    local name=$1 status=$2 text=$3
    shift 3
    local settings=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        settings+=("$1")
        shift
    done
    shift
    env "${settings[@]}" "$tool" "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" -eq "$status" ] || fail "$name: status $got, expected $status"
    [ -z "$text" ] || grep -qF -- "$text" "$work/out" "$work/err" || fail "$name: no \"$text\" in: $(cat "$work/out" "$work/err")"
}

# The arguments.
expect "help" 0 "usage: kxnb09" -- --help
grep -q "usage: kxnb09" "$work/out" && [ ! -s "$work/err" ] || fail "the usage asked for is not on standard output alone"
expect "help names the link" 0 "$link_flags" -- -h
expect "help names the flags" 0 "$hook_flags" -- -h
grep -q tghooki "$work/out" && fail "the help names tghooki.obj, which the package does not ship"
expect "no image" 2 "no image named" --
[ -s "$work/out" ] && fail "the usage of a wrong command line went to standard output"
expect "unknown option" 2 "unknown argument --frobnicate" -- --frobnicate "$programs/hooked.exe"
expect "-o without a value" 2 "-o needs a value" -- "$programs/hooked.exe" -o

# What cannot be made traceable: status 1, the reason and what to change.
printf 'not an image at all\n' >"$work/text.exe"
expect "missing file" 1 "cannot read $work/none.exe: No such file or directory" -- "$work/none.exe"
expect "a folder" 1 "cannot read $work: Is a directory" -- "$work"
expect "not an image" 1 "not a PE32 image: no MZ header" -- "$work/text.exe"
expect "stripped" 1 "no symbol table (linked with -s, or stripped): link it without -s" -- -o "$work/x.exe" "$programs/stripped.exe"
expect "no build id" 1 "link it with $link_flags" -- -o "$work/x.exe" "$programs/noid.exe"
# The hooks are told first (the flags, the hook routines, the wrappers), then
# the build id; none of these needs the objdump.
wrappers="or build it with the package's compiler wrappers kxcc and kxc++, or with kestrix_traceable() in CMake"
for image in nohooks nohooks_noid; do
    expect "$image" 1 "no hook routines (no symbol _ProfileHook32): compile the code to trace with $hook_flags and link it with the hook routines lib/libkxhooks.a of the package and $link_flags" \
        PATH=/nonexistent -- -o "$work/x.exe" "$programs/$image.exe"
    expect "$image: the wrappers" 1 "$wrappers" PATH=/nonexistent -- -o "$work/x.exe" "$programs/$image.exe"
done
for image in nocalls nocalls_noid; do
    expect "$image" 1 "no function of the image calls the hook routines: compile the code to trace with $hook_flags; $wrappers" \
        PATH=/nonexistent -- -o "$work/x.exe" "$programs/$image.exe"
done
grep -q tghooki "$work/err" && fail "a refusal names tghooki.obj, which the package does not ship"
expect "no lines" 1 "compiled without -g: the line table has no line of plain.c" -- -o "$work/x.exe" "$programs/nolines.exe"
# Without its debug sections the image has neither lines nor .file symbols.
expect "debug sections stripped" 1 "compiled without -g: the line table has no line of unnamed.obj" \
    -- -o "$work/x.exe" "$programs/nodebug.exe"
[ -e "$work/x.exe" ] && fail "a refused image left an output"
# ... but an image without hooks on purpose is described.
expect "unhooked on purpose" 0 "plain.obj:" -- --unhooked -o "$work/unhooked.exe" "$programs/nohooks.exe"

# A refusal in place leaves the image as it was, and no temporary file.
cp "$programs/nolines.exe" "$work/inplace_refused.exe"
expect "refused in place" 1 "compiled without -g" -- "$work/inplace_refused.exe"
cmp -s "$programs/nolines.exe" "$work/inplace_refused.exe" || fail "a refusal changed the image"
ls "$work" | grep -q 'kxnb09-' && fail "a temporary file was left: $(ls "$work")"

# Made traceable: to another file, and in place (the same bytes, the mode kept);
# a second run gives the same image.
expect "to another file" 0 "plain.obj: 2 procedures" -- -o "$work/copy.exe" "$programs/hooked.exe"
grep -q "^tghooki.obj: " "$work/out" || fail "no hook unit reported: $(cat "$work/out")"
cmp -s "$programs/hooked.exe" "$work/copy.exe" && fail "-o gave the image unchanged"
cp "$programs/hooked.exe" "$work/inplace.exe"
chmod 0750 "$work/inplace.exe"
expect "in place" 0 "" -- --quiet "$work/inplace.exe"
[ -s "$work/out" ] && fail "--quiet printed: $(cat "$work/out")"
cmp -s "$work/copy.exe" "$work/inplace.exe" || fail "in place and -o differ"
[ "$(stat -c %a "$work/inplace.exe")" = 750 ] || fail "the mode was not kept: $(stat -c %a "$work/inplace.exe")"
expect "second run" 0 "" -- -q "$work/inplace.exe"
cmp -s "$work/copy.exe" "$work/inplace.exe" || fail "a second run changed the image"
expect "unwritable output" 1 "cannot write $work/no/such/folder.exe" -- -o "$work/no/such/folder.exe" "$programs/hooked.exe"

# A SIGTERM while the new image waits to take its name (the rename of a shim
# preloaded into the tool raises it): the part file goes, the image stays as
# it was, and the tool ends with the signal's status.
host_cc=$(command -v cc || command -v gcc || true)
if [ -n "$host_cc" ]; then
    printf '#include <signal.h>\nint rename(const char* from, const char* to) { (void)from; (void)to; raise(SIGTERM); return -1; }\n' \
        >"$work/sigterm_rename.c"
    "$host_cc" -shared -fPIC -o "$work/sigterm_rename.so" "$work/sigterm_rename.c" || fail "the shim does not build"
    cp "$programs/hooked.exe" "$work/signalled.exe"
    expect "SIGTERM before the rename" 143 "" LD_PRELOAD="$work/sigterm_rename.so" ASAN_OPTIONS=verify_asan_link_order=0 \
        -- -q "$work/signalled.exe"
    cmp -s "$programs/hooked.exe" "$work/signalled.exe" || fail "a SIGTERM changed the image"
    ls "$work" | grep -q 'signalled.exe.kxnb09' && fail "SIGTERM left a part file: $(ls "$work")"
else
    echo "no C compiler for the build machine: the SIGTERM check is left out"
fi

# The objdump: named, from the environment, on PATH by its prefix, beside the compiler.
expect "objdump named" 0 "" PATH=/nonexistent -- -q --objdump "$objdump" -o "$work/o1.exe" "$programs/hooked.exe"
expect "objdump named, missing" 1 "cannot find the objdump $work/none (named by --objdump)" \
    -- -o "$work/o2.exe" --objdump "$work/none" "$programs/hooked.exe"
expect "objdump from the environment" 0 "" PATH=/nonexistent KXNB09_OBJDUMP="$objdump" -- -q -o "$work/o3.exe" "$programs/hooked.exe"
expect "objdump from the environment, missing" 1 "(named by KXNB09_OBJDUMP)" KXNB09_OBJDUMP=no-such-objdump \
    -- -o "$work/o4.exe" "$programs/hooked.exe"
mkdir -p "$work/prefixed" "$work/compiler"
ln -sf "$objdump" "$work/prefixed/i686-w64-mingw32-objdump"
expect "objdump on PATH" 0 "" PATH="$work/prefixed" -- -q -o "$work/o5.exe" "$programs/hooked.exe"
ln -sf "$gcc" "$work/compiler/i686-w64-mingw32-gcc"
if [ -x "$(dirname "$(readlink -f "$gcc")")/i686-w64-mingw32-objdump" ]; then
    expect "objdump beside the compiler" 0 "" PATH="$work/compiler" -- -q -o "$work/o6.exe" "$programs/hooked.exe"
fi
expect "no objdump" 1 "cannot find the toolchain's objdump (i686-w64-mingw32-objdump): put it on PATH, or name it" \
    PATH=/nonexistent -- -o "$work/o7.exe" "$programs/hooked.exe"
# objdump's standard error is no part of the line table (a line of it that
# reads like a row, at an address of plain.c's code, would add a source
# file); when objdump fails, it is shown.
address=$("$objdump" --wide --dwarf=decodedline "$programs/hooked.exe" | awk '$1 == "plain.c" && $3 ~ /^0x/ {print $3; exit}')
[ -n "$address" ] || fail "no row of plain.c in the line table of hooked.exe"
cat >"$work/noisy-objdump" <<EOF
#!/bin/sh
echo "noise.c 9 $address x" >&2
exec "$objdump" "\$@"
EOF
cat >"$work/failing-objdump" <<'EOF'
#!/bin/sh
echo "objdump: cannot read the debug information" >&2
exit 1
EOF
chmod +x "$work/noisy-objdump" "$work/failing-objdump"
expect "objdump writing to standard error" 0 "" -- -q --objdump "$work/noisy-objdump" -o "$work/o8.exe" "$programs/hooked.exe"
expect "objdump failing" 1 "could not read the line table of $programs/hooked.exe (exit status 1):" \
    -- --objdump "$work/failing-objdump" -o "$work/o9.exe" "$programs/hooked.exe"
expect "objdump failing: its errors" 1 "objdump: cannot read the debug information" \
    -- --objdump "$work/failing-objdump" -o "$work/o9.exe" "$programs/hooked.exe"
for f in o1 o3 o5 o8; do
    cmp -s "$work/copy.exe" "$work/$f.exe" || fail "$f.exe differs from copy.exe"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
