#!/usr/bin/env python3
"""Runs the application's shell benchmark and the floor benchmark interleaved, one pair after
another in the same session, and prints each figure for both with the ratio of every pair:
minimum, median and maximum. The first pair warms the caches and is not counted.

usage: pairs.py [--pairs N] [--also BENCH]... PROGRAM_BENCH FLOOR_BENCH

--also adds another build of the program to every round (a before beside an after, say); each
gets a table of its own against the same floor runs.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

# (label, benchmark name, counter, unit); "startup" is measured from just before the exec.
FIGURES = [
    ("exec to the first answered command", "StartupToFirstAnsweredCommand", "startup", "ms"),
    ("idle process tree RSS", "IdleProcessTreeMemory", "rss_MiB", "MiB"),
    ("idle process tree PSS", "IdleProcessTreeMemory", "pss_MiB", "MiB"),
    ("no-op round trip, median of 1,000", "NoOpRoundTripFromThePage", "median_us", "µs"),
    ("no-op round trip, 99th percentile", "NoOpRoundTripFromThePage", "p99_us", "µs"),
]


def run_once(program):
    """One run of a benchmark program: its counters by (benchmark, counter)."""
    started = time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0
    done = subprocess.run([program, "--benchmark_format=json"], capture_output=True, text=True,
                          check=False)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-4000:])
        raise SystemExit(f"{os.path.basename(program)} failed with status {done.returncode}")
    report = json.loads(done.stdout)
    counters = {}
    for bench in report["benchmarks"]:
        for key, value in bench.items():
            if isinstance(value, (int, float)):
                counters[(bench["name"].split("/")[0], key)] = float(value)
    counters[("StartupToFirstAnsweredCommand", "startup")] = (
        counters[("StartupToFirstAnsweredCommand", "answered_monotonic_ms")] - started)
    return counters


def spread(values, digits):
    return "/".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values),
                                               max(values)))


def table(name, program_runs, floor_runs):
    print(f"{name} beside the floor")
    header = ("figure", "program", "floor", "ratio")
    rows = []
    for label, bench, counter, unit in FIGURES:
        key = (bench, counter)
        program = [run[key] for run in program_runs]
        floor = [run[key] for run in floor_runs]
        ratios = [p / f for p, f in zip(program, floor)]
        digits = 0 if unit == "µs" else 1
        rows.append((f"{label} ({unit})", spread(program, digits), spread(floor, digits),
                     spread(ratios, 3)))
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    for row in [header, tuple("-" * w for w in widths)] + rows:
        print("| " + " | ".join(cell.ljust(w) for cell, w in zip(row, widths)) + " |")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=31, help="counted pairs (at least 7)")
    parser.add_argument("--also", action="append", default=[], metavar="BENCH")
    parser.add_argument("program")
    parser.add_argument("floor")
    options = parser.parse_args()
    if options.pairs < 7:
        parser.error("--pairs must be at least 7")

    programs = [options.program] + options.also
    runs = {path: [] for path in programs + [options.floor]}
    for pair in range(options.pairs + 1):
        # Each round rotates its order, so that a drift of the machine's load favours none.
        order = programs + [options.floor]
        shift = pair % len(order)
        order = order[shift:] + order[:shift]
        measured = {path: run_once(path) for path in order}
        if pair == 0:
            continue  # the warm-up round
        for path in order:
            runs[path].append(measured[path])
        sys.stderr.write(f"pair {pair}/{options.pairs} done\n")

    load = os.getloadavg()
    print(f"{options.pairs} interleaved pairs after one warm-up pair, one session; load average "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f} (1, 5, 15 min) on {os.cpu_count()} cores")
    print("min/median/max; the ratio is the program's over the floor's, pair by pair")
    print()
    for path in programs:
        table(path, runs[path], runs[options.floor])


if __name__ == "__main__":
    main()
