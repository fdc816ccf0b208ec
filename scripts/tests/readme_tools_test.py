#!/usr/bin/env python3
"""The README's tools table against the programs themselves.

usage: readme_tools_test.py README BINDIR

Every row of the table under "## Tools" is checked; none is passed over (the
test build builds every program the table names into BINDIR):
- a program or a script (`scripts/NAME.sh`, run with bash) is compared with
  what `PROGRAM --help` prints: every option it lists must be in the row's
  first cell, and every option of the first cell must be one it lists. One
  that is missing, does not answer --help within its time, or answers it by
  doing its work, fails;
- a test program (`NAME_tests`) must list each option of the row in its
  --help, and a --gtest_filter the row gives must select tests;
- a row whose program is a file the build makes (`build/bin/...`, a plugin)
  must name a file that is there.
Every file the row names in backticks (`tools/...`, `docs/...`,
`build/bin/...`) must exist.
"""
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")
GTEST_OPTION = re.compile(r"(?<![\w-])--gtest_[a-z_]+")
FILE = re.compile(r"`((?:build/bin|tools|docs|scripts|sdk|platform|present|bench)/[\w./-]+)`")


def table_rows(readme):
    rows, inside = [], False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                inside = line.strip() == "## Tools"
                continue
            if inside and line.startswith("| `"):
                cells = re.split(r"(?<!\\)\|", line.strip())
                rows.append((cells[1].strip(), line))
    return rows


def where(name, source, bindir):
    """The file a name of the table stands for."""
    if name.startswith("build/bin/"):
        return os.path.join(bindir, name[len("build/bin/"):])
    if "/" in name:
        return os.path.join(source, name)
    return os.path.join(bindir, name)


def run_help(command, faults, name):
    """What `command` prints (both streams), or None after a fault."""
    with tempfile.TemporaryDirectory() as work:  # whatever it writes lands here
        try:
            run = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        except subprocess.TimeoutExpired:
            faults.append(f"{name} {' '.join(command[-1:])} did not end within 60 s")
            return None
        leftovers = os.listdir(work)
    if leftovers:
        faults.append(f"{name} {command[-1]} made files: {leftovers}")
    return run.stdout.decode("utf-8", "replace")


def check_program(name, path, cell, faults):
    command = (["bash", path] if name.endswith(".sh") else [path]) + ["--help"]
    text = run_help(command, faults, name)
    if text is None:
        return
    if "usage" not in text.lower():
        faults.append(f"{name} --help prints no usage:\n{text[:400]}")
        return
    listed = set(OPTION.findall(text)) - {"--help"}
    documented = set(OPTION.findall(cell))
    for option in sorted(listed - documented):
        faults.append(f"{name}: {option} is in --help but not in the README's table")
    for option in sorted(documented - listed - {"--help"}):
        faults.append(f"{name}: {option} is in the README's table but not in --help")


def check_test_program(name, path, cell, faults):
    text = run_help([path, "--help"], faults, name)
    if text is None:
        return
    listed = set(GTEST_OPTION.findall(text))
    for option in sorted(set(GTEST_OPTION.findall(cell)) - listed):
        faults.append(f"{name}: {option} is in the README's table but not in --help")
    for pattern in re.findall(r"--gtest_filter='?([^'\s`]+)", cell):
        tests = run_help([path, "--gtest_list_tests", f"--gtest_filter={pattern}"], faults, name)
        if tests is not None and not re.search(r"^  \S", tests, re.M):
            faults.append(f"{name}: --gtest_filter={pattern} selects no test")


def main():
    readme, bindir = sys.argv[1], sys.argv[2]
    source = os.path.dirname(os.path.abspath(readme))
    rows = table_rows(readme)
    if not rows:
        print("no tools table in", readme)
        return 1
    faults = []
    for cell, line in rows:
        name = re.match(r"`([\w./-]+)", cell).group(1)
        for named in FILE.findall(line):
            if not os.path.exists(where(named, source, bindir)):
                faults.append(f"{name}: the row names {named}, which is not there")
        built = re.match(r"`[\w.-]+` \(`(build/bin/[\w./-]+)`\)", cell)
        if built:
            # A plugin: the file is there (checked above) and takes no options.
            for option in OPTION.findall(cell):
                faults.append(f"{name}: {option} in the README's table, but it is no program")
            continue
        path = where(name, source, bindir)
        if not os.path.isfile(path) or not (name.endswith(".sh") or os.access(path, os.X_OK)):
            faults.append(f"{name}: not found at {path} (the test build builds every program of the table)")
        elif name.endswith("_tests"):
            check_test_program(name, path, cell, faults)
        else:
            check_program(name, path, cell, faults)
    print(f"{len(rows)} rows of the tools table checked")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
