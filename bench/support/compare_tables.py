"""What compare.sh's tables share: the measured values of a run, the best run
of a Google Benchmark in its JSON output, the units of the cells, and a table
in Markdown."""
import json


def read_values(path):
    """The NAME=NUMBER lines of a values file as a dict of floats."""
    with open(path) as f:
        return {k: float(x) for k, x in (line.strip().split("=", 1) for line in f if "=" in line)}


def best_run(path, name, calls):
    """The best run (the most events a second, else the shortest time) of the
    benchmark NAME for CALLS calls in a Google Benchmark JSON file; None when
    it did not run."""
    try:
        with open(path) as f:
            benchmarks = json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        return None
    run_name = f"{name}/{calls}/real_time"
    runs = [b for b in benchmarks if b.get("run_type") == "iteration" and b["run_name"] == run_name]
    if not runs:
        return None
    return max(runs, key=lambda b: b["events_per_s"] if "events_per_s" in b else -b["real_time"])


def rate(events_per_s):
    """Events a second, in millions."""
    return f"{events_per_s / 1e6:.2f} M/s"


def megabytes(kb):
    """Kilobytes in megabytes."""
    return f"{kb / 1024:.1f}"


def print_table(rows, heading=None):
    """Rows (work, kestrix, uftrace, ratio) under a heading of their own, when
    there is one."""
    if heading is not None:
        print(f"\n## {heading}\n")
        print("| work | kestrix | uftrace | ratio |")
        print("|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
