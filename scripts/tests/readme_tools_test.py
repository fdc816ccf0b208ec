#!/usr/bin/env python3
"""The README's tools table against the programs themselves.

usage: readme_tools_test.py README BINDIR

Each row of the table under "## Tools" whose program is built into BINDIR
(tests and benchmarks aside) is compared with what `PROGRAM --help` prints:
every option the program lists must be in the row's first cell, and every
option of the first cell must be one the program lists. A program that does
not answer --help within its time, or answers it by doing its work, fails.
"""
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def table_rows(readme):
    rows, inside = [], False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                inside = line.strip() == "## Tools"
                continue
            if inside and line.startswith("| `"):
                cells = re.split(r"(?<!\\)\|", line.strip())
                rows.append(cells[1].strip())
    return rows


def main():
    readme, bindir = sys.argv[1], sys.argv[2]
    rows = table_rows(readme)
    if not rows:
        print("no tools table in", readme)
        return 1
    faults, checked = [], 0
    for cell in rows:
        program = re.match(r"`([\w.-]+)", cell).group(1)
        path = os.path.join(bindir, program)
        if program.endswith(("_tests", "_bench")) or not os.access(path, os.X_OK) or os.path.isdir(path):
            continue
        with tempfile.TemporaryDirectory() as work:  # whatever it writes lands here
            try:
                run = subprocess.run([path, "--help"], cwd=work, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            except subprocess.TimeoutExpired:
                faults.append(f"{program} --help did not end within 60 s")
                continue
            leftovers = os.listdir(work)
        text = run.stdout.decode("utf-8", "replace")
        if "usage" not in text.lower():
            faults.append(f"{program} --help prints no usage:\n{text[:400]}")
            continue
        if leftovers:
            faults.append(f"{program} --help made files: {leftovers}")
        listed = set(OPTION.findall(text)) - {"--help"}
        documented = set(OPTION.findall(cell))
        for option in sorted(listed - documented):
            faults.append(f"{program}: {option} is in --help but not in the README's table")
        for option in sorted(documented - listed - {"--help"}):
            faults.append(f"{program}: {option} is in the README's table but not in --help")
        checked += 1
    print(f"{checked} programs of the tools table checked against their --help")
    for fault in faults:
        print("FAULT:", fault)
    if checked == 0:
        print("FAULT: no program of the table was found in", bindir)
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
