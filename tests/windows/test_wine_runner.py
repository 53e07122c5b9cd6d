#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The runner every test of the Windows suite starts through (wine-test): what it starts finds
the Wine server of the test before it gone, never on its way out."""

import argparse
import os
import subprocess
import sys
import threading
import unittest

WINESERVER = "/usr/lib/wine/wineserver64"


class WineTest(unittest.TestCase):
    def test_a_command_starts_once_the_last_server_has_ended(self):
        # A Windows program that runs until its input ends, seen running.
        shell = subprocess.Popen([ARGS.wine_run, "cmd"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(shell.kill)
        shell.stdin.write("echo ready\r\n")
        shell.stdin.flush()
        for line in shell.stdout:
            if line.rstrip().endswith(">ready"):
                break
        else:
            self.fail("cmd never answered")
        # It ends a second from now; its server stays a moment longer.
        ender = threading.Timer(1.0, shell.stdin.close)
        ender.start()
        self.addCleanup(ender.cancel)
        # wineserver -k answers 0 only where it finds a server to end.
        ended = subprocess.run([ARGS.wine_test, WINESERVER, "-k"], timeout=60,
                               env=dict(os.environ, WINEPREFIX=ARGS.prefix))
        self.assertIsNotNone(shell.poll(), "the command started while the program ran")
        self.assertNotEqual(ended.returncode, 0, "the command met the program's server")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-test", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
