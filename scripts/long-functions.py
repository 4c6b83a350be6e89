#!/usr/bin/env python3
"""Lists the functions whose brace-balanced body is longer than a limit.

    scripts/long-functions.py [--limit N] PATH...   (files or folders of C++ sources)

A body's length counts its lines from the opening brace to the closing one.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".c")
NOT_FUNCTIONS = re.compile(r"^\s*(namespace|class|struct|union|enum|extern)\b|=\s*$|"
                           r"^\s*(if|for|while|switch|do|else|try|catch)\b")


def strip_comments_and_strings(text):
    """Blanks comments and literals, keeping the newlines so line numbers hold."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(\\.|[^"\\\n])*"|'
                         r"'(\\.|[^'\\\n])*'", re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def function_name(header):
    match = re.search(r"([~\w:]+(?:operator\s*\S+)?)\s*\([^()]*(?:\([^()]*\)[^()]*)*\)"
                      r"[^()]*$", header)
    return match.group(1) if match else None


def long_functions(path, limit):
    text = strip_comments_and_strings(open(path, encoding="utf-8", errors="replace").read())
    found = []
    header_start = 0
    function_depth = None
    depth = 0
    start_line = 0
    name = None
    for index, char in enumerate(text):
        if char == "{":
            if function_depth is None:
                header = text[header_start:index]
                candidate = function_name(header)
                if candidate and not NOT_FUNCTIONS.search(header.strip()):
                    function_depth = depth
                    start_line = text.count("\n", 0, index) + 1
                    name = candidate
            depth += 1
            header_start = index + 1
        elif char == "}":
            depth -= 1
            header_start = index + 1
            if function_depth is not None and depth == function_depth:
                end_line = text.count("\n", 0, index) + 1
                length = end_line - start_line + 1
                if length > limit:
                    found.append((path, start_line, name, length))
                function_depth = None
        elif char == ";" and function_depth is None:
            header_start = index + 1
    return found


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in os.walk(path):
                for name in sorted(files):
                    if name.endswith(SOURCE_SUFFIXES):
                        yield os.path.join(root, name)
        else:
            yield path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=60)
    parser.add_argument("paths", nargs="+")
    arguments = parser.parse_args()
    found = [f for path in sources(arguments.paths) for f in long_functions(path, arguments.limit)]
    for path, line, name, length in found:
        print(f"{path}:{line}: {name} {length} lines")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
