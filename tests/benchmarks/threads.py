#!/usr/bin/env python3
"""Where a no-op round trip of the idle page goes, thread by thread, from the scheduler's trace.

usage: threads.py BENCH...

Each benchmark runs alone under the harness's control (as in pairs.py): once its page is idle,
`perf record` traces every context switch and wake-up on the machine while three blocks of 100
calls run. For each thread of the program's process (UI) and of its web process (WEB) that the
calls wake, it prints the wakes per call, the median time from being woken to running, the median
run per wake and the run per call. The times come from the kernel, not from either program, so
a thread that runs longer for the same call shows as such whatever the machine's state.
"""

import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from pairs import BLOCK_CALLS, Controlled

TRACED_BLOCKS = 3
CALLS = TRACED_BLOCKS * BLOCK_CALLS  # the traced calls of each program
EVENT = re.compile(r"^\s*(.+?)\s+(\d+)/(\d+)\s+\[\d+\]\s+([\d.]+):\s+sched:(\w+):\s+(.*)$")


def trace(program, data):
    """Runs `program` under control, traces its counted blocks into `data`: (pid, start, end)."""
    run = Controlled(program)
    run.expect("ready")
    perf = subprocess.Popen(["perf", "record", "-a", "-k", "CLOCK_MONOTONIC", "-o", data,
                             "-e", "sched:sched_switch,sched:sched_waking"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # perf is recording
    start = time.clock_gettime(time.CLOCK_MONOTONIC)
    for _ in range(TRACED_BLOCKS):
        run.ask("go", "done")
    end = time.clock_gettime(time.CLOCK_MONOTONIC)
    perf.send_signal(2)
    perf.wait()
    pid = run.process.pid
    run.finish()
    return pid, start, end


def threads(data, pid, start, end):
    """The table rows of the threads of `pid` and of its web process."""
    fields = "comm,pid,tid,cpu,time,event,trace"
    script = subprocess.run(["perf", "script", "-i", data, "-F", fields], capture_output=True,
                            text=True, check=True).stdout
    events = []
    owners = {}  # tid -> (pid, comm)
    for line in script.splitlines():
        match = EVENT.match(line)
        if match:
            comm, owner, tid, stamp, kind, rest = match.groups()
            owners[int(tid)] = (int(owner), comm)
            events.append((float(stamp), kind, int(tid), rest))
    web = {tid for tid, (owner, comm) in owners.items()
           if tid == owner and comm.startswith("WebKitWebProc")}

    def name(tid):
        owner, comm = owners.get(tid, (None, "?"))
        side = "UI" if owner == pid else "WEB" if owner in web else None
        return side and f"{side} {'main' if tid == owner else comm}"

    woken, running = {}, {}
    latencies = collections.defaultdict(list)
    slices = collections.defaultdict(list)
    for stamp, kind, tid, rest in events:
        inside = start <= stamp <= end
        if kind == "sched_waking":
            target = int(re.search(r"\bpid=(\d+)", rest).group(1))
            if inside:
                woken[target] = stamp
            continue
        previous, following = (int(n) for n in re.search(r"prev_pid=(\d+).*next_pid=(\d+)",
                                                          rest).groups())
        if previous in running and inside:
            slices[previous].append(stamp - running.pop(previous))
        running[following] = stamp
        if following in woken:
            latencies[following].append(stamp - woken.pop(following))
    rows = []
    for tid, waits in latencies.items():
        label = name(tid)
        if label and len(waits) >= CALLS // 10:
            ran = slices.get(tid) or [0.0]
            rows.append((label, len(waits) / CALLS, statistics.median(waits) * 1e6,
                         statistics.median(ran) * 1e6, sum(ran) / CALLS * 1e6))
    return sorted(rows)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        for program in sys.argv[1:]:
            data = os.path.join(folder, "perf.data")
            rows = threads(data, *trace(program, data))
            print(f"{os.path.basename(program)}: {CALLS} calls of the idle page")
            print("| thread | wakes a call | woken to running (µs) | run a wake (µs) "
                  "| run a call (µs) |")
            print("|---|---|---|---|---|")
            for label, wakes, wait, ran, per_call in rows:
                print(f"| {label} | {wakes:.2f} | {wait:.0f} | {ran:.0f} | {per_call:.0f} |")
            print()


if __name__ == "__main__":
    main()
