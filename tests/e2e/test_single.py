#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One copy at a time, on a real X desktop: a second start of the same copy (same user, same
settings file) hands over to the running one, which brings its window back, and ends at once;
copies with settings files of their own run side by side; a copy that crashed blocks nothing.

The desktop (Xvfb, openbox, trayer), the program and the indicator simulator come from
test_desktop.py; the desktop's XDG_RUNTIME_DIR is a folder of the test's own. Nothing waits a
fixed time for something to happen: every wait polls with a bound.

Usage: test_single.py --kvelta PATH --sim PATH --out DIR [unittest arguments]
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as desktop_test  # noqa: E402
from test_desktop import REFRESH_S, poll, spawn  # noqa: E402


class SingleCopyTest(desktop_test.DesktopTest):
    def hidden(self, kvelta):
        info = kvelta.info()
        return info and not info["viewable"] and self.desktop.wm_state(kvelta.window) == "Withdrawn"

    def shown(self, kvelta):
        info = kvelta.info()
        return info and info["viewable"] and self.desktop.wm_state(kvelta.window) == "Normal"

    def start_again(self, kvelta, name):
        """Starts the same copy once more; returns its exit status and how long it ran."""
        started = time.monotonic()
        again = spawn([kvelta.exe], cwd=kvelta.dir, env=self.desktop.env,
                      stdout=subprocess.DEVNULL,
                      log=os.path.join(desktop_test.LOGS, f"{self.case()}-{name}.log"))
        try:
            code = again.wait(10)
        except subprocess.TimeoutExpired:
            again.kill()
            again.wait()
            self.fail("the second start did not end")
        return code, time.monotonic() - started

    def test_a_second_start_brings_the_first_window_back(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        poll(lambda: self.desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")
        self.desktop.run("xdotool", "windowminimize", str(kvelta.window))
        poll(lambda: self.hidden(kvelta), 10, "the window to go to the notification area")
        # A copy that has run for an hour holds a lock as old: its age makes it no less held.
        runtime = self.desktop.env["XDG_RUNTIME_DIR"]
        hour_ago = time.time() - 3600
        for name in os.listdir(runtime):
            if name.startswith("kvelta-") and name.endswith(".lock"):
                os.utime(os.path.join(runtime, name), (hour_ago, hour_ago))

        code, took = self.start_again(kvelta, "again")
        self.assertEqual(code, 0)
        self.assertLess(took, 1.0, "the second start ends at once")
        poll(lambda: self.shown(kvelta), 5, "the first window to come back")
        self.assertIsNone(kvelta.proc.poll(), "the first copy runs on")
        self.assertEqual(self.desktop.windows(kvelta.pid, desktop_test.TITLE), [kvelta.window])
        self.assertEqual(kvelta.boxes(), [], "no box: the port was never fought over")
        since = time.monotonic()
        poll(lambda: sim.messages(since), 3 * REFRESH_S, "the stream going on")

    def test_copies_with_their_own_settings_run_side_by_side(self):
        sims = [self.simulator(f"sim{i}") for i in (1, 2)]
        copies = [self.start(port=sim.port) for sim in sims]
        since = time.monotonic()
        for sim in sims:
            poll(lambda: sim.messages(since), 5 * REFRESH_S, "each copy's own stream")
        for kvelta in copies:
            self.assertIsNone(kvelta.proc.poll())
            self.assertTrue(self.shown(kvelta))
            self.assertEqual(kvelta.boxes(), [])

    def test_a_copy_that_crashed_blocks_no_start(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        runtime = self.desktop.env["XDG_RUNTIME_DIR"]
        left = set(os.listdir(runtime))
        kvelta.proc.send_signal(signal.SIGKILL)
        kvelta.proc.wait()
        self.assertTrue(any(name.endswith(".lock") for name in left), sorted(left))

        # Its socket and lock are still there; the next start is the first copy again.
        restarted = spawn([kvelta.exe], cwd=kvelta.dir, env=self.desktop.env,
                          stdout=subprocess.DEVNULL,
                          log=os.path.join(desktop_test.LOGS, f"{self.case()}-restart.log"))
        self.addCleanup(desktop_test.end, restarted)
        window = poll(lambda: self.desktop.windows(restarted.pid, desktop_test.TITLE), 20,
                      "the window of the start after the crash")[0]
        self.assertIsNone(restarted.poll())
        # And it answers the next start in turn.
        kvelta.proc, kvelta.pid, kvelta.window = restarted, restarted.pid, window
        code, took = self.start_again(kvelta, "again")
        self.assertEqual(code, 0)
        self.assertIsNone(restarted.poll())


def main():
    return desktop_test.run_on_desktop(__name__, "single-logs", borrowing=SingleCopyTest)


if __name__ == "__main__":
    sys.exit(main())
