#!/usr/bin/env python3
"""Times two commands in turn (A B A B ...) as whole processes and prints the
median wall time of each and the median of the pairwise ratios A/B, so that a
comparison holds when the machine's speed drifts during the run.

Usage: bench/pair.py RUNS 'COMMAND A' 'COMMAND B'
Each command is split as a shell splits words and run without a shell, its
output thrown away; one warm-up run of each is not counted. Exits 1 when a run
fails."""
import shlex
import statistics
import subprocess
import sys
import time


def wall(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"pair.py: {shlex.join(argv)} exited {done.returncode}")
    return elapsed


def main():
    if len(sys.argv) != 4 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    a, b = shlex.split(sys.argv[2]), shlex.split(sys.argv[3])
    wall(a)
    wall(b)
    times_a, times_b = [], []
    for _ in range(runs):
        times_a.append(wall(a))
        times_b.append(wall(b))
    ratios = [x / y for x, y in zip(times_a, times_b)]
    print(f"{statistics.median(times_a):.4f} {statistics.median(times_b):.4f} "
          f"{statistics.median(ratios):.4f}")


if __name__ == "__main__":
    main()
