#!/usr/bin/env bash
# The shipped package as a user takes it: installed into a folder of the build
# tree (then moved, since the package must work wherever it lands), the CMake
# example (examples/cmake: a C++ program of two files and a DLL of its own)
# configured against it with its toolchain file and built, the make example
# (examples/make: an optimized C program and its DLL) built by make with the
# compiler wrapper kxcc.  Each program runs untraced and traced by the
# installed launcher of the console host (bin/kxtrace, which runs kxtrace.exe
# under Wine), given the Linux paths.  The traced run must print what the
# untraced one prints and end with its status, and leave a complete trace
# without a warning; its summary must count each function's calls under its
# readable C++ name, group them by class and count the DLL's calls.  A small
# program that echoes its input, linked by kxcc under a name without an
# extension and from a response file, is traced the same way, and again on
# more input, the two runs compared by the installed kxreport; programs
# built without the hook flags or without kxnb09 are refused with the step
# they miss; run.sh traces it on a terminal (typed input, Ctrl-C) and off
# one.
#
#   package_runs.sh BUILD_DIR SOURCE_DIR "HOOK FLAGS" "HOOK LINK FLAGS"
# (the flags that make code traceable, as the tools' messages name them)
set -u
hook_flags=$3
hook_link_flags=$4
source "$2/tests/hooks_run/run_helpers.sh"
real_run_setup "$1" "$2" package
# The build's Wine prefix (and its server) for every program, wherever it lies.
export WINEPREFIX=$build/wineprefix

# Install, then move: nothing in the package may name the folder it was
# installed into, nor the build tree.
cmake --install "$build" --prefix "$work/installed" >install.out 2>&1 || { failed "cmake --install" install.out; exit 1; }
mv "$work/installed" "$work/kestrix"
prefix=$work/kestrix
# The file tools in two forms: the Windows programs (bin/NAME.exe) and their
# Linux builds (bin/NAME); kxtrace's launcher runs kxtrace.exe under Wine.
file_tools=(kxreport kxexport qvdump kxappend)
if grep -rl -e "$work/installed" -e "$build" -e "$source" "$prefix/lib/cmake" "$prefix/bin/kxcc" "$prefix/bin/kxc++" \
     "$prefix/bin/kxtrace" >paths.out; then
  failed "the package names the folders it was built or installed in" paths.out
fi
for file in bin/kxtrace.exe bin/kxexport.exe bin/kxreport.exe bin/qvdump.exe bin/kxappend.exe bin/kxmodel.dll bin/kxres.dll \
            bin/libstdc++-6.dll bin/kxnb09 bin/kxcc bin/kxc++ bin/kxtrace "${file_tools[@]/#/bin/}" lib/libkxhooks.a include/kxhooks.h \
            lib/cmake/Kestrix/KestrixConfig.cmake lib/cmake/Kestrix/KestrixConfigVersion.cmake \
            lib/cmake/Kestrix/KestrixHookFlags.cmake lib/cmake/Kestrix/KestrixLink.cmake \
            lib/cmake/Kestrix/toolchain-mingw-i686.cmake \
            share/doc/kestrix/README.md; do
  [ -e "$prefix/$file" ] || failed "the package has no $file"
done
# The Linux builds are programs of this host (no script that needs Wine), and
# every library they load is found from the moved package, the message
# table too (it is loaded by its name beside the model's library).
for tool in "${file_tools[@]}"; do
  [ "$(head -c 4 "$prefix/bin/$tool" 2>/dev/null | tr -d '\177')" = ELF ] ||
    failed "bin/$tool is not a Linux program"
  ldd "$prefix/bin/$tool" >"$tool.ldd" 2>&1
  grep -q "not found" "$tool.ldd" && failed "bin/$tool: libraries not found" "$tool.ldd"
  grep -q "$prefix/lib/libkxplatform.so\|$prefix/bin/../lib/libkxplatform.so" "$tool.ldd" ||
    [ "$tool" = qvdump ] || failed "bin/$tool does not load the package's libraries" "$tool.ldd"
done
[ -f "$prefix/lib/libkxres.so" ] || failed "the package has no lib/libkxres.so (the Linux tools' message table)"
# The installed README names what the package holds, and nothing of the
# source tree (scripts, docs/).
readme=$prefix/share/doc/kestrix/README.md
grep -oE '`(bin|lib|include|share)/[^` ]*`' "$readme" | tr -d '`' | sort -u >readme.paths
while read -r path; do
  case "$path" in
    *'*'*) compgen -G "$prefix/$path" >/dev/null || echo "$path" ;;
    *) [ -e "$prefix/${path%/}" ] || echo "$path" ;;
  esac
done <readme.paths >readme.missing
[ -s readme.missing ] && failed "the installed README names what the package does not hold" readme.missing
grep -nE 'scripts/|docs/|run\.sh' "$readme" >readme.source && failed "the installed README names the source tree" readme.source
# The console host: the package's launcher of kxtrace.exe, which shares the
# program's console and ends with its status.
host=$prefix/bin/kxtrace

# Runs PROGRAM [ARGS...] untraced (NAME.untraced.out), which must end with
# STATUS, and traced (NAME.traced.out, NAME.trc, with the function, class and
# module summaries), and compares them.  Each run reads NAME.in where there
# is one.
trace_program() {
  local name=$1 expected=$2 program=$3 input=/dev/null
  shift 3
  [ -f "$name.in" ] && input=$name.in
  timeout 300 $run "$program" "$@" <"$input" >"$name.untraced.out" 2>&1
  local untraced=$?
  [ $untraced -eq "$expected" ] || failed "$name: untraced status $untraced, expected $expected" "$name.untraced.out"
  timeout 600 "$host" -o "$name.trc" -summary function,class,module "$program" "$@" <"$input" >"$name.traced.out" 2>&1
  local traced=$?
  tr -d '\r' <"$name.traced.out" >"$name.traced.txt"
  grep -q "^Trace complete\.$" "$name.traced.txt" || failed "$name: no 'Trace complete.'" "$name.traced.txt"
  if grep -E "^(Warning|Error):" "$name.traced.txt" >"$name.warnings"; then
    failed "$name: the host warned" "$name.traced.txt"
  fi
  [ $traced -eq $untraced ] || failed "$name: traced status $traced, untraced $untraced" "$name.traced.txt"
  grep -qx "The program exited with code $untraced\." "$name.traced.txt" ||
    failed "$name: kxtrace does not say that the program exited with $untraced" "$name.traced.txt"
  # Every line of the program's, in its order, among the host's lines.
  tr -d '\r' <"$name.untraced.out" | awk 'NR == FNR {want[++n] = $0; next} i < n && $0 == want[i + 1] {++i}
    END {exit i == n ? 0 : 1}' - "$name.traced.txt" ||
    failed "$name: the traced run does not print what the untraced one prints" "$name.untraced.out"
}

# NAME|CALLS lines: the function summary's calls.
expect_calls() {
  local name=$1 function calls got
  while IFS='|' read -r function calls; do
    got=$(calls_of "$name.traced.txt" "$function")
    [ "$got" = "$calls" ] || failed "$name: $function called ${got:-never}, expected $calls" "$name.traced.txt"
  done
}
# KIND|NAME|CALLS lines: the class and module rows (a module by the end of
# its path).
expect_rows() {
  local name=$1 kind unit calls got
  while IFS='|' read -r kind unit calls; do
    got=$(calls_of "$name.traced.txt" "$unit" "$([ "$kind" = class ] && echo Class || echo Module)")
    [ "$got" = "$calls" ] || failed "$name: $kind $unit with ${got:-no} calls, expected $calls" "$name.traced.txt"
  done
}
# The DLL exports what its program calls, never the hook routines.
expect_exports() {
  local dll=$1
  shift
  i686-w64-mingw32-objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {exit} on {print $NF}' \
    >"$(basename "$dll").exports"
  [ "$(LC_ALL=C sort "$(basename "$dll").exports")" = "$(printf '%s\n' "$@" | LC_ALL=C sort)" ] ||
    failed "$(basename "$dll") exports other names than $*" "$(basename "$dll").exports"
}

# kestrix_traceable on a small project: a static library made traceable and
# linked into a traceable program gives the program a unit of its own; a
# project with another compiler, or a link that would strip the image or link
# gprof's start-up files, is refused when it is configured.
mkdir -p small
cat >small/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(small C)
find_package(Kestrix REQUIRED)
add_library(part STATIC part.c)
kestrix_traceable(part)
add_executable(small main.c)
target_link_libraries(small PRIVATE part)
kestrix_traceable(small)
if(EXTRA_LINK_OPTION)
  target_link_options(small PRIVATE ${EXTRA_LINK_OPTION})
endif()
EOF
printf 'int part(int x) { return x + 1; }\n' >small/part.c
printf 'int part(int x);\nint main(void) { return part(-1); }\n' >small/main.c
toolchain=-DCMAKE_TOOLCHAIN_FILE=$prefix/lib/cmake/Kestrix/toolchain-mingw-i686.cmake
if cmake -S small -B small-build -G Ninja "$toolchain" >small.configure.out 2>&1 &&
   cmake --build small-build >small.build.out 2>&1; then
  "$prefix/bin/kxnb09" small-build/small.exe >small.units 2>&1
  grep -q "^part.obj: 1 procedures" small.units || failed "small: no unit of the static library" small.units
else
  failed "small: the project with a static library does not build" small.build.out
  sed 's/^/    /' small.configure.out
fi
while IFS='|' read -r case option message; do
  rm -rf small-refused
  if cmake -S small -B small-refused -G Ninja $option >small-refused.out 2>&1; then
    failed "small: $case is not refused" small-refused.out
  elif ! tr -d '\n' <small-refused.out | tr -s ' ' | grep -qF -- "$message"; then
    failed "small: $case is refused without the reason ($message)" small-refused.out
  fi
done <<EOF
another compiler|-DCMAKE_C_COMPILER=gcc -DCMAKE_PREFIX_PATH=$prefix|configure the project with -DCMAKE_TOOLCHAIN_FILE=
-s in the linker flags|$toolchain -DCMAKE_EXE_LINKER_FLAGS=-s|CMAKE_EXE_LINKER_FLAGS holds -s, which strips
a strip option of the target|$toolchain -DEXTRA_LINK_OPTION=-Wl,--strip-all|LINK_OPTIONS hold -Wl,--strip-all
-pg in the compiler flags|$toolchain -DCMAKE_C_FLAGS=-pg|CMAKE_C_FLAGS holds -pg
EOF

# A project that links with the plain signature of target_link_libraries
# (no PRIVATE or PUBLIC): kestrix_traceable, called before the project's own
# calls or after them, leaves the project its signature, on the program and on
# the static library alike.
mkdir -p plain
cp small/part.c small/main.c plain/
cat >plain/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(plain C)
find_package(Kestrix REQUIRED)
add_library(part STATIC part.c)
add_executable(plain main.c)
if(TRACEABLE_FIRST)
  kestrix_traceable(part)
  kestrix_traceable(plain)
endif()
target_link_libraries(plain part)
target_link_libraries(part kernel32)
if(NOT TRACEABLE_FIRST)
  kestrix_traceable(part)
  kestrix_traceable(plain)
endif()
EOF
for first in ON OFF; do
  if cmake -S plain -B plain-$first -G Ninja "$toolchain" -DTRACEABLE_FIRST=$first >plain-$first.configure.out 2>&1 &&
     cmake --build plain-$first >plain-$first.build.out 2>&1; then
    "$prefix/bin/kxnb09" plain-$first/plain.exe >plain-$first.units 2>&1
    grep -q "^part.obj: 1 procedures" plain-$first.units && grep -q "^main.obj: 1 procedures" plain-$first.units ||
      failed "plain (kestrix_traceable first: $first): the program or its static library is not traceable" plain-$first.units
  else
    failed "plain (kestrix_traceable first: $first): the project with the plain signature does not build" \
      plain-$first.build.out
    sed 's/^/    /' plain-$first.configure.out
  fi
done

# A project that takes in a library folder with add_subdirectory before it
# finds the package (vendored libraries first) and makes its targets
# traceable from the parent: a DLL and a static library made in the other
# folder, traced with the program.
mkdir -p nested/lib
cat >nested/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(nested C)
add_subdirectory(lib)
find_package(Kestrix REQUIRED)
add_executable(nested main.c)
target_link_libraries(nested PRIVATE part words)
kestrix_traceable(part)
kestrix_traceable(words)
kestrix_traceable(nested)
EOF
cat >nested/lib/CMakeLists.txt <<'EOF'
add_library(part STATIC part.c)
add_library(words SHARED words.c)
set_target_properties(words PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
EOF
cp small/part.c nested/lib/
printf '__declspec(dllexport) int words(int n) { return n * 2; }\n' >nested/lib/words.c
cat >nested/main.c <<'EOF'
#include <stdio.h>
int part(int x);
int words(int n);
int main(void) {
  puts("nested");
  return part(-1) + words(part(0)) + words(-1);
}
EOF
if cmake -S nested -B nested-build -G Ninja "$toolchain" >nested.configure.out 2>&1 &&
   cmake --build nested-build >nested.build.out 2>&1; then
  "$prefix/bin/kxnb09" nested-build/words.dll >nested.units 2>&1
  grep -q "^words.obj: 1 procedures" nested.units || failed "nested: the DLL of the other folder is not traceable" nested.units
  trace_program nested 0 nested-build/nested.exe
  expect_calls nested <<'EOF'
main|1
part|2
words|2
EOF
else
  failed "nested: the project that makes the targets of its library folder traceable does not build" \
    nested.build.out
  sed 's/^/    /' nested.configure.out
fi

# The CMake example: configured against the package with its toolchain file
# alone (which finds the package it came with), built.
if cmake -S "$source/examples/cmake" -B "$work/shop" -G Ninja "$toolchain" >shop.configure.out 2>&1 &&
   cmake --build "$work/shop" >shop.build.out 2>&1; then
  expect_exports "$work/shop/stock.dll" _ZN5stock10OutOfStockC1EPKci _ZN5stock10OutOfStockC2EPKci \
    _ZN5stock5Shelf4fillEPKci _ZN5stock5Shelf4findEPKc _ZN5stock5Shelf4takeEPKci _ZNK5stock10OutOfStock4leftEv \
    _ZNK5stock5Shelf4findEPKc _ZNK5stock5Shelf5countEPKc _ZTIN5stock10OutOfStockE _ZTVN5stock10OutOfStockE
  # One order refused: status 1.
  trace_program shop 1 "$work/shop/shop.exe"
  # The order of five plums is refused: stock::OutOfStock, thrown in the DLL
  # through pack and sell, caught in serve.
  tr -d '\r' <shop.untraced.out | grep -q "^5 x plum: refused, 3 left$" || failed "shop: no refused order" shop.untraced.out
  expect_calls shop <<'EOF'
main|1
stock::Shelf::fill(char const*, int)|3
stock::Shelf::find(char const*)|7
stock::Shelf::find(char const*) const|10
stock::Shelf::count(char const*) const|3
stock::Shelf::take(char const*, int)|4
stock::OutOfStock::OutOfStock(char const*, int)|1
stock::OutOfStock::left() const|1
stock::OutOfStock::~OutOfStock()|1
shop::Till::Till(stock::Shelf&)|1
shop::Till::serve(shop::Order const*, int)|1
shop::Till::sell(shop::Order const&)|4
shop::Till::pack(shop::Order const&)|4
EOF
  grep -A1 "^User events of " shop.traced.txt | grep -q "^ *1  order refused$" || failed "shop: no user event" shop.traced.txt
  expect_rows shop <<'EOF'
class|stock::Shelf|27
class|stock::OutOfStock|3
class|shop::Till|10
module|stock.dll|30
module|shop.exe|16
EOF
else
  failed "the CMake example does not build against the package" shop.build.out
  sed 's/^/    /' shop.configure.out
fi

# The make example: plain make with CC=kxcc from the package's bin.  Optimized,
# its functions end in jumps to others (tail calls), across the DLL too.
cp -r "$source/examples/make" "$work/wordcount"
if PATH=$prefix/bin:$PATH make -C "$work/wordcount" >wordcount.build.out 2>&1; then
  expect_exports "$work/wordcount/words.dll" countWords longestWord
  trace_program wordcount 0 "$work/wordcount/wordcount.exe"
  expect_calls wordcount <<'EOF'
main|1
longest|3
longestWord|3
report|3
countWords|3
show|3
EOF
  expect_rows wordcount <<'EOF'
module|words.dll|6
EOF
else
  failed "the make example does not build with kxcc" wordcount.build.out
fi
# A program that echoes the lines it reads (and says on standard error how
# many letters it read), made traceable by kxcc from the package's bin:
# linked under a name without an extension (gcc writes echoline.exe), and
# from a response file under a name with a blank, without an extension.
programs=$source/tests/package/programs
printf 'first line\nsecond line\n' >lines.in
cp lines.in echoline.in
cp lines.in echo_rsp.in
printf '%s\n' '-o "echo line"' "'$work/echoline.o'" >link.rsp
if PATH=$prefix/bin:$PATH kxcc -o echoline "$programs/echoline.c" >echoline.build.out 2>&1 &&
   PATH=$prefix/bin:$PATH kxcc -c -o echoline.o "$programs/echoline.c" >>echoline.build.out 2>&1 &&
   PATH=$prefix/bin:$PATH kxcc @link.rsp >>echoline.build.out 2>&1; then
  for name in echoline echo_rsp; do
    program=$work/echoline.exe
    [ $name = echo_rsp ] && program="$work/echo line.exe"
    trace_program $name 0 "$program"
    grep -q "^echo: second line$" $name.traced.txt || failed "$name: the program did not read its input" $name.traced.txt
    expect_calls $name <<'EOF'
main|1
echo|2
EOF
  done
  # A second run on more input, compared with the first by the installed
  # kxreport: each run's calls as its table and kxtrace's summary have
  # them, and the change.
  printf 'one\ntwo\nthree\nfour\nfive\n' >echo_five.in
  trace_program echo_five 0 "$work/echoline.exe"
  "$prefix/bin/kxreport" echo_five.trc -diff echoline.trc -csv >diff.csv 2>diff.err || failed "kxreport -diff failed" diff.err
  "$prefix/bin/kxreport" echo_five.trc -csv >five.csv 2>five.err || failed "kxreport failed" five.err
  tr -d '\r' <diff.csv | awk -F, '$1 == "echo" || $1 == "main" {print $1, $2, $3, $4, $13}' >diff.rows
  sort diff.rows >diff.sorted
  printf '%s\n' "echo 2 5 3 both" "main 1 1 0 both" | diff - diff.sorted >diff.mismatch ||
    failed "kxreport -diff: echo's and main's calls in the two runs (want, then got)" diff.mismatch
  [ "$(tr -d '\r' <five.csv | awk -F, '$1 == "echo" {print $2}')" = "$(calls_of echo_five.traced.txt echo)" ] ||
    failed "kxreport's table and kxtrace's summary count echo's calls apart" five.csv
  # On a console one column narrower than the callers' tree, the tree gives
  # up a column of its names: no line is wider than the terminal, and on
  # Wine's console, as on Windows', no line fills it (the console puts an
  # empty line after a line that fills it): the Linux build on a terminal,
  # the Windows program on Wine's console.  Wine draws blanks as cursor
  # moves: taken back to blanks.
  # on_console FORM COLUMNS: the tree as the terminal shows it (FORM.console).
  on_console() {
    local command="'$prefix/bin/kxreport'"
    [ "$1" = windows ] && command="bash '$source/scripts/wine-run.sh' '$prefix/bin/kxreport.exe'"
    script -qec "stty cols $2 rows 50; $command echo_five.trc -callers echo" /dev/null </dev/null >"$1.console.raw"
    perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g' "$1.console.raw" | tr -d '\r' >"$1.console"
  }
  for form in linux windows; do
    on_console $form 200
    widest=$(awk '{if (length($0) > w) w = length($0)} END {print w + 0}' $form.console)
    on_console $form $((widest - 1))
    # The widest line the form may write on a terminal of COLUMNS columns.
    fits=$((widest - 1))
    [ $form = windows ] && fits=$((widest - 2))
    if ! grep -q '^echo ' $form.console || grep -q '^$' $form.console ||
       awk -v w=$fits 'length($0) > w' $form.console | grep -q .; then
      failed "kxreport ($form) on a console of $((widest - 1)) columns: lines wider than $fits, or empty ones" \
        $form.console
    fi
  done
else
  failed "kxcc does not link the echo program under names without an extension" echoline.build.out
fi

# Both forms of the file tools are one program: each Linux build and its
# Windows program (under Wine) run with the same choices, each in a folder
# of its own, on the same traces: real ones (the echo program's two runs), a
# joined one (both runs as two logical trace files, as the generator
# appends a run) and damaged ones (cut short; eight bytes overwritten early
# in the file, where the events of so small a trace lie).  Each run must print the
# same, byte for byte (CSV rows end in \r\n from both), end with the same
# status and leave the same files.  Standard error is text for a terminal,
# and qvdump's XML is text with the system's line ends: those are compared
# without the line ends' carriage returns (and the XML without the number
# of its agent, which is the time of the conversion).
if [ -f echoline.trc ] && [ -f echo_five.trc ]; then
  rm -rf forms
  for form in linux windows; do
    mkdir -p forms/$form
    cp echoline.trc echo_five.trc forms/$form/
    cat echoline.trc echo_five.trc >forms/$form/joined.trc
    size=$(stat -c %s echo_five.trc)
    head -c $((size * 2 / 3)) echo_five.trc >forms/$form/damaged.trc
    cp echo_five.trc forms/$form/garbled.trc
    printf '\377\377\377\377\377\377\377\377' | dd of=forms/$form/garbled.trc bs=1 seek=$((size * 14 / 100)) conv=notrunc 2>/dev/null
  done
  forms_run=0
  # both_forms TOOL ARGUMENTS...: run N writes N.out, N.err.txt and N.status
  # in each form's folder.
  both_forms() {
    local tool=$1 form
    shift
    forms_run=$((forms_run + 1))
    for form in linux windows; do
      local command=("$prefix/bin/$tool")
      [ $form = windows ] && command=(bash "$source/scripts/wine-run.sh" "$prefix/bin/$tool.exe")
      (cd forms/$form && timeout 300 "${command[@]}" "$@" </dev/null >$forms_run.out 2>$forms_run.err
       echo $? >$forms_run.status)
      tr -d '\r' <forms/$form/$forms_run.err >forms/$form/$forms_run.err.txt && rm forms/$form/$forms_run.err
    done
    echo "$tool $*" >forms/$forms_run.run
  }
  # The status each run must end with ("-": either), then the run.
  while read -r expected tool arguments; do
    both_forms "$tool" $arguments
    [ "$expected" = - ] || [ "$(cat forms/linux/$forms_run.status)" = "$expected" ] ||
      failed "$tool $arguments: status $(cat forms/linux/$forms_run.status), expected $expected" \
        forms/linux/$forms_run.err.txt
  done <<'EOF'
0 kxreport echo_five.trc
0 kxreport echo_five.trc -stats -sort calls
0 kxreport echo_five.trc -callers echo
0 kxreport echo_five.trc -callees main
0 kxreport echo_five.trc -diff echoline.trc
0 kxreport echo_five.trc -diff echoline.trc -csv
0 kxreport echo_five.trc -csv -stats
0 kxreport echo_five.trc -json -by module
0 kxreport echo_five.trc -info
0 kxreport echo_five.trc -patterns
0 kxreport echo_five.trc -notes -csv
0 kxreport joined.trc
0 kxreport joined.trc -csv
0 kxreport joined.trc -callees main -json
1 kxreport damaged.trc
1 kxreport damaged.trc -info
- kxreport garbled.trc -stats
1 kxreport missing.trc
1 kxreport echo_five.trc -sort nothing
0 kxexport echo_five.trc
0 kxexport joined.trc -timeline -folded
1 kxexport damaged.trc
- kxexport garbled.trc
0 qvdump echo_five.trc
0 qvdump joined.trc
1 qvdump damaged.trc
- qvdump garbled.trc
1 qvdump missing.trc
0 kxappend joined.trc
1 kxappend echo_five.trc
1 kxappend damaged.trc
EOF
  # The XML's agent is numbered by the clock of the conversion: left out.
  for xml in forms/*/*.trcxml; do
    tr -d '\r' <"$xml" | sed -E 's/(agentId|agentIdRef)="[0-9]+"/\1="A"/g' >"$xml.txt" && rm "$xml"
  done
  for ((n = 1; n <= forms_run; ++n)); do
    for part in out err.txt status; do
      cmp -s forms/linux/$n.$part forms/windows/$n.$part && continue
      diff forms/linux/$n.$part forms/windows/$n.$part | cat -A | head -20 >forms.mismatch
      failed "$(cat forms/$n.run): the Linux build and the Windows program differ in .$part (< Linux, > Windows)" \
        forms.mismatch
    done
  done
  diff -r -q forms/linux forms/windows >forms.files || failed "the two forms leave other files" forms.files
  ls forms/linux/echo_five.json forms/linux/echo_five.svg forms/linux/echo_five.trcxml.txt forms/linux/joined.app \
    >forms.outputs 2>&1 || failed "the tools did not write their files" forms.outputs
  # One \r\n at the end of every CSV line (the Windows program's text-mode
  # output wrote \r\r\n).
  for run in $(grep -l -e -csv forms/*.run); do
    n=$(basename "$run" .run)
    if ! [ -s forms/windows/$n.out ] || grep -q $'\r\r' forms/windows/$n.out ||
       [ "$(grep -c $'\r$' forms/windows/$n.out)" != "$(wc -l <forms/windows/$n.out)" ]; then
      failed "$(cat forms/$n.run): not one CR LF at the end of each line" forms/windows/$n.out
    fi
  done
fi

# Programs that miss a step are refused, each with the step: one compiled
# without the hook flags (compile it with them, or with kxcc), one linked
# with the hook routines but not made traceable by kxnb09.
cc=i686-w64-mingw32-gcc-posix
read -r -a compile_flags <<<"$hook_flags"
read -r -a link_flags <<<"$hook_link_flags"
if $cc -g -o nohooks.exe "$programs/echoline.c" >refused.build.out 2>&1 &&
   $cc "${compile_flags[@]}" -c -o hooked.o "$programs/echoline.c" >>refused.build.out 2>&1 &&
   $cc -o nokxnb09.exe hooked.o "$prefix/lib/libkxhooks.a" "${link_flags[@]}" >>refused.build.out 2>&1; then
  while IFS='|' read -r name step; do
    timeout 300 "$host" "$name.exe" </dev/null >"$name.refused.out" 2>&1
    refused=$?
    [ $refused -eq 126 ] || failed "$name: kxtrace's status $refused, expected 126" "$name.refused.out"
    tr -d '\r' <"$name.refused.out" | tr -s '\n ' '  ' | grep -qF -- "$step" ||
      failed "$name: kxtrace does not name the step it misses ($step)" "$name.refused.out"
  done <<EOF
nohooks|$hook_flags
nokxnb09|kxnb09
EOF
else
  failed "the programs that miss a step do not build" refused.build.out
fi

# run.sh --program traces the echo program, which shares the terminal as with
# kxtrace itself: its output appears while it runs, a typed line reaches it,
# Ctrl-C ends it with the trace finished (and converted), status 130; off a
# terminal its standard error stays apart.  run.sh uses the windows-release
# build of the source tree: only in that build.
if [ -f echoline.exe ] && [ "$(cd "$build" && pwd -P)" = "$(cd "$source/build/windows-release" 2>/dev/null && pwd -P)" ]; then
  timeout 600 bash "$source/scripts/run.sh" --program echoline.exe <lines.in >runsh.out 2>runsh.err
  ran=$?
  tr -d '\r' <runsh.out >runsh.txt
  [ $ran -eq 0 ] || failed "run.sh off a terminal: status $ran" runsh.err
  grep -q "^echo: second line$" runsh.txt || failed "run.sh off a terminal: no output of the program" runsh.txt
  grep -q "letters read" runsh.txt && failed "run.sh off a terminal: standard error in standard output" runsh.txt
  grep -q "letters read" runsh.err || failed "run.sh off a terminal: the program's standard error is lost" runsh.err

  # On a terminal (script's): what it shows, without Wine's cursor moves and
  # blanks.
  rm -f echoline.trc echoline.trcxml typed
  mkfifo typed
  script -qefc "bash '$source/scripts/run.sh' --program '$work/echoline.exe'" /dev/null <typed >terminal.out 2>&1 &
  terminal=$!
  exec 3>typed
  shown() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' terminal.out | tr -d '\r '; }
  # wait_for TEXT: until the terminal shows TEXT (blanks removed), for at
  # most five minutes, while run.sh runs.
  wait_for() {
    local i
    for ((i = 0; i < 600; ++i)); do
      shown | grep -qF -- "$1" && return 0
      kill -0 $terminal 2>/dev/null || return 1
      sleep 0.5
    done
    return 1
  }
  if ! wait_for "typealine:"; then
    failed "run.sh on a terminal: the program's output does not appear while it runs" terminal.out
  # Enter, as a terminal sends it: a carriage return.
  elif ! { printf 'hello\r' >&3 && wait_for "echo:hello"; }; then
    failed "run.sh on a terminal: the typed line does not reach the program" terminal.out
  fi
  printf '\003' >&3
  wait_for "Flamegraph:" || true
  exec 3>&-
  for ((i = 0; i < 120; ++i)); do
    kill -0 $terminal 2>/dev/null || break
    sleep 0.5
  done
  kill -0 $terminal 2>/dev/null && { kill $terminal; failed "run.sh on a terminal did not end" terminal.out; }
  wait $terminal
  ran=$?
  shown >terminal.txt
  [ $ran -eq 130 ] || failed "run.sh on a terminal: status $ran after Ctrl-C, expected 130" terminal.txt
  grep -q "Ctrl-Cendedtheprogram" terminal.txt || failed "run.sh on a terminal: Ctrl-C did not end the program" terminal.txt
  [ -s echoline.trcxml ] || failed "run.sh on a terminal: the trace that Ctrl-C ended was not finished and converted" terminal.txt
else
  echo "run.sh --program: not run here (it uses $source/build/windows-release)"
fi
exit $status
