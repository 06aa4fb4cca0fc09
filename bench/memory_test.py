#!/usr/bin/env python3
"""Checks that memory.py's report, run as memory.sh runs it, puts the memory
series in place of its older text and keeps the rest of performance.md byte
for byte, and that runs which did not complete are shown as what became of
them. Run by hand: python3 bench/memory_test.py"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MEMORY = os.path.join(HERE, "memory.py")
sys.path.insert(0, HERE)
import memory  # noqa: E402

OLD_SERIES = """### Budgets from 32M to 1G on 1, 2 and all threads, beside DuckDB

OLD method.

#### Star: 2 M facts x 2 M-row dimensions

OLD star table.

#### A caption the series no longer writes

OLD table of an input since dropped.

### In a 96 MiB memory cgroup, no option

OLD cgroup table.

"""

# Notes in the shape of docs/performance.md; the memory series' old text
# holds the word OLD, which a run must replace.
NOTES = """# Performance

The summary, written by hand.

## Threads

The threads section.

## Within a memory budget

Written by hand.

### The join by parts on every core

A subsection written by hand.

%s### Read by hand after the series

Kept as it was.

## Many small relations

```
### Budgets from 32M to 1G on 1, 2 and all threads, beside DuckDB
```

## History: what was tried

### Within a memory budget: earlier tables, on the 2-core machine

An older series, kept as it was.

![time against memory budget](memory-budget-2core.png)
"""


def ok(wall):
    return {"wall": wall, "anon_mib": 40.0, "rss_mib": 150.0, "rc": 0, "timeout": False,
            "err": "", "same": True}


def out_of_memory():
    return {"wall": 0.1, "anon_mib": 30.0, "rss_mib": 120.0, "rc": 1, "timeout": False,
            "err": "duckdb_job: Out of Memory Error: could not allocate block of size 256.0 KiB"}


def killed_in_group():
    r = {"wall": 0.5, "anon_mib": 90.0, "rss_mib": 160.0, "rc": -9, "timeout": False, "err": "",
         "cg_max_mib": 96.0, "oom_kills": 1}
    return r


def timed_out():
    return {"wall": 120.0, "anon_mib": 80.0, "rss_mib": 150.0, "rc": -9, "timeout": True,
            "err": ""}


def record(runs=3, cpus=8):
    """A series in which natjoin completes everywhere, taking 4 s over the
    threads free and twice that within a budget, and DuckDB, taking 3 s on
    any threads, runs out of memory at 32M, times out once of three at 64M
    and is killed in the cgroup."""
    threads = sorted({1, 2, cpus})
    cases = []
    for key, _, _, caption in memory.CASES:
        natjoin, duckdb = {}, {}
        for t in threads:
            for b in [memory.FREE] + memory.BUDGETS:
                config = "%d/%s" % (t, b)
                free = 4.0 / t
                natjoin[config] = [ok(free if b == memory.FREE else 2 * free) for _ in range(runs)]
                if b == "32M":
                    duckdb[config] = [out_of_memory() for _ in range(runs)]
                elif b == "64M":
                    duckdb[config] = [ok(4.0) for _ in range(runs - 1)] + [timed_out()]
                else:
                    duckdb[config] = [ok(3.0) for _ in range(runs)]
        for config in ("free-pinned", "cgroup", "cgroup-pinned"):
            natjoin[config] = [dict(ok(1.5), cg_max_mib=96.0, oom_kills=0) for _ in range(runs)]
            duckdb[config] = ([ok(3.0) for _ in range(runs)] if config == "free-pinned"
                              else [killed_in_group() for _ in range(runs)])
        cases.append({"key": key, "caption": caption,
                      "meta": {"relations": [["R", 2000000], ["S", 2000000]],
                               "result_rows": 2000000, "input_bytes": 144000000},
                      "runs": {"natjoin": natjoin, "duckdb": duckdb}})
    large = [{"key": "W2x10", "caption": "chain", "bytes": 185000000,
              "runs": {b: [ok(1.0 if b == memory.FREE else 3.0) for _ in range(runs)]
                       for b in [memory.FREE] + memory.LARGE_BUDGETS}}]
    return {"runs": runs, "bin": "/tmp/natjoin-x", "bin_version": "natjoin 1.0", "bin_sha1": "abc",
            "cpus": cpus, "threads": threads, "pinned_cpus": 2, "cgroup_mib": 96, "timeout": 120,
            "load_before": 1.0, "load_after": 2.0, "seconds": 300.0, "cases": cases, "large": large}


def sections(text):
    """The notes as a list of (heading, text up to the next heading), headings
    in fenced code left in their section."""
    out, fenced = [("", "")], False
    for line in text.splitlines(keepends=True):
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and line.startswith("#"):
            out.append((line.rstrip("\n"), ""))
        out[-1] = (out[-1][0], out[-1][1] + line)
    return out


def table_rows(text, heading):
    """The rows of the first table in the section `heading`, as lists of cells."""
    body = dict(sections(text))[heading]
    return [[c.strip() for c in line.strip().strip("|").split("|")]
            for line in body.splitlines() if line.startswith("| ") and "---" not in line][1:]


class MemoryReportTest(unittest.TestCase):
    def run_report(self, notes, rec):
        with tempfile.TemporaryDirectory() as tmp:
            results, docs = os.path.join(tmp, "results"), os.path.join(tmp, "docs")
            os.mkdir(results)
            os.mkdir(docs)
            with open(os.path.join(results, "memory.json"), "w") as f:
                json.dump(rec, f)
            path = os.path.join(docs, "performance.md")
            if notes is not None:
                with open(path, "w") as f:
                    f.write(notes)
            subprocess.run([sys.executable, MEMORY, "report", "--out", results, "--docs", docs],
                           check=True)
            with open(os.path.join(results, "memory.gp")) as f:
                self.assertIn(os.path.join(docs, "memory-budget.png"), f.read())
            with open(path) as f:
                return f.read()

    def test_the_series_replaces_only_its_own_text(self):
        # Where the notes hold an older series, it is replaced from its first
        # heading to the first heading not its own (a caption it no longer
        # writes goes with it); without one, it goes at the end of the memory
        # section, or into a memory section made in its place.
        series = memory.series_text(record())
        theirs = "### Read by hand after the series"
        with_old = NOTES % OLD_SERIES
        without = NOTES % ""
        no_parent = without.replace(dict(sections(without))["## Within a memory budget"], "") \
            .replace(dict(sections(without))["### The join by parts on every core"], "") \
            .replace(dict(sections(without))[theirs], "")
        cases = [
            ("an older series", with_old, with_old.replace(OLD_SERIES, series + "\n")),
            ("no series", without,
             without.replace("## Many small relations", series + "\n## Many small relations")),
            ("no memory section", no_parent,
             no_parent.replace("## Many small relations",
                               "## Within a memory budget\n\n" + series + "\n## Many small relations")),
        ]
        for name, notes, expected in cases:
            with self.subTest(name):
                after = self.run_report(notes, record())
                self.assertNotIn("OLD", after)
                self.assertEqual(after, expected)
                # A second run on the same results changes nothing.
                self.assertEqual(self.run_report(after, record()), after)
        fresh = self.run_report(None, record())
        self.assertEqual([h for h, _ in sections(fresh)][:3],
                         ["", "# Performance", "## Within a memory budget"])

    def test_runs_that_did_not_complete_are_shown(self):
        after = self.run_report(NOTES % OLD_SERIES, record(cpus=8))
        star = "#### " + memory.CASES[0][3]
        rows = {(r[0], r[1]): r for r in table_rows(after, star)}
        # threads, budget -> natjoin s, x free, DuckDB s, x free, natjoin / DuckDB
        cases = [
            (("1", "32M"), ["8.000", "2.00", "out of memory", "-", "-"]),
            (("all (8)", "64M"), ["1.000", "2.00", "4.000 (1 of 3 timed out)", "1.33", "0.25"]),
            (("2", "1G"), ["4.000", "2.00", "3.000", "1.00", "1.33"]),
            (("2", "none"), ["2.000", "1.00", "3.000", "1.00", "0.67"]),
        ]
        self.assertEqual(len(rows), 3 * 7)
        for key, cells in cases:
            with self.subTest(key=key):
                r = rows[key]
                self.assertEqual([r[2], r[3], r[5], r[6], r[8]], cells)
        group = {(r[0], r[1], r[2]): r for r in table_rows(after, memory.CGROUP_HEAD)}
        self.assertEqual(group[("star", "DuckDB", "all (8)")][4], "killed")
        self.assertEqual(group[("star", "DuckDB", "2")][3:6], ["3.000", "killed", "-"])
        self.assertEqual(group[("nomatch", "natjoin", "all (8)")][3:6], ["0.500", "1.500", "3.00"])
        self.assertEqual(group[("nomatch", "natjoin", "2")][3:6], ["1.500", "1.500", "1.00"])
        large = {(r[0].split(" ")[0], r[1]): r for r in table_rows(after, memory.LARGE_HEAD)}
        self.assertEqual(large[("W2x10", "64M")][2:4], ["3.000", "3.00"])

    def test_what_became_of_a_run(self):
        base = ok(1.0)
        cases = [
            ("completed", base, "ok"),
            ("other bytes", dict(base, same=False), "wrong output"),
            ("DuckDB's error", out_of_memory(), "out of memory"),
            ("another error", dict(out_of_memory(), err="duckdb_job: IO Error: disk full"),
             "failed (exit 1)"),
            ("OOM kill in the group", killed_in_group(), "killed"),
            ("OOM kill, other status", dict(killed_in_group(), rc=1), "killed"),
            ("SIGKILL", dict(base, rc=-9), "killed"),
            ("another signal", dict(base, rc=-11), "killed by signal 11"),
            ("timeout", timed_out(), "timed out"),
        ]
        for name, run, expected in cases:
            with self.subTest(name):
                self.assertEqual(memory.outcome(run), expected)
        mixed = [ok(1.0), out_of_memory(), killed_in_group()]
        self.assertEqual(memory.time_cell(mixed), "1.000 (1 of 3 killed, 1 of 3 out of memory)")
        self.assertEqual(memory.time_cell([out_of_memory(), killed_in_group()]),
                         "1 of 2 killed, 1 of 2 out of memory")


if __name__ == "__main__":
    unittest.main()
