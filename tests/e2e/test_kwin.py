#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta under KWin, the compositor of KDE Plasma, as a Plasma Wayland session offers it: KWin
on a virtual screen with a rootless XWayland, both WAYLAND_DISPLAY and DISPLAY set, and a
private session bus with this test as the StatusNotifierWatcher that plasmashell would be
(plasmashell itself needs some 218 packages more).

- Which platform Kvelta takes, read from the plugins its process has loaded: XWayland where both
  displays are there, Wayland where the X display is missing or does not answer, and whatever
  QT_QPA_PLATFORM names.
- Through XWayland: KWin's own minimize withdraws the window (out of KWin's list and of the X
  client list that task bars show), and Activate on its item, as the panel sends it on a click,
  brings it back where the user had moved it: KWin places a window it maps again as a new one
  unless its hints name a place.
- On native Wayland, where KWin never tells a program that it was minimized: Activate brings
  the minimized window up, and leaves the window alone while it is the active one.

Usage: test_kwin.py --kvelta PATH --out DIR [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop  # noqa: E402
import test_sni  # noqa: E402
import compositors  # noqa: E402
from compositors import KWin, XDisplayClaim, loaded_platforms  # noqa: E402
from test_desktop import end, poll, spawn, watch  # noqa: E402

KVELTA = None
LOGS = None
REFRESH_S = 0.5


class KWinSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-kwin-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        test_sni.OUT = LOGS
        cls.bus = test_sni.SessionBus(cls.workdir)
        cls.addClassCleanup(cls.bus.stop)
        cls.watcher = test_sni.Watcher(cls.bus)
        cls.addClassCleanup(cls.watcher.stop)
        cls.kwin = KWin(cls.workdir, cls.bus, LOGS)
        cls.addClassCleanup(cls.kwin.stop)
        cls.runs = 0

    def start(self, **env_changes):
        """Kvelta in a fresh folder with a pseudo-terminal as its port, in KWin's session
        with env_changes (None removes a variable)."""
        type(self).runs += 1
        folder = os.path.join(self.workdir, f"kvelta-{self.runs}")
        program = test_desktop.program_on_a_pty(self, KVELTA, folder)
        env = self.kwin.client_env()
        for name, value in env_changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        proc = spawn([program], os.path.join(LOGS, f"{self.id().rsplit('.', 1)[-1]}-"
                                             f"kvelta-{self.runs}.log"),
                     env=env, cwd=folder, stdout=subprocess.DEVNULL)
        self.addCleanup(end, proc)
        return proc

    def shown(self, proc):
        """KWin's view of the window once KWin manages it."""
        def managed():
            if proc.poll() is not None:
                raise AssertionError(f"kvelta ended with status {proc.returncode}")
            return self.kwin.window(proc.pid)
        return poll(managed, 20, "KWin to manage the Kvelta window")

    def item(self, proc):
        """(bus name, path) of the item the process registered with the watcher."""
        def mine():
            for sender, service in self.watcher.registered():
                if not self.bus.has_owner(sender):  # an earlier run's, gone with it
                    continue
                (pid,) = self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                       GLib.Variant("(s)", (sender,)), "(u)")
                if pid == proc.pid:
                    return test_sni.item_address(sender, service)
            return None
        return poll(mine, 20, "Kvelta's item to register with the watcher")

    def test_1_platform_choice(self):
        silent = XDisplayClaim(listen=False)  # a display number nothing answers on
        self.addCleanup(silent.release)
        cases = [
            ("both displays: XWayland", {}, {"xcb"}),
            ("QT_QPA_PLATFORM=wayland is kept", {"QT_QPA_PLATFORM": "wayland"}, {"wayland"}),
            ("QT_QPA_PLATFORM=xcb is kept", {"QT_QPA_PLATFORM": "xcb"}, {"xcb"}),
            ("no X display: Wayland", {"DISPLAY": None}, {"wayland"}),
            # The X plugin is tried and given up: both are loaded, Wayland carries the window.
            ("an X display that does not answer: Wayland", {"DISPLAY": silent.display},
             {"xcb", "wayland"}),
        ]
        for name, changes, plugins in cases:
            with self.subTest(name):
                proc = self.start(**changes)
                window = self.shown(proc)
                self.assertEqual(loaded_platforms(proc.pid), plugins)
                # KWin knows an X11 window by its X window id; a Wayland one has none.
                self.assertEqual(bool(window["windowId"]), "wayland" not in plugins, window)
                end(proc)

    def test_2_xwayland_hides_on_kwin_minimize_and_comes_back_where_it_was_moved(self):
        proc = self.start()
        first = self.shown(proc)
        self.assertEqual(loaded_platforms(proc.pid), {"xcb"})
        name, path = self.item(proc)
        # Somewhere KWin would not put a window of its own accord (it centres them).
        place = (60, 70)
        self.assertNotEqual((first["x"], first["y"]), place)
        self.kwin.move(proc.pid, *place)
        poll(lambda: (lambda w: (w["x"], w["y"]) == place)(self.kwin.window(proc.pid)), 5,
             f"KWin to move the window to {place}")
        window_id = first["windowId"]

        def withdrawn():
            return (self.kwin.window(proc.pid) is None
                    and f"{window_id:#x}" not in self.kwin.x11("xprop", "-root",
                                                               "_NET_CLIENT_LIST")
                    and "Normal" not in self.kwin.x11("xprop", "-id", str(window_id),
                                                      "WM_STATE"))

        # Twice: the first hide after the move, and one more.
        for round_ in (1, 2):
            with self.subTest(round=round_):
                self.assertTrue(self.kwin.minimize(proc.pid))
                poll(withdrawn, 10, "the minimized window to be withdrawn")
                self.assertIsNone(proc.poll())

                test_sni.activate(self.bus, name, path)
                back = poll(lambda: self.kwin.window(proc.pid), 10,
                            "Activate to bring the window back")
                self.assertFalse(back["minimized"])
                self.assertEqual(back["windowId"], window_id)
                poll(lambda: (lambda w: (w["x"], w["y"]) == place)(self.kwin.window(proc.pid)),
                     5, f"the window back at {place}, where it was moved")
                self.assertTrue(watch(lambda: (lambda w: w and (w["x"], w["y"]) == place)(
                    self.kwin.window(proc.pid)), 4 * REFRESH_S), "the window stays there")
                self.assertIn(f"{window_id:#x}", self.kwin.x11("xprop", "-root",
                                                               "_NET_CLIENT_LIST"))

    def test_3_native_wayland_activate_brings_a_minimized_window_up(self):
        proc = self.start(QT_QPA_PLATFORM="wayland")
        self.shown(proc)
        self.assertEqual(loaded_platforms(proc.pid), {"wayland"})
        name, path = self.item(proc)

        # KWin minimizes it; nothing tells the program (xdg-shell has no such state).
        self.assertTrue(self.kwin.minimize(proc.pid))
        poll(lambda: self.kwin.window(proc.pid)["minimized"], 5, "KWin to minimize the window")
        test_sni.activate(self.bus, name, path)
        up = poll(lambda: (lambda w: w if w and not w["minimized"] and w["active"] else None)(
            self.kwin.window(proc.pid)), 10, "Activate to bring the window up, active")

        # While it is the active window a click has nothing to bring up: the window stays the
        # same one KWin manages.
        test_sni.activate(self.bus, name, path)
        self.assertTrue(watch(lambda: self.kwin.window(proc.pid) == up, 4 * REFRESH_S),
                        "Activate left the active window as it was")


def main():
    global KVELTA, LOGS
    KVELTA, LOGS, rest = compositors.arguments(__doc__, "e2e-kwin-logs")
    return test_desktop.run_tests(__name__, rest, ("kwin_wayland", "Xwayland", "xprop",
                                                   "dbus-daemon"), desktop_tools=())


if __name__ == "__main__":
    sys.exit(main())
