#!/usr/bin/env python3
"""Lists the functions that the product defines and nothing in the product uses.

Works like the linker's --gc-sections over the object files of a build made
with -ffunction-sections -fdata-sections (each function and each datum in a
section of its own): a section is live when a root refers to it, or a live
section does (through its relocations).  The roots are the programs' entry
points and whatever a section that belongs to no one symbol refers to
(static constructors, exception tables of plain sections, ...).  Every
object of the build takes part, the shared libraries' too, so an operation
that a library exports and no program calls is dead as well.

Objects under tests/, testsupport/, fuzz/, bench/ and testprograms/ are not
the product; what they refer to is reported as used only by the tests.

Usage:
  cmake -S . -B build/deadcode -G Ninja -DCMAKE_BUILD_TYPE=Debug \\
        -DCMAKE_CXX_FLAGS='-ffunction-sections -fdata-sections' \\
        -DCMAKE_C_FLAGS='-ffunction-sections -fdata-sections'
  cmake --build build/deadcode -j3
  scripts/dead_code.py build/deadcode [--tools PREFIX] [--root NAME ...]

PREFIX names the binutils of a cross build (i686-w64-mingw32- for the
windows preset's objects).  Prints one line per name, "unused <name>" or
"tests-only <name>", sorted; exits 1 when there is any.
"""
import argparse
import os
import re
import shlex
import json
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from collections import defaultdict

NOT_PRODUCT = ("tests", "testsupport", "fuzz", "bench", "testprograms", "examples", "_deps", "googletest")
# Libraries that programs outside the build link: their global functions are roots.
LINKED_BY_HOSTS = ("kxhooks",)
LIBRARY_SYMBOL = re.compile(r"^_*Z(?:N[rVKO]*)?(?:St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx|10__cxxabiv1)|^_*Z[nd][wal]")
ENTRY_POINTS = {"main", "wmain", "WinMain", "wWinMain", "DllMain", "DllEntryPoint"}
# Sections named for the symbol they hold: <prefix><symbol> (ELF: '.', COFF: '$').
SYMBOL_SECTION = re.compile(
    r"^\.(?:text|rodata|data\.rel\.ro\.local|data\.rel\.ro|data\.rel\.local|data\.rel|data|bss|tbss|tdata|"
    r"rdata|gcc_except_table|text\.unlikely|text\.hot|text\.startup|text\.exit)[.$](.+)$")
# Sections that refer back to the code they describe: never roots.
IGNORED_SECTION = re.compile(r"^\.(?:eh_frame|debug|zdebug|note|comment|pdata|xdata|rsrc|drectve|group|stab)")
RELOC_HEADER = re.compile(r"^RELOCATION RECORDS FOR \[(.+)\]:$")


# The complete and base forms of a constructor or destructor share one body
# (aliases in one section): one node.  The form is followed by the
# parameters (E ends a nested name), an ABI tag (B), or a template's
# arguments (I); inherited constructors are CI1/CI2.
STRUCTOR_FORM = re.compile(r"(?:C[123]|D[12])(?=E|B\d|I)|CI[12]")


def canonical(name):
    return STRUCTOR_FORM.sub(lambda m: m.group(0)[0] + "2", name)


def run(command, given=None):
    return subprocess.run(command, input=given, check=True, capture_output=True, text=True).stdout


def object_files(build):
    for folder, dirs, files in os.walk(build):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".o", ".obj")):
                yield os.path.join(folder, name)


def folder_of(build, path):
    return os.path.relpath(path, build).split(os.sep)[0]


class Program:
    """The symbols and references of every object, keyed by node names.

    A node is a global symbol's name, or "<object>|<name>" for a symbol
    local to its object."""

    def __init__(self, nm, objdump):
        self.nm, self.objdump = nm, objdump
        self.edges = defaultdict(set)
        self.functions = {}  # node -> symbol name
        self.product_nodes = set()
        self.roots, self.test_roots = set(), set()

    def tool_outputs(self, path):
        return run([self.nm, "--defined-only", path]), run([self.objdump, "-rw", path])

    def read(self, path, product, symbols, relocations, hosts_link):
        # An object built without a section for each function (the hook
        # routines' own commands) cannot be judged function by function.
        whole = "RELOCATION RECORDS FOR [.text]:" in relocations
        local, defined = {}, set()
        for line in symbols.splitlines():
            parts = line.split()
            if len(parts) != 3:
                continue
            kind, name = parts[1], parts[2]
            if name.startswith("."):  # a section's own symbol (COFF)
                continue
            node = f"{path}|{canonical(name)}" if kind.islower() else canonical(name)
            local[name] = node
            defined.add(name)
            if kind in "TtWi":
                self.functions[node] = name
                if product:
                    self.product_nodes.add(node)
                if product and (whole or hosts_link and kind in "TW"):
                    self.roots.add(node)
        self._references(path, product, local, defined, relocations)

    def _owner(self, section, local, defined):
        match = SYMBOL_SECTION.match(section)
        if not match:
            return None
        for name in (match.group(1), "_" + match.group(1)):
            if name in defined:
                return local[name]
        return None

    def _references(self, path, product, local, defined, relocations):
        source = None
        for line in relocations.splitlines():
            header = RELOC_HEADER.match(line)
            if header:
                section = header.group(1)
                owner = self._owner(section, local, defined)
                if owner is not None:
                    source = owner
                else:
                    source = None if IGNORED_SECTION.match(section) else "<root>"
                continue
            parts = line.split()
            if source is None or len(parts) < 3 or not re.fullmatch(r"[0-9a-fA-F]+", parts[0]):
                continue
            target = re.split(r"[+-]0x", parts[2])[0]
            node = local.get(target) or self._owner(target, local, defined) or canonical(target)
            if source == "<root>" or not product:
                (self.roots if product else self.test_roots).add(node)
            else:
                self.edges[source].add(node)
        for name in defined:
            if name.lstrip("_") in ENTRY_POINTS or name.split("@")[0].lstrip("_") in ENTRY_POINTS:
                if product:
                    self.roots.add(local[name])

    def reachable(self, roots):
        seen, todo = set(), list(roots)
        while todo:
            node = todo.pop()
            if node in seen:
                continue
            seen.add(node)
            todo.extend(self.edges.get(node, ()))
        return seen


UNUSED_WARNING = re.compile(r"^(\S+?):(\d+):\d+: warning: (unused .*?'(.+?)'.*?) \[(-W[\w-]+)\]$")


def source_root(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"{build} is not a CMake build folder")


def source_check(root, command):
    """Compiler warnings about one product source's unused internal code."""
    arguments = shlex.split(command["command"]) if "command" in command else list(command["arguments"])
    arguments = ["clang++"] + [a for a in arguments[1:] if not a.startswith(("-W", "-fsanitize"))]
    arguments += ["-fsyntax-only", "-Wno-everything", "-Wunused-template", "-Wunused-function",
                  "-Wunused-member-function", "-Wunneeded-internal-declaration"]
    result = subprocess.run(arguments, cwd=command["directory"], capture_output=True, text=True)
    found = []
    for line in result.stderr.splitlines():
        match = UNUSED_WARNING.match(line)
        if match:
            where = os.path.relpath(os.path.join(command["directory"], match.group(1)), root)
            found.append(("unused", f"{match.group(4)} ({where}:{match.group(2)})"))
    return found


def uninstantiated(build):
    """What no object holds: unused templates and functions local to a source, found by clang."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit(f"{path} is missing: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
    with open(path, encoding="utf-8") as f:
        commands = [c for c in json.load(f) if c["file"].endswith(".cpp")]
    root = source_root(build)
    commands = [c for c in commands if os.path.relpath(c["file"], root).split(os.sep)[0] not in NOT_PRODUCT]
    with ThreadPoolExecutor(max_workers=3) as pool:
        return sorted({f for found in pool.map(lambda c: source_check(root, c), commands) for f in found})


def demangled(names, cxxfilt):
    text = run([cxxfilt], "\n".join(sorted(names)) + "\n") if names else ""
    return dict(zip(sorted(names), text.splitlines()))


def unreferenced(args):
    """The product's functions that no root reaches, with whether a test reaches them."""
    program = Program(args.tools + "nm", args.tools + "objdump")
    paths = list(object_files(args.build))
    with ThreadPoolExecutor(max_workers=4) as pool:
        outputs = list(pool.map(program.tool_outputs, paths))
    for path, (symbols, relocations) in zip(paths, outputs):
        folder = folder_of(args.build, path)
        program.read(path, folder not in NOT_PRODUCT, symbols, relocations, folder in LINKED_BY_HOSTS)
    program.roots.update(args.root)
    live = program.reachable(program.roots)
    used_by_tests = program.reachable(program.test_roots | program.roots)

    by_name = defaultdict(list)  # a demangled name is live when any of its symbols is
    names = demangled({program.functions[n] for n in program.product_nodes}, args.tools + "c++filt")
    for node in program.product_nodes:
        by_name[names[program.functions[node]]].append(node)
    found = []
    for name, nodes in by_name.items():
        if any(LIBRARY_SYMBOL.match(program.functions[n]) for n in nodes) or any(n in live for n in nodes):
            continue
        found.append(("tests-only" if any(n in used_by_tests for n in nodes) else "unused", name))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="a build folder made with -ffunction-sections -fdata-sections")
    parser.add_argument("--tools", default="", help="prefix of the binutils (cross builds)")
    parser.add_argument("--root", action="append", default=[], help="a name that hosts outside the build call")
    parser.add_argument("--sources", action="store_true",
                        help="also ask clang about each source's unused templates and internal functions")
    args = parser.parse_args()
    found = unreferenced(args)
    if args.sources:
        found += uninstantiated(args.build)
    for kind, name in sorted(found):
        print(f"{kind} {name}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
