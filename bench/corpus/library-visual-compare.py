#!/usr/bin/env python3
"""Holds Visual Similarity through the library model to the harness's own visual scan on one
folder, and reads the performance log's idle memory around each job of the model's run.

    bench/corpus/library-visual-compare.py BENCH_BINARY DIR [--runs 3] [--compare A.dng,B.dng]
                                           [--level balanced] [--window-size 1280x800]

Each round runs, in turn: `visual DIR` (the scan alone), `library-visual DIR` (a real
LibraryModel) and `library-visual DIR --window` (the application's objects and main window,
offscreen). Prints the median seconds of each, the cores each used and the ratios to the
harness. Then one more windowed run with KERRAVINE_PERF_OUTPUT set: for each job (scan of the
new photos, the visual run, the comparison of two photos when given) the log's footprint in
the last record before the job began and in the last record before the next job began (or
the end of the log), which the command leaves 2 s of idle time for.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile


def run(cmd, env=None):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench")
    ap.add_argument("dir")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--level", default="balanced")
    ap.add_argument("--compare")
    ap.add_argument("--window-size", default="1280x800")
    a = ap.parse_args()

    level = ["--level", a.level]
    window = ["--window", "--window-size", a.window_size]
    rows = {"harness visual": [], "library-visual": [], "library-visual --window": []}
    cores = {k: [] for k in rows}
    for _ in range(a.runs):
        h = run([a.bench, "visual", a.dir] + level)
        rows["harness visual"].append(h["seconds"])
        for name, extra in (("library-visual", []), ("library-visual --window", window)):
            r = run([a.bench, "library-visual", a.dir] + level + extra)
            rows[name].append(r["seconds"])
            cores[name].append(r["cores"])
        if len(h["groups"]) != len(r["groups"]):
            print(f"warning: {len(h['groups'])} groups from the harness, {len(r['groups'])} from the model")
    base = statistics.median(rows["harness visual"])
    print(f"photos: {r['photos']}, groups: {len(r['groups'])}, failures: {len(r['failures'])}")
    for name, times in rows.items():
        m = statistics.median(times)
        c = f"  cores {statistics.median(cores[name]):.2f}" if cores[name] else ""
        print(f"{name:26s} median {m:6.2f} s  runs {' '.join(f'{t:.2f}' for t in times)}"
              f"  ratio {m / base:.2f}{c}")

    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "perf.json")
        env = dict(os.environ, KERRAVINE_PERF_OUTPUT=log)
        extra = window + (["--compare", a.compare] if a.compare else [])
        r = run([a.bench, "library-visual", a.dir] + level + extra, env)
        with open(log) as f:
            records = json.load(f)
    t = r["timeline"]
    jobs = [("scan", t["scanStart"]), ("visual", t["visualStart"])]
    if "compareStart" in t:
        jobs.append(("compare", t["compareStart"]))

    def idle_before(when):
        before = [x for x in records if x["elapsed"] <= when]
        return before[-1]["footprintMB"] if before else records[0]["footprintMB"]

    peak = 0.0
    print("performance log, idle footprint (MB) before and after each job:")
    for i, (name, start) in enumerate(jobs):
        end = jobs[i + 1][1] if i + 1 < len(jobs) else records[-1]["elapsed"] + 1
        during = [x["peakMB"] for x in records if start <= x["elapsed"] <= end]
        peak = max(during) if during else peak
        before, after = idle_before(start), idle_before(end)
        print(f"  {name:8s} before {before:7.1f}  after {after:7.1f}  (+{after - before:.1f})  peak {peak:7.1f}")


if __name__ == "__main__":
    main()
