#!/usr/bin/env python3
"""Time and peak anonymous memory of natjoin and DuckDB within a memory
budget, side by side in one run; writes a JSON record, the memory series'
part of docs/performance.md and the gnuplot script of its plot. Called by
bench/memory.sh.

  memory.py budget  --bin BIN --anchors DIR --data DIR --out DIR [--runs N]
  memory.py report  --out DIR --docs DIR

The series, round after round (every run of a round in turn, so that each
meets the machine in the same states):
- the star (2 M facts, 2 M-row dimensions) and the no-match join (4 M x 4 M)
  at --memory-limit 32M ... 1G and without it, on 1, 2 and all threads,
  DuckDB beside each run with the same memory_limit and threads;
- both files in a 96 MiB memory cgroup with no option (natjoin and DuckDB),
  on all CPUs and pinned to two, beside their free runs pinned the same way;
- W2 x10 and W5 x10 at --memory-limit 256M and 64M beside their free runs.

The report replaces the series' headings and what they hold, up to the next
heading not its own, and leaves the rest of the notes byte for byte.
"""
import argparse
import collections
import hashlib
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402  (the notes' headings and the section placement)

BUDGETS = ["32M", "64M", "128M", "256M", "512M", "1G"]
BUDGET_MIB = {"32M": 32, "64M": 64, "128M": 128, "256M": 256, "512M": 512, "1G": 1024}
FREE = "none"
CGROUP_BYTES = 96 << 20
PINNED_CPUS = 2
# The budget series' inputs: key, harness workload, its parameters, caption.
CASES = [
    ("star", "W1", {"n": 2000000, "dim": 2000000}, "Star: 2 M facts x 2 M-row dimensions"),
    ("nomatch", "W5", {"n": 4000000}, "No match: 4 M x 4 M, even keys against odd"),
]
# The ten-times files, natjoin alone, at these budgets beside the free run.
LARGE = [("W2x10", "W2x10.rel", "chain of five 2 M-row relations"),
         ("W5x10", "W5x10.rel", "10 M x 10 M, no match")]
LARGE_BUDGETS = ["256M", "64M"]
# The cgroup runs: key, in the group, pinned to PINNED_CPUS.
CGROUP_CONFIGS = [("free-pinned", False, True), ("cgroup", True, False),
                  ("cgroup-pinned", True, True)]

PARENT = "## Within a memory budget"
HEAD = "### Budgets from 32M to 1G on 1, 2 and all threads, beside DuckDB"
CGROUP_HEAD = "### In a 96 MiB memory cgroup, no option"
LARGE_HEAD = "### Ten times the size within 256M and 64M"
# The headings of level 3 the series writes, in order; its text runs from
# the first to the first heading of level 3 or above after it that is not
# one of these.
OWN = [HEAD, CGROUP_HEAD, LARGE_HEAD]


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(4 << 20), b""):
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

    def enter(self):
        """In the child before exec: moves it into the group."""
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


def rss_anon_kib(pid):
    """The RssAnon of `pid` in KiB; none when it cannot be read, or while the
    child is still this script, between its fork and its exec."""
    try:
        if os.readlink("/proc/%d/exe" % pid) == OWN_EXE:
            return None
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


OWN_EXE = os.readlink("/proc/self/exe")


def run(argv, env=None, cgroup=None, cpus=None, timeout=120, cwd=None):
    """Runs argv once: wall s, peak RssAnon MiB (sampled every 2 ms), peak
    RSS MiB (the kernel's: with the mapped input, and at least this script
    as it was forked), exit status (negative: the signal that ended it),
    whether the timeout killed it, the first line of stderr and, in a
    group, the group's peak and its OOM kills."""
    def start():
        if cgroup:
            cgroup.enter()
        if cpus:
            os.sched_setaffinity(0, cpus)

    os.sync()
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, cwd=cwd, preexec_fn=start)
    anon = [0]
    done = threading.Event()
    timed_out = threading.Event()

    def sample():
        deadline = t0 + timeout
        while not done.is_set():
            v = rss_anon_kib(p.pid)
            if v is not None:
                anon[0] = max(anon[0], v)
            if time.perf_counter() > deadline and not timed_out.is_set():
                timed_out.set()
                os.kill(p.pid, signal.SIGKILL)
            done.wait(0.002)

    stderr = []
    reader = threading.Thread(target=lambda: stderr.append(p.stderr.read()), daemon=True)
    reader.start()
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    # Waits for the end without reaping, so that the sampler's kill can
    # never reach another process given the same pid.
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    wall = time.perf_counter() - t0
    done.set()
    sampler.join()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    reader.join()
    p.stderr.close()
    lines = b"".join(stderr).decode("utf-8", "replace").strip().splitlines()
    res = {"wall": wall, "anon_mib": anon[0] / 1024.0, "rss_mib": usage.ru_maxrss / 1024.0,
           "rc": p.returncode, "timeout": timed_out.is_set(),
           "err": lines[0][:200] if lines else ""}
    if cgroup:
        res["cg_max_mib"] = int(cgroup.read("memory.max_usage_in_bytes")) / 1048576.0
        res["oom_kills"] = cgroup.oom_kills()
    return res


def outcome(r):
    """What became of one run, in the words of the tables."""
    if r.get("timeout"):
        return "timed out"
    if r.get("oom_kills") or r["rc"] == -signal.SIGKILL:
        return "killed"
    if r["rc"] < 0:
        return "killed by signal %d" % -r["rc"]
    if r["rc"] != 0:
        if "out of memory" in r["err"].lower():
            return "out of memory"
        return "failed (exit %d)" % r["rc"]
    if r.get("same") is False:
        return "wrong output"
    return "ok"


def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def ok_time(rs):
    """The median wall time of the runs that completed with the expected
    output; none when no run did."""
    return median([r["wall"] for r in rs if outcome(r) == "ok"])


def time_cell(rs):
    """A time, or what became of the runs when not all completed: "out of
    memory" when none did, "1.234 (1 of 3 killed)" when some did."""
    if not rs:
        return "-"
    bad = collections.Counter(outcome(r) for r in rs if outcome(r) != "ok")
    t = ok_time(rs)
    if not bad:
        return "%.3f" % t
    what = ", ".join("%d of %d %s" % (n, len(rs), o) for o, n in sorted(bad.items()))
    if t is None:
        if len(bad) == 1 and sum(bad.values()) == len(rs):
            return next(iter(bad))
        return what
    return "%.3f (%s)" % (t, what)


def ratio_cell(rs, base):
    t, b = ok_time(rs), ok_time(base)
    return "%.2f" % (t / b) if t is not None and b else "-"


def mib_cell(rs, key="anon_mib"):
    m = median([r.get(key) for r in rs])
    return "%.0f" % m if m is not None else "-"


def ensure_case(anchors, workload, params):
    sys.path.insert(0, anchors)
    import compare  # noqa: E402  (the harness: generates and caches the case)
    import gen_workload  # noqa: E402
    return compare.ensure_case(workload, gen_workload.params_for(workload, **params))


def thread_counts(all_threads):
    return sorted({1, 2, all_threads})


def cmd_budget(a):
    os.makedirs(a.out, exist_ok=True)
    scratch = a.scratch
    os.makedirs(scratch, exist_ok=True)
    spill = os.path.join(scratch, "duckdb-spill")
    duck_job = os.path.join(a.anchors, "duckdb_job.mjs")
    node_dir = os.environ.get("DUCKDB_NODE_DIR", "/tmp/duckdb-bench")
    cpus = sorted(os.sched_getaffinity(0))
    all_threads = len(cpus)
    pinned = set(cpus[-PINNED_CPUS:])
    use_cgroup = os.access("/sys/fs/cgroup/memory", os.W_OK)
    if not use_cgroup:
        log("memory.py: no writable cgroup v1 memory controller; the cgroup runs are left out")
    version = subprocess.run([a.bin, "--version"], capture_output=True, text=True).stdout
    record = {"runs": a.runs, "bin": a.bin, "bin_version": version.splitlines()[0] if version else "",
              "bin_sha1": digest(a.bin)[:12], "cpus": all_threads, "threads": thread_counts(all_threads),
              "pinned_cpus": PINNED_CPUS, "timeout": a.timeout, "cgroup_mib": CGROUP_BYTES >> 20,
              "load_before": os.getloadavg()[0], "started": time.time(),
              "cases": [], "large": []}
    env_tmp = dict(os.environ, TMPDIR=scratch)
    out = os.path.join(scratch, "natjoin.out")
    dout = os.path.join(scratch, "duckdb.csv")

    def natjoin(inp, threads, budget, **kw):
        opt = []
        if threads != all_threads:
            opt.append("--threads=%d" % threads)
        if budget != FREE:
            opt.append("--memory-limit=%s" % budget)
        return run([a.bin] + opt + [inp, out], env=env_tmp, timeout=a.timeout, **kw)

    def duckdb(manifest, threads, budget, **kw):
        env = dict(os.environ, DUCKDB_NODE_DIR=node_dir)
        if threads is not None and threads != all_threads:
            env["DUCKDB_THREADS"] = str(threads)
        if budget != FREE:
            # MiB and GiB: the same powers of 1024 as natjoin's M and G.
            env["DUCKDB_MEMORY_LIMIT"] = "%dMiB" % BUDGET_MIB[budget]
            env["DUCKDB_TEMP_DIR"] = spill
        # In the scratch folder: without a limit DuckDB may still spill, into
        # .tmp of its working directory.
        r = run(["node", duck_job, manifest, dout], env=env, cwd=scratch, timeout=a.timeout, **kw)
        subprocess.run(["rm", "-rf", spill, os.path.join(scratch, ".tmp")])
        return r

    def checked(r, path, ref):
        """Marks r with whether its output is the reference one; the first
        completed run's output (the warm-up's) is the reference."""
        if r["rc"] == 0 and not r.get("timeout"):
            d = digest(path)
            if ref[0] is None:
                ref[0] = d
            r["same"] = d == ref[0]
        return r

    cases = []
    for key, workload, params, caption in CASES:
        casedir = ensure_case(a.anchors, workload, params)
        with open(os.path.join(casedir, "meta.json")) as f:
            meta = json.load(f)
        runs = {"natjoin": collections.defaultdict(list), "duckdb": collections.defaultdict(list)}
        cases.append({"key": key, "caption": caption, "meta": meta,
                      "input": os.path.join(casedir, "input.txt"),
                      "manifest": os.path.join(casedir, "manifest.json"),
                      "ref": {"natjoin": [None], "duckdb": [None]}, "runs": runs})
    large = []
    for key, name, caption in LARGE:
        path = os.path.join(a.data, name)
        if not os.path.exists(path):
            log("memory.py: %s is missing; its rows are left out" % path)
            continue
        large.append({"key": key, "caption": caption, "input": path, "bytes": os.path.getsize(path),
                      "ref": [None], "runs": collections.defaultdict(list)})

    # One free run of each, not counted: the inputs in the page cache, and
    # the outputs every later run is checked against.
    for case in cases:
        for r in (checked(natjoin(case["input"], all_threads, FREE), out, case["ref"]["natjoin"]),
                  checked(duckdb(case["manifest"], None, FREE), dout, case["ref"]["duckdb"])):
            if outcome(r) != "ok":
                sys.exit("memory.py: a free run on %s failed: %s" % (case["key"], r["err"]))
    for case in large:
        if outcome(checked(natjoin(case["input"], all_threads, FREE), out, case["ref"])) != "ok":
            sys.exit("memory.py: the free run on %s failed" % case["key"])

    for rnd in range(1, a.runs + 1):
        for case in cases:
            inp, manifest, runs, ref = case["input"], case["manifest"], case["runs"], case["ref"]
            # In a new order each round, so that no run always follows the
            # same one (a run after a large free one finds more free memory).
            configs = [(t, b) for t in record["threads"] for b in [FREE] + BUDGETS]
            random.Random("%s/%d" % (case["key"], rnd)).shuffle(configs)
            for threads, budget in configs:
                config = "%d/%s" % (threads, budget)
                n = checked(natjoin(inp, threads, budget), out, ref["natjoin"])
                d = checked(duckdb(manifest, threads, budget), dout, ref["duckdb"])
                runs["natjoin"][config].append(n)
                runs["duckdb"][config].append(d)
                log("%s round %d %-8s natjoin %7.3f s anon %4.0f MiB %-10s | duckdb %7.3f s "
                    "anon %4.0f MiB %s" % (case["key"], rnd, config, n["wall"], n["anon_mib"],
                                           outcome(n), d["wall"], d["anon_mib"], outcome(d)))
            for config, in_group, pin in CGROUP_CONFIGS if use_cgroup else []:
                for engine in ("natjoin", "duckdb"):
                    cg = Cgroup(CGROUP_BYTES) if in_group else None
                    try:
                        kw = {"cgroup": cg, "cpus": pinned if pin else None}
                        if engine == "natjoin":
                            r = checked(natjoin(inp, all_threads, FREE, **kw), out, ref[engine])
                        else:
                            r = checked(duckdb(manifest, None, FREE, **kw), dout, ref[engine])
                    finally:
                        if cg:
                            cg.close()
                    runs[engine][config].append(r)
                    log("%s round %d %-13s %s %7.3f s anon %4.0f MiB %s" % (
                        case["key"], rnd, config, engine, r["wall"], r["anon_mib"], outcome(r)))
        for case in large:
            budgets = [FREE] + LARGE_BUDGETS
            random.Random("%s/%d" % (case["key"], rnd)).shuffle(budgets)
            for budget in budgets:
                r = checked(natjoin(case["input"], all_threads, budget), out, case["ref"])
                case["runs"][budget].append(r)
                log("%s round %d %-5s natjoin %7.3f s anon %4.0f MiB %s" % (
                    case["key"], rnd, budget, r["wall"], r["anon_mib"], outcome(r)))
    for f in (out, dout):
        if os.path.exists(f):
            os.unlink(f)
    for case in cases:
        record["cases"].append({k: case[k] for k in ("key", "caption", "meta", "runs")})
    for case in large:
        record["large"].append({k: case[k] for k in ("key", "caption", "bytes", "runs")})
    record["load_after"] = os.getloadavg()[0]
    record["seconds"] = time.time() - record["started"]
    with open(os.path.join(a.out, "memory.json"), "w") as f:
        json.dump(record, f, indent=1)
    log("memory.py: the series took %.1f min" % (record["seconds"] / 60))


def method_text(rec):
    ts = [str(t) for t in rec["threads"]]
    threads = ", ".join(ts[:-1]) + " and " + ts[-1] if len(ts) > 1 else ts[0]
    text = (
        "`bench/memory.sh` runs natjoin with `--memory-limit` from 32M to 1G and without "
        "it, on %s threads, and DuckDB beside each run with the same `memory_limit` "
        "(spilling to a temporary folder) and the same `threads`; %d rounds, every run of "
        "a round in turn (in a new order each round, after one free run of each not "
        "counted), natjoin and DuckDB side by side. The tables give medians; x free "
        "is the time over the free run (no budget) of the same engine on the same number "
        "of threads. natjoin's outputs were checked byte for byte against its free run "
        "on all threads, DuckDB's against its own. A run that did not complete is shown as what became "
        "of it: out of memory (DuckDB's error), killed (by the kernel, in the cgroup), timed "
        "out (after %g s) or failed with its exit status." % (
            threads, rec["runs"], rec.get("timeout", 120)))
    text += (
        " Peak MiB is the largest anonymous memory of the process (`RssAnon` from "
        "`/proc/PID/status`, sampled every 2 ms, so a peak shorter than that can be "
        "missed): the pages of the mapped input, which the budget does not cover and the "
        "kernel can drop, are not in it.")
    return text


def binary_text(rec):
    return ("Measured on %s (%s, sha1 %s), on %d CPUs; the load average was %.1f when "
            "the series began and %.1f when it ended; the whole series took %.1f minutes." % (
                "`%s`" % rec["bin"], rec["bin_version"] or "no version", rec["bin_sha1"],
                rec["cpus"], rec["load_before"], rec["load_after"], rec["seconds"] / 60))


def budget_table(case, threads, all_threads):
    lines = ["| threads | budget | natjoin s | x free | natjoin MiB | DuckDB s | x free "
             "| DuckDB MiB | natjoin / DuckDB |",
             "|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
    for t in threads:
        n_base = case["runs"]["natjoin"].get("%d/%s" % (t, FREE), [])
        d_base = case["runs"]["duckdb"].get("%d/%s" % (t, FREE), [])
        for b in BUDGETS + [FREE]:
            n = case["runs"]["natjoin"].get("%d/%s" % (t, b), [])
            d = case["runs"]["duckdb"].get("%d/%s" % (t, b), [])
            tn, td = ok_time(n), ok_time(d)
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                ("all (%d)" % t if t == all_threads else str(t)), b, time_cell(n),
                ratio_cell(n, n_base), mib_cell(n), time_cell(d), ratio_cell(d, d_base),
                mib_cell(d), "%.2f" % (tn / td) if tn is not None and td else "-"))
    return lines


def cgroup_table(rec):
    lines = ["| input | engine | CPUs | free s | in the group s | x free | peak MiB "
             "| group peak MiB |", "|---|---|---:|---:|---:|---:|---:|---:|"]
    all_cpus = "%d/%s" % (rec["cpus"], FREE)
    for case in rec["cases"]:
        for engine, name in (("natjoin", "natjoin"), ("duckdb", "DuckDB")):
            runs = case["runs"][engine]
            for free, group, cpus in ((all_cpus, "cgroup", "all (%d)" % rec["cpus"]),
                                      ("free-pinned", "cgroup-pinned", str(rec["pinned_cpus"]))):
                g = runs.get(group, [])
                lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    case["key"], name, cpus, time_cell(runs.get(free, [])), time_cell(g),
                    ratio_cell(g, runs.get(free, [])), mib_cell(g), mib_cell(g, "cg_max_mib")))
    return lines


def large_table(rec):
    lines = ["| file | budget | natjoin s | x free | natjoin MiB |", "|---|---|---:|---:|---:|"]
    for case in rec["large"]:
        base = case["runs"].get(FREE, [])
        for b in [FREE] + LARGE_BUDGETS:
            rs = case["runs"].get(b, [])
            lines.append("| %s (%s, %.0f MB) | %s | %s | %s | %s |" % (
                case["key"], case["caption"], case["bytes"] / 1e6, b, time_cell(rs),
                ratio_cell(rs, base), mib_cell(rs)))
    return lines


def series_text(rec):
    """The series' headings and what they hold, as one text."""
    all_threads = rec["cpus"]
    lines = [HEAD, "", method_text(rec), "", binary_text(rec), "",
             "![time against memory budget](memory-budget.png)"]
    for case in rec["cases"]:
        m = case["meta"]
        rels = " x ".join("{:,}".format(n) for _, n in m["relations"])
        lines += ["", "#### " + case["caption"], "",
                  "%s rows -> %s rows, input %.0f MB." % (
                      rels, "{:,}".format(m["result_rows"]), m["input_bytes"] / 1e6), ""]
        lines += budget_table(case, rec["threads"], all_threads)
    if any("cgroup" in c["runs"]["natjoin"] for c in rec["cases"]):
        lines += ["", CGROUP_HEAD, "",
                  "Both inputs in a memory cgroup (v1) of %d MiB, natjoin with no option and "
                  "DuckDB with no setting, on all CPUs and pinned to %d of them, beside their "
                  "free runs on the same CPUs. Group peak is the group's "
                  "`memory.max_usage_in_bytes`, which also counts the page cache charged to it "
                  "(the output being written, the temporary files); peak MiB is `RssAnon` as "
                  "above." % (rec["cgroup_mib"], rec["pinned_cpus"]), ""]
        lines += cgroup_table(rec)
    if rec["large"]:
        lines += ["", LARGE_HEAD, "",
                  "The ten-times files of the scale workloads, natjoin alone on all threads, "
                  "in the same rounds.", ""]
        lines += large_table(rec)
    return "\n".join(lines) + "\n"


def own_span(text):
    """(start, end) of the series' text in the notes: from its first heading
    to the first heading after it of level 3 or above that is not one of its
    own (the captions below them, which follow the inputs, are its own too);
    none when the notes do not hold it."""
    marks = report.headings(text)
    for i, (offset, _, line) in enumerate(marks):
        if line == HEAD:
            end = next((m[0] for m in marks[i + 1:] if m[1] <= 3 and m[2] not in OWN), len(text))
            return offset, end
    return None


def insert_series(text, series):
    """The notes with the series in place of its older text, or at the end of
    the section "Within a memory budget" (made where the notes lack it)."""
    body = series.rstrip("\n") + "\n"
    span = own_span(text)
    if span is not None:
        start, end = span
        return text[:start] + body + ("\n" + text[end:] if end < len(text) else "")
    marks = report.headings(text)
    parent = next((i for i, m in enumerate(marks) if m[2] == PARENT), None)
    if parent is None:
        return report.replace_section(text, PARENT + "\n\n" + body)
    at = next((m[0] for m in marks[parent + 1:] if m[1] <= 2), None)
    if at is None:
        return text.rstrip("\n") + "\n\n" + body
    return text[:at].rstrip("\n") + "\n\n" + body + "\n" + text[at:]


def plot_data(rec):
    """Per input and thread count, the rows budget MiB, natjoin s, DuckDB s
    (NaN where no run completed): gnuplot blocks in CASES x threads order."""
    blocks = []
    for case in rec["cases"]:
        for t in rec["threads"]:
            rows = ["# %s, %d threads" % (case["key"], t)]
            for b in BUDGETS:
                n = ok_time(case["runs"]["natjoin"].get("%d/%s" % (t, b), []))
                d = ok_time(case["runs"]["duckdb"].get("%d/%s" % (t, b), []))
                rows.append("%d %s %s" % (BUDGET_MIB[b], "%.4f" % n if n is not None else "NaN",
                                          "%.4f" % d if d is not None else "NaN"))
            blocks.append("\n".join(rows))
    return "\n\n\n".join(blocks) + "\n"


def gnuplot_script(rec, dat, png):
    parts = [GNUPLOT_HEAD % {"png": png, "bin": "%s, sha1 %s" % (
        os.path.basename(rec["bin"]), rec["bin_sha1"])}]
    nt = len(rec["threads"])
    for ci, case in enumerate(rec["cases"]):
        curves = []
        for ti, t in enumerate(rec["threads"]):
            idx = ci * nt + ti
            name = ("all %d threads" % t if t == rec["cpus"] else
                    "%d thread%s" % (t, "" if t == 1 else "s"))
            curves.append('"%s" index %d using 1:2 with linespoints lw 2 pt 7 lc %d '
                          'title "natjoin, %s"' % (dat, idx, ti + 1, name))
            curves.append('"%s" index %d using 1:3 with linespoints lw 2 pt 5 dt 2 lc %d '
                          'title "DuckDB, %s"' % (dat, idx, ti + 1, name))
        parts.append('set title "%s"\nplot %s\n' % (case["caption"], ", \\\n     ".join(curves)))
    return "".join(parts) + "unset multiplot\n"


GNUPLOT_HEAD = """set terminal pngcairo size 1200,560 font ",10"
set output "%(png)s"
set multiplot layout 1,2 title "Wall time against the memory budget (%(bin)s; medians; no point: no run completed)"
set logscale x 2
set logscale y
set xlabel "memory budget (MiB)"
set ylabel "wall time (s)"
set xtics ("32" 32, "64" 64, "128" 128, "256" 256, "512" 512, "1024" 1024)
set key outside bottom center horizontal maxrows 3
set grid
"""


def cmd_report(a):
    with open(os.path.join(a.out, "memory.json")) as f:
        rec = json.load(f)
    series = series_text(rec)
    with open(os.path.join(a.out, "memory-section.md"), "w") as f:
        f.write(series)
    path = os.path.join(a.docs, "performance.md")
    text = open(path).read() if os.path.exists(path) else "# Performance\n"
    with open(path, "w") as f:
        f.write(insert_series(text, series))
    dat = os.path.join(a.out, "memory.dat")
    with open(dat, "w") as f:
        f.write(plot_data(rec))
    with open(os.path.join(a.out, "memory.gp"), "w") as f:
        f.write(gnuplot_script(rec, dat, os.path.join(a.docs, "memory-budget.png")))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["budget", "report"])
    ap.add_argument("--bin")
    ap.add_argument("--anchors", default="../shared/anchors")
    ap.add_argument("--data", default="/work/data", help="folder of W2x10.rel and W5x10.rel")
    ap.add_argument("--out", default="build/bench-results")
    ap.add_argument("--docs", default="docs")
    ap.add_argument("--scratch", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "natjoin-membench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=120, help="seconds before a run is killed")
    a = ap.parse_args(argv)
    a.anchors = os.path.abspath(a.anchors)
    if a.mode == "budget":
        if not a.bin:
            ap.error("budget needs --bin")
        a.bin = os.path.abspath(a.bin)
        cmd_budget(a)
    else:
        cmd_report(a)
    return 0


if __name__ == "__main__":
    sys.exit(main())
