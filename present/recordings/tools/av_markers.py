#!/usr/bin/env python3
"""Reads an MP4 file made from a marked camera recording back with ffprobe
(velko_make_camera_recording --marker ...: at each marker the picture turns
white and a 1 kHz beep starts at the same instant) and prints where the sound
sits against the pictures, and how long the file is:

  av_markers.py FILE.mp4 [--threshold-ms 20]

Flashes are pictures whose mean brightness (signalstats YAVG) is above 200;
a beep starts at the first millisecond whose peak is above -20 dBFS after
one below it. Each flash is paired with the beep nearest to it. (The sound
is decoded once to 16-bit samples and each sample timed by the decoded
frame that holds it: at 8 kHz a millisecond is 8 samples.)
"""
import argparse
import array
import subprocess
import sys


def probe(graph, entries):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "lavfi", "-i", graph, "-show_entries", entries, "-of", "csv=p=0"],
        check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        parts = line.split(",")
        if len(parts) < 2 or parts[0] in ("", "N/A") or parts[1] in ("", "N/A"):
            continue
        rows.append((float(parts[0]), float(parts[1]) if parts[1] != "-inf" else -1e9))
    return rows


def file_length(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def beep_starts(path):
    """Where the sound's 8-sample blocks turn louder than -20 dBFS."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate:frame=pts_time,nb_samples", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    rate = 8000
    frames = []
    for line in out.splitlines():
        parts = line.split(",")
        if len(parts) == 1 and parts[0].strip().isdigit():
            rate = int(parts[0])
        elif len(parts) >= 2 and parts[0] not in ("", "N/A") and parts[1].strip().isdigit():
            frames.append((float(parts[0]), int(parts[1])))
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-"],
                         check=True, capture_output=True).stdout
    samples = array.array("h")
    samples.frombytes(pcm[:len(pcm) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    times = []
    for pts, n in frames:
        times.extend(pts + k / rate for k in range(n))
    count = min(len(times), len(samples))
    beeps = []
    loud = False
    for s in range(0, count, 8):
        block = samples[s:min(s + 8, count)]
        now = max(max(block), -min(block)) > 3276.8  # -20 dBFS
        if now and not loud:
            beeps.append(times[s])
        loud = now
    return beeps


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mp4")
    ap.add_argument("--threshold-ms", type=float, default=20.0)
    a = ap.parse_args()
    name = a.mp4.replace("\\", "\\\\").replace(":", "\\:").replace("'", "\\'")
    pictures = probe(f"movie='{name}',signalstats", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG")
    flashes = [t for t, y in pictures if y > 200]
    beeps = beep_starts(a.mp4)
    worst = 0.0
    over = 0
    total = 0.0
    for f in flashes:
        if not beeps:
            break
        b = min(beeps, key=lambda x: abs(x - f))
        d = (b - f) * 1000.0
        total += abs(d)
        if abs(d) > abs(worst):
            worst = d
        if abs(d) > a.threshold_ms:
            over += 1
    print(f"length {file_length(a.mp4):.3f} s; pictures {len(pictures)}; flashes {len(flashes)}; beeps {len(beeps)}; "
          f"sound against pictures at worst {worst:+.1f} ms, on average "
          f"{(total / len(flashes)) if flashes else 0.0:.1f} ms, {over} over {a.threshold_ms:g} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
