#!/usr/bin/env python3
"""Where CI's time goes: the slowest tests of the tree's last ctest run (the "Test time" of each test in
Testing/Temporary/LastTest.log; without that log, ctest's Testing/Temporary/CTestCostData.txt, whose figure for a
test with a COST property is no time at all once ctest has run it twice: ctest folds the property into it, so the
title's rows read 500-1000 s there) and the slowest build steps (ninja's .ninja_log, the last run of each command) of each build tree, and
how many GoogleTest tests the tree's last ctest run ran (the "[  PASSED  ]", "[  FAILED  ]" and "[  SKIPPED ]" counts
in Testing/Temporary/LastTest.log), which stays the same whether a ctest test is one GoogleTest test or a suite
(CORVALINE_TEST_GROUPING).

    ci_slowest.py [--count N] [BUILD_TREE...]    default: the trees under build/ that hold either file
"""
import argparse
import os
import re
import sys


def test_costs(tree):
    """(seconds, name) of each test that ran from ctest's cost data; empty when the tree ran no tests."""
    path = os.path.join(tree, "Testing", "Temporary", "CTestCostData.txt")
    costs = []
    if not os.path.exists(path):
        return costs
    with open(path) as f:
        for line in f:
            if line.startswith("---"):
                break  # the names of the tests that failed last follow
            parts = line.rsplit(None, 2)
            if len(parts) == 3:
                if parts[1] == "0":
                    continue  # never run to completion (a child-only row that skips): ctest's placeholder cost
                try:
                    # A parameterised row's name carries its parameter's bytes after "  # GetParam()".
                    costs.append((float(parts[2]), parts[0].split("  # GetParam()")[0]))
                except ValueError:
                    pass
    return costs


def last_run_times(tree):
    """(seconds, name) of each test of the tree's last ctest run from its log; None without the log."""
    path = os.path.join(tree, "Testing", "Temporary", "LastTest.log")
    if not os.path.exists(path):
        return None
    # Each test's section opens with "<n>/<m> Testing: <name>" and ends with "Test time = <seconds> sec".
    start = re.compile(r"^\d+/\d+ Testing: (.*)$")
    took = re.compile(r"^Test time = +([0-9.]+) sec")
    times = []
    name = None
    with open(path, errors="replace") as f:
        for line in f:
            m = start.match(line)
            if m:
                name = m.group(1).split("  # GetParam()")[0]
                continue
            m = took.match(line)
            if m and name is not None:
                times.append((float(m.group(1)), name))
                name = None
    return times


def test_times(tree):
    """(seconds, name) of each test: the last run's when its log is there, else ctest's cost data."""
    times = last_run_times(tree)
    return times if times is not None else test_costs(tree)


def gtest_counts(tree):
    """(passed, failed, skipped) GoogleTest tests of the last ctest run of the tree; None without its log."""
    path = os.path.join(tree, "Testing", "Temporary", "LastTest.log")
    if not os.path.exists(path):
        return None
    counts = [0, 0, 0]
    # Each program's summary: "[  PASSED  ] 3 tests.", "[  FAILED  ] 1 test, listed below:",
    # "[  SKIPPED ] 2 tests, listed below:" (a failed or skipped test is also listed by name under it).
    summary = re.compile(r"^\[  (PASSED|FAILED|SKIPPED) +\] (\d+) tests?[.,]")
    kinds = {"PASSED": 0, "FAILED": 1, "SKIPPED": 2}
    with open(path, errors="replace") as f:
        for line in f:
            m = summary.match(line)
            if m:
                counts[kinds[m.group(1)]] += int(m.group(2))
    return tuple(counts)


def build_steps(tree):
    """(seconds, output) of each command of the last build from ninja's log (a command with several outputs
    counted once, under its first output); empty without a log."""
    path = os.path.join(tree, ".ninja_log")
    latest = {}
    if not os.path.exists(path):
        return []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            start, end, _, output, command_hash = parts
            latest[output] = (int(start), int(end), command_hash)
    commands = {}
    for output, (start, end, command_hash) in latest.items():
        key = (start, end, command_hash)
        if key not in commands or output < commands[key]:
            commands[key] = output
    return [((end - start) / 1000.0, output) for (start, end, _), output in commands.items()]


def show(title, rows, count):
    rows = sorted(rows, reverse=True)
    total = sum(seconds for seconds, _ in rows)
    print(f"  {title}: {len(rows)}, {total / 60:.1f} min in all")
    for seconds, name in rows[:count]:
        print(f"    {seconds:8.1f} s  {name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=15)
    parser.add_argument("trees", nargs="*")
    args = parser.parse_args()
    trees = args.trees
    if not trees:
        root = "build"
        names = sorted(os.listdir(root)) if os.path.isdir(root) else []
        trees = [os.path.join(root, n) for n in names
                 if os.path.exists(os.path.join(root, n, ".ninja_log"))
                 or os.path.exists(os.path.join(root, n, "Testing", "Temporary", "CTestCostData.txt"))]
    if not trees:
        print("ci_slowest: no build tree with a ninja log or ctest timings", file=sys.stderr)
        return 1
    for tree in trees:
        print(f"{tree}:")
        show("tests", test_times(tree), args.count)
        counts = gtest_counts(tree)
        if counts is not None:
            print(f"  GoogleTest tests of the last run: {counts[0]} passed, {counts[1]} failed, {counts[2]} skipped")
        show("build steps (processor time: steps run in parallel)", build_steps(tree), args.count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
