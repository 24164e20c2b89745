#!/usr/bin/env python3
"""Summarises a scripts/bench-compare.sh run: per benchmark the median real
time at each commit over the rounds and its ratio to the first commit. Rows
whose name mentions SQLite time the reference, which is the same code at every
commit: their spread of ratios is the run's noise."""
import glob
import json
import os
import statistics
import sys


def load(out, sha):
    times = {}
    for path in glob.glob(os.path.join(out, sha, "*.json")):
        bench = os.path.basename(path).split(".")[0]
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, json.JSONDecodeError):
            print(f"skipped (cut short or unreadable): {path}", file=sys.stderr)
            continue
        for row in data.get("benchmarks", []):
            if row.get("run_type") == "aggregate" and row.get("aggregate_name") != "median":
                continue
            name = f"{bench}/{row.get('run_name', row['name'])}"
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[row.get("time_unit", "ns")]
            times.setdefault(name, []).append(row["real_time"] * scale)
    return {name: statistics.median(v) for name, v in times.items()}


def main():
    out, commits = sys.argv[1], sys.argv[2:]
    medians = [load(out, sha) for sha in commits]
    names = sorted(set(medians[0]).intersection(*medians[1:]))
    head = f"{'benchmark':60s} " + " ".join(f"{sha:>12s}" for sha in commits)
    print("median real time in microseconds; ratio to the first commit in brackets")
    print(head)
    noise = [[] for _ in commits]
    for name in names:
        base = medians[0][name]
        cells = []
        for i, m in enumerate(medians):
            ratio = m[name] / base if base > 0 else float("nan")
            cells.append(f"{m[name]:10.1f}" + ("" if i == 0 else f" ({ratio:.2f})"))
            if "sqlite" in name.lower():
                noise[i].append(ratio)
        print(f"{name[:60]:60s} " + " ".join(f"{c:>12s}" for c in cells))
    for i, sha in enumerate(commits[1:], start=1):
        if noise[i]:
            print(f"noise at {sha}: SQLite rows' ratios {min(noise[i]):.2f} .. {max(noise[i]):.2f}")


if __name__ == "__main__":
    main()
