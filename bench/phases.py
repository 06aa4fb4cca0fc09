"""Where the time of a run goes: natjoin --explain on a workload of the
comparison harness, a few runs, and the medians of each phase's wall, CPU
and system time (see the "time of" lines of --explain). Writes them as
JSON for report.py.

  phases.py --bin BIN --anchors DIR --json FILE [--runs 5] [--threads N]
            WORKLOAD:SCALE ...
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys

LINE = re.compile(r"natjoin: time of ([a-z ]+): ([0-9.]+ \w+) wall, ([0-9.]+ \w+) CPU "
                  r"\(([0-9.]+ \w+) user, ([0-9.]+ \w+) system\): [0-9]+% of ([0-9]+) thread")
UNIT = {"us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(text):
    value, unit = text.split()
    return float(value) * UNIT[unit]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--anchors", required=True)
    p.add_argument("--json", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--threads", type=int, default=0, help="--threads of the runs; 0: every CPU")
    p.add_argument("cases", nargs="+", help="WORKLOAD:SCALE, such as W2:10")
    a = p.parse_args()
    sys.path.insert(0, a.anchors)
    import compare  # the harness's own data, made once per parameter set
    import gen_workload

    record = {"runs": a.runs, "workloads": []}
    for case in a.cases:
        workload, scale = case.split(":")
        params = gen_workload.params_for(workload)
        params["n"] = max(1, int(round(params["n"] * float(scale))))
        source = os.path.join(compare.ensure_case(workload, params), "input.txt")
        target = os.path.join(compare.OUT_ROOT, "phases-out.txt")
        os.makedirs(compare.OUT_ROOT, exist_ok=True)
        command = [a.bin, "--explain"] + (["--threads=%d" % a.threads] if a.threads else [])
        phases, threads = {}, None
        # The runs after the first replace the output, as the harness's do.
        if os.path.exists(target):
            os.unlink(target)
        for _ in range(a.runs):
            run = subprocess.run(command + [source, target], capture_output=True, text=True,
                                 check=True)
            for m in LINE.finditer(run.stderr):
                phases.setdefault(m.group(1), []).append(
                    (seconds(m.group(2)), seconds(m.group(3)), seconds(m.group(5))))
                threads = int(m.group(6))
        os.unlink(target)
        rows = []
        for name, runs in phases.items():
            rows.append({"phase": name,
                         "wall": statistics.median(r[0] for r in runs),
                         "cpu": statistics.median(r[1] for r in runs),
                         "system": statistics.median(r[2] for r in runs)})
        record["workloads"].append({"workload": workload, "scale": scale, "threads": threads,
                                    "phases": rows})
        whole = rows[-1]
        print("%s x%s on %d threads: %.3f s wall, %.0f%% of the threads busy"
              % (workload, scale, threads, whole["wall"],
                 100 * whole["cpu"] / (whole["wall"] * threads)), flush=True)
    with open(a.json, "w") as f:
        json.dump(record, f, indent=1)


if __name__ == "__main__":
    main()
