#!/usr/bin/env python3
"""Checks kxexport's three pictures of a trace file against the trace itself.

    check_export.py TRACE BASE [SUMMARY]

BASE.json, BASE.folded and BASE.svg are kxexport's pictures of TRACE (one
logical trace file).  SUMMARY, when given, is the console host's output with
the trace's function summary table ("Function summary of ...").

The timeline must be the JSON object form with "traceEvents", each call a
complete event ("X") of a length above 0, never an instant (those are user
events and notes); on every track the slices nest, and
one that starts with the slice below it comes after it in the file; each
function has as many slices as the summary table counts calls.  BASE.json.gz
stands for BASE.json where it exists.  The folded stacks' weights, summed per
thread, must be the exclusive ticks that the trace's summary section (TSUM,
read here with a reader of its own) holds for the thread.  The flame graph
must have a frame for every call path wider than its cut.  Prints one line
of facts; exits 1 with the failures listed.
"""
import collections
import gzip
import json
import os
import struct
import sys

failures = []


def fail(text):
    failures.append(text)


def sections(data):
    count = struct.unpack_from("<h", data, 12)[0]
    table = {}
    for i in range(count):
        name, offset, length = struct.unpack_from("<8sII", data, 30 + 16 * i)
        table.setdefault(name.rstrip(b"\0").decode("latin-1"), (offset, length))
    return table


def summary_exclusive(data):
    """Exclusive ticks per thread ("Thread n") of the summary section."""
    table = sections(data)
    info = table["TINFO"][0]
    modules = struct.unpack_from("<H", data, info + 16)[0]
    at, length = table["TSUM"]
    end = at + length
    ticks = collections.Counter()
    for _ in range(modules):
        if at + 8 > end:
            break
        _, functions = struct.unpack_from("<iI", data, at)
        at += 8
        for _ in range(functions):
            _, threads = struct.unpack_from("<iI", data, at)
            at += 8
            for _ in range(threads):
                thread, execution, _, _, _, _, called, user = struct.unpack_from("<IqqIiiII", data, at)
                at += 40 + 8 * (called + user)
                if execution:
                    ticks["Thread %d" % (thread + 1)] += execution
    return ticks


def summary_calls(path):
    """Calls per function of the host's summary table."""
    calls = collections.Counter()
    rows = False
    with open(path, encoding="latin-1") as out:
        lines = [line.rstrip("\r\n") for line in out]
    for i, line in enumerate(lines):
        if line.startswith("Function summary of "):
            rows = True
            continue
        if not rows or line.startswith("Function ") and "Calls" in line:
            continue
        if not line.strip():
            break
        name, n, _, _, _ = line.rsplit(None, 4)
        calls[name.strip()] += int(n)
    return calls


def check_nesting(path, track, slices):
    """Slices (begin, end, order, name) in points of the time grid: sorted by start, longer
    first, then in the file's order, each lies inside the one open below it or
    after it; one of a length above 0 that starts with the one below it comes
    after it in the file (speedscope orders equal slices by the file)."""
    slices.sort(key=lambda s: (s[0], -s[1], s[2]))
    open_slices = []
    for s in slices:
        while open_slices and not (open_slices[-1][0] <= s[0] and s[1] <= open_slices[-1][1]):
            if open_slices[-1][1] > s[0]:
                fail("%s: %s at %s us overlaps the end of %s on %s" % (path, s[3], s[0] / GRID, open_slices[-1][3], track))
            open_slices.pop()
        if open_slices and open_slices[-1][0] == s[0] and s[1] > s[0] and open_slices[-1][2] > s[2]:
            fail("%s: %s starts with %s below it but comes first in the file" % (path, s[3], open_slices[-1][3]))
        open_slices.append(s)


# Times are microseconds on a binary grid of 2^-10 us: exact binary fractions,
# whose sums a viewer (and this check) makes exactly.
GRID = 1024


def on_grid(path, event, key):
    points = event[key] * GRID
    if points != int(points):
        fail("%s: %s %r of %s is not on the time grid" % (path, key, event[key], event.get("name")))
    return int(points)


def check_timeline(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        document = json.load(f)
    if not isinstance(document, dict) or not isinstance(document.get("traceEvents"), list):
        fail("%s: not the object form with traceEvents" % path)
        return collections.Counter(), 0
    per_track = collections.defaultdict(list)
    slices = collections.Counter()
    threads = set()
    for order, e in enumerate(document["traceEvents"]):
        track = (e["pid"], e["tid"])
        if e["ph"] == "M":
            continue
        threads.add(track)
        ts = on_grid(path, e, "ts")
        if e["ph"] == "X":
            if e["dur"] <= 0:
                fail("%s: a complete event of no length on %s at %s" % (path, track, e["ts"]))
            per_track[track].append((ts, ts + on_grid(path, e, "dur"), order, e["name"]))
            slices[e["name"]] += 1
        elif e["ph"] == "i":
            if e.get("cat") not in ("user event", "note"):
                fail("%s: a call drawn as an instant on %s at %s: %s" % (path, track, e["ts"], e["name"]))
        else:
            fail("%s: an event of kind %s on %s" % (path, e["ph"], track))
    for track, track_slices in per_track.items():
        check_nesting(path, track, track_slices)
    return slices, len(threads)


def read_folded(path):
    paths = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            stack, weight = line.rstrip("\n").rsplit(" ", 1)
            if stack in paths:
                fail("%s: the path %s twice" % (path, stack))
            paths[stack] = int(weight)
    return paths


def check_flame_graph(path, folded):
    with open(path, encoding="utf-8") as f:
        svg = f.read()
    cut = float(svg.split('data-min-frame-width="', 1)[1].split('"', 1)[0])
    titles = collections.Counter()
    for piece in svg.split("<title>")[1:]:
        titles[piece.split("\n", 1)[0].split("<", 1)[0]] += 1
    inclusive = collections.Counter()
    for stack, weight in folded.items():
        frames = stack.split(";")
        for i in range(1, len(frames) + 1):
            inclusive[";".join(frames[:i])] += weight
    total = sum(folded.values())
    wanted = collections.Counter()
    for stack, weight in inclusive.items():
        if weight * 1180.0 > cut * total * 1.01:
            wanted[stack.rsplit(";", 1)[-1]] += 1
    unescape = lambda t: t.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'").replace("&amp;", "&")
    drawn = collections.Counter()
    for k, v in titles.items():
        drawn[unescape(k).replace(";", ":")] += v
    for name, n in wanted.items():
        if drawn[name] < n:
            fail("%s: %d frames of %s wider than the cut, %d drawn" % (path, n, name, drawn[name]))
    return sum(titles.values())


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    trace, base = sys.argv[1], sys.argv[2]
    with open(trace, "rb") as f:
        data = f.read()
    timeline = base + ".json.gz" if os.path.exists(base + ".json.gz") else base + ".json"
    slices, tracks = check_timeline(timeline)
    folded = read_folded(base + ".folded")
    per_thread = collections.Counter()
    for stack, weight in folded.items():
        per_thread[stack.split(";", 1)[0]] += weight
    expected = summary_exclusive(data)
    if per_thread != expected:
        fail("%s: folded weights per thread %s, the summary's exclusive ticks %s"
             % (base, dict(per_thread), dict(expected)))
    if len(sys.argv) == 4:
        calls = summary_calls(sys.argv[3])
        if slices != calls:
            fail("%s: slices per function %s, calls in the summary table %s" % (base, dict(slices), dict(calls)))
    frames = check_flame_graph(base + ".svg", folded)
    print("%s: %d slices on %d threads, %d call paths, %d frames"
          % (base, sum(slices.values()), tracks, len(folded), frames))
    for f in failures:
        print("FAILED: " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
