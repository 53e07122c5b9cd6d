#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta started at sign-in, hidden in the notification area (`kvelta --hidden`), on a real X
desktop (Xvfb, openbox, trayer from test_desktop.py) with the indicator simulator as the device:
its icon in the tray, no window, the stream on; a click on the icon or a second start brings the
window, a second start in the notification area does not. Where the desktop has no notification
area the window comes up minimized the ordinary way, and a tray host that starts after Kvelta
takes it in.

Nothing waits a fixed time for something to happen: every wait polls with a bound; what must
not happen is watched for a stated number of refresh periods.

Usage: test_signin.py --kvelta PATH --sim PATH --out DIR [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as desktop_test  # noqa: E402
from test_desktop import REFRESH_S, TITLE, Desktop, Kvelta, poll, spawn, watch  # noqa: E402


class HiddenStart(desktop_test.DesktopTest):
    """Helpers: a copy started in the notification area, and what the desktop shows of it."""

    def start_hidden(self, sim):
        kvelta = Kvelta(self.desktop, self.workdir, self.case() + "-kvelta",
                        f"[settings]\nport={sim.port}\nshowmem=1\n", args=["--hidden"],
                        shown=False)
        self.addCleanup(kvelta.stop)
        return kvelta

    def managed(self, kvelta):
        """The program's windows that the window manager has: on show, or iconic."""
        return [w for w in self.desktop.client_list() if self.desktop.pid_of(w) == kvelta.pid]

    def check_in_the_tray_only(self, kvelta, sim):
        """The icon in the tray, the stream on, and no window of the program anywhere the user
        could see it: not on the screen, not in the task bar's list."""
        poll(lambda: self.desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")
        since = time.monotonic()
        poll(lambda: sim.messages(since), 3 * REFRESH_S, "the indicator stream")
        self.assertTrue(watch(lambda: kvelta.proc.poll() is None and not self.managed(kvelta)
                              and not self.desktop.windows(kvelta.pid, TITLE), 4 * REFRESH_S),
                        f"a window came up: {[self.desktop.name_of(w) for w in self.managed(kvelta)]}"
                        f", status {kvelta.proc.poll()}")

    def again(self, kvelta, *args):
        """The same copy started once more; its exit status and what it wrote."""
        log = os.path.join(desktop_test.LOGS, f"{self.case()}-again{len(args)}.log")
        proc = spawn([kvelta.exe, *args], cwd=kvelta.dir, env=self.desktop.env,
                     stdout=subprocess.DEVNULL, log=log)
        code = proc.wait(10)
        with open(log) as text:
            return code, text.read()


class SignInTest(HiddenStart):
    def test_1_in_the_tray_without_a_window_until_the_icon_is_clicked(self):
        sim = self.simulator()
        kvelta = self.start_hidden(sim)
        self.check_in_the_tray_only(kvelta, sim)
        self.assertEqual(kvelta.boxes(), [])

        icon = self.desktop.tray_icons_of(kvelta.pid)[0]
        self.desktop.click_middle(icon)
        kvelta.window = poll(kvelta._main_window, 5, "one click on the icon to show the window")
        poll(kvelta.restored, 5, "the window on show, in the task bar's list")

    def test_2_a_second_start_brings_the_window_a_second_hidden_one_does_not(self):
        sim = self.simulator()
        kvelta = self.start_hidden(sim)
        self.check_in_the_tray_only(kvelta, sim)

        code, said = self.again(kvelta, "--hidden")
        self.assertEqual(code, 0)
        self.assertEqual(said, f"Kvelta уже работает на рабочем столе (PID {kvelta.pid}) и "
                               f"управляет индикатором; этот запуск завершается\n")
        self.check_in_the_tray_only(kvelta, sim)

        self.assertEqual(self.again(kvelta), (0, ""))
        kvelta.window = poll(kvelta._main_window, 5, "the second start to bring the window")
        poll(kvelta.restored, 5, "the window on show, in the task bar's list")
        self.assertIsNone(kvelta.proc.poll(), "the first copy runs on")


class NoTrayYetTest(HiddenStart):
    """The desktop's notification area starts after Kvelta, as a panel may at sign-in."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        cls.desktop = Desktop(cls.workdir, tray=False)
        cls.addClassCleanup(cls.desktop.stop)
        cls.instances = len(desktop_test.processor_numbers()) + 1

    def test_3_minimized_until_a_notification_area_comes(self):
        sim = self.simulator()
        kvelta = self.start_hidden(sim)
        # Reachable all along: minimized the ordinary way, in the task bar's list.
        iconic = poll(lambda: [w for w in self.managed(kvelta)
                               if self.desktop.wm_state(w) == "Iconic"], 10,
                      "the window minimized the ordinary way")
        self.assertEqual(len(iconic), 1, iconic)
        kvelta.window = iconic[0]
        since = time.monotonic()
        poll(lambda: sim.messages(since), 3 * REFRESH_S, "the indicator stream")

        self.desktop.start_tray()
        poll(kvelta.hidden, 5, "the notification area to take the window")
        icon = poll(lambda: self.desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")[0]
        self.desktop.click_middle(icon)
        poll(kvelta.restored, 5, "one click on the icon to show the window")
        self.assertEqual(kvelta.boxes(), [])


def main():
    return desktop_test.run_on_desktop(__name__, "signin-logs",
                                       borrowing=(SignInTest, NoTrayYetTest))


if __name__ == "__main__":
    sys.exit(main())
