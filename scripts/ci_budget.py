#!/usr/bin/env python3
"""CI's time budget (docs/ci.md): `.ci/run` ends within 45 minutes on two cores and within
15 on eight.

    ci_budget.py [TIMES]        prints each leg's build and test minutes from TIMES (default build/ci_times.txt,
                                written by scripts/test.sh and .ci/run) and exits 1 when the run is over budget
    ci_budget.py --record TIMES LEG PHASE START_WALL START_TICKS END_TICKS CORES
                                appends one phase's line (wall seconds since START_WALL, processor seconds from
                                the shell's clock ticks) to TIMES

A run on C cores is held to the budget of C cores (45 minutes up to two, 90 / C above, never under 15). A run on
more than two cores is also held to the two-core budget through an estimate: each phase takes at least its wall
time and at least half its processor time on two cores.
"""
import os
import sys

TWO_CORE_MINUTES = 45.0
EIGHT_CORE_MINUTES = 15.0


def budget_minutes(cores):
    if cores <= 2:
        return TWO_CORE_MINUTES
    return max(EIGHT_CORE_MINUTES, TWO_CORE_MINUTES * 2 / cores)


def two_core_seconds(wall, cpu, cores):
    return wall if cores <= 2 else max(wall, cpu / 2)


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return -1.0


def record(path, leg, phase, start_wall, start_ticks, end_ticks, cores):
    import time
    wall = time.time() - float(start_wall)
    cpu = (float(end_ticks) - float(start_ticks)) / os.sysconf("SC_CLK_TCK")
    with open(path, "a") as f:
        f.write(f"{leg} {phase} {wall:.1f} {cpu:.1f} {int(cores)} {load_average():.2f}\n")
    return 0


def read_times(path):
    rows = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            parts = line.split()
            if not parts or parts[0].startswith("#"):
                continue
            if len(parts) != 6:
                raise ValueError(f"{path}:{n}: expected 'leg phase wall cpu cores load', got {line.strip()!r}")
            leg, phase, wall, cpu, cores, load = parts
            rows.append((leg, phase, float(wall), float(cpu), int(cores), float(load)))
    return rows


def check(path):
    try:
        rows = read_times(path)
    except (OSError, ValueError) as e:
        print(f"ci_budget: {e}", file=sys.stderr)
        return 1
    if not rows:
        print(f"ci_budget: {path} holds no timings", file=sys.stderr)
        return 1
    cores = max(r[4] for r in rows)
    print(f"{'leg':<10}{'phase':<11}{'wall min':>9}{'cpu min':>9}{'2-core min':>11}{'load':>7}")
    total_wall = total_two = 0.0
    for leg, phase, wall, cpu, c, load in rows:
        two = two_core_seconds(wall, cpu, c)
        total_wall += wall
        total_two += two
        print(f"{leg:<10}{phase:<11}{wall / 60:9.1f}{cpu / 60:9.1f}{two / 60:11.1f}{load:7.1f}")
    limit = budget_minutes(cores)
    print(f"{'total':<21}{total_wall / 60:9.1f}{'':>9}{total_two / 60:11.1f}")
    status = 0
    verdict = "within" if total_wall / 60 <= limit else "OVER"
    print(f"ci_budget: {total_wall / 60:.1f} min on {cores} cores, {verdict} the budget of {limit:.0f} min")
    if verdict == "OVER":
        status = 1
    if cores > 2:
        verdict = "within" if total_two / 60 <= TWO_CORE_MINUTES else "OVER"
        print(f"ci_budget: about {total_two / 60:.1f} min on two cores, {verdict} the budget of "
              f"{TWO_CORE_MINUTES:.0f} min")
        if verdict == "OVER":
            status = 1
    return status


def main(argv):
    if len(argv) == 9 and argv[1] == "--record":
        return record(*argv[2:])
    if len(argv) == 1:
        return check("build/ci_times.txt")
    if len(argv) == 2 and not argv[1].startswith("-"):
        return check(argv[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
