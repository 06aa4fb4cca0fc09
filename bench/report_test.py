#!/usr/bin/env python3
"""Checks that report.py, run as compare.sh runs it, replaces only the
sections it measured in performance.md and keeps the rest byte for byte.
Run by hand: python3 bench/report_test.py"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report.py")

# Notes in the shape of docs/performance.md; each generated section holds
# the word OLD, which a run must replace.
NOTES = """# Performance

The summary, written by hand.

## The machine and how each engine was run

The machine, written by hand.

## Default sizes

| workload | natjoin s |
|---|---:|
| W1 star | OLD |

## Ten times the size

OLD large table.

### Where the time goes

OLD phases.

### Read by hand

A subsection of the large series' section, written by hand.

## Threads

The threads section of bench/threads.sh.

```
## Default sizes
```

## Within a memory budget

The memory section of bench/memory.sh.

## History: what was tried

### W1 at a tenth, once and ten times its size, on the 2-core machine

An older W1 series, kept as it was.

### How natjoin gets there

The history's last words.
"""


def relation_meta(rows):
    return {"meta": {"relations": [["R", rows], ["S", 10]], "result_rows": rows,
                     "input_bytes": 1000 * rows}}


def record(workloads, seconds, runs=3):
    rows = []
    for w in workloads:
        for engine in ("bin", "duckdb", "sqlite", "floor"):
            rows.append({"workload": w, "engine": engine, "median": seconds, "rss": 12.0,
                         "cpu": seconds, "check": "ok" if engine in ("bin", "floor") else "rows ok",
                         "walls": [seconds] * runs})
    return {"versions": {"duckdb": "1.0"}, "runs": runs,
            "workloads": {w: relation_meta(1000) for w in workloads}, "rows": rows}


def write_results(folder, names):
    """Writes the records of the series in `names` into `folder`."""
    files = {
        "default": {"default.json": record(["W1", "W2"], 0.25)},
        "large": {"large-10.json": record(["W1"], 1.5), "large-3.json": record(["W4"], 2.5)},
        "phases": {"phases.json": {"runs": 5, "workloads": [
            {"workload": "W1", "scale": "10", "threads": 2,
             "phases": [{"phase": "reading", "wall": 0.2, "cpu": 0.3}]}]}},
        "sizes": {"w1-scale-%s-1.json" % s: record(["W1"], t)
                  for s, t in (("0.1", 0.125), ("1", 0.5), ("10", 4.0))},
    }
    for name in names:
        for file, data in files[name].items():
            with open(os.path.join(folder, file), "w") as f:
                json.dump(data, f)


def sections(text):
    """The notes as a list of (heading, text up to the next heading), found
    line by line, headings in fenced code left in their section."""
    out, fenced = [("", "")], False
    for line in text.splitlines(keepends=True):
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and line.startswith("#"):
            out.append((line.rstrip("\n"), ""))
        out[-1] = (out[-1][0], out[-1][1] + line)
    return out


class ReportTest(unittest.TestCase):
    def run_report(self, notes, series, *options):
        with tempfile.TemporaryDirectory() as tmp:
            results, docs = os.path.join(tmp, "results"), os.path.join(tmp, "docs")
            os.mkdir(results)
            os.mkdir(docs)
            write_results(results, series)
            path = os.path.join(docs, "performance.md")
            with open(path, "w") as f:
                f.write(notes)
            subprocess.run([sys.executable, REPORT, *options, results, docs], check=True)
            with open(path) as f:
                return f.read()

    def assertOnlyReplaced(self, before, after, replaced, added=()):
        """`after` is `before` with the sections `replaced` rewritten
        (without OLD) and the sections `added` put in, the rest the same."""
        old, new = sections(before), sections(after)
        self.assertEqual([h for h, _ in new if h not in added], [h for h, _ in old])
        new_by = dict(new)
        for heading, text in old:
            if heading in replaced:
                self.assertNotIn("OLD", new_by[heading], heading)
                self.assertNotEqual(new_by[heading], text, heading)
            else:
                self.assertEqual(new_by[heading], text, heading)

    def test_a_full_run_replaces_only_the_sections_it_measured(self):
        # Each series replaces its own sections; the W1 size series, new to
        # the notes, goes at the end of the large series' section.
        large = ["## Ten times the size", "### Where the time goes"]
        sizes = "### W1 at a tenth, once and ten times its size"
        cases = [
            (["default", "large", "phases", "sizes"], ["## Default sizes"] + large, [sizes]),
            (["default"], ["## Default sizes"], []),
            (["large", "phases"], large, []),
            (["sizes"], [], [sizes]),
        ]
        for series, replaced, added in cases:
            with self.subTest(series=series):
                after = self.run_report(NOTES, series)
                self.assertOnlyReplaced(NOTES, after, replaced, added)
                if added:
                    headings = [h for h, _ in sections(after)]
                    self.assertEqual(headings[headings.index(sizes) + 1], "## Threads")
                # A second run on the same results changes nothing.
                self.assertEqual(self.run_report(after, series), after)

    def test_large_only_keeps_the_default_sizes(self):
        after = self.run_report(NOTES, ["default", "large", "phases", "sizes"], "--large-only")
        self.assertOnlyReplaced(NOTES, after, ["## Ten times the size", "### Where the time goes"])

    def test_a_missing_section_goes_in_its_place(self):
        # Without a default section, it goes after the machine and before
        # the large series; without any notes, the file is made.
        default = dict(sections(NOTES))["## Default sizes"]
        notes = NOTES.replace(default, "")
        after = self.run_report(notes, ["default"])
        self.assertOnlyReplaced(notes, after, [], ["## Default sizes"])
        headings = [h for h, _ in sections(after)]
        self.assertEqual(headings[headings.index("## Default sizes") - 1],
                         "## The machine and how each engine was run")
        fresh = self.run_report("# Performance\n", ["default", "large"])
        self.assertEqual([h for h, _ in sections(fresh)],
                         ["", "# Performance", "## Default sizes", "## Ten times the size"])


if __name__ == "__main__":
    unittest.main()
