#!/usr/bin/env python3
"""Runs the benchmark once the binaries exist (bench/run.sh builds them).

  driver.py select --work DIR NAME=PL0 ...      time candidate builds of pl0,
                                                print the fastest NAME last
  driver.py main --work DIR --pl0 PL0 --native NATIVE --oneline ONELINE
                 [--latency-source FILE] [--quick] [--report FILE]
                 [--handover-pl0 PL0 --handover-interpreter PL0 --handover-teaching PL0]
  driver.py scaling --work DIR --pl0 PL0 [--quick] [--report FILE]

Wall times come from hyperfine (-N: no shell in between; standard output of
every timed command goes to /dev/null), peak memory from /usr/bin/time -v (a
separate run per command, standard output again to /dev/null). Before any
timing, each baseline's standard output is compared byte for byte (SHA-256)
with pl0's on the same workload.
"""
import argparse
import hashlib
import json
import math
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORKLOADS = os.path.join(HERE, "workloads.py")
BASELINE_PY = os.path.join(HERE, "baseline.py")
# Baselines reproduce the run, not the compile phase: outputs are compared from
# this line on.
RUN_START = b"START PL/0\n"
RSS_LIMIT_KIB = 4096


def env_int(name, default):
    v = os.environ.get(name)
    return int(v) if v else default


# Runs per measurement, after one warm-up run (more for the tiny latency run).
RUNS = env_int("BENCH_RUNS", 30)
PY_RUNS = env_int("BENCH_PY_RUNS", 3)
LAT_RUNS = env_int("BENCH_LAT_RUNS", 200)


def log(msg):
    sys.stderr.write(msg + "\n")
    sys.stderr.flush()


def generate(work, name, kind, *args):
    d = os.path.join(work, name)
    subprocess.run([sys.executable, WORKLOADS, kind, d, *args], check=True)
    with open(os.path.join(d, "params")) as f:
        params = f.read().split()
    return d, params


def sha256_of_run(cmd, cwd, out_path, from_start=False):
    """Exit status, SHA-256 and size of the output of cmd; with from_start,
    of the output from the first line "START PL/0" on (nothing when there is
    none)."""
    with open(out_path, "wb") as out:
        r = subprocess.run(cmd, cwd=cwd, stdout=out, stdin=subprocess.DEVNULL)
    h = hashlib.sha256()
    size = 0
    found = not from_start
    carry = b""
    with open(out_path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            if not found:
                b = carry + b
                at = b"\n" + b
                k = at.find(b"\n" + RUN_START)
                if k < 0:
                    carry = b[-len(RUN_START):]
                    continue
                found = True
                b = b[k:]
            size += len(b)
            h.update(b)
    return r.returncode, h.hexdigest(), size


def run_part(path):
    """The output from the line "START PL/0" on, for showing a difference."""
    with open(path, "rb") as f:
        data = f.read()
    k = (b"\n" + data).find(b"\n" + RUN_START)
    return data[k:] if k >= 0 else b""


def first_difference(a_path, b_path, from_start):
    if from_start:
        a_lines = run_part(a_path).splitlines(True)
        b_lines = run_part(b_path).splitlines(True)
    else:
        with open(a_path, "rb") as a, open(b_path, "rb") as b:
            a_lines, b_lines = a.readlines(), b.readlines()
    for n in range(max(len(a_lines), len(b_lines))):
        la = a_lines[n] if n < len(a_lines) else b""
        lb = b_lines[n] if n < len(b_lines) else b""
        if la != lb:
            return n + 1, la[:100], lb[:100]
    return None


def hyperfine_times(cmd, cwd, runs, warmup, json_path):
    """Wall times of `runs` timed runs of cmd after `warmup` untimed ones."""
    argv = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup),
            "--runs", str(runs), "--output", "null",
            "--export-json", json_path, subprocess.list2cmdline(cmd)]
    with open(json_path + ".log", "w") as err:
        r = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=err, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        with open(json_path + ".log") as err:
            log(err.read())
        raise SystemExit("hyperfine failed for %s" % " ".join(cmd))
    with open(json_path) as f:
        return json.load(f)["results"][0]["times"]


def summary(times):
    t = sorted(times)
    n = len(t)
    median = t[n // 2] if n % 2 else (t[n // 2 - 1] + t[n // 2]) / 2
    return {"min": t[0], "median": median, "max": t[-1], "runs": n}


def hyperfine(cmd, cwd, runs, warmup, json_path):
    return summary(hyperfine_times(cmd, cwd, runs, warmup, json_path))


def max_rss_kib(cmd, cwd):
    r = subprocess.run(["/usr/bin/time", "-v", *cmd], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) if m else None


class Row:
    def __init__(self, workload, label, cmd, cwd, runs, warmup, reference):
        self.workload = workload
        self.label = label
        self.cmd = cmd
        self.cwd = cwd
        self.runs = runs
        self.warmup = warmup
        # Compared with pl0's output: "run" from "START PL/0" on (the
        # baselines), "all" byte for byte (pl0's interpreter), None not at all.
        self.reference = reference
        self.stats = None
        self.by_round = {}  # round index -> the times of this row's runs in that round
        self.rss = None
        self.check = "-"


ROUNDS = env_int("BENCH_ROUNDS", 30)


def measure_group(rows):
    """Times the rows of one workload in alternating rounds (each round runs
    every command of the workload in turn), so that a change in the load of
    the machine during the measurement reaches pl0 and its baselines alike.
    The first round of each command starts with its warm-up runs; every other
    round runs the commands in the opposite order, so that a drift within a
    round reaches each side of a ratio first as often as second."""
    times = {id(r): [] for r in rows}
    for r in rows:
        r.by_round = {}
    for k in range(ROUNDS):
        for r in (rows if k % 2 == 0 else rows[::-1]):
            rounds = min(ROUNDS, r.runs)
            if k >= rounds:
                continue
            # Spread r.runs over its rounds.
            n = r.runs // rounds + (1 if k < r.runs % rounds else 0)
            tag = re.sub(r"\W+", "_", r.label)
            json_path = os.path.join(r.cwd, "hyperfine-%s-%d.json" % (tag, k))
            t = hyperfine_times(r.cmd, r.cwd, n, r.warmup if k == 0 else 0,
                                json_path)
            times[id(r)] += t
            r.by_round[k] = t
    for r in rows:
        r.stats = summary(times[id(r)])
        r.rss = max_rss_kib(r.cmd, r.cwd)


def paired_ratio(a, b):
    """The median over the rounds both rows ran in of a's median time in the
    round divided by b's: the two ran moments apart, so that a change in the
    machine's speed between rounds reaches both sides of every ratio."""
    ratios = [summary(a.by_round[k])["median"] / summary(b.by_round[k])["median"]
              for k in sorted(a.by_round) if k in b.by_round]
    return summary(ratios)["median"]


def measure(row, tag):
    json_path = os.path.join(row.cwd, "hyperfine-%s.json" % tag)
    row.stats = hyperfine(row.cmd, row.cwd, row.runs, row.warmup, json_path)
    row.rss = max_rss_kib(row.cmd, row.cwd)


def fmt_ms(seconds):
    ms = seconds * 1000.0
    if ms >= 100:
        return "%.0f" % ms
    if ms >= 10:
        return "%.1f" % ms
    return "%.2f" % ms


def render(headers, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(headers, *rows)]
    sep = "  "
    lines = [sep.join(str(h).ljust(w) for h, w in zip(headers, widths)),
             sep.join("-" * w for w in widths)]
    for r in rows:
        lines.append(sep.join(str(c).ljust(w) for c, w in zip(r, widths)))
    return "\n".join(lines)


def markdown(headers, rows):
    out = ["| " + " | ".join(headers) + " |",
           "|" + "|".join("---" for _ in headers) + "|"]
    for r in rows:
        out.append("| " + " | ".join(str(c) for c in r) + " |")
    return "\n".join(out)


def check_outputs(rows, pl0_row):
    """Compares each reference run's output with pl0's. Returns False on any
    difference."""
    ok = True
    out_dir = pl0_row.cwd
    pl0_out = os.path.join(out_dir, "stdout.pl0")
    rc, pl0_hash, size = sha256_of_run(pl0_row.cmd, pl0_row.cwd, pl0_out)
    _, pl0_run_hash, run_size = sha256_of_run(pl0_row.cmd, pl0_row.cwd, pl0_out,
                                              True)
    pl0_row.check = "sha256 %s.. (%d bytes; from START PL/0: %s.., %d bytes)" % (
        pl0_hash[:12], size, pl0_run_hash[:12], run_size)
    if rc != 0:
        log("  pl0 exited with status %d" % rc)
        pl0_row.check += ", exit %d" % rc
        ok = False
    if run_size == 0:
        log("  pl0 did not run the program (no line START PL/0)")
        pl0_row.check += ", not run"
        ok = False
    for r in rows:
        if not r.reference:
            continue
        from_start = r.reference == "run"
        path = os.path.join(out_dir, "stdout.baseline")
        rc, h, _ = sha256_of_run(r.cmd, r.cwd, path, from_start)
        if rc == 0 and h == (pl0_run_hash if from_start else pl0_hash):
            r.check = "identical from START PL/0" if from_start else "identical"
        else:
            ok = False
            r.check = "DIFFERS"
            diff = first_difference(pl0_out, path, from_start)
            if diff:
                log("  %s / %s: first difference at line %d%s:\n    pl0:      %r\n"
                    "    this:     %r" % (r.workload, r.label, diff[0],
                                          " after START PL/0" if from_start else "",
                                          diff[1], diff[2]))
            if rc != 0:
                log("  %s / %s exited with status %d" % (r.workload, r.label, rc))
        os.remove(path)
    os.remove(pl0_out)
    return ok


def run_main(a):
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    quick = a.quick
    py = sys.executable
    log("generating workloads in %s" % work)
    planned = []
    d, p = generate(work, "store-heavy", "store",
                    *(["--outer", "100"] if quick else []))
    planned.append(("store-heavy", "store", d, p))
    d, p = generate(work, "compute-heavy", "compute",
                    *(["--bound", "8"] if quick else []))
    planned.append(("compute-heavy", "compute", d, p))
    d, p = generate(work, "call-heavy", "call",
                    *(["--trees", "10"] if quick else []))
    planned.append(("call-heavy", "call", d, p))
    d, p = generate(work, "outer variables", "outer",
                    *(["--passes", "20"] if quick else []))
    planned.append(("outer variables", "outer", d, p))
    d, p = generate(work, "comparisons", "compare",
                    *(["--passes", "20"] if quick else []))
    planned.append(("comparisons", "compare", d, p))
    t0 = time.time()
    d, p = generate(work, "front-end", "frontend",
                    "--mbytes", "5" if quick else "200")
    log("  front-end source: %.0f MB in %.1f s"
        % (os.path.getsize(os.path.join(d, "ZDROJ.PL0")) / 1e6, time.time() - t0))
    planned.append(("front-end", "frontend", d, p))
    lat_dir, _ = generate(work, "latency", "latency",
                                   "--source", a.latency_source)
    # The machine code tier is never slower than the interpreter: loops run
    # with the stack top near its last cell and an untaken branch past it.
    edge = []
    for branch in ("expression", "call"):
        d, _ = generate(work, "edge-reported-%s" % branch, "edge-reported",
                        "--branch", branch)
        edge.append(("edge %s (reported)" % branch, d))
    loops = "20" if quick else "500"
    for branch, locals_, slack in (("expression", 0, 0), ("expression", 3, 1),
                                   ("expression", 9, 2), ("call", 0, 0),
                                   ("call", 2, 0), ("call", 5, 0),
                                   ("call", 12, 0)):
        d, _ = generate(work, "edge-%s-%d-%d" % (branch, locals_, slack), "edge",
                        "--branch", branch, "--locals", str(locals_),
                        "--slack", str(slack), "--loops", loops)
        edge.append(("edge %s, %d locals, top 498-%d" % (branch, locals_, slack), d))

    groups = []   # (workload, [rows])
    for name, kind, d, params in planned:
        rows = [Row(name, "pl0", [a.pl0], d, RUNS, 1, None)]
        if kind != "frontend":
            rows.append(Row(name, "pl0 interpreter", [a.pl0_interpreter], d,
                            RUNS, 1, "all"))
        rows += [Row(name, "native C++", [a.native, kind, *params], d, RUNS, 1,
                     "run"),
                 Row(name, "python3", [py, BASELINE_PY, kind, *params], d,
                     PY_RUNS, 1, "run")]
        if kind == "frontend":
            rows.append(Row(name, "cat (I/O limit)", ["cat", "ZDROJ.PL0"], d,
                            RUNS, 1, None))
        groups.append((name, rows))
    lat_rows = [Row("latency", "pl0", [a.pl0], lat_dir, LAT_RUNS, 10, None),
                Row("latency", "pl0 interpreter", [a.pl0_interpreter], lat_dir,
                    LAT_RUNS, 10, "all"),
                Row("latency", "one-line C++", [a.oneline], lat_dir, LAT_RUNS,
                    10, None)]
    groups.append(("latency", lat_rows))
    for name, d in edge:
        groups.append((name, [Row(name, "pl0", [a.pl0], d, RUNS, 1, None),
                              Row(name, "pl0 interpreter", [a.pl0_interpreter],
                                  d, RUNS, 1, "all")]))
    # The hand-over: a sub-code no tier runs itself, on builds with the remainder operator of
    # docs/extending.md, against the teaching build of the same tree.
    handover = a.handover_pl0 is not None
    if handover:
        d, _ = generate(work, "hand-over", "handover",
                        *(["--passes", "20"] if quick else []))
        groups.append(("hand-over", [
            Row("hand-over", "pl0 with %", [a.handover_pl0], d, RUNS, 1, None),
            Row("hand-over", "pl0 interpreter with %", [a.handover_interpreter], d,
                RUNS, 1, "all"),
            Row("hand-over", "pl0 teaching build with %", [a.handover_teaching], d,
                RUNS, 1, "all")]))

    log("checking outputs against pl0")
    valid = {}
    for name, rows in groups:
        valid[name] = check_outputs(rows[1:], rows[0])
        log("  %-14s %s" % (name, "identical" if valid[name] else "MISMATCH"))

    for name, rows in groups:
        log("timing %s: %s" % (name, ", ".join(
            "%s %d runs" % (r.label, r.runs) for r in rows)))
        measure_group(rows)

    # The 200 MB source is written anew by every run.
    os.remove(os.path.join(work, "front-end", "ZDROJ.PL0"))

    # Results table.
    headers = ["workload", "run", "min ms", "median ms", "max ms", "runs",
               "max RSS KiB", "pl0/this", "output"]
    table = []
    for name, rows in groups:
        pl0 = rows[0]
        for r in rows:
            ratio = "" if r is pl0 else "%.2fx" % paired_ratio(pl0, r)
            table.append([name, r.label, fmt_ms(r.stats["min"]),
                          fmt_ms(r.stats["median"]), fmt_ms(r.stats["max"]),
                          r.stats["runs"], r.rss if r.rss is not None else "?",
                          ratio, r.check])

    # Targets.
    def row(name, label):
        for n, rows in groups:
            if n == name:
                for r in rows:
                    if r.label.startswith(label):
                        return r
        return None

    def ratio(name, label, against):
        return paired_ratio(row(name, label), row(name, against))

    def rss(name):
        for n, rows in groups:
            if n == name:
                return rows[0].rss
        return None

    targets = []

    def target(desc, name, measured, limit, passed, shown):
        if not valid[name]:
            verdict = "FAIL (output differs)"
        else:
            verdict = "PASS" if passed else "FAIL"
        targets.append([desc, shown, limit, verdict])

    for name, limit in (("store-heavy", 1.1), ("compute-heavy", 1.3),
                        ("call-heavy", 1.6), ("outer variables", 1.5),
                        ("comparisons", 1.5)):
        r = ratio(name, "pl0", "native")
        target("%s: pl0 / native C++" % name, name, r, "<= %.1fx" % limit,
               r <= limit, "%.2fx" % r)
        r = ratio(name, "pl0 interpreter", "native")
        target("%s: pl0 interpreter / native C++" % name, name, r, "<= 5.0x",
               r <= 5.0, "%.2fx" % r)
        s = ratio(name, "python3", "pl0")
        target("%s: python3 / pl0" % name, name, s, ">= 30x", s >= 30,
               "%.1fx" % s)
    r = ratio("front-end", "pl0", "cat")
    target("front-end: pl0 / cat", "front-end", r, "<= 3.0x", r <= 3.0,
           "%.2fx" % r)
    r = ratio("latency", "pl0", "one-line")
    target("latency: pl0 / one-line C++", "latency", r, "<= 1.5x", r <= 1.5,
           "%.2fx" % r)
    for name, _ in edge:
        r = ratio(name, "pl0", "pl0 interpreter")
        target("never slower, %s: pl0 / interpreter" % name, name, r,
               "<= 1.10x", r <= 1.10, "%.2fx" % r)
    if handover:
        for label in ("pl0 with %", "pl0 interpreter with %"):
            r = ratio("hand-over", label, "pl0 teaching")
            target("hand-over: %s / teaching build" % label, "hand-over", r,
                   "<= 1.00x", r <= 1.0, "%.2fx" % r)
    for name, _ in groups:
        if name.startswith("edge") or name == "hand-over":
            continue
        k = rss(name)
        target("%s: pl0 peak memory" % name, name, k, "< %d KiB" % RSS_LIMIT_KIB,
               k is not None and k < RSS_LIMIT_KIB, "%s KiB" % k)
    # The language server's diagnostics latency (bench/lsp_latency.py).
    import lsp_latency
    for desc, shown, limit, passed in lsp_latency.targets(a.pl0):
        targets.append([desc, shown, limit, "PASS" if passed else "FAIL"])
    t_headers = ["target", "measured", "limit", "result"]

    text = ["", "Wall time (hyperfine -N, standard output to /dev/null): the"
            " commands of each workload run in %d alternating rounds," % ROUNDS,
            "after a warm-up run of each (10 for latency); min, median and max"
            " over all timed runs.",
            "pl0/this: the median over the rounds of pl0's median in the round"
            " divided by that run's.", "",
            render(headers, table), "", render(t_headers, targets), ""]
    if quick:
        text.insert(0, "QUICK MODE: reduced workloads, not comparable with the targets.")
    print("\n".join(text))
    passed = sum(1 for t in targets if t[3] == "PASS")
    print("%d of %d targets met" % (passed, len(targets)))
    if a.report:
        with open(a.report, "w") as f:
            f.write(markdown(headers, table) + "\n\n" + markdown(t_headers, targets)
                    + "\n\n%d of %d targets met.\n" % (passed, len(targets)))
    return 0 if all(valid.values()) else 1


def run_scaling(a):
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    runs = env_int("BENCH_SCALING_RUNS", 5)
    rows = []
    for kind in ("store", "frontend"):
        base = None
        prev = None
        for k in (1, 4, 16):
            name = "scaling-%s-%dx" % (kind, k)
            if kind == "store":
                outer = (100 if a.quick else 2500) * k
                d, _ = generate(work, name, "store", "--outer", str(outer))
                size = 2 + outer * 2003
                unit = "ns/store"
            else:
                mb = (5 if a.quick else 200) * k
                d, _ = generate(work, name, "frontend", "--mbytes", str(mb))
                size = os.path.getsize(os.path.join(d, "ZDROJ.PL0"))
                unit = "ns/byte"
            log("timing %s (%d runs)" % (name, runs))
            r = Row(name, "pl0", [a.pl0], d, runs, 1, False)
            measure(r, "pl0")
            per = r.stats["median"] / size * 1e9
            if base is None:
                base = per
            # Cost of the work added since the previous size: flat when the
            # cost grows linearly, whatever the fixed start-up cost.
            marginal = ("" if prev is None else "%.3f %s" % (
                (r.stats["median"] - prev[0]) / (size - prev[1]) * 1e9, unit))
            prev = (r.stats["median"], size)
            rows.append([kind if kind == "store" else "front-end", "%dx" % k,
                         "{:,}".format(size) + (" stores" if kind == "store"
                                                else " bytes"),
                         fmt_ms(r.stats["min"]), fmt_ms(r.stats["median"]),
                         fmt_ms(r.stats["max"]), "%.3f %s" % (per, unit),
                         "%.2f" % (per / base), marginal, r.rss])
            if kind == "frontend":
                os.remove(os.path.join(d, "ZDROJ.PL0"))
    headers = ["workload", "scale", "size", "min ms", "median ms", "max ms",
               "median per unit", "per unit vs 1x", "added work per unit",
               "max RSS KiB"]
    print("")
    print("Scaling (pl0 only, %d runs after a warm-up, standard output to /dev/null)."
          % runs)
    print("Linear growth: the cost of the work added from one size to the next"
          " (added work per unit) stays flat;")
    print("the per-unit cost at 1x also carries the fixed start-up cost.")
    print(render(headers, rows))
    if a.report:
        with open(a.report, "w") as f:
            f.write(markdown(headers, rows) + "\n")
    return 0


def run_select(a):
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    cands = [c.split("=", 1) for c in a.candidates]
    dirs = []
    for name, kind, extra in (("store-heavy", "store", []),
                              ("compute-heavy", "compute", []),
                              ("call-heavy", "call", [])):
        if a.quick:
            extra = {"store": ["--outer", "100"], "compute": ["--bound", "8"],
                     "call": ["--trees", "10"]}[kind]
        d, _ = generate(work, "select-" + name, kind, *extra)
        dirs.append((name, d))
    runs = env_int("BENCH_SELECT_RUNS", 5)
    results = []
    for name, path in cands:
        meds = []
        for wname, d in dirs:
            s = hyperfine([path], d, runs, 1, os.path.join(d, "hf-%s.json" % name))
            # The fastest run: other work on the machine only ever adds time,
            # so the minimum is the steadiest figure for a choice like this.
            meds.append(s["min"])
        geo = math.exp(sum(math.log(m) for m in meds) / len(meds))
        results.append((geo, name, meds))
    results.sort()
    headers = ["build", "store-heavy min ms", "compute-heavy min ms",
               "call-heavy min ms", "geometric mean ms"]
    rows = [[n] + [fmt_ms(m) for m in meds] + [fmt_ms(g)]
            for g, n, meds in results]
    log("candidate builds of pl0 (fastest of %d runs after a warm-up):" % runs)
    log(render(headers, rows))
    if a.report:
        with open(a.report, "w") as f:
            f.write(markdown(headers, rows) + "\n")
    print(results[0][1])
    return 0


def pin_to_one_cpu():
    """Runs the bench and every command it times on one processor: BENCH_CPU,
    else the highest-numbered one it may use. On a virtual machine the
    processors' speeds differ and change (a busy neighbour on the same core),
    and each new process lands on any of them, so that two commands timed
    moments apart could run at different speeds."""
    allowed = sorted(os.sched_getaffinity(0))
    cpu = env_int("BENCH_CPU", allowed[-1])
    os.sched_setaffinity(0, {cpu})
    log("every timed command runs on processor %d" % cpu)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("select")
    s.add_argument("--work", required=True)
    s.add_argument("--quick", action="store_true")
    s.add_argument("--report")
    s.add_argument("candidates", nargs="+")
    m = sub.add_parser("main")
    m.add_argument("--work", required=True)
    m.add_argument("--pl0", required=True)
    m.add_argument("--pl0-interpreter", required=True)
    m.add_argument("--native", required=True)
    m.add_argument("--oneline", required=True)
    m.add_argument("--latency-source", required=True)
    m.add_argument("--handover-pl0")
    m.add_argument("--handover-interpreter")
    m.add_argument("--handover-teaching")
    m.add_argument("--quick", action="store_true")
    m.add_argument("--report")
    c = sub.add_parser("scaling")
    c.add_argument("--work", required=True)
    c.add_argument("--pl0", required=True)
    c.add_argument("--quick", action="store_true")
    c.add_argument("--report")
    a = ap.parse_args()
    pin_to_one_cpu()
    # The commands run in the workload directories.
    for attr in ("pl0", "pl0_interpreter", "native", "oneline", "latency_source",
                 "handover_pl0", "handover_interpreter", "handover_teaching"):
        if getattr(a, attr, None):
            setattr(a, attr, os.path.abspath(getattr(a, attr)))
    if a.cmd == "select":
        a.candidates = [n + "=" + os.path.abspath(p) for n, p in
                        (c.split("=", 1) for c in a.candidates)]
        return run_select(a)
    if a.cmd == "main":
        return run_main(a)
    return run_scaling(a)


if __name__ == "__main__":
    sys.exit(main())
