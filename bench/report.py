#!/usr/bin/env python3
"""Turns the comparison's JSON records into docs/performance.md and the
gnuplot script for the W1 scaling plot.

  report.py [--large-only] RESULTS_DIR DOCS_DIR

--large-only rewrites the "Ten times the size" section alone, from the
large series (large-*.json, phases.json), and keeps the rest of the notes.
BENCH_SHARED=1 in the environment says in the notes that the machine was
shared with other work while they were measured.
"""
import glob
import json
import os
import statistics
import subprocess
import sys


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


LARGE_TITLE = "\n## Ten times the size\n"


def machine_line(versions):
    cpu = subprocess.run(["sh", "-c", "lscpu | sed -n 's/^Model name: *//p'"],
                         capture_output=True, text=True).stdout.strip()
    line = "Machine: %s, %d cores. Versions: %s." % (
        cpu, os.cpu_count(), ", ".join("%s %s" % kv for kv in versions.items()))
    if os.environ.get("BENCH_SHARED") == "1":
        line += (" The machine was shared with other work while this ran: the ratios, "
                 "measured side by side, say more than the times.")
    return line + "\n"


def large_section(results):
    """The "Ten times the size" section from the large series, or None."""
    records = [load(p) for p in sorted(glob.glob(os.path.join(results, "large-*.json")))]
    if not records:
        return None
    lines = [LARGE_TITLE.strip("\n"), ""]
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
    lines.append("")
    phases_path = os.path.join(results, "phases.json")
    if os.path.exists(phases_path):
        phases = load(phases_path)
        cases = phases["workloads"]
        lines.append("### Where the time goes\n")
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
        lines.append("")
    return "\n".join(lines) + "\n"


def replace_section(text, title, section):
    """`text` with the section called `title` replaced by `section`, or
    `section` put before the memory budget section where there is none."""
    start = text.find(title)
    if start >= 0:
        end = text.find("\n## ", start + 1)
        return text[:start] + "\n" + section + (text[end:] if end >= 0 else "")
    at = text.find("\n## Within a memory budget")
    at = at if at >= 0 else len(text)
    return text[:at] + "\n" + section + text[at:]


def main():
    args = sys.argv[1:]
    large_only = "--large-only" in args
    args = [a for a in args if a != "--large-only"]
    results, docs = args[0], args[1]
    if large_only:
        section = large_section(results)
        if section is None:
            sys.exit("report.py: no large series in " + results)
        path = os.path.join(docs, "performance.md")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(replace_section(text, LARGE_TITLE, section))
        return
    default = load(os.path.join(results, "default.json"))
    table = rows_by(default)
    workloads = sorted({w for w, _ in table})

    lines = []
    lines.append("# Performance\n")
    lines.append("Measured with `bench/compare.sh`, which runs the comparison harness beside the "
                 "repo: every engine runs each workload in turn, interleaved, %d times; the table "
                 "gives medians. natjoin and DuckDB both use every core they may. "
                 "`floor` is `cat` of natjoin's exact expected output: the cost of the bytes alone. "
                 "Every natjoin output was checked byte for byte.\n" % default["runs"])
    try:
        cpu = subprocess.run(["sh", "-c", "lscpu | sed -n 's/^Model name: *//p'"],
                             capture_output=True, text=True).stdout.strip()
        lines.append("Machine: %s, %d cores. Versions: %s.\n" % (
            cpu, os.cpu_count(), ", ".join("%s %s" % kv for kv in default["versions"].items())))
    except OSError:
        pass
    lines.append("| workload | shape | natjoin s | DuckDB s | SQLite s | floor s | natjoin / DuckDB "
                 "| natjoin / floor | natjoin MiB | DuckDB MiB | SQLite MiB | check |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for w in workloads:
        b, d, s, f = (table.get((w, e)) for e in ("bin", "duckdb", "sqlite", "floor"))
        meta = default["workloads"][w]["meta"]
        shape = " x ".join("{:,}".format(n) for _, n in meta["relations"]) + \
            " -> {:,} rows".format(meta["result_rows"])
        ratio = (b["median"] / d["median"]) if b and d and b["median"] and d["median"] else None
        floor = (b["median"] / f["median"]) if b and f and b["median"] and f["median"] else None
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            w, shape, fmt(b and b["median"]), fmt(d and d["median"]), fmt(s and s["median"]),
            fmt(f and f["median"]), fmt(ratio, "%.2f"), fmt(floor, "%.1f"),
            fmt(b and b["rss"], "%.0f"), fmt(d and d["rss"], "%.0f"), fmt(s and s["rss"], "%.0f"),
            b["check"] if b else "-"))
    lines.append("")

    # W1 at three sizes, measured round after round in turn.
    points = []
    rounds = 0
    for scale in ("0.1", "1", "10"):
        n, medians, rounds = merged_series(results, scale)
        if n is not None:
            points.append((n, *(medians.get(e) for e in ("bin", "duckdb", "sqlite", "floor"))))
    lines.append("## Time against rows (W1, star join)\n")
    lines.append("![W1 wall time against fact rows](w1-scaling.png)\n")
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
        main_w1 = table.get(("W1", "bin"))
        if main_w1 and main_w1["median"]:
            lines.append("Against the 1 M median of the first table (%.3f s), natjoin's 10 M "
                         "median is %.1f x." % (main_w1["median"], points[2][1] / main_w1["median"]))
        lines.append("")
    # The large series, measured here; the threads and memory-budget
    # sections come from bench/threads.sh and bench/memory.sh: keep them.
    path = os.path.join(docs, "performance.md")
    large = large_section(results)
    if large is not None:
        lines.append(large)
    kept = ""
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
        titles = ["\n## Threads", "\n## Within a memory budget", "\n## Many small relations"]
        if large is None:
            titles.insert(0, LARGE_TITLE.rstrip("\n"))
        for title in titles:
            start = text.find(title)
            if start >= 0:
                end = text.find("\n## ", start + 1)
                kept += text[start:end if end >= 0 else len(text)].rstrip("\n") + "\n"
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
        f.write(kept)
        f.write(NOTES)

    with open(os.path.join(results, "w1.dat"), "w") as f:
        for n, b, d, s, _ in points:
            f.write("%d %s %s %s\n" % (n, b or "NaN", d or "NaN", s or "NaN"))
    with open(os.path.join(results, "w1-scaling.gp"), "w") as f:
        f.write(GNUPLOT % {"data": os.path.join(results, "w1.dat"),
                           "png": os.path.join(docs, "w1-scaling.png")})


NOTES = """
## How natjoin gets there

- A regular input file is mapped, not copied: the echo and the reader use the
  bytes the kernel already holds. A value is an eight-byte span (offset and
  length) into them: no per-value allocation. A relation of up to eight
  columns held whole keeps a row record instead (see Row records). The run
  fails cleanly if the file changes or shrinks under it.
- With a thread to spare, the output file is made before the input is
  read, and the echo (the copy of the input) is written to it on a thread
  of its own while the reader splits the relations, where the core would
  otherwise wait for the reader's serial steps. Only an output replaced
  whole through a temporary file is made this early; a pipe, a device or
  a file rewritten in place is opened in its turn, after the input, and a
  failure is reported as on one thread: a bad input before an output that
  cannot be made. W1 took 0.105 s against 0.116 and W5 0.095 against
  0.104 (11 interleaved runs, medians); W2, W3 and W4 did not change.
- The first relation, which the join visits once and in order, is checked in
  full but not kept: its rows are split again a batch at a time while they
  are joined. For a star join this is most of the input.
- The whole chain of joins is planned from column names before any row is read.
  Each relation after the first gets one hash table on the columns it shares with
  what comes before it; a key of one value of up to seven bytes is stored as its
  own tag, and so is one of eight to ten letters and digits ('-' and '_'
  too) or of eight to fifteen digits and "+-./:", packed six or four bits a
  byte: most probes compare no text, and a group of one row is kept in its
  slot. W2's text keys ('k00171161') are such codes: its join pass took 68 ms
  against 83 on two threads (91 against 100 on one), and building an index
  of a million such codes 45-60 ms against 104-119 when they were hashed
  (`BM_RowIndexBuildByKey`). A key of eight to fifteen bytes is coded
  sixteen bytes at once (SSE2), with a load that never leaves the value's
  page: 6.1 ns a nine-byte code against 11.6 a byte at a time, 3.5 against
  15.3 for a number, 2.1 against 14.3 for text that has no code
  (`BM_ExactCode`). W2 took 0.110 s against 0.117 (15 interleaved runs,
  medians); W5, whose keys are short, did not change.
- No intermediate relation is built: result rows are produced as tuples of row
  numbers, 64 at a time per join step, with the slots, rows and texts each batch
  needs requested from memory before they are used (random loads cost about
  200-300 ns each on this machine; overlapped, a few tens), and written straight
  to the output in the final column order. A Cartesian product of any size runs
  in constant memory. Batches of 256 were 14 % slower on W2 with two threads:
  what a batch's prefetches brought in no longer fit the first-level cache
  (32 KiB) by the time it was used.
- A step whose columns are all bound after an earlier relation, with a step
  in between that can give a tuple several rows (a Cartesian product, say),
  is also checked right after that relation: a tuple it would reject is
  dropped before it is multiplied (`bench/join_bench.cpp`,
  `BM_ProductBeforeFilter`: 10,000 x 200 rows then a key matching 1 % of
  them, 0.83 ms against 28.5 ms when every step is walked).
- A step that closes a cycle (R(A, B), S(B, C), T(C, A): T compares C from
  S and A from R) narrows the rows of the relation before it. Where a
  tuple's group of S has 32 rows or more, the rows of T with its A are
  looked up first (an index of T on A); when they are fewer than a quarter
  of the group, only the rows of S with its B and one of their Cs are taken
  (an index of S on B and C), in the group's order, so the rows that come
  out and their order are those of walking every path. Rows of T with the
  same C point to the same group of that index, which is taken once. The two indexes are
  built only for a relation with such groups and within the memory budget,
  and a run stops looking once few of its first 1,024 large groups were
  worth narrowing. `BM_SkewedTriangle` (three 50 k-row relations, B from
  100 values, A and C from 20,000): 19 ms against 1,396 ms walking every
  path. Whole runs, 7 interleaved, medians, against the build before:
  the same file 43 ms against 736 on two threads and 45 against 1,426 on one,
  for 3 MiB more at the peak on two threads; a triangle of uniform keys
  (200 k rows each, no group large enough) 142 ms against 150; one whose
  groups of S and T are both of about 500 rows (never worth narrowing, the
  two indexes built for nothing) 788 against 800 ms on two threads and 1,993
  against 1,976 on one. The acyclic workloads build no more indexes. A run
  that counts the rows of each step (`--explain`) narrows too where the
  closing step is the next one, counting the rows it leaves out: its pass
  on the skewed file took 18 ms against 904.
- On several threads (one per CPU by default), the relations' rows are split
  in pieces side by side, each relation after the first is indexed on a
  thread of its own while the ones after it are read, the echo is written
  while the last indexes are built, and the first relation is cut into
  morsels of whole lines that each thread splits and joins into a buffer of
  its own (128 KiB, which stays in cache); the morsels reach the output in
  order, so the bytes do not depend on the threads. A morsel's size follows
  how much output its lines have given so far, so that a thread waiting for
  its turn holds about a megabyte (a Cartesian product's first relation goes
  a few lines at a time), and never more than 4 MiB: a thread that would hold
  more waits for its turn first. What it holds is kept in blocks of 2 MiB,
  reused from morsel to morsel, so that holding more copies nothing. A thread
  done with a morsel before its turn parks it, its bytes and its counts, and
  takes the next; the thread at the head writes the parked morsels after its
  own, each in its turn. Parked morsels take at most half of what a thread
  may hold, one block by default (a morsel's output is sized to about a
  megabyte); past that a thread waits for its turn as before. Threads used
  to wait at the end of every morsel that finished early: in W4 one thread
  slept about 1.4 ms of every 3 of the join pass, in W3 0.9 of every 2.5.
  Back to back, W4 took 0.171 s against 0.204, W3 0.109 against 0.127 and
  W2 0.090 against 0.093 (medians of 21 to 31, alternating), for a block
  more at the peak: W1 34 MiB against 32, W2 64 against 62, W3 13 against
  11, W4 22 against 20. Letting parked morsels take two blocks gained
  nothing more (W4 0.151 s against 0.153, W3 0.109 against 0.107) and took
  a block more again.
- An index of 65,536 rows or more whose relation has nothing left to read
  beside it (the last relation's, or the only one the join builds) is built
  in parts, one a thread: the top bits of a key's hash choose its part, and
  since they also choose its home slot, each part fills a range of the table
  of its own. A row whose search would run past its range's end waits for
  every part to finish and is placed then, on one thread; a key's rows all
  wait or none do, so each group keeps its rows in order, and the groups are
  those of a build on one thread. Each part's lists and counters sit on cache
  lines of their own: when they shared lines, two threads took longer than
  one. `BM_RowIndexBuild` at 1 M rows: 48 ms on one thread, 32 ms on two.
  Once every relation is read, the reader's thread builds the indexes still
  waiting, the last first, while the other thread finishes the one it is on:
  on a chain of twelve 50 k-row relations the indexing thread was still two
  to four relations behind when the reading ended, and the run took 106 ms
  against 116 (medians of 15 interleaved).
- Fresh memory is dear on this virtual machine. The first touch of each
  4 KiB page of a mapping costs about 1.7 microseconds even after
  `MAP_POPULATE` (13 ms for W5's 32 MB); a fresh 4 KiB page of anonymous
  memory about 11 microseconds after an idle spell, and a 2 MiB page 0.3 to
  2 ms, as the host faults back in what the guest reported free. So large
  arrays (spans, index tables, output buffers, the bytes a morsel holds for
  its turn) start on a 2 MiB boundary, are advised huge pages, and are kept
  for reuse where a run needs them again: W3 and W4 took about 3,000 page
  faults each, now 165 and 582. An array or buffer whose part past its last
  whole huge page is half a huge page or more is rounded up to whole huge
  pages; a smaller last part takes small pages, paid for only as far as it
  is touched. Large arrays are mapped on their own, so that no small page an
  earlier array touched lies under them. W2 took 4,578 page faults and now
  761: 0.104 s against 0.127 (medians of 9, interleaved), for 5 MiB more
  at its peak (62.2 against 57.2). Copying an input file under an eighth of
  the budget into huge pages, read in two halves on two threads, instead of
  mapping it was tried again. Medians, interleaved, against mapping: between
  runs of a program that takes and frees 230 MiB, W2 0.124 s against 0.170
  and W5 0.165 against 0.184 (15 runs); back to back, W2 0.093 against 0.096
  (21) and W5 0.100 against 0.109 (11); after three idle seconds each, when
  the host has taken back what the guest freed, W5 0.226 against 0.211 and
  W2 0.182 against 0.173 (7 runs); in the harness with SQLite and DuckDB
  between runs, two rounds of 5 runs each, W5 0.163 and 0.156 against 0.134
  and 0.151, W2 0.143 and 0.149 against 0.130 and 0.167. The input stays
  mapped. The tables of indexes from 256 KiB to 16 MiB, and their filters,
  are cut one after another from shared regions of huge pages instead of
  each taking pages of its own: a chain of twelve 50 k-row relations builds
  its eleven indexes in 23 ms against 40 (one thread) and runs in 90 ms
  against 110, for 1.3 MiB more at its peak (measured when only tables
  smaller than a huge page shared regions). (In
  `BM_RowIndexBuild` at 50 k rows each build now takes fresh memory where
  the allocator used to hand the last one's back: 1.1-1.45 ms against 1.1.)
  natjoin links the C++ runtime in: `natjoin --version` takes 3.0 ms against
  4.6 with libstdc++ loaded at start.
- An index of more than 262,144 rows, whose table no longer stays in cache,
  also keeps a filter of about eight bits a key (three bits set in one 64-bit
  word a key): a probe for a key it cannot hold is dropped without loading
  the table. A run stops asking once the filter has turned away fewer than
  one key in eight of its first 4,096. A batch's filter words are requested
  from memory side by side before the first is read, as its slots are: a
  filter of a few MiB outgrows the second-level cache. `BM_RowIndexProbe`
  without matches took 96-135 ms against 147-242 at 4 M rows, and 27.2
  against 28.2 at 1 M (five interleaved rounds, medians of 3).
- A held relation's block is cut into pieces of 512 KiB at line breaks; the
  threads first count each piece's lines, then split each piece straight
  into its rows' place in the span array (once every line before an empty
  one is known to be a row, each piece's first row is known). The threads
  start once a block; the pieces used to go in rounds, a thread started per
  piece and the later pieces' spans copied into place on one thread. The
  wall time did not move beyond the noise: W2 0.108 s against 0.110, W5
  0.105 against 0.105 (alternating, medians of 15).
- Large ranges of fresh memory (span arrays and index tables from 8 MiB) are
  mapped in on the threads at hand where pages are slow to come. On this VM
  the host takes back free memory a few seconds after it is freed, and such
  memory costs about 2.3 ms a MiB to map in, against about 0.1 ms for memory
  the kernel still holds: 32 MiB took 74 ms on one thread and 37 on two,
  while memory at hand took 2-3 ms on one and 6-7 on two, its threads
  waiting for each other. The first 2 MiB are timed to tell which. W5 with a
  pause of 2.5 s before each run (cold memory): 0.160 s against 0.187
  (medians of 7, alternating); without pauses no change. Pages are mapped in
  by writing to each (adding nothing to a byte of it), not with
  `madvise(MADV_POPULATE_WRITE)`, which holds the process's address-space
  lock while it maps the whole range in: on memory the host took back, the
  other threads' `mmap`, `munmap`, `brk` and `mprotect` (the allocator
  growing its heaps) waited for it, 20 to 33 ms of each W2 run after an idle
  spell. A page fault taken by the program locks only its own mapping. After
  two idle seconds, W2 took 0.122 s against 0.140 and W5 0.131 against 0.142
  (medians of 11, alternating); back to back, 0.104 against 0.108 and 0.104
  against 0.106. After five idle seconds, about the time between two natjoin
  runs in the harness (SQLite takes 3-5 s), no build gained: W2 took 0.134
  s, 0.131 with this change alone and 0.134 with the parked morsels below
  (medians of 15, alternating). There every huge page the run maps in is
  one the host took back: a huge page comes from the guest's free blocks of
  2 MiB, which are the ones it reports free to the host. 16 MiB more in huge
  pages cost W2 22 ms of wall time and 45 of CPU there, in small pages 61
  and 80; W2 maps in 22 huge pages, W5 18.
- Two threads do not get twice what memory serves on this VM. Independent
  random one-byte loads from a 64 MiB array, sixteen in flight, took 15.4 ns
  a load on one thread and 21-23 ns a load on each of two: 1.4 times the
  loads of one thread, as two hyperthreads of one core would get. The join
  pass and the index build are made of such loads: W2's pass took 75-83 ms
  on one thread and 64 on two; W5's index, once its table was mapped in,
  30-34 ms on one and 21-33 on two. W5 in the harness, five runs timed
  inside from the start to the rename: in the last four, reading took 26-56
  ms, indexing 31-38 and the join pass 20-27 (in the first, 76, 74 and 33).
  The caller sees 5-8 ms more than the time inside, for starting the process
  (`natjoin --version` takes 3.0 ms, `/bin/true` 1.9) and tearing down its
  mappings (1.6 ms for W5's 32 MB input alone).
- Reading the first relation with `pread` into a buffer kept from piece to
  piece, instead of through the mapping, with the echo written by
  `copy_file_range`, was tried: no thread then touches the first relation's
  mapped pages. A plain scan of W5's 16 MB first relation took 5.5 ms that
  way against 9.4 through the mapping, but whole runs of W5 did not gain
  (112 ms against 110, medians of 15, alternating): the reading got faster
  by about what the join pass, copying each morsel before splitting it, got
  slower. Not kept.
- Narrowing the first step's index to the rows whose key the first relation
  may hold was tried for W5, where no key matches: a filter of the second
  relation's keys looked up with the first relation's first 4,096 rows to
  decide, then a filter of all the first relation's keys, and the index
  built on the 33,000 rows of the second that it passes instead of 1 M. It
  did not pay: splitting the first relation an extra time and hashing the
  keys of both took 77-84 ms on two threads (the second relation's filter
  28-30, the first's 34-38, choosing the rows 15-18), against 21-33 ms for
  the whole index, and W5 took 0.161 s against 0.108 (medians of 15,
  alternating). The join pass splits the first relation's lines anyway, so
  such a filter would have to come out of the reader's first count of them.
- Output goes through a 2 MiB buffer, a row line per reservation, handed on a
  1 MiB chunk at a time. Past its first 192 MiB a new output file bypasses the
  page cache: the kernel writes the chunks straight from four buffers of ours,
  all in flight at once (Linux asynchronous I/O, the file grown ahead of the
  writes so that none waits). Fresh page-cache memory is dear on this VM and
  its price varies with what the host has reclaimed: `dd` of 750 MB through
  the cache took 0.16 s, or 1.69 s, of system time. W1 at 10 M rows (749 MB
  out), old and new builds alternating, took 1.54-1.63 s with 0.08-0.13 s of
  system time, against 1.59-2.92 s and 0.15-1.19 s through the cache.
  Smaller outputs stay cached: tearing the asynchronous writes down costs a
  fixed 30-40 ms at exit, which W4's 161 MB (0.24 s) would feel. The finished
  file is renamed into place (and flushed to disk first when it replaces an
  existing file).
- Replacing an existing file costs that flush: the written bytes reach the
  disk before the rename, so that a crash leaves the old file or the new
  one. With a thread to spare, a thread of its own flushes the file each
  time it has grown by 8 MiB while the run goes on writing, and the commit
  waits only for the last bytes. Into an existing file, old and new builds
  alternating (9 runs, medians; 7 for W3 and W4): W1 0.128 s against
  0.167, W2 0.092 against 0.113, W3 0.149 against 0.201, W4 0.248 against
  0.301, W5 0.092 against 0.113; W1 at 10 M rows 1.72 s against 1.81 (3
  runs). A new file, as in the tables above, is not flushed and did not
  change.

## Bytes per indexed row

Every relation after the first is held in memory with its hash index: an
eight-byte span per value (or a row record, below), plus the index. The index is a table of twelve-byte
slots (the key's tag and the group's one row, or where its rows are listed),
sized to twice the rows, not to the next power of two above that, and a list
of row numbers for the groups of more than one row, each led by its row count.
Where a home slot falls is the hash scaled to the table, so any size will do.
Before, slots took sixteen bytes (a row count beside the row) and the table
was rounded up to a power of two, which cost 32 to 64 bytes a row depending
on where the row count fell. A fuller table (up to 80 % of the slots) was also
tried: it saves a few more bytes but makes a search for an absent key walk
further, and W5 (no key found) took up to twice as long in `BM_RowIndexProbe`.
Tried again once large indexes had a filter (which turns most absent keys
away before the table is looked at): a table of 262,144 rows or more filled
to 70 % saved 7 MiB of fresh memory on W5, but `BM_RowIndexProbe` side by
side was 10-20 % slower at 1 M rows (keys found or not) and up to 45 % at
4 M, so tables stay half empty. Two-thirds full, tried for the 6 MiB of
fresh memory it saves on W5: W5 after three idle seconds took 0.145 s
against 0.151 (medians of 9, alternating), and the same back to back. The
benchmarks could not tell the two apart on a noisy day: over three rounds,
`BM_RowIndexBuild` at 10 M rows on one thread took 719-1,056 ms two-thirds
full and 743-1,169 half full, and `BM_RowIndexProbe` at 1 M rows with
matches 73-75 ms against 64-88. With the larger slowdowns measured at 70 %
and 4 M rows, the gain on one workload after idle spells was too small to
take the risk: the tables stay half empty.

An index of 65,536 rows or more keeps slots of eight bytes instead: the
group's row and a tag of 32 bits. A key of one short
number (up to seven bytes of digits and "+,-./:") is packed whole into its
tag, so its values are still never compared; any other key keeps 31 bits of
its hash and has its values compared when the tags agree. Where the first
1,024 keys include one that would lose its exact tag that way (codes of
letters and digits, numbers of eight to fifteen digits, short words), the
index keeps twelve-byte slots: in compact slots, nine-byte codes made
`BM_RowIndexBuildByKey` at 1 M rows take 100-131 ms against 42-45, and
`BM_RowIndexProbe` with every code found 166-242 ms against 72-75 (three
rounds). W5's table takes 16 MiB instead of 24 (its index 16 bytes a row, 32
with the spans). With two idle seconds before each run, W5 took 0.127 and
0.125 s against 0.141 and 0.139, with a fifth less system time (medians of 21,
alternating, in both orders); back to back there is no difference (0.085 to
0.087 s, medians of 41). `BM_RowIndexBuild` at 1 M rows holds 21.2 bytes a
row against 29.2; its times and those of `BM_RowIndexProbe` on numbers stayed
within the noise over three rounds. W2's tables (200,000 rows) keep their
slots: in compact slots its nine-byte keys lost their exact tags, comparing
values took 15 % of its samples, and W2 took 0.101 s against 0.089. (The tag
function, grown by the packing, was at first no longer inlined; that alone
cost W5 10 ms back to back, so it is inlined by force.) `BytesFor` counts
twelve-byte slots, since the keys decide.

Compact slots were first kept for indexes of 262,144 rows or more, those
with a filter. Below that, too, a key is compared only where its tag
agrees, in either kind of slot, so the filter is not what they need. From
65,536 rows, W2's two tables on numbers (200,000 rows each) take 3.2 MB
instead of 4.8, and its peak memory falls from 63.7 to 61.6 MiB; its two
tables on nine-byte codes keep twelve-byte slots. W2 with three idle seconds
before each run took 0.1264 s against 0.1354 (medians of 12, alternating),
0.1375 against 0.1409 (16) and 0.1127 against 0.1167 (10) in three series;
back to back 0.0784 against 0.0848 and 0.0864 against 0.0857 (15 each). W4
(100,000 rows a relation) took the same time in both builds, with three idle
seconds (0.1827 s and 0.1826, 10 runs) and without (0.1378 and 0.1388, 9).

`RowIndex::BytesFor(rows, key_columns)` bounds what an index holds at once,
while it is built (its notes of the groups' rows included) and after.

Bytes per indexed row, counted from the structures (the relations after the
first; spans are 16 bytes a row for these two-column relations):

| workload | indexed rows | index before | index after | with spans before | with spans after |
|---|---:|---:|---:|---:|---:|
| W1 | 2 x 10,000 | 52.4 | 24.0 | 68.4 | 40.0 |
| W2 | 4 x 200,000 | 42.0 | 24.1 | 58.0 | 40.1 |
| W5 | 1,000,000 | 33.6 | 24.0 | 49.6 | 40.0 |
| W5, 4 M x 4 M | 4,000,000 | 33.6 | 24.0 | 49.6 | 40.0 |

Old and new builds side by side in one run, each workload in turn, 7 runs,
medians (the machine was shared with other work, so wall times are high and
spread; CPU is user plus system time). Peak RSS counts the pages of the
mapped input; the last columns subtract the input's size.

| workload | input MiB | wall s old | wall s new | CPU s old | CPU s new | RSS MiB old | RSS MiB new | less input, old | less input, new |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|
| W1 | 21.9 | 0.629 | 0.436 | 0.253 | 0.263 | 27.7 | 27.2 | 5.8 | 5.3 |
| W2 | 16.5 | 0.558 | 0.577 | 0.362 | 0.353 | 65.3 | 51.7 | 48.8 | 35.2 |
| W5 | 30.3 | 0.359 | 0.326 | 0.213 | 0.194 | 82.2 | 73.0 | 51.9 | 42.7 |
| W5, 4 M x 4 M | 124.4 | 1.647 | 1.370 | 1.122 | 0.972 | 317.9 | 281.5 | 193.5 | 157.1 |

W1 again, 11 runs: CPU 0.237 s old, 0.239 s new; wall 0.367 s, 0.354 s.
Every output was byte-identical between the builds.

### Row records

A relation of one to eight columns held whole keeps, instead of a span a
value, one record a row: four bytes for where the row's first value lies
(counted from the relation's first row), then two bytes a value, its start
from the first value and its length. Two columns take 8 bytes a row instead
of 16, eight take 20 instead of 64. A record reaches 255 bytes: a relation
whose first 1,024 rows include a longer line keeps spans from the start,
and one whose longer row comes later, or whose rows lie 4 GiB or more from
its first, is split again into spans, once. A value takes two loads from
its record, in one cache line, where a span takes one; and the record of a
row is one place to load ahead for all its values.

The fresh memory a run maps in shrinks with it: W2's four relations hold
6.4 MB instead of 12.8, W5's 8 MB instead of 16. Huge pages first touched in
a run, counted from `/proc/vmstat`: W2 19 before, 16 after; W5 18 and 14.
Peak memory, one run each: W2 59.6 MiB before, 53.3 after; W5 71.8 and
63.4; W4 22.8 and 21.4 (runs of one build differ by up to 2 MiB). After three idle seconds before each run, where each fresh huge
page costs the host's page fault and the kernel's clearing, W2 took 0.0969 s
against 0.1155 and W5 0.1144 against 0.1256 (medians of 12, alternating,
against the build with compact slots from 65,536 rows). Back to back (11
runs, alternating), W1 took 0.0969 s against 0.0942 and, over 21 runs,
0.0963 against 0.1009; W2 0.0787 against 0.0813, W3 0.0819 against 0.0853,
W4 0.1388 against 0.1426 and W5 0.0803 against 0.0816. Outputs were
byte-identical.

Run `bench/compare.sh` to measure again; the micro-benchmarks are built with
`cmake -DNATJOIN_BENCH=ON` (`bench/*_bench.cpp`).
"""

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
