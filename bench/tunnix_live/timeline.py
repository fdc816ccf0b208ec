#!/usr/bin/env python3
"""Where a row's lag goal was missed: reads the timeline lines of rows.sh /
pair.sh output files and prints, per run and camera, each second of the
window whose worst lag is over the goal, with the camera's skips and cuts of
the seconds around it:
    python3 bench/tunnix_live/timeline.py [--goal MS] OUT.txt [OUT.txt ...]"""
import re
import sys


def main(argv):
    goal = 1250
    if len(argv) > 1 and argv[0] == "--goal":
        goal = int(argv[1])
        argv = argv[2:]
    for path in argv:
        run = 0
        header = ""
        for line in open(path, errors="replace"):
            if line.startswith("=== "):
                run += 1
                header = line.strip()
                continue
            if not line.startswith("tunnix_live timeline"):
                continue
            cam = re.search(r"\| (cam\d+) \|", line).group(1)
            body = line.split("the window from |):", 1)[1]
            seconds = []  # (second, in window, lag, pictures, level, notes)
            in_window = False
            for item in body.split(","):
                item = item.strip()
                if not item:
                    continue
                if item.startswith("|"):
                    in_window = True
                    item = item[1:].strip()
                m = re.match(r"(\d+):(-|\d+)/(\d+)/(\d+)(.*)", item)
                if not m:
                    continue
                lag = -1 if m.group(2) == "-" else int(m.group(2))
                seconds.append((int(m.group(1)), in_window, lag, int(m.group(3)), int(m.group(4)), m.group(5).strip()))
            start = next((s[0] for s in seconds if s[1]), None)
            over = [s for s in seconds if s[1] and s[2] > goal]
            if not over:
                continue
            print(f"{path} run {run} ({header}) {cam}:")
            for s in over:
                near = [f"{t[0]}:{t[2] if t[2] >= 0 else '-'}/{t[3]}/L{t[4]}{(' ' + t[5]) if t[5] else ''}"
                        for t in seconds if s[0] - 3 <= t[0] <= s[0]]
                print(f"  window second {s[0] - start} (from opening {s[0]}): lag {s[2]} ms; "
                      f"the 3 s before: {'; '.join(near)}")


if __name__ == "__main__":
    main(sys.argv[1:])
