#!/usr/bin/env bash
# The product's lint: clang-tidy (Debian's clang-tidy-14) with the checks of
# .clang-tidy over the product's C and C++ sources (the product's headers
# through the sources that include them), in two passes:
#   native   every source of the native build but those of tests/, fuzz/,
#            bench/, testsupport/ and testprograms/, from the native
#            preset's compile commands (configured, not built, in
#            build/lint);
#   windows  the sources that only the Windows build compiles
#            (platform/src/win32/*, kxres's DLL, the hooks' Win32 side) and
#            the shared ones with a Windows branch (_WIN32), from the
#            windows preset's compile commands (configured in
#            build/lint-windows), parsed for i686-w64-mingw32 with the
#            cross compiler's C++ headers.
# Prints each finding once and a summary line; exits non-zero on any
# finding or when the lint could not run.
# KX_JOBS sets the parallel jobs (default: all processors).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${KX_JOBS:-$(nproc)}
tidy=${KX_CLANG_TIDY:-clang-tidy-14}
mingw_cxx=${KX_MINGW_CXX:-i686-w64-mingw32-g++-posix}
out=build/lint
windows_out=build/lint-windows
started=$SECONDS

command -v "$tidy" > /dev/null || { echo "lint: $tidy is not installed (scripts/install-deps.sh)"; exit 1; }
command -v "$mingw_cxx" > /dev/null ||
  { echo "lint: $mingw_cxx is not installed (scripts/install-deps.sh)"; exit 1; }
mkdir -p "$out" "$windows_out"
# configure PRESET FOLDER: the preset's compile commands in FOLDER.  The
# compiler's own warnings are the builds' business (each build treats them
# as errors), so this configuration does not make them errors.
configure() {
  if ! cmake --preset "$1" -B "$2" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKX_WARNINGS_AS_ERRORS=OFF \
       > "$2/configure.log" 2>&1; then
    cat "$2/configure.log"; echo "lint: configuring $2 failed"; exit 1
  fi
}
configure native "$out"
configure windows "$windows_out"
# The cross compiler's search list: clang finds the mingw-w64 headers but
# not the C++ library of the posix thread model, so the C++ folders and the
# target's own headers are given as the compiler has them (clang keeps its
# own builtin headers: GCC's intrinsics are not for it).
"$mingw_cxx" -E -x c++ -v - < /dev/null > "$windows_out/search.txt" 2>&1 ||
  { cat "$windows_out/search.txt"; echo "lint: $mingw_cxx cannot list its headers"; exit 1; }

# One compile database for each pass (build/lint/native, build/lint/windows):
# one entry for each source (a source built into two targets is read once),
# the longest sources first so that no long one starts last.
python3 - "$PWD" "$out" "$windows_out" <<'PY' || { echo "lint: no compile commands"; exit 1; }
import json, os, re, shlex, sys
root, out, windows_out = sys.argv[1:]
not_product = ("tests", "fuzz", "bench", "testsupport", "testprograms", "build")

def product(commands):
    entries = {}
    for entry in json.load(open(commands)):
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        rel = os.path.relpath(path, root)
        if re.search(r"\.(c|cc|cpp)$", rel) and not rel.startswith("..") and rel.split(os.sep)[0] not in not_product:
            entries.setdefault(rel, dict(entry, file=path))
    return entries

def write(name, entries, extra=()):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    for entry in entries.values():
        if extra:
            words = entry.pop("arguments", None) or shlex.split(entry.pop("command"))
            entry["arguments"] = words[:1] + list(extra) + words[1:]
    json.dump(list(entries.values()), open(os.path.join(folder, "compile_commands.json"), "w"), indent=1)
    with open(os.path.join(folder, "sources.txt"), "w") as f:
        for rel in sorted(entries, key=lambda rel: -os.path.getsize(rel)):
            f.write(rel + "\n")

native = product(os.path.join(out, "compile_commands.json"))
whole = product(os.path.join(windows_out, "compile_commands.json"))
windows = {rel: e for rel, e in whole.items() if rel not in native or "_WIN32" in open(rel, errors="replace").read()}
# The hooks' Win32 side is compiled by a custom command (kxhooks/CMakeLists.txt)
# with the flags of the portable core, which the same command compiles.
core = whole.get("kxhooks/tghookcore.c")
if core is None:
    sys.exit("the windows compile commands have no kxhooks/tghookcore.c")
win32 = os.path.join(root, "kxhooks/win32/tghookwin32.c")
windows["kxhooks/win32/tghookwin32.c"] = dict(core, file=win32, command=core["command"].replace(core["file"], win32))

search = open(os.path.join(windows_out, "search.txt")).read()
folders = re.search(r"#include <\.\.\.> search starts here:\n(.*?)End of search list", search, re.S)
folders = [os.path.normpath(f.strip()) for f in folders.group(1).splitlines()] if folders else []
cxx = [f for f in folders if "/include/c++" in f]
target = [f for f in folders if f.endswith("i686-w64-mingw32/include")]
if not cxx or not target:
    sys.exit("no C++ or target headers in the cross compiler's search list")
write("native", native)
write("windows", windows, ["--target=i686-w64-mingw32"] + ["-isystem" + f for f in cxx + target])
PY

# One clang-tidy per source, $jobs at a time, the windows pass first (its
# sources parse windows.h, the slowest); a header's finding is reported by
# every source that includes it, so each finding is printed once.
rc=0
count=0
: > "$out/clang-tidy.log"
: > "$out/clang-tidy.err"
for pass in windows native; do
  xargs -P "$jobs" -n 1 "$tidy" -p "$out/$pass" --quiet < "$out/$pass/sources.txt" \
    >> "$out/clang-tidy.log" 2>> "$out/clang-tidy.err" || rc=$?
  count=$((count + $(wc -l < "$out/$pass/sources.txt")))
done
grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' "$out/clang-tidy.log" | sed "s|^$PWD/||" | sort -u > "$out/findings.txt"
findings=$(wc -l < "$out/findings.txt")
cat "$out/findings.txt"
if [ "$rc" -ne 0 ] && [ "$findings" -eq 0 ]; then
  cat "$out/clang-tidy.log" "$out/clang-tidy.err"
  echo "lint: clang-tidy failed (exit $rc) without a finding"; exit 1
fi
echo "lint: $findings findings in $count product sources, $(wc -l < "$out/windows/sources.txt") of them for Windows ($((SECONDS - started)) s; the full output in $out/clang-tidy.log)"
[ "$findings" -eq 0 ] && [ "$rc" -eq 0 ]
