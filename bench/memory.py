#!/usr/bin/env python3
"""Time and peak memory of natjoin and DuckDB against a memory budget, side
by side in one run; writes a JSON record, a Markdown section and the
gnuplot script of the plot. Called by bench/memory.sh.

  memory.py budget  --bin BIN --anchors DIR --out DIR [--runs N]
  memory.py oldnew  --bin BIN --old OLD --anchors DIR --out DIR [--runs N]
  memory.py report  --out DIR --docs DIR
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TIME_BIN = "/usr/bin/time"
BUDGETS = ["32M", "64M", "128M", "256M", "512M", "1G"]
BUDGET_MIB = {"32M": 32, "64M": 64, "128M": 128, "256M": 256, "512M": 512, "1G": 1024}
CGROUP_BYTES = 96 << 20
# The two workloads of the budget series: name, harness workload, parameters.
CASES = [("W5 x 4", "W5", {"n": 4000000}), ("W1 2M x 2M", "W1", {"n": 2000000, "dim": 2000000})]
MARK = "## Within a memory budget"


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Cgroup:
    """A fresh cgroup v1 memory group with a hard limit, removed on close."""

    def __init__(self, limit):
        self.path = "/sys/fs/cgroup/memory/natjoin-membench-%d" % os.getpid()
        os.mkdir(self.path)
        self._write("memory.limit_in_bytes", str(limit))

    def _write(self, name, text):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.path, name)) as f:
            return f.read()

    def reset(self):
        self._write("memory.max_usage_in_bytes", "0")

    def enter(self):
        """For preexec_fn: moves the calling (child) process into the group."""
        self._write("cgroup.procs", str(os.getpid()))

    def oom_kills(self):
        for line in self.read("memory.oom_control").splitlines():
            if line.startswith("oom_kill "):
                return int(line.split()[1])
        return 0

    def close(self):
        try:
            os.rmdir(self.path)
        except OSError as e:
            log("memory.py: could not remove %s: %s" % (self.path, e))


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def rss_anon_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run(argv, env=None, cgroup=None, timeout=120, cwd=None):
    """Runs argv once under GNU time. Returns wall s, peak RSS MiB (GNU time),
    anonymous peak MiB (RssAnon of the timed process, sampled every 2 ms),
    exit status and the first line of stderr."""
    fd, rssfile = tempfile.mkstemp(prefix="rss-")
    os.close(fd)
    os.sync()
    err = tempfile.TemporaryFile()
    if cgroup:
        cgroup.reset()
    t0 = time.perf_counter()
    p = subprocess.Popen([TIME_BIN, "-f", "%M", "-o", rssfile] + argv, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                         cwd=cwd, preexec_fn=cgroup.enter if cgroup else None)
    anon = [0]
    done = threading.Event()

    def sample():
        child = None
        while not done.is_set():
            if child is None:
                kids = children(p.pid)
                child = kids[0] if kids else None
            if child is not None:
                v = rss_anon_kib(child)
                if v is not None:
                    anon[0] = max(anon[0], v)
            done.wait(0.002)
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    try:
        rc = p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    wall = time.perf_counter() - t0
    done.set()
    sampler.join()
    err.seek(0)
    lines = err.read().decode("utf-8", "replace").strip().splitlines()
    err.close()
    # GNU time writes "Command exited with non-zero status" before %M when
    # the job fails; the peak is the last line either way.
    try:
        with open(rssfile) as f:
            rss = int([ln for ln in f.read().split("\n") if ln.strip()][-1]) / 1024.0
    except (OSError, ValueError, IndexError):
        rss = None
    os.unlink(rssfile)
    res = {"wall": wall, "rss_mib": rss, "anon_mib": anon[0] / 1024.0, "rc": rc,
           "err": lines[0][:200] if lines else ""}
    if cgroup:
        res["cg_max_mib"] = int(cgroup.read("memory.max_usage_in_bytes")) / 1048576.0
    return res


def ensure_case(anchors, workload, params):
    sys.path.insert(0, anchors)
    import compare  # noqa: E402  (the harness: generates and caches the case)
    import gen_workload  # noqa: E402
    return compare.ensure_case(workload, gen_workload.params_for(workload, **params))


def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def cmd_budget(a):
    os.makedirs(a.out, exist_ok=True)
    scratch = a.scratch
    os.makedirs(scratch, exist_ok=True)
    spill = os.path.join(scratch, "duckdb-spill")
    duck_job = os.path.join(a.anchors, "duckdb_job.mjs")
    node_dir = os.environ.get("DUCKDB_NODE_DIR", "/tmp/duckdb-bench")
    use_cgroup = os.path.isdir("/sys/fs/cgroup/memory") and os.geteuid() == 0
    if not use_cgroup:
        log("memory.py: no cgroup v1 memory controller writable here; the cgroup rows are skipped")
    record = {"runs": a.runs, "cases": [], "load_before": os.getloadavg()[0]}
    for label, workload, params in CASES:
        casedir = ensure_case(a.anchors, workload, params)
        with open(os.path.join(casedir, "meta.json")) as f:
            meta = json.load(f)
        inp = os.path.join(casedir, "input.txt")
        manifest = os.path.join(casedir, "manifest.json")
        out = os.path.join(scratch, "natjoin.out")
        dout = os.path.join(scratch, "duckdb.csv")
        # The reference: natjoin's unlimited output, and DuckDB's.
        r = run([a.bin, inp, out])
        if r["rc"] != 0:
            sys.exit("memory.py: the unlimited natjoin run failed: %s" % r["err"])
        ref = digest(out)
        configs = ["none"] + list(reversed(BUDGETS)) + (["cgroup"] if use_cgroup else [])
        runs = {c: {"natjoin": [], "duckdb": []} for c in configs}
        dref = None
        for rnd in range(a.runs):
            for c in configs:
                cg = Cgroup(CGROUP_BYTES) if c == "cgroup" else None
                try:
                    opt = ["--memory-limit", c] if c in BUDGET_MIB else []
                    r = run([a.bin] + opt + [inp, out], cgroup=cg)
                    r["same"] = r["rc"] == 0 and digest(out) == ref
                    if cg:
                        r["oom_kills"] = cg.oom_kills()
                    runs[c]["natjoin"].append(r)
                    env = dict(os.environ, DUCKDB_NODE_DIR=node_dir)
                    if c in BUDGET_MIB:
                        # MiB and GiB: the same powers of 1024 as natjoin's M and G.
                        env["DUCKDB_MEMORY_LIMIT"] = "%dMiB" % BUDGET_MIB[c]
                        env["DUCKDB_TEMP_DIR"] = spill
                    # In the scratch directory: without a limit DuckDB may still
                    # spill, into .tmp of its working directory.
                    r = run(["node", duck_job, manifest, dout], env=env, cgroup=cg, cwd=scratch)
                    if r["rc"] == 0:
                        d = digest(dout)
                        if dref is None and c == "none":
                            dref = d
                        r["same"] = d == dref
                    else:
                        r["same"] = False
                    if cg:
                        r["oom_kills"] = cg.oom_kills()
                    runs[c]["duckdb"].append(r)
                finally:
                    if cg:
                        cg.close()
                n, d = runs[c]["natjoin"][-1], runs[c]["duckdb"][-1]
                log("%s round %d %-6s natjoin %.3f s %s MiB anon %.0f %s | duckdb %.3f s %s MiB %s" % (
                    label, rnd + 1, c, n["wall"], n["rss_mib"] and round(n["rss_mib"]), n["anon_mib"],
                    "ok" if n["same"] else "FAIL " + n["err"], d["wall"],
                    d["rss_mib"] and round(d["rss_mib"]), "ok" if d["rc"] == 0 else "FAIL " + d["err"]))
        for f in (out, dout):
            if os.path.exists(f):
                os.unlink(f)
        record["cases"].append({"label": label, "workload": workload, "params": params,
                                "meta": meta, "runs": runs})
    record["load_after"] = os.getloadavg()[0]
    with open(os.path.join(a.out, "memory.json"), "w") as f:
        json.dump(record, f, indent=1)


def cmd_oldnew(a):
    os.makedirs(a.out, exist_ok=True)
    out = os.path.join(a.scratch, "oldnew.out")
    record = {"runs": a.runs, "rows": []}
    for workload in ("W1", "W2", "W5"):
        inp = os.path.join(ensure_case(a.anchors, workload, {}), "input.txt")
        ref = None
        times = {"old": [], "new": []}
        for _ in range(a.runs):
            for name, binary in (("old", a.old), ("new", a.bin)):
                r = run([binary, inp, out])
                d = digest(out) if r["rc"] == 0 else None
                if ref is None:
                    ref = d
                if r["rc"] != 0 or d != ref:
                    sys.exit("memory.py: %s natjoin gave a different output on %s" % (name, workload))
                times[name].append(r["wall"])
        row = {"workload": workload, "old": times["old"], "new": times["new"]}
        log("%s old %.3f new %.3f" % (workload, median(times["old"]), median(times["new"])))
        record["rows"].append(row)
    os.unlink(out)
    with open(os.path.join(a.out, "oldnew.json"), "w") as f:
        json.dump(record, f, indent=1)


def fmt(x, pattern="%.3f"):
    return pattern % x if x is not None else "-"


def status(rs):
    """ok when every run succeeded (and natjoin's output was the unlimited one)."""
    bad = [r for r in rs if not r["same"]]
    if not bad:
        return "ok"
    codes = sorted(set(str(r["rc"]) for r in bad))
    return "%d of %d failed (exit %s)" % (len(bad), len(rs), ", ".join(codes))


def cmd_report(a):
    with open(os.path.join(a.out, "memory.json")) as f:
        rec = json.load(f)
    lines = [MARK, ""]
    lines.append(
        "`bench/memory.sh` runs natjoin with `--memory-limit` from 32 MiB to 1 GiB and "
        "without it, and DuckDB with the same `memory_limit` (spilling to a temporary "
        "directory), on two inputs larger than the default ones. Every budget of both "
        "engines runs in turn, round after round (%d rounds); the tables give medians. "
        "natjoin runs on one thread, DuckDB on both cores. Every natjoin output was "
        "checked byte for byte against its run without a limit; DuckDB's against its "
        "own unlimited output. The machine has 2 cores shared with other work, so "
        "differences of a few per cent are noise." % rec["runs"]
        + (" The load average was %.1f when the series began and %.1f when it ended."
           % (rec["load_before"], rec["load_after"]) if "load_before" in rec else ""))
    lines.append("")
    lines.append(
        "Peak MiB is the largest resident set (GNU time). For natjoin it includes the "
        "pages of the mapped input file, which the budget does not cover and the kernel "
        "can drop: the anonymous column is natjoin's own memory (`RssAnon`, sampled "
        "every 2 ms, so a short peak can be missed). The budget is a target for the "
        "data natjoin holds, not a hard cap on the process: code, stacks and the "
        "output buffers come on top.")
    plot_rows = []
    for case in rec["cases"]:
        m = case["meta"]
        rels = " x ".join("{:,}".format(n) for _, n in m["relations"])
        lines += ["", "### %s: %s -> %s rows, input %.0f MB" % (
            case["label"], rels, "{:,}".format(m["result_rows"]), m["input_bytes"] / 1e6), ""]
        lines.append("| budget | natjoin s | natjoin peak MiB | natjoin anon MiB | x unlimited "
                     "| DuckDB s | DuckDB peak MiB | x unlimited | check |")
        lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        runs = case["runs"]
        base_n = median([r["wall"] for r in runs["none"]["natjoin"]])
        base_d = median([r["wall"] for r in runs["none"]["duckdb"]])
        for c in BUDGETS + ["none"]:
            n, d = runs[c]["natjoin"], runs[c]["duckdb"]
            tn = median([r["wall"] for r in n if r["rc"] == 0])
            td = median([r["wall"] for r in d if r["rc"] == 0])
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | natjoin %s, DuckDB %s |" % (
                c if c != "none" else "none", fmt(tn), fmt(median([r["rss_mib"] for r in n]), "%.0f"),
                fmt(median([r["anon_mib"] for r in n]), "%.0f"),
                fmt(tn / base_n if tn else None, "%.2f"), fmt(td),
                fmt(median([r["rss_mib"] for r in d]), "%.0f"),
                fmt(td / base_d if td else None, "%.2f"), status(n), status(d)))
            if c in BUDGET_MIB:
                plot_rows.append((case["label"], BUDGET_MIB[c], tn, td))
        lines += [""] + summary(runs, base_n)
        if "cgroup" in runs:
            n, d = runs["cgroup"]["natjoin"], runs["cgroup"]["duckdb"]
            tn = median([r["wall"] for r in n if r["rc"] == 0])
            td = median([r["wall"] for r in d if r["rc"] == 0])
            lines += ["", "In a memory cgroup of 96 MiB, no option and no DuckDB setting "
                      "(group peak: `memory.max_usage_in_bytes`, which also counts page "
                      "cache charged to the group, such as the output being written):", ""]
            lines.append("| engine | s | x unlimited | peak RSS MiB | group peak MiB | OOM kills | check |")
            lines.append("|---|---:|---:|---:|---:|---:|---|")
            for name, rs, t, base in (("natjoin", n, tn, base_n), ("DuckDB", d, td, base_d)):
                lines.append("| %s | %s | %s | %s | %s | %d | %s |" % (
                    name, fmt(t), fmt(t / base if t else None, "%.2f"),
                    fmt(median([r["rss_mib"] for r in rs]), "%.0f"),
                    fmt(median([r.get("cg_max_mib") for r in rs]), "%.0f"),
                    sum(r.get("oom_kills", 0) for r in rs), status(rs)))
    lines += ["", "![time against memory budget](memory-budget.png)", ""]
    path = os.path.join(a.out, "oldnew.json")
    if os.path.exists(path):
        with open(path) as f:
            on = json.load(f)
        lines.append(
            "Runs without a limit, against the build from before the memory budget: "
            "both builds in turn on the default workloads (%d runs each, medians; the "
            "outputs of both were checked to be the same):" % on["runs"])
        lines += ["", "| workload | before s | now s | now / before |", "|---|---:|---:|---:|"]
        for row in on["rows"]:
            o, n = median(row["old"]), median(row["new"])
            lines.append("| %s | %.3f | %.3f | %.2f |" % (row["workload"], o, n, n / o))
        lines.append("")
    section = "\n".join(lines) + "\n"
    with open(os.path.join(a.out, "memory-section.md"), "w") as f:
        f.write(section)
    insert_section(os.path.join(a.docs, "performance.md"), section)
    dat = os.path.join(a.out, "memory.dat")
    with open(dat, "w") as f:
        for label in [c["label"] for c in rec["cases"]]:
            f.write("# %s\n" % label)
            for lab, mib, tn, td in plot_rows:
                if lab == label:
                    f.write("%d %s %s\n" % (mib, tn or "NaN", td or "NaN"))
            f.write("\n\n")
    labels = [c["label"] for c in rec["cases"]]
    with open(os.path.join(a.out, "memory.gp"), "w") as f:
        f.write(GNUPLOT % {"dat": dat, "png": os.path.join(a.docs, "memory-budget.png"),
                           "l0": labels[0], "l1": labels[1]})


def summary(runs, base_n):
    """Sentences on the series of one workload: natjoin's slowest budget and
    the budgets where DuckDB failed, with its message."""
    out = []
    ok = [c for c in BUDGETS if all(r["same"] for r in runs[c]["natjoin"])]
    if len(ok) == len(BUDGETS):
        worst = max(BUDGETS, key=lambda c: median([r["wall"] for r in runs[c]["natjoin"]]))
        out.append("natjoin completed at every budget with the output of its run without a "
                   "limit; its slowest budget, %s, took %.2f x the time of that run." % (
                       worst, median([r["wall"] for r in runs[worst]["natjoin"]]) / base_n))
    else:
        out.append("natjoin failed at %s." % ", ".join(c for c in BUDGETS if c not in ok))
    failed = [c for c in BUDGETS if any(r["rc"] != 0 for r in runs[c]["duckdb"])]
    if failed:
        # The message without the runner's prefix and the figures in brackets.
        msgs = sorted(set(r["err"].replace("duckdb_job: ", "").split(" (")[0]
                          for c in failed for r in runs[c]["duckdb"] if r["rc"] != 0))[:2]
        out.append("DuckDB failed at %s (%s)." % (
            ", ".join(failed), "; ".join("`%s`" % m for m in msgs if m) or "no message"))
    return out


def insert_section(path, section):
    """Puts the section into performance.md in place of an older one, or
    before the notes on how natjoin gets there."""
    with open(path) as f:
        text = f.read()
    if MARK in text:
        start = text.index(MARK)
        nxt = text.find("\n## ", start + len(MARK))
        text = text[:start] + section + ("\n" + text[nxt + 1:] if nxt >= 0 else "")
    else:
        anchor = text.find("## How natjoin gets there")
        if anchor < 0:
            text = text.rstrip("\n") + "\n\n" + section
        else:
            text = text[:anchor] + section + "\n" + text[anchor:]
    with open(path, "w") as f:
        f.write(text)


GNUPLOT = """set terminal pngcairo size 900,600 font ",11"
set output "%(png)s"
set title "Wall time against the memory budget (medians; no point: the run failed)"
set logscale x 2
set xlabel "memory budget (MiB)"
set ylabel "wall time (s)"
set xtics ("32" 32, "64" 64, "128" 128, "256" 256, "512" 512, "1024" 1024)
set yrange [0:*]
set key outside bottom center horizontal maxrows 2
set grid
plot "%(dat)s" index 0 using 1:2 with linespoints lw 2 pt 7 title "natjoin, %(l0)s", \\
     "%(dat)s" index 0 using 1:3 with linespoints lw 2 pt 5 dt 2 title "DuckDB, %(l0)s", \\
     "%(dat)s" index 1 using 1:2 with linespoints lw 2 pt 9 title "natjoin, %(l1)s", \\
     "%(dat)s" index 1 using 1:3 with linespoints lw 2 pt 11 dt 2 title "DuckDB, %(l1)s"
"""


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["budget", "oldnew", "report"])
    ap.add_argument("--bin")
    ap.add_argument("--old")
    ap.add_argument("--anchors", default="../shared/anchors")
    ap.add_argument("--out", default="build/bench-results")
    ap.add_argument("--docs", default="docs")
    ap.add_argument("--scratch", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "natjoin-membench"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args(argv)
    a.anchors = os.path.abspath(a.anchors)
    {"budget": cmd_budget, "oldnew": cmd_oldnew, "report": cmd_report}[a.mode](a)
    return 0


if __name__ == "__main__":
    sys.exit(main())
