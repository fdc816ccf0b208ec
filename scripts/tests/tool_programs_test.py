#!/usr/bin/env python3
"""Tools a person runs by hand, as a person runs them.

usage: tool_programs_test.py BINDIR

- tunnix_demo makes a log folder that does not exist (with the folders above
  it) and prints the library's log from it; where the folder cannot be made
  or is no folder, it says so and ends non-zero.
- relay_host --client ... --list --seconds N ends about N seconds after its
  start when discovery finds no camera (no list ever comes).
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BINDIR = ""


def run(args, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, **kw)


class TunnixDemoLogFolder(unittest.TestCase):
    def test_folders(self):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "file"), "w") as f:
                f.write("x")
            # (folder, made and printed, what standard error says otherwise)
            cases = [
                (os.path.join(work, "new", "deeper", "logs"), True, ""),
                (work, True, ""),
                (os.path.join(work, "file", "logs"), False, "cannot be made"),
                (os.path.join(work, "file"), False, "is not a folder"),
            ]
            for folder, works, why in cases:
                with self.subTest(folder=folder):
                    done = run([os.path.join(BINDIR, "tunnix_demo"), folder], cwd=work)
                    out, err = done.stdout.decode(), done.stderr.decode()
                    if works:
                        self.assertEqual(done.returncode, 0, err)
                        self.assertTrue(os.path.isdir(folder))
                        self.assertIn("P2P_Client_SDK_Init: 0 (ok)", out)
                        with open(os.path.join(folder, "p2plog.log"), encoding="utf-8", errors="replace") as f:
                            log = f.read()
                        self.assertTrue(log.strip(), "the library wrote no log")
                        self.assertIn(log.strip().splitlines()[-1], out)
                        self.assertIn("---- end of log ----", out)
                    else:
                        self.assertNotEqual(done.returncode, 0, out)
                        self.assertIn(folder, err)
                        self.assertIn(why, err)
                        self.assertNotIn("P2P_Client_SDK_Init", out)


class RelayHostSeconds(unittest.TestCase):
    def test_list_without_cameras_ends_on_time(self):
        # Discovery probes a loopback port that never answers.
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        env = dict(os.environ, VELKO_RELAY_DISCOVERY_IP="127.0.0.1",
                   VELKO_DISCOVERY_TARGET="127.0.0.1:%d" % silent.getsockname()[1])
        server = subprocess.Popen([os.path.join(BINDIR, "relay_host"), "--server", "--bind", "127.0.0.1",
                                   "--port", "0"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=env)
        try:
            line = server.stdout.readline().decode()
            self.assertTrue(line.startswith("RELAY_HOST port="), line)
            port = int(re.search(r"port=(\d+)", line).group(1))
            start = time.monotonic()
            client = run([os.path.join(BINDIR, "relay_host"), "--client", "127.0.0.1:%d" % port, "--list",
                          "--seconds", "2"], env=env)
            took = time.monotonic() - start
            self.assertEqual(client.returncode, 0, client.stderr.decode())
            self.assertIn("devlist request", client.stdout.decode())
            # Without the cut it waits 30 s for a list that never comes, then
            # the 2 s; the bound only tells the two apart on a busy machine.
            self.assertGreaterEqual(took, 2.0)
            self.assertLess(took, 20.0, "relay_host --seconds 2 took %.1f s" % took)
        finally:
            server.terminate()
            server.wait(timeout=60)
            silent.close()


if __name__ == "__main__":
    BINDIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
