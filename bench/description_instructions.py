#!/usr/bin/env python3
"""Instruction counts of description_bench's three steps under callgrind: the
steadier second figure beside its CPU times on a machine shared with others.
Prints a Markdown table of instructions per run of each step.

    bench/description_instructions.py BUILD_DIR [devices...]   (default: 1000 10000 50000)
"""
import os
import re
import subprocess
import sys
import tempfile

GOAL_RATIO = 1.5
RUNS = 2  # description_bench --repeat 1: one warm-up run and one measured run
STEPS = {
    "engine": "Engine::deliverDescription(",
    "nlohmann": "nlohmannBareParse(",
    "simdjson": "simdjsonBareParse(",
}


def instructions(bench, devices):
    """Instructions per run of each step, from callgrind's inclusive counts."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", bench, "--repeat", "1",
                        str(devices)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                                check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in report.splitlines():
        match = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(\S.*)", line)
        if not match:
            continue
        for step, name in STEPS.items():
            # A step's code is split by the source files it was inlined from;
            # its largest part carries the call's whole inclusive count.
            if f"(anonymous namespace)::{name}" in match.group(2):
                counts[step] = max(counts.get(step, 0), int(match.group(1).replace(",", "")) / RUNS)
    missing = set(STEPS) - set(counts)
    if missing:
        sys.exit(f"callgrind_annotate shows no line for {', '.join(sorted(missing))}")
    return counts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench = os.path.join(sys.argv[1], "description_bench")
    sizes = [int(n) for n in sys.argv[2:]] or [1000, 10000, 50000]
    print("Description arrival → `devices` event, instructions per run (callgrind)\n")
    print(f"| devices | in-process arrival→event, Mi | nlohmann bare, Mi | simdjson bare, Mi | "
          f"in-process / nlohmann | goal ≤ {GOAL_RATIO}× |")
    print("|---:|---:|---:|---:|---:|---|")
    for devices in sizes:
        c = instructions(bench, devices)
        ratio = c["engine"] / c["nlohmann"]
        print(f"| {devices} | {c['engine'] / 1e6:.1f} | {c['nlohmann'] / 1e6:.1f} | {c['simdjson'] / 1e6:.1f} | "
              f"{ratio:.2f}× | {'met' if ratio <= GOAL_RATIO else 'missed'} |", flush=True)


if __name__ == "__main__":
    main()
