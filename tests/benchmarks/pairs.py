#!/usr/bin/env python3
"""Runs the application's shell benchmark and the floor benchmark interleaved, one pair after
another in the same session, and prints each figure for both with the ratio of every pair:
minimum, median and maximum. The first pair warms the caches and is not counted.

Each pair is three runs. The program and the floor each run alone (start-up, the round trips
right after the first answer, memory); then both run at once for the round trips of the idle
page: each waits until its window has been still for two seconds, then their calls alternate in
blocks of 100, ten blocks each, so that both meet the machine in the same state. A single run's
round trip moves by half from one run to the next with the machine's state, which the
alternation cancels out of the ratio.

usage: pairs.py [--pairs N] [--busy] [--also BENCH]... PROGRAM_BENCH FLOOR_BENCH

--also adds another build of the program to every round (a before beside an after, say); each
gets a table of its own against the same floor runs. --busy keeps every core busy with a loop
at the lowest priority for the whole run, so that no processor sleeps between two calls: what
the round trips then lose is what waking a sleeping processor cost them.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

# (label, run, benchmark name, counter, unit): "alone" figures come from the runs one at a time,
# "together" ones from the run of both at once; "startup" is measured from just before the exec.
ROUND_TRIP = "NoOpRoundTripFromThePage"
FIGURES = [
    ("exec to the first answered command", "alone", "StartupToFirstAnsweredCommand", "startup",
     "ms"),
    ("idle process tree RSS", "alone", "IdleProcessTreeMemory", "rss_MiB", "MiB"),
    ("idle process tree PSS", "alone", "IdleProcessTreeMemory", "pss_MiB", "MiB"),
    ("no-op round trip, idle page, median of 1,000", "together", ROUND_TRIP, "median_us", "µs"),
    ("no-op round trip, idle page, 99th percentile", "together", ROUND_TRIP, "p99_us", "µs"),
    ("no-op round trip right after the first answer, median", "alone", ROUND_TRIP, "median_us",
     "µs"),
    ("no-op round trip right after the first answer, 99th pct.", "alone", ROUND_TRIP, "p99_us",
     "µs"),
]
BLOCKS = 10  # per program and run
BLOCK_CALLS = 100  # the calls of one block, as the benchmarks make them (kBlockCalls)


def counters_of(program, returncode, stdout, stderr):
    """A finished benchmark's counters by (benchmark, counter)."""
    if returncode != 0:
        sys.stderr.write(stderr[-4000:])
        raise SystemExit(f"{os.path.basename(program)} failed with status {returncode}")
    report = json.loads(stdout)
    counters = {}
    for bench in report["benchmarks"]:
        for key, value in bench.items():
            if isinstance(value, (int, float)):
                counters[(bench["name"].split("/")[0], key)] = float(value)
    return counters


def run_once(program):
    """One run of a benchmark program alone: its counters."""
    started = time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0
    done = subprocess.run([program, "--benchmark_format=json"], capture_output=True, text=True,
                          check=False)
    counters = counters_of(program, done.returncode, done.stdout, done.stderr)
    counters[("StartupToFirstAnsweredCommand", "startup")] = (
        counters[("StartupToFirstAnsweredCommand", "answered_monotonic_ms")] - started)
    return counters


class Controlled:
    """A benchmark run whose round trips wait for this harness's requests."""

    def __init__(self, program):
        self.program = program
        self.output = tempfile.TemporaryFile(mode="w+")
        self.errors = tempfile.TemporaryFile(mode="w+")
        requests, to_child = os.pipe()
        from_child, answers = os.pipe()
        self.process = subprocess.Popen(
            [program, f"--round-trips-on={requests},{answers}", "--benchmark_format=json"],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.errors, text=True,
            pass_fds=(requests, answers))
        os.close(requests)
        os.close(answers)
        self.requests = os.fdopen(to_child, "w", buffering=1)
        self.answers = os.fdopen(from_child, "r")

    def expect(self, answer):
        line = self.answers.readline().strip()
        if line != answer:
            self.fail(f"answered {line!r} where {answer!r} was due")

    def ask(self, request, answer=None):
        self.requests.write(request + "\n")
        if answer:
            self.expect(answer)

    def finish(self):
        self.ask("end")
        self.requests.close()
        returncode = self.process.wait()
        self.output.seek(0)
        self.errors.seek(0)
        return counters_of(self.program, returncode, self.output.read(), self.errors.read())

    def fail(self, what):
        """Ends the run: a benchmark that gave up has said why in its report."""
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for stream in (self.errors, self.output):
            stream.seek(0)
            sys.stderr.write(stream.read()[-4000:])
        raise SystemExit(f"{os.path.basename(self.program)} {what}")


def run_together(order):
    """The round trips of every program in `order`, all started at once and idle, their blocks
    of calls taken in turn: each program's counters."""
    runs = [Controlled(program) for program in order]
    for run in runs:
        run.expect("ready")
    for _ in range(BLOCKS):
        for run in runs:
            run.ask("go", "done")
    return {run.program: run.finish() for run in runs}


def spread(values, digits):
    return "/".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values),
                                               max(values)))


def table(name, program_runs, floor_runs):
    print(f"{name} beside the floor")
    header = ("figure", "program", "floor", "ratio")
    rows = []
    for label, source, bench, counter, unit in FIGURES:
        key = (bench, counter)
        program = [run[source][key] for run in program_runs]
        floor = [run[source][key] for run in floor_runs]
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
    parser.add_argument("--busy", action="store_true", help="every core kept busy meanwhile")
    parser.add_argument("--also", action="append", default=[], metavar="BENCH")
    parser.add_argument("program")
    parser.add_argument("floor")
    options = parser.parse_args()
    if options.pairs < 7:
        parser.error("--pairs must be at least 7")

    spinners = []
    if options.busy:
        spin = ["nice", "-n", "19", sys.executable, "-c", "while True: pass"]
        spinners = [subprocess.Popen(spin) for _ in range(os.cpu_count())]
    try:
        measure(options)
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def measure(options):
    """Every round, then the tables."""
    programs = [options.program] + options.also
    runs = {path: [] for path in programs}
    floors = {path: [] for path in programs}  # the floor's runs beside each program's
    for pair in range(options.pairs + 1):
        # Each round rotates its order, so that a drift of the machine's load favours none.
        order = programs + [options.floor]
        shift = pair % len(order)
        order = order[shift:] + order[:shift]
        alone = {path: run_once(path) for path in order}
        # The application is one instance per session: each build meets the floor on its own.
        together = {}
        for program in programs:
            both = [program, options.floor] if pair % 2 == 0 else [options.floor, program]
            together[program] = run_together(both)
        if pair == 0:
            continue  # the warm-up round
        for path in programs:
            runs[path].append({"alone": alone[path], "together": together[path][path]})
            floors[path].append({"alone": alone[options.floor],
                                 "together": together[path][options.floor]})
        sys.stderr.write(f"pair {pair}/{options.pairs} done\n")

    load = os.getloadavg()
    print(f"{options.pairs} interleaved pairs after one warm-up pair, one session; load average "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f} (1, 5, 15 min) on {os.cpu_count()} cores"
          + (", every core kept busy at the lowest priority" if options.busy else ""))
    print("min/median/max; the ratio is the program's over the floor's, pair by pair")
    print()
    for path in programs:
        table(path, runs[path], floors[path])


if __name__ == "__main__":
    main()
