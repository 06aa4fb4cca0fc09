#!/usr/bin/env python3
"""Writes the comparison's JSON records into docs/performance.md, and the
gnuplot script of the W1 size plot.

  report.py [--large-only] RESULTS_DIR DOCS_DIR

Each section it measured is replaced by its heading, from that heading to
the next one of any level: "Default sizes" (default.json), "Ten times the
size" and "Where the time goes" (large-*.json, phases.json) and "W1 at a
tenth, once and ten times its size" (w1-scale-*.json), each where its
results are there. The rest of the notes (the summary, the machine, the
sections of the other scripts, the history) is kept byte for byte; a
section not yet in them is put in its place among the others.
--large-only writes the large series' sections alone.
BENCH_SHARED=1 in the environment says in the notes that the machine was
shared with other work while they were measured.
"""
import glob
import json
import os
import statistics
import subprocess
import sys
import textwrap

# The headings of the sections written here, and the top-level sections of
# the notes in their order, for putting a missing section in its place.
DEFAULT = "## Default sizes"
LARGE = "## Ten times the size"
PHASES = "### Where the time goes"
SIZES = "### W1 at a tenth, once and ten times its size"
ORDER = ["## The machine and how each engine was run", DEFAULT, LARGE, "## Threads",
         "## Within a memory budget", "## Many small relations", "## History: what was tried"]
# Where a missing subsection goes: at the end of its parent section.
PARENT = {PHASES: LARGE, SIZES: LARGE}

SHAPES = {"W1": "star", "W2": "chain", "W3": "product", "W4": "many-to-many", "W5": "no match"}

WORKLOADS = ("The workloads: W1 a star join (a fact relation of sales and two dimension "
             "relations, 10,000 rows each); W2 a chain of five relations with 1 % of keys "
             "missing and 1 % repeated at each step; W3 a Cartesian product of two relations "
             "that share no name; W4 one key shared by 1,000 values, skewed on both sides; W5 "
             "one key whose values never match.")


def load(path):
    with open(path) as f:
        return json.load(f)


def fmt(x, pattern="%.3f"):
    return pattern % x if x is not None else "-"


def rows_by(record):
    return {(r["workload"], r["engine"]): r for r in record["rows"]}


def merged_series(results, scale):
    """The W1 runs at `scale` from every round, as (rows, {engine: median})."""
    records = [load(p) for p in sorted(glob.glob(os.path.join(results, "w1-scale-%s-*.json" % scale)))]
    if not records:
        return None, {}, 0
    walls = {}
    for record in records:
        for r in record["rows"]:
            if r["workload"] == "W1":
                walls.setdefault(r["engine"], []).extend(r.get("walls", []))
    n = records[0]["workloads"]["W1"]["meta"]["relations"][0][1]
    return n, {e: statistics.median(w) for e, w in walls.items() if w}, len(records)


def machine_line(versions):
    cpu = subprocess.run(["sh", "-c", "lscpu | sed -n 's/^Model name: *//p'"],
                         capture_output=True, text=True).stdout.strip()
    line = "Machine: %s, %d cores. Versions: %s." % (
        cpu, os.cpu_count(), ", ".join("%s %s" % kv for kv in versions.items()))
    if os.environ.get("BENCH_SHARED") == "1":
        line += (" The machine was shared with other work while this ran: the ratios, "
                 "measured side by side, say more than the times.")
    return line + "\n"


def large_sections(results):
    """The sections "Ten times the size" and "Where the time goes" from the
    large series, as {heading: text}; empty without one."""
    records = [load(p) for p in sorted(glob.glob(os.path.join(results, "large-*.json")))]
    if not records:
        return {}
    sections = {}
    lines = [LARGE, ""]
    lines.append("Measured with `bench/compare.sh` (its large series: `SERIES=large "
                 "bench/compare.sh` runs it alone): the harness's `--scale 10` for W1, W2 and "
                 "W5 and `--scale 3` for W4, natjoin, DuckDB and the floor in turn, %d runs "
                 "each; the table gives medians. Both use every core they may. Every natjoin "
                 "output was checked byte for byte.\n" % records[0]["runs"])
    lines.append(machine_line(records[0]["versions"]))
    lines.append("| workload (scale) | shape | natjoin s | DuckDB s | floor s | natjoin / DuckDB "
                 "| natjoin / floor | natjoin MiB | DuckDB MiB | check |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    scale_of = {"large-10.json": "10", "large-3.json": "3"}
    entries = []
    for path in sorted(glob.glob(os.path.join(results, "large-*.json"))):
        record = load(path)
        table = rows_by(record)
        for w in sorted({w for w, _ in table}):
            entries.append((w, scale_of.get(os.path.basename(path), "?"), record, table))
    for w, scale, record, table in sorted(entries):
        b, d, f = (table.get((w, e)) for e in ("bin", "duckdb", "floor"))
        meta = record["workloads"][w]["meta"]
        shape = " x ".join("{:,}".format(n) for _, n in meta["relations"]) + \
            " -> {:,} rows".format(meta["result_rows"])
        ratio = (b["median"] / d["median"]) if b and d and b["median"] and d["median"] else None
        floor = (b["median"] / f["median"]) if b and f and b["median"] and f["median"] else None
        lines.append("| %s (%s) | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            w, scale, shape, fmt(b and b["median"]), fmt(d and d["median"]),
            fmt(f and f["median"]), fmt(ratio, "%.2f"), fmt(floor, "%.1f"),
            fmt(b and b["rss"], "%.0f"), fmt(d and d["rss"], "%.0f"), b["check"] if b else "-"))
    sections[LARGE] = "\n".join(lines) + "\n"
    phases_path = os.path.join(results, "phases.json")
    if os.path.exists(phases_path):
        phases = load(phases_path)
        cases = phases["workloads"]
        lines = [PHASES, ""]
        lines.append("`natjoin --explain` times each phase of a run: its wall time, and the CPU "
                     "time of all its threads meanwhile. Busy is that CPU time over the wall "
                     "time of all the run's threads; what is left is the share of the threads "
                     "idle, the serial part. Medians of %d runs on every thread (%s), each but the "
                     "first replacing the output of the one before, as the harness's runs do; "
                     "the whole run goes from the start of the reading to the output in place, "
                     "without the process's start and exit. Reading "
                     "holds the indexes built ahead, while the relations after theirs are read; "
                     "indexing is the wait for them and the indexes left to build.\n"
                     % (phases["runs"], ", ".join(sorted({str(c["threads"]) for c in cases}))))
        lines.append("| phase | " + " | ".join("%s x%s ms | busy" % (c["workload"], c["scale"])
                                                for c in cases) + " |")
        lines.append("|---|" + "---:|---:|" * len(cases))
        names = []
        for c in cases:
            for row in c["phases"]:
                if row["phase"] not in names:
                    names.append(row["phase"])
        for name in names:
            cells = []
            for c in cases:
                row = next((r for r in c["phases"] if r["phase"] == name), None)
                if row is None:
                    cells += ["-", "-"]
                    continue
                busy = row["cpu"] / (row["wall"] * c["threads"]) if row["wall"] > 0 else 0
                cells += ["%.1f" % (row["wall"] * 1e3), "%.0f%%" % (100 * busy)]
            lines.append("| %s | %s |" % (name, " | ".join(cells)))
        sections[PHASES] = "\n".join(lines) + "\n"
    return sections


def headings(text):
    """(offset, level, line) of each Markdown heading of `text`, outside
    fenced code."""
    found, offset, fenced = [], 0, False
    for line in text.splitlines(keepends=True):
        bare = line.rstrip("\n")
        if bare.startswith("```"):
            fenced = not fenced
        elif not fenced and bare.startswith("#"):
            level = len(bare) - len(bare.lstrip("#"))
            if bare[level:level + 1] == " ":
                found.append((offset, level, bare))
        offset += len(line)
    return found


def replace_section(text, section):
    """`text` with the section that `section` starts with (its heading line,
    matched whole) replaced by `section`: from that heading to the next one
    of any level, so that subsections written by hand stay. Where there is
    no such heading, `section` goes at the end of its parent section, or
    before the first top-level section after it in ORDER, or at the end.
    Everything else of `text` is kept byte for byte."""
    heading = section.split("\n", 1)[0]
    level = len(heading) - len(heading.lstrip("#"))
    marks = headings(text)
    body = section.rstrip("\n") + "\n"
    for i, (offset, _, line) in enumerate(marks):
        if line == heading:
            if i + 1 < len(marks):
                return text[:offset] + body + "\n" + text[marks[i + 1][0]:]
            return text[:offset] + body
    at = None
    parent = PARENT.get(heading)
    if parent is not None:
        start = next((i for i, m in enumerate(marks) if m[2] == parent), None)
        if start is not None:
            parent_level = marks[start][1]
            at = next((m[0] for m in marks[start + 1:] if m[1] <= parent_level), len(text))
    if at is None and level == 2 and heading in ORDER:
        after = set(ORDER[ORDER.index(heading) + 1:])
        at = next((m[0] for m in marks if m[1] <= 2 and m[2] in after), None)
    if at is None or at >= len(text):
        return text.rstrip("\n") + "\n\n" + body
    return text[:at] + body + "\n" + text[at:]


def default_section(default):
    """The "Default sizes" section from the harness's record of them."""
    table = rows_by(default)
    lines = [DEFAULT, ""]
    lines.append("| workload | shape | input MB | natjoin s | DuckDB s | SQLite s | floor s "
                 "| natjoin / DuckDB | natjoin / SQLite | natjoin MiB | DuckDB MiB | SQLite MiB "
                 "| natjoin CPU s | DuckDB CPU s |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    failed = []
    for w in sorted({w for w, _ in table}):
        b, d, s, f = (table.get((w, e)) for e in ("bin", "duckdb", "sqlite", "floor"))
        meta = default["workloads"][w]["meta"]
        shape = " x ".join("{:,}".format(n) for _, n in meta["relations"]) + \
            " -> {:,} rows".format(meta["result_rows"])
        name = ("%s %s" % (w, SHAPES[w])) if w in SHAPES else w

        def ratio(x, y):
            return x["median"] / y["median"] if x and y and x["median"] and y["median"] else None

        lines.append("| %s | %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, shape, meta["input_bytes"] / 1e6, fmt(b and b["median"]),
            fmt(d and d["median"]), fmt(s and s["median"]), fmt(f and f["median"]),
            fmt(ratio(b, d), "%.2f"), fmt(ratio(b, s), "%.2f"), fmt(b and b["rss"], "%.0f"),
            fmt(d and d["rss"], "%.0f"), fmt(s and s["rss"], "%.0f"),
            fmt(b and b.get("cpu"), "%.2f"), fmt(d and d.get("cpu"), "%.2f")))
        for engine, row in (("natjoin", b), ("DuckDB", d), ("SQLite", s)):
            if row and row["check"] not in ("ok", "rows ok"):
                failed.append("%s on %s: %s" % (engine, w, row["check"]))
    lines.append("")
    if failed:
        check = "Outputs that were not the expected one: %s." % "; ".join(failed)
    else:
        check = ("Every output was the expected one, byte for byte (natjoin) or row for row "
                 "(the others).")
    lines.append(textwrap.fill(WORKLOADS + " " + check, 76, break_on_hyphens=False))
    return "\n".join(lines) + "\n"


def sizes_section(results, default):
    """The W1 size series' section and its points (rows, natjoin, DuckDB,
    SQLite, floor), or (None, [])."""
    points = []
    rounds = 0
    for scale in ("0.1", "1", "10"):
        n, medians, rounds = merged_series(results, scale)
        if n is not None:
            points.append((n, *(medians.get(e) for e in ("bin", "duckdb", "sqlite", "floor"))))
    if not points:
        return None, points
    lines = [SIZES, ""]
    lines.append("![W1 wall time against fact rows](w1-sizes.png)\n")
    lines.append("The three sizes ran in turn, three runs of each per round, for %d rounds "
                 "(so that every size met the machine in the same states); the table gives "
                 "medians over all runs of a size.\n" % rounds)
    lines.append("| fact rows | natjoin s | DuckDB s | SQLite s | floor s |")
    lines.append("|---:|---:|---:|---:|---:|")
    for n, b, d, s, c in points:
        lines.append("| {:,} | {} | {} | {} | {} |".format(n, fmt(b), fmt(d), fmt(s), fmt(c)))
    if len(points) == 3 and points[1][1] and points[2][1]:
        lines.append("\nnatjoin at 10 M rows takes %.1f x its 1 M time." % (points[2][1] / points[1][1]))
        if points[1][2] and points[2][2]:
            lines.append("DuckDB takes %.1f x." % (points[2][2] / points[1][2]))
        if points[1][4] and points[2][4]:
            lines.append("The floor (writing the expected output alone) takes %.1f x."
                         % (points[2][4] / points[1][4]))
        main_w1 = rows_by(default).get(("W1", "bin")) if default else None
        if main_w1 and main_w1["median"]:
            lines.append("Against the 1 M median of the default sizes (%.3f s), natjoin's 10 M "
                         "median is %.1f x." % (main_w1["median"], points[2][1] / main_w1["median"]))
    return "\n".join(lines) + "\n", points


def main():
    args = sys.argv[1:]
    large_only = "--large-only" in args
    args = [a for a in args if a != "--large-only"]
    if len(args) != 2:
        sys.exit(__doc__.strip())
    results, docs = args
    sections = []
    points = []
    if not large_only:
        default_path = os.path.join(results, "default.json")
        default = load(default_path) if os.path.exists(default_path) else None
        if default is not None:
            sections.append(default_section(default))
    large = large_sections(results)
    if large_only and not large:
        sys.exit("report.py: no large series in " + results)
    sections += list(large.values())
    if not large_only:
        sizes, points = sizes_section(results, default)
        if sizes is not None:
            sections.append(sizes)
    if not sections:
        sys.exit("report.py: no results in " + results + "; the notes were left as they were")

    path = os.path.join(docs, "performance.md")
    text = open(path).read() if os.path.exists(path) else "# Performance\n"
    for section in sections:
        text = replace_section(text, section)
    with open(path, "w") as f:
        f.write(text)

    if points:
        with open(os.path.join(results, "w1.dat"), "w") as f:
            for n, b, d, s, _ in points:
                f.write("%d %s %s %s\n" % (n, b or "NaN", d or "NaN", s or "NaN"))
        with open(os.path.join(results, "w1-scaling.gp"), "w") as f:
            f.write(GNUPLOT % {"data": os.path.join(results, "w1.dat"),
                               "png": os.path.join(docs, "w1-sizes.png")})

GNUPLOT = """set terminal pngcairo size 800,500
set output '%(png)s'
set logscale xy
set xlabel 'fact rows (W1 star join)'
set ylabel 'median wall time, s'
set key top left
set grid
plot '%(data)s' using 1:2 with linespoints lw 2 title 'natjoin', \\
     '' using 1:3 with linespoints lw 2 title 'DuckDB', \\
     '' using 1:4 with linespoints lw 2 title 'SQLite'
"""

if __name__ == "__main__":
    main()
