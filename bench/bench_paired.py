#!/usr/bin/env python3
"""Two builds of one benchmark program, run alternately on one core.

A shared or virtual machine moves wall-clock figures by more than most changes do, and it moves them in
stretches: a before run now and an after run ten minutes later can differ by 2x with no change at all. Running
the two builds one after the other, round after round, on the same pinned core puts both under the same
stretches, and the ratio of each round's pair is far steadier than either figure alone.

usage: bench_paired.py BEFORE AFTER [--rounds N] [--core C] [--filter REGEX] [--counters a,b,...]

BEFORE and AFTER are the two builds' programs (for example build/release/bench_system of two trees; each reads
the fixtures of the tree that built it). Each round runs BEFORE, then AFTER (the order swaps every round, so
neither always runs first), each writing its JSON report to a file of its own, with the filter. Prints every round's counters of
each benchmark, then per counter the median of the rounds' after/before ratios. Exits 1 when a run fails or
reports no benchmark.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

DEFAULT_COUNTERS = ["x_real_time", "x_real_time_cpu", "general_share", "guest_ips", "of_qemu", "of_native"]


def run_once(program, core, bench_filter):
    """Runs one benchmark program pinned to `core`; returns {benchmark name: {counter: value}}."""
    # The report goes to a file of its own: the whole-title benchmark prints the title's console text on
    # standard output while it runs, in the middle of a report written there.
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "report.json")
        cmd = [program, "--benchmark_out=" + out, "--benchmark_out_format=json"]
        if bench_filter:
            cmd.append("--benchmark_filter=" + bench_filter)
        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              preexec_fn=lambda: os.sched_setaffinity(0, {core}))
        if proc.returncode != 0:
            raise RuntimeError(f"{program} exited with {proc.returncode}: {proc.stderr.strip()[-400:]}")
        try:
            with open(out) as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            raise RuntimeError(f"{program} wrote no readable benchmark report: {e}")
    rows = {}
    for b in report.get("benchmarks", []):
        if b.get("error_occurred"):
            raise RuntimeError(f"{program}: {b['name']}: {b.get('error_message', 'failed')}")
        rows[b["name"]] = {k: v for k, v in b.items() if isinstance(v, (int, float))}
    if not rows:
        raise RuntimeError(f"{program} reported no benchmark (filter {bench_filter!r})")
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--core", type=int, default=0)
    ap.add_argument("--filter", default="")
    ap.add_argument("--counters", default=",".join(DEFAULT_COUNTERS))
    args = ap.parse_args()
    counters = [c for c in args.counters.split(",") if c]
    ratios = {}
    try:
        for r in range(args.rounds):
            order = [("before", args.before), ("after", args.after)]
            if r % 2 == 1:
                order.reverse()
            results = {label: run_once(program, args.core, args.filter) for label, program in order}
            for name in sorted(results["before"]):
                after = results["after"].get(name)
                if after is None:
                    continue
                before = results["before"][name]
                cells = []
                for c in counters:
                    if c in before and c in after:
                        cells.append(f"{c} {before[c]:.4g} -> {after[c]:.4g}")
                        if before[c] != 0:
                            ratios.setdefault((name, c), []).append(after[c] / before[c])
                print(f"round {r + 1} {name}: " + "; ".join(cells), flush=True)
    except (OSError, RuntimeError) as e:
        print(f"bench_paired: {e}", file=sys.stderr)
        return 1
    for (name, c), rs in sorted(ratios.items()):
        print(f"{name} {c}: after/before median {statistics.median(rs):.3f} "
              f"(rounds {', '.join(f'{x:.3f}' for x in rs)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
