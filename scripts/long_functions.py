#!/usr/bin/env python3
"""Lists the functions whose brace-balanced body is longer than a limit.

    scripts/long_functions.py [--limit N] PATH...

A body is counted from the line of its opening brace to that of its closing
one, both included.  Comments, strings and character literals are skipped; a
body is a brace block whose head (the text before it) ends in ")" or in a
function's trailing words (const, override, noexcept, an initializer list).
Blocks of a class, namespace, enum or initializer are not functions, but
the functions inside them are.
"""
import argparse
import os
import re
import sys

HEAD_END = re.compile(r"\)\s*(const|override|final|noexcept|mutable|->\s*[\w:<>,\s*&]+|\s)*$")
NOT_FUNCTION = re.compile(r"\b(class|struct|union|namespace|enum|extern\s+\"C\")\b[^;{}()]*$|=\s*$")
CONTROL = re.compile(r"\b(if|for|while|switch|catch)\s*\(")


def blank(text):
    """The text with comments, strings and characters blanked (newlines kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i)); i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c); i = j + 1
        else:
            out.append(c); i += 1
    return "".join(out)


def name_of(head):
    m = re.search(r"([~\w:]+(?:operator\s*\S+)?)\s*\([^()]*(?:\([^()]*\)[^()]*)*\)[^()]*$", head)
    return m.group(1) if m else head.strip().split("\n")[-1][:60]


def long_functions(path, limit):
    text = blank(open(path, encoding="utf-8", errors="replace").read())
    stack = []  # (is_function, start offset, name)
    last = 0  # where the current head starts
    found = []
    for i, c in enumerate(text):
        if c == "{":
            head = text[last:i]
            inside = any(f for f, _, _ in stack)
            is_fn = (not inside and HEAD_END.search(head.rstrip() + " ") is not None and
                     not NOT_FUNCTION.search(head) and not CONTROL.search(head.split("\n")[-1]))
            if not is_fn and not inside and re.search(r"\)\s*:\s*[\w:]+\s*[({]", head):
                is_fn = True  # a constructor with an initializer list
            stack.append((is_fn and not inside, i, name_of(head) if is_fn else ""))
            last = i + 1
        elif c == "}":
            if stack:
                is_fn, start, name = stack.pop()
                if is_fn:
                    first = text.count("\n", 0, start) + 1
                    end = text.count("\n", 0, i) + 1
                    body = end - first + 1
                    if body > limit:
                        found.append((body, first, name))
            last = i + 1
        elif c == ";":
            last = i + 1
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=60)
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    count = 0
    for root in args.paths:
        files = [root] if os.path.isfile(root) else sorted(
            os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
        for path in files:
            if not path.endswith((".cpp", ".hpp", ".c", ".h", ".cc")):
                continue
            for body, line, name in long_functions(path, args.limit):
                print(f"{path}:{line}: {name}: {body} lines")
                count += 1
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main())
