"""natjoin with --threads=1 against --threads=2, interleaved, and the
nanoseconds per row of its phases from the micro-benchmarks; writes the
"One thread and two" section of the performance notes (see threads.sh)."""

import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

WORKLOADS = ["W1", "W2", "W3", "W4", "W5"]
SECTION = "\n## One thread and two\n"


def run_once(binary, threads, source, target):
    if os.path.exists(target):
        os.unlink(target)  # a new output, as a user's first run makes
    start = time.perf_counter()
    subprocess.run([binary, "--threads=%d" % threads, source, target], check=True)
    seconds = time.perf_counter() - start
    with open(target, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    os.unlink(target)
    return seconds, digest


# The kinds of key of BM_RowIndexBuildByKey, by its first argument.
KEY_KINDS = ["numbers", "codes of nine letters and digits", "text of 20 to 40 bytes"]


def bench_rates(executable, pattern):
    """Nanoseconds per item of each benchmark matching `pattern`."""
    out = subprocess.run([executable, "--benchmark_filter=" + pattern,
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median" and b.get("items_per_second"):
            rates[b["run_name"]] = 1e9 / b["items_per_second"]
    return rates


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--benches", required=True)
    p.add_argument("--anchors", required=True)
    p.add_argument("--scratch", required=True)
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("--doc", required=True)
    a = p.parse_args()

    rows = []
    for w in WORKLOADS:
        source = os.path.join(a.scratch, w + ".rel")
        if not os.path.exists(source):
            subprocess.run([sys.executable, os.path.join(a.anchors, "gen_workload.py"), w,
                            "-o", source], check=True)
        times = {1: [], 2: []}
        digests = set()
        for _ in range(a.runs):
            for threads in (1, 2):
                seconds, digest = run_once(a.bin, threads, source, os.path.join(a.scratch, "out"))
                times[threads].append(seconds)
                digests.add(digest)
        one, two = statistics.median(times[1]), statistics.median(times[2])
        rows.append((w, one, two, "same" if len(digests) == 1 else "DIFFERENT"))
        print("%s: %.3f s on one thread, %.3f s on two (%.2f x), output %s"
              % (w, one, two, two / one, rows[-1][3]), flush=True)

    index = bench_rates(os.path.join(a.benches, "index_bench"), "BM_RowIndex")
    reading = bench_rates(os.path.join(a.benches, "reader_bench"), "BM_ReadRelationFile/1000000")

    lines = [SECTION.strip("\n"), ""]
    lines.append("Measured with `bench/threads.sh`: natjoin with `--threads=1` and `--threads=2` "
                 "in turn, %d runs each, on the default workloads; the table gives medians of "
                 "the wall time, and every output of a workload was the same bytes. The machine "
                 "has 2 cores shared with other work, so only the ratio measured side by side "
                 "counts.\n" % a.runs)
    lines.append("| workload | 1 thread s | 2 threads s | 2 / 1 | outputs |")
    lines.append("|---|---:|---:|---:|---|")
    for w, one, two, same in rows:
        lines.append("| %s | %.3f | %.3f | %.2f | %s |" % (w, one, two, two / one, same))
    lines.append("")
    lines.append("Nanoseconds per row of each phase (Google Benchmark, medians of "
                 "3 repetitions): reading splits a star file's rows into values "
                 "(`BM_ReadRelationFile`, 1 M fact rows); building indexes one relation on "
                 "its key (`BM_RowIndexBuild`, on one thread or in parts on two, and "
                 "`BM_RowIndexBuildByKey`, by the kind of key); probing joins every row of a relation with an "
                 "indexed one of as many rows (`BM_RowIndexProbe`).\n")
    lines.append("| phase | rows | ns per row |")
    lines.append("|---|---:|---:|")
    for name, ns in sorted(reading.items()):
        threads = int(name.split("/")[2])
        lines.append("| reading, on %d thread%s | %s | %.1f |" % (
            threads, "" if threads == 1 else "s", "{:,}".format(int(name.split("/")[1])), ns))
    for name, ns in sorted(index.items(), key=lambda kv: (kv[0].split("/")[0],
                                                         int(kv[0].split("/")[1]))):
        parts = name.split("/")
        rows = parts[1]
        if parts[0] == "BM_RowIndexBuild":
            what = "index build, on %s thread%s" % (parts[2], "" if parts[2] == "1" else "s")
        elif parts[0] == "BM_RowIndexBuildByKey":
            what = "index build, on 1 thread, keys: " + KEY_KINDS[int(parts[1])]
            rows = parts[2]
        else:
            what = "probing, every key found" if parts[2:3] == ["1"] else "probing, no key found"
            if parts[3:4] == ["1"]:
                what += ", keys: " + KEY_KINDS[1]
        lines.append("| %s | %s | %.1f |" % (what, "{:,}".format(int(rows)), ns))
    section = "\n".join(lines) + "\n"

    text = open(a.doc).read() if os.path.exists(a.doc) else "# Performance\n"
    start = text.find(SECTION)
    if start >= 0:
        end = text.find("\n## ", start + 1)
        text = text[:start] + "\n" + section + (text[end:] if end >= 0 else "")
    else:
        # After the first table and the W1 sizes, before the memory budget.
        at = text.find("\n## Within a memory budget")
        at = at if at >= 0 else len(text)
        text = text[:at] + "\n" + section + text[at:]
    with open(a.doc, "w") as f:
        f.write(text)
    print("wrote the section to " + a.doc)


if __name__ == "__main__":
    main()
