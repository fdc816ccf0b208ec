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


# What each kind of summary line gives: (pattern, the keys its groups fill,
# each group's type). A group that did not match leaves its key out.
FIELDS = {
    "tunnix_live lag ": [
        (r"\| (\S[^|]*?)\s+\| (\S[^|]*?)\s+\| lag behind", ("clip", "name"), (str, str)),
        (r"p95\s+(-?\d+) ms, max\s+(-?\d+) ms", ("p95", "max"), (int, int)),
        (r"most pictures in one second (\d+)", ("fast",), (int,)),
        (r"load (\S+) \S+ \S+ \.\. (\S+)", ("load_from", "load_to"), (str, str)),
    ],
    "tunnix_live loss ": [
        (r"(\d+) streams", ("streams",), (int,)),
        (r"([\d.]+) pictures/s \(worst\s+([\d.]+)\)", ("pps", "worst"), (float, float)),
        (r"longest freeze\s+([\d.]+) s", ("freeze",), (float,)),
        (r"(\d+) broken( \(decoded; (\d+) undecoded\))?", ("broken", "decoded", "undecoded"), (int, bool, int)),
        (r"again after ([\d.]+) s", ("back",), (float,)),
        (r"(not within the window)", ("back",), (lambda _: "never",)),
    ],
    "tunnix_live age ": [
        (r"to this viewer (\d+|\(not logged\))(?: ms)?, to any (\d+|\(not logged\))", ("sent_viewer", "sent_any"),
         (str, str)),
        (r"shown here\s+(\d+) ms", ("shown",), (int,)),
        (r"the clean viewer: oldest picture\s+(-?\d+) ms after its input, most pictures in one second (\d+)",
         ("clean_shown", "clean_fast"), (int, int)),
        (r"(\d+) pictures older than the one before", ("back_pics",), (int,)),
    ],
    "tunnix_live levels ": [
        (r"widest swing (\d+)", ("swing",), (int,)),
        (r"low-high/changes: (.*) \| widest", ("levels",), (str,)),
    ],
    "tunnix_live resend ": [
        (r": ([\d.]+)x", ("resend",), (float,)),
    ],
}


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
        for head, fields in FIELDS.items():
            if not line.startswith(head):
                continue
            for pattern, keys, types in fields:
                m = re.search(pattern, line)
                for i, (key, kind) in enumerate(zip(keys, types)):
                    if m and m.group(i + 1) is not None:
                        cur[key] = kind(m.group(i + 1))
        if "load_from" in cur:
            cur["load"] = "%s .. %s" % (cur["load_from"], cur["load_to"])
        if "sent_viewer" in cur:
            cur["sent"] = "/".join("-" if v.startswith("(") else v for v in (cur["sent_viewer"], cur["sent_any"]))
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
