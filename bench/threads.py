"""The thread curve: natjoin with --threads=N beside DuckDB with SET threads
= N (DUCKDB_THREADS), N = 1, 2, 4, ... up to the machine's CPUs, on W1, W2
and W5 at ten times their default size, through the comparison harness;
then the nanoseconds per row of natjoin's phases from the micro-benchmarks.
Writes the "Threads" section of the performance notes and the gnuplot
script of its plot (see threads.sh)."""

import argparse
import glob
import json
import os
import statistics
import subprocess
import sys

SECTION = "\n## Threads\n"
OLD_SECTION = "\n## One thread and two\n"  # what the section was called before
CASES = [("W1", "10"), ("W2", "10"), ("W5", "10")]


def thread_counts(cpus):
    """1, 2, 4, ... below `cpus`, then `cpus`."""
    counts, n = [], 1
    while n < cpus:
        counts.append(n)
        n *= 2
    return counts + [cpus]


def curve(a, counts):
    """{(workload, engine, threads): [walls]} and the checks of natjoin's
    outputs, over a.rounds rounds of every thread count in turn, so that each
    count meets the machine in the same states."""
    walls, checks, versions = {}, {}, {}
    for round_ in range(1, a.rounds + 1):
        for n in counts:
            for workload, scale in CASES:
                path = os.path.join(a.results, "threads-%s-%d-%d.json" % (workload, n, round_))
                env = dict(os.environ, DUCKDB_THREADS=str(n))
                subprocess.run([sys.executable, os.path.join(a.anchors, "compare.py"),
                                "--bin", "%s --threads=%d" % (a.bin, n), "--workloads", workload,
                                "--scale", scale, "--engines", "duckdb", "--runs", "1",
                                "--timeout", "900", "--json", path],
                               check=True, env=env, stdout=subprocess.DEVNULL)
                with open(path) as f:
                    record = json.load(f)
                versions = record["versions"]
                for r in record["rows"]:
                    walls.setdefault((workload, r["engine"], n), []).extend(r.get("walls", []))
                    if r["engine"] == "bin":
                        checks.setdefault(workload, set()).add(r.get("check") or "-")
            print("round %d, %d threads done" % (round_, n), flush=True)
    return walls, checks, versions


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


def micro_table(benches):
    """The lines of the table of nanoseconds per row from the micro-benchmarks."""
    index = bench_rates(os.path.join(benches, "index_bench"), "BM_RowIndex")
    reading = bench_rates(os.path.join(benches, "reader_bench"), "BM_ReadRelationFile/1000000")
    lines = ["Nanoseconds per row of each phase (Google Benchmark, medians of "
             "3 repetitions): reading splits a star file's rows into values "
             "(`BM_ReadRelationFile`, 1 M fact rows); building indexes one relation on "
             "its key (`BM_RowIndexBuild`, on one thread or in parts on two, and "
             "`BM_RowIndexBuildByKey`, by the kind of key); probing joins every row of a relation "
             "with an indexed one of as many rows (`BM_RowIndexProbe`).\n"]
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
    calls = bench_rates(os.path.join(benches, "parallel_bench"), "BM_EmptyShares")
    if calls:
        lines.append("")
        lines.append("What handing work to the run's threads costs: one call of `RunOnThreads` "
                     "with N shares of no work, until every share is done "
                     "(`BM_EmptyShares`); the threads are kept parked between calls.\n")
        lines.append("| shares | microseconds per call |")
        lines.append("|---:|---:|")
        for name, ns in sorted(calls.items(), key=lambda kv: int(kv[0].split("/")[1])):
            lines.append("| %s | %.1f |" % (name.split("/")[1], ns / 1000))
    return lines


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--benches", help="the micro-benchmarks' folder; none leaves them out")
    p.add_argument("--anchors", required=True)
    p.add_argument("--results", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--cpus", type=int, default=len(os.sched_getaffinity(0)))
    p.add_argument("--doc", required=True)
    p.add_argument("--plot", required=True, help="the PNG the gnuplot script draws")
    a = p.parse_args()
    os.makedirs(a.results, exist_ok=True)
    for old in glob.glob(os.path.join(a.results, "threads-*.json")):
        os.unlink(old)

    counts = thread_counts(a.cpus)
    walls, checks, versions = curve(a, counts)
    median = {k: statistics.median(v) for k, v in walls.items() if v}

    lines = [SECTION.strip("\n"), ""]
    lines.append("Measured with `bench/threads.sh`: natjoin with `--threads=N` beside DuckDB "
                 "with `SET threads = N`, side by side through the comparison harness, on the "
                 "workloads at ten times their default size; every thread count in turn, one "
                 "run of each engine, for %d round%s; the table gives medians of the wall "
                 "time in seconds. natjoin's outputs were checked byte for byte: %s.\n"
                 % (a.rounds, "" if a.rounds == 1 else "s", ", ".join("%s %s" % (w, "/".join(sorted(c)))
                                        for w, c in sorted(checks.items()))))
    cpu = subprocess.run(["sh", "-c", "lscpu | sed -n 's/^Model name: *//p'"],
                         capture_output=True, text=True).stdout.strip()
    machine = "Machine: %s, %d CPUs for the run. Versions: %s." % (
        cpu, a.cpus, ", ".join("%s %s" % kv for kv in versions.items()))
    if os.environ.get("BENCH_SHARED") == "1":
        machine += (" The machine was shared with other work while this ran: the ratios, "
                    "measured side by side, say more than the times.")
    lines.append(machine + "\n")
    lines.append("![wall time against threads](%s)\n" % os.path.basename(a.plot))
    header = "| workload | " + " | ".join("natjoin %d" % n for n in counts) + " | " + \
        " | ".join("DuckDB %d" % n for n in counts) + " | natjoin %d / 1 |" % counts[-1]
    lines.append(header)
    lines.append("|---|" + "---:|" * (2 * len(counts) + 1))
    for workload, scale in CASES:
        cells = []
        for engine in ("bin", "duckdb"):
            for n in counts:
                value = median.get((workload, engine, n))
                cells.append("%.3f" % value if value else "-")
        one, most = median.get((workload, "bin", 1)), median.get((workload, "bin", counts[-1]))
        speedup = "%.1f x" % (one / most) if one and most else "-"
        lines.append("| %s x%s | %s | %s |" % (workload, scale, " | ".join(cells), speedup))
    lines.append("")
    lines.append("A run counts every thread it starts against its threads (`--threads`, or the "
                 "CPUs its affinity and cgroup quota give it): the writer of the echo and the "
                 "builder of the indexes ahead each take a worker's place while they work, so "
                 "that no phase has more threads working than CPUs; the flusher and the "
                 "progress line, which wait between short looks, take none. `--explain` gives "
                 "the share of the threads busy in each phase (see Where the time goes).\n")
    if a.benches:
        lines += micro_table(a.benches)
    section = "\n".join(lines) + "\n"

    text = open(a.doc).read() if os.path.exists(a.doc) else "# Performance\n"
    for title in (SECTION, OLD_SECTION):
        start = text.find(title)
        if start >= 0:
            end = text.find("\n## ", start + 1)
            text = text[:start] + "\n" + section + (text[end:] if end >= 0 else "")
            break
    else:
        # After the tables of the harness, before the memory budget.
        at = text.find("\n## Within a memory budget")
        at = at if at >= 0 else len(text)
        text = text[:at] + "\n" + section + text[at:]
    with open(a.doc, "w") as f:
        f.write(text)

    data = os.path.join(a.results, "threads.dat")
    with open(data, "w") as f:
        for n in counts:
            f.write("%d %s\n" % (n, " ".join(
                "%s" % (median.get((w, e, n)) or "NaN") for e in ("bin", "duckdb")
                for w, _ in CASES)))
    plots = []
    for column, (engine, title) in enumerate([(e, t) for e, t in (("bin", "natjoin"),
                                                                  ("duckdb", "DuckDB"))
                                              for _ in CASES]):
        workload = CASES[column % len(CASES)][0]
        plots.append("'%s' using 1:%d with linespoints lw 2 lc %d dt %d title '%s %s x10'" % (
            data, column + 2, column % len(CASES) + 1, 1 if engine == "bin" else 2, title,
            workload))
    with open(os.path.join(a.results, "threads.gp"), "w") as f:
        f.write(GNUPLOT % {"png": a.plot, "counts": ", ".join(str(n) for n in counts),
                           "plots": ", \\\n     ".join(plots)})
    print("wrote the section to %s and %s" % (a.doc, os.path.join(a.results, "threads.gp")))


GNUPLOT = """set terminal pngcairo size 800,500
set output '%(png)s'
set logscale xy 2
set xtics (%(counts)s)
set xlabel 'threads'
set ylabel 'median wall time, s'
set key outside right
set grid
plot %(plots)s
"""


if __name__ == "__main__":
    main()
