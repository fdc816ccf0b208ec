#!/usr/bin/env python3
"""The long run: VelkoPC with a live wall of camsim cameras for many minutes.

Started by bench/longrun/run.sh (which builds and gives it a display). It
starts, on loopback, the connection layer's directory, the fake platform
server and one camsim per camera streaming live H.264 with packet loss on the
P2P path (the connection layer's seeded fault plan, PEERLINK_FAULTS, in every
camera and in VelkoPC); prepares VelkoPC's data folder (longrun_prepare);
runs the unmodified VelkoPC with the velko_drive plugin and, as a user would,
logs in, picks the 5x5 wall, connects all cameras and starts manual
recording on some cells. Then it samples VelkoPC's CPU time, resident memory
and threads from /proc, reads the live page's per-stream counters from its
log ("Stream statistics" lines: pictures shown per cell), stops the
recordings, closes the program with "Yes", and reads every record file back
(longrun_records: gaps, and decoding to the last frame). Every process it
starts is stopped by its process id.
"""
import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

LOGIN_USER = "admin"


def log(text):
    print(time.strftime("[%H:%M:%S] ") + text, flush=True)


class Procs:
    """Processes started here; stopped by their ids at the end."""

    def __init__(self):
        self.items = []

    def start(self, argv, logpath, env=None):
        full = dict(os.environ)
        full.update(env or {})
        out = open(logpath, "ab")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=full, start_new_session=False)
        out.close()
        self.items.append(p)
        return p

    def stop_all(self):
        for p in self.items:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        limit = time.time() + 15
        for p in self.items:
            try:
                p.wait(timeout=max(0.1, limit - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def wait_for_line(path, pattern, proc, limit_s):
    """The first match of pattern in the file; None when proc ended or time ran out."""
    rx = re.compile(pattern)
    until = time.time() + limit_s
    while time.time() < until:
        try:
            with open(path, "r", errors="replace") as f:
                m = rx.search(f.read())
                if m:
                    return m
        except FileNotFoundError:
            pass
        if proc is not None and proc.poll() is not None:
            return None
        time.sleep(0.2)
    return None


class Drive:
    """The test side of velko_drive: one JSON command a line, one answer a line."""

    def __init__(self, path, limit_s=60):
        until = time.time() + limit_s
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.time() > until:
                    raise RuntimeError("the driver's socket %s never answered" % path)
                time.sleep(0.3)
        self.buf = b""

    def call(self, cmd, **fields):
        fields["cmd"] = cmd
        self.sock.sendall(json.dumps(fields).encode() + b"\n")
        limit = fields.get("timeout", 10000) / 1000.0 + 30
        self.sock.settimeout(limit)
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the driver closed the connection during %s" % cmd)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def must(self, what, cmd, **fields):
        r = self.call(cmd, **fields)
        if not r.get("ok"):
            raise RuntimeError("%s: %s %s failed: %s" % (what, cmd, fields.get("name", fields.get("text", "")),
                                                         r.get("error")))
        return r


def is_green(colour):
    """The tree's online icon: a "#rrggbb" mean colour where green leads."""
    if not re.fullmatch(r"#[0-9a-fA-F]{6}", colour or ""):
        return False
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return g > r + 20 and g > b + 20


def proc_sample(pid):
    """(cpu seconds, rss kB, threads) of a process; None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
    except OSError:
        return None
    rest = stat[stat.rindex(")") + 2:].split()
    cpu = (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    return cpu, rss, threads


def loadavg():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


STATS_RX = re.compile(r"\[PREVIEW\]Stream statistics device\((\S+)\) win\((-?\d+)\) tick\((\d+)\) "
                      r"video arrived\((\d+)\) shown\((\d+)\) dropped\((\d+)\) queued\((\d+)\) "
                      r"delay_ms\(p50 (\d+) p95 (\d+) max (\d+)\) audio arrived\((\d+)\) dropped\((\d+)\)")
RECORD_RX = re.compile(r"\[RECORD\]Record (\S+) video frames arrived\((\d+)\) written\((\d+)\) before_key\((\d+)\) "
                       r"dropped\((\d+)\) fillers\((\d+)\) arrival pauses over \d+ ms\((\d+), (\d+) ms, longest (\d+) ms\)")


class Stat:
    """One statistics line of one stream: counters since the stream began
    (video in pictures, audio in frames); delays of the pictures shown since
    the stream's previous line."""

    def __init__(self, m):
        self.win = int(m.group(2))
        self.tick = int(m.group(3))
        self.arrived, self.shown, self.dropped, self.queued = (int(m.group(i)) for i in (4, 5, 6, 7))
        self.p50, self.p95, self.max = (int(m.group(i)) for i in (8, 9, 10))
        self.audio_arrived, self.audio_dropped = int(m.group(11)), int(m.group(12))


def read_stats(path):
    """Per device: its statistics lines in order."""
    per = {}
    try:
        with open(path, "r", errors="replace") as f:
            for line in f:
                m = STATS_RX.search(line)
                if m:
                    per.setdefault(m.group(1), []).append(Stat(m))
    except FileNotFoundError:
        pass
    return per


def read_recorders(path):
    """Per camera: what its recorder did with the video frames it was given."""
    per = {}
    try:
        with open(path, "r", errors="replace") as f:
            for line in f:
                m = RECORD_RX.search(line)
                if m:
                    per[m.group(1)] = tuple(int(m.group(i)) for i in range(2, 10))
    except FileNotFoundError:
        pass
    return per


def close_notices(drive, what, visible=None, limit_s=60):
    """Closes every notice a user meets (message boxes, at start or after the
    login), until the widget named visible shows (when given) and none is open."""
    until = time.time() + limit_s
    while time.time() < until:
        box = drive.call("message_box", timeout=500)
        if box.get("ok"):
            log("notice (%s): %s" % (what, box.get("text", "").replace("\n", " ")))
            buttons = box.get("buttons") or []
            drive.call("press", text="OK" if "OK" in buttons or not buttons else buttons[0], timeout=2000)
            continue
        if visible is None or drive.call("wait", name=visible, until="visible", timeout=500).get("ok"):
            return


def click(drive, what, name):
    """A click as a user makes it: a notice in the way is read and closed first."""
    for _ in range(5):
        r = drive.call("click", name=name)
        if r.get("ok"):
            return r
        close_notices(drive, what, limit_s=5)
    return drive.must(what, "click", name=name)


def record_files(root):
    found = []
    for dirpath, _, names in os.walk(root):
        for n in names:
            if n.endswith(".vrec"):
                found.append(os.path.join(dirpath, n))
    return sorted(found)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="the build's bin folder")
    ap.add_argument("--out", required=True, help="folder for every file of the run (made anew)")
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--cells", type=int, default=25)
    ap.add_argument("--record", type=int, default=4, help="cells recorded by hand")
    ap.add_argument("--loss", type=float, default=0.05, help="packet loss on the P2P path, each way")
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--kbps", type=int, default=2000)
    ap.add_argument("--encoder", choices=["camera", "ipcam"], default="camera",
                    help="camsim's own clip (key P-frames) or one as most IP cameras encode (no key P-frames)")
    ap.add_argument("--clip", default="",
                    help="a clip of camsim's clip set (e.g. 1080p-vbr-mtu) the cameras play instead of --encoder's; "
                    "it sets the size, rate and bit rate, the cameras answer key requests, and the recordings are "
                    "judged picture by picture against the clip's own decode")
    ap.add_argument("--no-key-requests", action="store_true",
                    help="with --clip: the cameras do not answer key requests (they play the clip on)")
    ap.add_argument("--freeze-hz", type=float, default=0,
                    help="grab the first cells (at most 4) from the screen this often and report the longest time "
                    "each cell's picture stayed the same after --settle-s (0: not watched; the grabs cost "
                    "VelkoPC's GUI thread a little)")
    ap.add_argument("--keep-h264", action="store_true",
                    help="with --clip: keep the recordings' video as Annex B streams (h264/, about 100 MB a minute "
                    "of the 1080p clip) after judging them")
    ap.add_argument("--live-input", choices=["nal", "au"], default="nal",
                    help="how the cameras hand their video to the P2P library: each NAL unit by itself (camsim's "
                    "default) or each access unit as one frame")
    ap.add_argument("--layout", type=int, choices=[4, 8, 16, 25], default=25, help="the wall's cells")
    ap.add_argument("--gop", type=int, default=0, help="frames from one I-frame to the next for --encoder ipcam "
                    "(default 4 s)")
    ap.add_argument("--descr-kbps", type=int, default=0,
                    help="bit rate the cameras announce (their send pacing); 0: the rate their clips have")
    ap.add_argument("--sample-s", type=float, default=5)
    ap.add_argument("--settle-s", type=float, default=60, help="the first part of the run the flatness is judged after")
    ap.add_argument("--wall-cores", type=float, default=0,
                    help="live_wall_bench's cores figure for the same streams (0: not compared)")
    ap.add_argument("--wall-json", help="live_wall_bench's JSON output (LiveWall/25), for --wall-cores")
    ap.add_argument("--velko-wrap", default="",
                    help="a command VelkoPC is run under, e.g. \"heaptrack -o FILE\" (the samples then are "
                    "the wrapper's)")
    a = ap.parse_args()
    if a.wall_json:
        try:
            with open(a.wall_json) as f:
                for bm in json.load(f).get("benchmarks", []):
                    if bm.get("name", "").startswith("LiveWall/25"):
                        if bm.get("error_occurred"):
                            raise ValueError("its run failed: %s" % bm.get("error_message", "?"))
                        a.wall_cores = float(bm["cores"])
        except (OSError, ValueError, KeyError) as e:
            print("cannot read %s: %s" % (a.wall_json, e), file=sys.stderr)

    out = os.path.abspath(a.out)
    if os.path.exists(out):
        subprocess.run(["rm", "-rf", out], check=True)
    home = os.path.join(out, "home")          # VELKO_HOME
    userhome = os.path.join(out, "userhome")  # HOME (VELKO_HOME takes the system disk's recordings)
    for d in (home, userhome, os.path.join(out, "cams")):
        os.makedirs(d)
    b = os.path.abspath(a.bin)
    procs = Procs()
    report = []
    failures = []
    velko = None
    try:
        # The connection layer's directory and the fake platform server, on free ports.
        dirp = procs.start([b + "/peerlink_dir", "--bind", "127.0.0.1", "--port", "0"], out + "/peerlink_dir.log")
        m = wait_for_line(out + "/peerlink_dir.log", r"peerlink directory on ([\d.]+):(\d+)", dirp, 30)
        if not m:
            raise RuntimeError("peerlink_dir did not start (peerlink_dir.log)")
        init = "dir=127.0.0.1:%s" % m.group(2)
        account, account_pw = "longrun", "longrun-pass"
        conf = out + "/fakeplatform.conf"
        with open(conf, "w") as f:
            f.write("account %s %s\norg 10 0 longrun\n" % (account, account_pw))
            for n in range(1, a.cells + 1):
                f.write("camera LR%04d VELKO-LR-%04d\n" % (n, n))
                f.write("device VELKO-LR-%04d cam%02d 1 10 1\n" % (n, n))
        platp = procs.start([b + "/fakeplatform", "--config", conf, "--bind", "127.0.0.1", "--locator-port", "0",
                             "--device-locator-port", "0", "--platform-port", "0", "--log-port", "0",
                             "--feature-port", "0"], out + "/fakeplatform.log")
        m = wait_for_line(out + "/fakeplatform.log", r"fakeplatform ready locator=[\d.]+:(\d+)", platp, 60)
        if not m:
            raise RuntimeError("fakeplatform did not start (fakeplatform.log)")
        locator_port = m.group(1)

        subprocess.run([b + "/longrun_prepare", "--home", home, "--cameras", str(a.cells), "--id-prefix", "LR",
                        "--peer-prefix", "VELKO-LR-", "--account", account, "--account-password", account_pw,
                        "--platform-ip", "127.0.0.1", "--peerlink-init", init],
                       check=True, stdout=open(out + "/prepare.log", "w"), stderr=subprocess.STDOUT)

        # The clip, when the cameras play one of camsim's set: written once
        # into the build's clip cache (the loss bench's), then for camsim.
        clip_file = ""
        if a.clip:
            cache = os.path.join(os.path.dirname(b), "clips")
            os.makedirs(cache, exist_ok=True)
            clip_file = os.path.join(out, "cams", a.clip + ".clip")
            w = subprocess.run([b + "/longrun_clip", "--write", a.clip, "--cache", cache, "--out", clip_file],
                               capture_output=True, text=True)
            if w.returncode != 0:
                raise RuntimeError("the clip %s: %s" % (a.clip, w.stderr.strip()))
            m = re.search(r"clip \S+ (\d+x\d+) fps=(\d+) frames=(\d+) gop=(\d+) kbit_s=(\d+) largest_kb=(\d+)",
                          w.stdout)
            a.size, a.fps, a.kbps = m.group(1), int(m.group(2)), int(m.group(5))
            a.clip_line = w.stdout.strip()
            log(a.clip_line)

        # The cameras: live main stream only, loss on what they send.
        cams = []
        for n in range(1, a.cells + 1):
            cdir = os.path.join(out, "cams", "%02d" % n)
            os.makedirs(cdir)
            env = {"VELKO_PEERLINK_INIT": init}
            if a.loss > 0:
                env["PEERLINK_FAULTS"] = "seed=%d,drop=%g" % (n, a.loss)
            p = procs.start([b + "/camsim", "--id", "VELKO-LR-%04d" % n, "--camera-id", "LR%04d" % n,
                             "--password", "pw%02d" % n, "--dir", cdir, "--records", "1", "--seconds", "1",
                             "--synthetic", "--live", "--live-fps", str(a.fps), "--live-channels", "1"] +
                            (["--live-clip", clip_file] + ([] if a.no_key_requests else ["--key-requests"])
                             if clip_file else
                             ["--live-size", a.size, "--live-kbps", str(a.kbps)] +
                             (["--live-encoder", "ipcam"] if a.encoder == "ipcam" else []) +
                             (["--live-gop", str(a.gop)] if a.gop else [])) +
                            (["--descr-kbps", str(a.descr_kbps)] if a.descr_kbps else []) +
                            (["--live-input", "au"] if a.live_input == "au" else []),
                            cdir + "/camsim.log", env)
            cams.append((p, cdir + "/camsim.log", "VELKO-LR-%04d" % n))
        for p, path, ident in cams:
            if not wait_for_line(path, r"camsim ready " + re.escape(ident), p, 180):
                raise RuntimeError("camsim %s did not start (%s)" % (ident, path))
        log("%d cameras ready (loss %g each way, %s %d fps %d kbit/s, %s clip)" % (a.cells, a.loss, a.size, a.fps,
                                                                                  a.kbps, clip_name(a)))

        # VelkoPC with the driver.
        sock = out + "/drive.sock"
        login_pw = "lr" + os.urandom(6).hex()
        env = {"VELKO_HOME": home, "HOME": userhome, "TUNNIX_LOCATOR_PORT": locator_port,
               "TUNNIX_PLATFORM_IP": "127.0.0.1", "VELKO_SOUND_DEVICE": "null",
               "VELKO_LOGIN_USER": LOGIN_USER, "VELKO_LOGIN_PASSWORD": login_pw,
               "QT_QPA_PLATFORM": "xcb", "QT_QPA_GENERIC_PLUGINS": "velko_drive:" + sock,
               "QT_PLUGIN_PATH": b + "/drive-plugins"}
        if a.loss > 0:
            env["PEERLINK_FAULTS"] = "seed=1000,drop=%g" % a.loss
        velko = procs.start(shlex.split(a.velko_wrap) + [b + "/VelkoPC"], out + "/velko.out", env)
        drive = Drive(sock)
        # The data folder was prepared without a user store: the program says
        # so in a notice before its login dialog; after the login, notices on
        # the other stores made anew (download.db) follow. The user closes each.
        close_notices(drive, "before login", visible="userEdit")
        drive.must("login dialog", "wait", name="userEdit", until="visible", timeout=1000)
        drive.must("login", "type", name="userEdit", text=LOGIN_USER)
        drive.must("login", "type", name="passwdEdit", text=login_pw)
        drive.must("login", "click", name="loginButton")
        close_notices(drive, "after login", visible="deviceTree")
        drive.must("main window", "wait", name="deviceTree", until="visible", timeout=60000)
        close_notices(drive, "main window", limit_s=3)
        click(drive, "wall of %d" % a.layout, "btnCount%d" % a.layout)
        # Every camera online in the tree (the main window probes them).
        until = time.time() + 180
        while True:
            rows = drive.must("device tree", "read", name="deviceTree").get("rows", [])
            online = [r for r in rows if is_green(r.get("icon", ""))]
            if len(online) >= a.cells:
                break
            if time.time() > until:
                failures.append("only %d of %d cameras online in the device tree" % (len(online), a.cells))
                break
            time.sleep(2)
        drive.must("connect all", "right_click", name="deviceTree", item="cam01")
        drive.must("connect all", "menu", text="Connect all")
        t_connect = time.time()
        # Every cell playing: its statistics line says pictures were shown.
        until = time.time() + 180
        while time.time() < until:
            stats = read_stats(out + "/velko.out") or read_stats(home + "/log/Velko.log")
            playing = [d for d, s in stats.items() if s and s[-1].shown > 0]
            if len(playing) >= a.cells:
                break
            time.sleep(2)
        log("wall up: %d cells show pictures after %.0f s" % (len(playing), time.time() - t_connect))
        if len(playing) < a.cells:
            failures.append("only %d of %d cells showed pictures within 180 s" % (len(playing), a.cells))
        for i in range(1, a.record + 1):
            click(drive, "record cell %d" % i, "cell%d/btnRecord" % i)
        until = time.time() + 60
        while time.time() < until and len(record_files(home)) < a.record:
            time.sleep(1)
        log("recording: %d files" % len(record_files(home)))
        if len(record_files(home)) < a.record:
            failures.append("only %d of %d recordings started" % (len(record_files(home)), a.record))

        # The run: samples every few seconds.
        samples = []  # (seconds since the wall was up, cpu s, rss kB, threads, load)
        t0 = time.time()
        watch = Watch(out, min(a.cells, 4), a.freeze_hz, t0 + a.settle_s, clip_file) if a.freeze_hz > 0 else None
        end = t0 + a.minutes * 60
        while time.time() < end:
            s = proc_sample(velko.pid)
            if s is None:
                failures.append("VelkoPC ended during the run (exit %s)" % velko.poll())
                break
            samples.append((time.time() - t0,) + s + (loadavg(),))
            until = min(end, time.time() + a.sample_s)
            if watch:
                watch.look_until(drive, until)
            time.sleep(max(0.0, until - time.time()))
        s = proc_sample(velko.pid)
        if s is not None:
            samples.append((time.time() - t0,) + s + (loadavg(),))
        with open(out + "/samples.csv", "w") as f:
            f.write("seconds,cpu_s,rss_kb,threads,load1\n")
            for row in samples:
                f.write("%.1f,%.2f,%d,%d,%.2f\n" % row)

        # Stop the recordings and close the program as a user does.
        if velko.poll() is None:
            close_program(drive, velko, a.record, failures)

        # Figures.
        stats = read_stats(out + "/velko.out")
        if not stats:
            stats = read_stats(home + "/log/Velko.log")
        report += figures(a, samples, stats, failures)
        if watch:
            report += watch.report()
            failures += watch.faults
        files = record_files(home)
        h264 = os.path.join(out, "h264")
        os.makedirs(h264)
        rec = subprocess.run([b + "/longrun_records", "--gap-ms", "1000"] + (["--h264", h264] if clip_file else []) +
                             files, capture_output=True, text=True) if files else None
        report.append("")
        report.append("recordings (%d files; gaps: video records more than 1 s apart; fillers: frames that did not "
                      "come, filled by the recorder):" % len(files))
        if rec is not None:
            report += ["  " + line.replace(home + "/", "") for line in rec.stdout.splitlines()]
            if rec.returncode != 0:
                failures.append("a recorded file does not play to its end")
        else:
            failures.append("no record file was written")
        # Against what arrived: the recorders' own account of the video frames
        # they were given, and the pauses in their arrival.
        recs = read_recorders(out + "/velko.out") or read_recorders(home + "/log/Velko.log")
        report.append("recorders (camera: video frames arrived, written, passed over before the first key frame, "
                      "dropped by the recorder, fillers written; pauses of over 1 s in the frames' arrival: count, "
                      "total ms, longest ms):")
        for cam in sorted(recs):
            arrived, written, before_key, dropped, fillers, pauses, pause_ms, longest = recs[cam]
            report.append("  %s: %d, %d, %d, %d, %d; %d, %d, %d" % (cam, arrived, written, before_key, dropped,
                                                                  fillers, pauses, pause_ms, longest))
            if written + before_key + dropped != arrived or dropped != 0:
                failures.append("recorder of %s: %d frames arrived, %d written, %d before the first key frame, "
                                "%d dropped" % (cam, arrived, written, before_key, dropped))
        if len(recs) < a.record:
            failures.append("the account of only %d of %d recorders" % (len(recs), a.record))
        if clip_file and files:
            report += judge_recordings(b, clip_file, h264, files, home, cams[:a.record], failures)
            if not a.keep_h264:
                shutil.rmtree(h264, ignore_errors=True)
    except Exception as e:  # a step that failed: say which, keep what was measured
        failures.append(str(e))
    finally:
        if velko is not None and velko.poll() is None:
            velko.send_signal(signal.SIGTERM)
        procs.stop_all()

    report.append("")
    report.append("faults: " + ("none" if not failures else ""))
    report += ["  - " + f for f in failures]
    text = "\n".join(report) + "\n"
    with open(out + "/report.txt", "w") as f:
        f.write(text)
    print(text)
    return 0 if not failures else 1


def close_program(drive, velko, recorded, failures):
    """Stops the manual recordings, then closes with "Yes" to every question."""
    try:
        for i in range(1, recorded + 1):
            r = drive.call("click", name="cell%d/btnRecord" % i)
            if not r.get("ok"):
                failures.append("stopping the recording of cell %d: %s" % (i, r.get("error")))
        time.sleep(3)
        drive.call("click", name="btnWinClose")
        until = time.time() + 60
        while velko.poll() is None and time.time() < until:
            r = drive.call("message_box", timeout=2000)
            if r.get("ok"):
                drive.call("press", text="Yes", timeout=2000)
            time.sleep(0.5)
    except (OSError, RuntimeError):
        pass  # the program went away while it was asked: that is what closing does
    try:
        velko.wait(timeout=60)
    except subprocess.TimeoutExpired:
        failures.append("VelkoPC did not close within 60 s of \"Yes\"")
        return
    if velko.returncode != 0:
        failures.append("VelkoPC ended with exit status %d" % velko.returncode)


class Watch:
    """The cells as the screen shows them: each grabbed in turn (velko_drive's
    grab of the cell's area of the screen, where the video is put), and the
    times its picture changed; a freeze is the time between two changes.
    A grab every keep_s after the settle time is kept (grabs/cellN-HHMMSS-mmm.png)
    and, after the run, looked at for the decoder's green: the colour of
    picture areas no slice was decoded into (Y, U and V of 0, RGB 0,136,0),
    which a whole picture of the clips does not hold."""

    def __init__(self, out, cells, hz, from_t, clip_file="", title_px=20):
        self.dir = os.path.join(out, "grabs")
        os.makedirs(self.dir, exist_ok=True)
        self.cells, self.period, self.from_t = cells, 1.0 / hz, from_t
        self.last = {}      # cell: (digest, time it first showed)
        self.longest = {}   # cell: (seconds, when it began, seconds since start of watch)
        self.looks = {}     # cell: grabs
        self.failed = 0
        self.kept = {}      # cell: when a grab of it was last kept
        self.faults = []
        self.last_look, self.longest_step = {}, {}  # cell: its last grab; the longest time between two
        self.clip_file, self.title_px = clip_file, title_px  # the cell's title bar: rows above the video
        self.keep_s = 2.0

    def look_until(self, drive, until):
        while time.time() + self.period <= until:
            t_next = time.time() + self.period
            for c in range(1, self.cells + 1):
                path = os.path.join(self.dir, "cell%d.png" % c)
                r = drive.call("grab", name="cell%d" % c, path=path, screen=True, timeout=1000)
                now = time.time()
                if not r.get("ok"):
                    self.failed += 1
                    continue
                with open(path, "rb") as f:
                    digest = hashlib.md5(f.read()).hexdigest()
                self.looks[c] = self.looks.get(c, 0) + 1
                if c in self.last_look and now >= self.from_t:
                    self.longest_step[c] = max(self.longest_step.get(c, 0), now - self.last_look[c])
                self.last_look[c] = now
                if now >= self.kept.get(c, 0) + self.keep_s and now >= self.from_t:
                    self.kept[c] = now
                    shutil.copyfile(path, os.path.join(self.dir, "cell%d-%s%03d.png" % (
                        c, time.strftime("%H%M%S-", time.localtime(now)), int(now * 1000) % 1000)))
                prev = self.last.get(c)
                if prev is None or prev[0] != digest:
                    if prev is not None and prev[1] >= self.from_t:
                        self.note(c, now - prev[1], prev[1])
                    self.last[c] = (digest, now)
            time.sleep(max(0.0, t_next - time.time()))

    def note(self, c, seconds, began):
        if seconds > self.longest.get(c, (0, 0))[0]:
            self.longest[c] = (seconds, began)

    def report(self):
        now = time.time()
        for c, (digest, since) in self.last.items():  # a picture still on at the end
            if since >= self.from_t:
                self.note(c, now - since, since)
        r = ["cells watched on the screen (grabbed every %.2f s in turn after the settle time; the longest time "
             "a cell's picture stayed the same):" % self.period]
        for c in sorted(self.looks):
            sec, began = self.longest.get(c, (0, 0))
            r.append("  cell%d: longest freeze %.1f s (from %s), %d grabs, the longest time between two grabs %.1f s" %
                     (c, sec, time.strftime("%H:%M:%S", time.localtime(began)) if began else "-", self.looks[c],
                      self.longest_step.get(c, 0)))
        if self.failed:
            r.append("  grabs that failed: %d" % self.failed)
        r.append("  grabs kept every %.0f s after the settle time, with the decoder's green (areas no slice was "
                 "decoded into) over 1 %% of the cell: " % self.keep_s)
        for c in sorted(self.looks):
            kept = sorted(n for n in os.listdir(self.dir) if re.fullmatch(r"cell%d-\d{6}-\d{3}\.png" % c, n))
            shares = [green_share(os.path.join(self.dir, n)) for n in kept]
            shares = [x for x in shares if x is not None]
            if not shares:
                r.append("    cell%d: %d grabs kept, none could be read (ffmpeg)" % (c, len(kept)))
            if shares:
                green = sum(1 for x in shares if x > 0.01)
                if green:
                    self.faults.append("cell%d showed pictures with areas no slice was decoded into in %d of %d "
                                       "grabs" % (c, green, len(shares)))
                r.append("    cell%d: %d of %d grabs (%.0f %%); green share of the cell: median %.0f %%, max %.0f %%" %
                         (c, green, len(shares), 100.0 * green / len(shares), 100 * statistics.median(shares),
                          100 * max(shares)))
        if self.clip_file:
            refs = clip_pictures_small(self.clip_file)
            r.append("  the same grabs against the clip's pictures (each grab, its title bar left out, and every clip "
                     "picture scaled to %dx%d grey; whole when the nearest clip picture is within a mean difference "
                     "of %.0f of 255; a picture of the clip scaled otherwise comes within about 1, its neighbours "
                     "about 4):" % (SMALL_W, SMALL_H, WHOLE_MAD))
            for c in sorted(self.looks):
                kept = sorted(n for n in os.listdir(self.dir) if re.fullmatch(r"cell%d-\d{6}-\d{3}\.png" % c, n))
                near = [nearest_clip_picture(os.path.join(self.dir, n), refs, self.title_px) for n in kept]
                near = [x for x in near if x is not None]
                if not near:
                    r.append("    cell%d: no grab could be compared (ffmpeg)" % c)
                    continue
                whole = sum(1 for x in near if x[0] < WHOLE_MAD)
                r.append("    cell%d: %d of %d grabs show a clip picture whole; difference to the nearest: median "
                         "%.1f, max %.1f" % (c, whole, len(near), statistics.median(x[0] for x in near),
                                             max(x[0] for x in near)))
                if whole < len(near):
                    self.faults.append("cell%d showed a picture that is not the clip's in %d of %d grabs" %
                                       (c, len(near) - whole, len(near)))
        return r


SMALL_W, SMALL_H = 80, 45  # the size cell grabs and clip pictures are compared at
WHOLE_MAD = 8.0  # mean absolute grey difference (of 255) under which a grab shows a clip picture whole


def clip_pictures_small(clip_file):
    """Every picture of a camsim clip file (CAMCLIP1, then length-prefixed
    access units), decoded by ffmpeg, turned to RGB as a display does,
    scaled down to SMALL_W x SMALL_H and grey; [] without ffmpeg."""
    with open(clip_file, "rb") as f:
        d = f.read()
    if d[:8] != b"CAMCLIP1":
        return []
    pos, annexb = 8, bytearray()
    while pos + 4 <= len(d):
        n = int.from_bytes(d[pos:pos + 4], "little")
        annexb += d[pos + 4:pos + 4 + n]
        pos += 4 + n
    try:
        p = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "h264", "-i", "-", "-vf",
                            "format=rgb24,scale=%d:%d:flags=area,format=gray" % (SMALL_W, SMALL_H), "-f", "rawvideo",
                            "-"], input=bytes(annexb), capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return []
    size = SMALL_W * SMALL_H
    return [p.stdout[i:i + size] for i in range(0, len(p.stdout) - size + 1, size)]


def nearest_clip_picture(path, refs, title_px):
    """(mean absolute grey difference, clip picture) of the clip picture
    nearest to a cell grab (its title bar of title_px rows left out); None
    when the grab cannot be read."""
    try:
        p = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-vf",
                            "crop=iw:ih-%d:0:%d,format=rgb24,scale=%d:%d:flags=area,format=gray" %
                            (title_px, title_px, SMALL_W, SMALL_H), "-f", "rawvideo", "-"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    small = p.stdout
    if p.returncode != 0 or len(small) != SMALL_W * SMALL_H or not refs:
        return None
    return min((sum(abs(a - b) for a, b in zip(small, r)) / len(small), i) for i, r in enumerate(refs))


def green_share(path):
    """The share of a PNG's pixels in the decoder's green (0,136,0, give or take 3); None without ffmpeg."""
    try:
        p = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                            "rgb24", "-"], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    d = p.stdout
    n = len(d) // 3
    if p.returncode != 0 or n == 0:
        return None
    hits = sum(1 for r, g, b in zip(d[0::3], d[1::3], d[2::3]) if r <= 3 and b <= 3 and 133 <= g <= 139)
    return hits / n


def clip_name(a):
    return a.clip if a.clip else a.encoder


def judge_recordings(b, clip_file, h264, files, home, cams, failures):
    """Every picture of every record file decoded in file order and compared
    with the clip's own decode of the same picture (longrun_clip --judge)."""
    streams = [os.path.join(h264, os.path.basename(f) + ".h264") for f in files]
    keys = []
    for _, path, _ in cams:
        keys += ["--key-log", path]
    j = subprocess.run([b + "/longrun_clip", "--judge", clip_file] + keys + streams, capture_output=True, text=True)
    r = ["", "recordings judged by decoding against the clip (pictures in the file; identical to the clip's own "
         "decode of a picture of it; broken: decoded to anything else; no picture: the decoder gave none; missing: "
         "clip pictures between two identical ones that are not in the file, before_idr when the later one is an "
         "IDR (the cameras' key-request jumps leave those out; keys: the jumps over the whole run); longest_bad: "
         "pictures in a row that were not identical; the frame times with no picture are the fillers above):"]
    r += ["  " + line.replace(h264 + "/", "") for line in j.stdout.splitlines()]
    if j.stderr.strip():
        r += ["  " + line for line in j.stderr.strip().splitlines()]
    if j.returncode == 2:
        failures.append("the recordings could not be judged")
    elif j.returncode != 0:
        failures.append("a recording holds pictures that are not the clip's")
    return r


# A cell that shows no picture this long on end is a fault.
DARK_FAULT_S = 10


def figures(a, samples, stats, failures):
    r = []
    r.append("long run: %d cells of %s, %d fps, %d kbit/s from camsim (%s clip, handed in by %s), %.0f%% packet loss "
             "each way on the P2P path, %d cells recorded, %.1f minutes" %
             (a.cells, a.size, a.fps, a.kbps, clip_name(a), "NAL unit" if a.live_input == "nal" else "access unit",
              a.loss * 100, a.record, a.minutes))
    if len(samples) < 2:
        failures.append("too few samples")
        return r
    first, last = samples[0], samples[-1]
    settled = next((s for s in samples if s[0] >= a.settle_s), samples[-1])
    after = [s for s in samples if s[0] >= a.settle_s]
    cores_all = (last[1] - first[1]) / max(1e-9, last[0] - first[0])
    cores_after = (last[1] - settled[1]) / max(1e-9, last[0] - settled[0]) if last[0] > settled[0] else cores_all
    loads = [s[4] for s in samples]
    r.append("machine: %d cores, load average (1 min) during the run: min %.1f median %.1f max %.1f"
             % (os.cpu_count(), min(loads), statistics.median(loads), max(loads)))
    r.append("CPU of VelkoPC: %.2f cores over the run, %.2f cores after the first %.0f s" %
             (cores_all, cores_after, a.settle_s))
    if a.wall_cores > 0:
        ratio = cores_after / a.wall_cores
        r.append("  live_wall_bench for the same streams: %.2f cores; ratio %.2f (target at most 1.5)" %
                 (a.wall_cores, ratio))
        if ratio > 1.5:
            failures.append("CPU %.2f times the live wall benchmark's" % ratio)
    r.append("memory (VmRSS) of VelkoPC: %.1f MiB at the start, %.1f MiB after %.0f s, %.1f MiB at the end "
             "(after %.0f s: min %.1f, max %.1f)" %
             (first[2] / 1024, settled[2] / 1024, settled[0], last[2] / 1024, a.settle_s,
              min(s[2] for s in after) / 1024 if after else 0, max(s[2] for s in after) / 1024 if after else 0))
    r.append("threads of VelkoPC: %d at the start, %d after %.0f s, %d at the end (after %.0f s: min %d, max %d)" %
             (first[3], settled[3], settled[0], last[3], a.settle_s,
              min(s[3] for s in after) if after else 0, max(s[3] for s in after) if after else 0))
    # Flat: the end within 10 % (memory) and equal (threads) of the settled figure.
    if after and last[2] > settled[2] * 1.10:
        failures.append("memory grew by %.1f MiB after the first minute" % ((last[2] - settled[2]) / 1024))
    if after and max(s[3] for s in after) != min(s[3] for s in after):
        failures.append("thread count changed after the first minute")

    # Memory and threads over time: one line a minute.
    r.append("over time (minute: VmRSS MiB, threads, load):")
    row, minute = [], 0
    for smp in samples:
        if smp[0] >= minute * 60:
            row.append("%d: %.0f, %d, %.0f" % (minute, smp[2] / 1024, smp[3], smp[4]))
            minute += 1
    for i in range(0, len(row), 6):
        r.append("  " + "   ".join(row[i:i + 6]))

    # Pictures per second per cell, from the live page's counters after the settle time.
    r.append("pictures per second per cell after the first %.0f s (cell: shown/arrived fps, pictures dropped, "
             "delay p95 ms):" % a.settle_s)
    rates, cells, delays, per_min, worst = [], [], [], {}, []
    for dev in sorted(stats):
        lines = stats[dev]
        start_tick = lines[0].tick + a.settle_s * 1000
        later = [x for x in lines if x.tick >= start_tick] or lines
        f0, f1 = later[0], later[-1]
        dt = (f1.tick - f0.tick) / 1000.0
        fps = (f1.shown - f0.shown) / dt if dt > 0 else 0.0
        arrived = (f1.arrived - f0.arrived) / dt if dt > 0 else 0.0
        rates.append(fps)
        p95s = sorted(x.p95 for x in later[1:]) or [0]
        delays += [x.p95 for x in later[1:]]
        for prev, x in zip(later, later[1:]):
            step = (x.tick - prev.tick) / 1000.0
            if step > 0:
                per_min.setdefault(int((x.tick - lines[0].tick) / 60000), []).append(
                    ((x.shown - prev.shown) / step, x.p95))
        cells.append("%s %.1f/%.1f,%d,%d" % (dev, fps, arrived, f1.dropped - f0.dropped, p95s[len(p95s) // 2]))
        # A cell without pictures is a fault whatever the rest shows: the
        # whole run, or statistics periods without a picture shown for
        # DARK_FAULT_S on end.
        dark = longest_dark = 0.0
        for prev, x in zip(later, later[1:]):
            step = (x.tick - prev.tick) / 1000.0
            if step > 0:
                dark = dark + step if x.shown == prev.shown else 0.0
                longest_dark = max(longest_dark, dark)
        if f1.shown == f0.shown:
            failures.append("%s showed no picture after the first %.0f s" % (dev, a.settle_s))
        elif longest_dark >= DARK_FAULT_S:
            failures.append("%s showed no picture for %.0f s on end" % (dev, longest_dark))
        windows = [((x.shown - prev.shown) / ((x.tick - prev.tick) / 1000.0), x.max)
                   for prev, x in zip(later, later[1:]) if x.tick > prev.tick]
        if windows and a.cells <= 4:
            worst.append("%s: %.1f fps in its worst statistics period, %d periods of %d with no picture shown; "
                         "the largest arrival-to-screen delay of a picture %d ms" %
                         (dev, min(w[0] for w in windows), sum(1 for w in windows if w[0] == 0), len(windows),
                          max(w[1] for w in windows)))
    for i in range(0, len(cells), 5):
        r.append("  " + "   ".join(cells[i:i + 5]))
    r += ["  " + w for w in worst]
    if rates:
        r.append("  min %.1f, median %.1f, max %.1f fps shown (cameras send %d)" %
                 (min(rates), statistics.median(rates), max(rates), a.fps))
    if delays:
        r.append("  arrival-to-screen delay, the 10-s p95 of every cell: median %d ms, max %d ms; "
                 "the largest single picture: %d ms" %
                 (statistics.median(delays), max(delays),
                  max(x.max for lines in stats.values() for x in lines)))
        r.append("  per minute of the run (median cell fps shown, median and largest 10-s p95 delay ms):")
        row = []
        for m in sorted(per_min):
            xs = per_min[m]
            row.append("%d: %.1f, %d, %d" % (m, statistics.median(x[0] for x in xs),
                                              statistics.median(x[1] for x in xs), max(x[1] for x in xs)))
        for i in range(0, len(row), 5):
            r.append("    " + "   ".join(row[i:i + 5]))
        if max(delays) >= 1000:
            failures.append("a cell's 10-s p95 delay reached %d ms" % max(delays))
    if len(rates) < a.cells:
        failures.append("statistics of only %d of %d cells" % (len(rates), a.cells))
    return r


if __name__ == "__main__":
    sys.exit(main())
