#!/usr/bin/env python3
"""Summarises rows.sh/pair.sh output files into one markdown table, a line
per row and build:
    python3 bench/tunnix_live/table.py NAME=OUT.txt [NAME=OUT.txt ...]
Columns: pictures/s (worst stream), longest freeze, lag behind the clean
viewer p95/max, broken pictures, the most pictures in one second, the
oldest media the cameras' send threads sent (to this viewer / to any), the
oldest picture shown here after its input (and at the clean viewer), the widest level swing in 10 s,
seconds back to 25 pictures/s (stall and drop rows), the resend-all ratio,
and the load average at the window's start and end."""
import re
import sys


def rows_of(path):
    rows, cur = [], None
    for line in open(path, errors="replace"):
        m = re.match(r"=== (\S+) (\S+) load (.*)", line)
        if m:
            cur = {"row": m.group(1), "at": m.group(2), "load_before": m.group(3).strip()}
            rows.append(cur)
            continue
        if cur is None:
            continue
        if line.startswith("busy.sh:"):
            cur["busy"] = True
        if line.startswith("tunnix_live lag "):
            m = re.search(r"\| (\S[^|]*?)\s+\| (\S[^|]*?)\s+\| lag behind", line)
            if m:
                cur["clip"], cur["name"] = m.group(1), m.group(2)
            m = re.search(r"p95\s+(-?\d+) ms, max\s+(-?\d+) ms", line)
            if m:
                cur["p95"], cur["max"] = int(m.group(1)), int(m.group(2))
            m = re.search(r"most pictures in one second (\d+)", line)
            if m:
                cur["fast"] = int(m.group(1))
            m = re.search(r"load (\S+ \S+ \S+) \.\. (\S+ \S+ \S+)", line)
            if m:
                cur["load"] = "%s .. %s" % (m.group(1).split()[0], m.group(2).split()[0])
        elif line.startswith("tunnix_live loss "):
            m = re.search(r"(\d+) streams", line)
            if m:
                cur["streams"] = int(m.group(1))
            m = re.search(r"([\d.]+) pictures/s \(worst\s+([\d.]+)\)", line)
            if m:
                cur["pps"], cur["worst"] = float(m.group(1)), float(m.group(2))
            m = re.search(r"longest freeze\s+([\d.]+) s", line)
            if m:
                cur["freeze"] = float(m.group(1))
            m = re.search(r"(\d+) broken( \(decoded; (\d+) undecoded\))?", line)
            if m:
                cur["broken"] = int(m.group(1))
                cur["decoded"] = m.group(2) is not None
                if m.group(3):
                    cur["undecoded"] = int(m.group(3))
            m = re.search(r"again after ([\d.]+) s", line)
            if m:
                cur["back"] = float(m.group(1))
            if "not within the window" in line:
                cur["back"] = "never"
        elif line.startswith("tunnix_live age "):
            m = re.search(r"to this viewer (\d+ ms|\(not logged\)), to any (\d+ ms|\(not logged\))", line)
            if m:
                cur["sent"] = "%s/%s" % (m.group(1).replace(" ms", "").replace("(not logged)", "-"),
                                         m.group(2).replace(" ms", "").replace("(not logged)", "-"))
            m = re.search(r"shown here\s+(\d+) ms", line)
            if m:
                cur["shown"] = int(m.group(1))
            m = re.search(r"the clean viewer: oldest picture\s+(-?\d+) ms after its input, most pictures in one second (\d+)", line)
            if m:
                cur["clean_shown"], cur["clean_fast"] = int(m.group(1)), int(m.group(2))
            m = re.search(r"(\d+) pictures older than the one before", line)
            if m:
                cur["back_pics"] = int(m.group(1))
        elif line.startswith("tunnix_live levels "):
            m = re.search(r"widest swing (\d+)", line)
            if m:
                cur["swing"] = int(m.group(1))
            m = re.search(r"low-high/changes: (.*) \| widest", line)
            if m:
                cur["levels"] = m.group(1)
        elif line.startswith("tunnix_live resend ") and "x" in line:
            m = re.search(r": ([\d.]+)x", line)
            if m:
                cur["resend"] = float(m.group(1))
    return rows


def cell(r, key, fmt="{}"):
    return fmt.format(r[key]) if key in r else "-"


def main():
    builds = []
    for arg in sys.argv[1:]:
        name, _, path = arg.partition("=")
        builds.append((name, rows_of(path)))
    print("| row | name | build | pictures/s (worst) | freeze s | lag p95/max ms | broken | most in 1 s (clean) "
          "| oldest sent ms (viewer/any) | oldest shown ms (clean) | swing/10 s | back s | resend | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    order = []
    for _, rows in builds:
        for r in rows:
            if r["row"] not in order:
                order.append(r["row"])
    for row in order:
        for name, rows in builds:
            for r in [x for x in rows if x["row"] == row]:
                pps = "%.1f (%.1f)" % (r["pps"], r["worst"]) if "pps" in r else "-"
                lag = "%s/%s" % (cell(r, "p95"), cell(r, "max"))
                broken = cell(r, "broken")
                if r.get("decoded"):
                    broken += " dec"
                if r.get("back_pics"):
                    broken += " (%d back)" % r["back_pics"]
                label = r.get("name", "?") + ("" if r.get("streams", 4) == 4 else " x%d" % r["streams"])
                print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s%s |" % (
                    row, label, name, pps, cell(r, "freeze", "{:.1f}"), lag, broken, cell(r, "fast") + ("/%d" % r["clean_fast"] if "clean_fast" in r else ""),
                    cell(r, "sent"), cell(r, "shown") + ("/%d" % r["clean_shown"] if "clean_shown" in r else ""), cell(r, "swing"), cell(r, "back"),
                    cell(r, "resend", "{:.2f}x"), r.get("load", r["load_before"]),
                    " busy" if r.get("busy") else ""))


if __name__ == "__main__":
    main()
