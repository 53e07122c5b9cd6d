#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta under sway with swaybar, a real StatusNotifierItem host, on sway's headless backend.
sway refuses to run as root: run as root, the test runs sway, swaybar and Kvelta as an ordinary
user (nobody), on a session bus that it shares with them.

sway has no X display here (its XWayland is off), so Kvelta runs on native Wayland. The test
sees swaybar register as host and watcher, Kvelta's item register with it and its icon show in
the bar (a screenshot through grim, kept in the logs), and Activate, which swaybar sends on a
left click, bring the window back from where sway hid it (its scratchpad: sway has no minimize).
The headless backend has no pointer device, so no real click can reach swaybar.

Usage: test_sway.py --kvelta PATH --out DIR [unittest arguments]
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
from compositors import SCREEN, Sway, as_user, loaded_platforms  # noqa: E402
from test_desktop import end, poll, spawn  # noqa: E402

KVELTA = None
LOGS = None
USER = (65534, 65534)  # nobody, when the test runs as root
WATCHER = "org.kde.StatusNotifierWatcher"
BAR_HEIGHT = 20  # swaybar's bar is taller than this with any font
TRAY_WIDTH = 48  # the bar's right end, where the tray's first icon sits


def rgb(png, x, y, width, height):
    """Raw RGB bytes of a rectangle of a PNG file."""
    return subprocess.run(["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True,
                          timeout=20).stdout


def ruby_pixels(raw):
    """Pixels of the icon's ruby bars: red well above green and blue."""
    return sum(1 for i in range(0, len(raw), 3)
               if raw[i] > 120 and raw[i] > raw[i + 1] + 50 and raw[i] > raw[i + 2] + 40)


class SwaySession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = USER if os.geteuid() == 0 else None
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-sway-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        os.chmod(cls.workdir, 0o755)  # the user reaches the folders made for it in here
        test_sni.OUT = LOGS
        cls.bus = test_sni.SessionBus(cls.workdir, any_user=True, log="sway-dbus-daemon.log")
        cls.addClassCleanup(cls.bus.stop)
        cls.sway = Sway(cls.workdir, cls.bus, LOGS, cls.user)
        cls.addClassCleanup(cls.sway.stop)

    def pid_of(self, name):
        (pid,) = self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                               GLib.Variant("(s)", (name,)), "(u)")
        return pid

    def watcher(self, prop):
        (value,) = self.bus.call(WATCHER, "/StatusNotifierWatcher",
                                 "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (WATCHER, prop)), "(v)")
        return value

    def start(self):
        folder = os.path.join(self.workdir, "app")
        os.makedirs(folder)
        program = os.path.join(folder, "kvelta")
        shutil.copy2(KVELTA, program)
        # The port: a pseudo-terminal the user may open, made by the user's own process.
        holder = spawn(as_user([sys.executable, "-c",
                                "import os, sys; m, s = os.openpty(); print(os.ttyname(s),"
                                " flush=True); sys.stdin.read()"], self.user),
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(end, holder)
        port = holder.stdout.readline().strip()
        with open(os.path.join(folder, "save.ini"), "w") as ini:
            ini.write(f"[settings]\nport={port}\nshowmem=1\n")
        if self.user:
            for path in (folder, program, os.path.join(folder, "save.ini")):
                os.chown(path, *self.user)
        proc = spawn(as_user([program], self.user), os.path.join(LOGS, "sway-kvelta.log"),
                     env=self.sway.client_env(), cwd=folder, stdout=subprocess.DEVNULL)
        self.addCleanup(end, proc)
        return proc

    def test_item_in_swaybar_and_activate_brings_the_window_back(self):
        # swaybar is the host, and with no other watcher on the bus it is the watcher too.
        poll(lambda: self.bus.has_owner(WATCHER) and self.watcher(
            "IsStatusNotifierHostRegistered"), 20, "swaybar to host the tray")
        bar_pid = self.pid_of(WATCHER)
        hosts = [n for n in self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
                 if n.startswith("org.kde.StatusNotifierHost-")]
        self.assertEqual([self.pid_of(n) for n in hosts], [bar_pid], hosts)
        before = self.sway.screenshot(os.path.join(LOGS, "sway-before.png"))
        tray = (SCREEN[0] - TRAY_WIDTH, 0, TRAY_WIDTH, BAR_HEIGHT)
        self.assertEqual(ruby_pixels(rgb(before, *tray)), 0, "no icon before Kvelta starts")

        proc = self.start()
        # setpriv execs the program: the process is the program.
        views = poll(lambda: self.sway.views(proc.pid), 20, "the Kvelta window in sway")
        self.assertEqual(loaded_platforms(proc.pid), {"wayland"})
        self.assertEqual([v["name"] for v in views], ["Kvelta"])

        def registered():
            for entry in self.watcher("RegisteredStatusNotifierItems"):
                name = entry.split("/", 1)[0]
                if self.bus.has_owner(name) and self.pid_of(name) == proc.pid:
                    return test_sni.item_address(name, entry)
            return None

        name, path = poll(registered, 20, "Kvelta's item to register with swaybar")
        shot = os.path.join(LOGS, "sway-tray.png")
        # Kept whatever happens: it shows the bar as the test saw it.
        poll(lambda: ruby_pixels(rgb(self.sway.screenshot(shot), *tray)) >= 10, 10,
             f"Kvelta's icon in swaybar's tray (see {shot})")

        # Out of sight the way sway hides windows; the program is not told.
        self.sway.command(f"[pid={proc.pid}] move scratchpad")
        poll(lambda: not any(v["visible"] for v in self.sway.views(proc.pid)), 5,
             "sway to hide the window")
        test_sni.activate(self.bus, name, path)
        back = poll(lambda: [v for v in self.sway.views(proc.pid)
                             if v["visible"] and v["focused"]], 10,
                    "Activate to bring the window back, focused")
        self.assertEqual([v["name"] for v in back], ["Kvelta"])
        self.assertNotEqual(back[0]["workspace"], "__i3_scratch")
        self.assertIsNone(proc.poll())


def main():
    global KVELTA, LOGS
    KVELTA, LOGS, rest = compositors.arguments(__doc__, "e2e-sway-logs")
    return test_desktop.run_tests(__name__, rest, ("sway", "swaybar", "swaymsg", "grim",
                                                   "convert", "setpriv", "dbus-daemon"),
                                  desktop_tools=())


if __name__ == "__main__":
    sys.exit(main())
