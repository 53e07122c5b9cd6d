#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta under sway with swaybar, a real StatusNotifierItem host, on sway's headless backend,
in the two setups sway's users have: XWayland off (no X display at all) and on, as sway comes
(its programs get DISPLAY beside WAYLAND_DISPLAY, SWAYSOCK and I3SOCK). sway refuses to run as
root: run as root, the test runs sway, swaybar and Kvelta as an ordinary user (nobody), on a
session bus that it shares with them. Kvelta gets the environment that sway gives the programs
it starts.

In each setup the test sees swaybar register as host and watcher, Kvelta's item register with it
and its icon show in the bar (screenshots through grim, kept in the logs), and the window come
back, visible and focused, from where sway hid it (its scratchpad: sway has no minimize): once on
the item's Activate over D-Bus, then twice in a row on a real left click on the icon in the bar,
made with sway's own seat cursor (a virtual pointer gives the seat the pointer that the headless
backend lacks). sway has no minimize, so Kvelta runs on native Wayland in both setups.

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
from test_desktop import end, png_rgb, poll, ruby_pixels, spawn  # noqa: E402

KVELTA = None
LOGS = None
USER = (65534, 65534)  # nobody, when the test runs as root
WATCHER = "org.kde.StatusNotifierWatcher"
BAR_HEIGHT = 20  # swaybar's bar is taller than this with any font
TRAY_WIDTH = 48  # the bar's right end, where the tray's first icon sits
SCRATCHPAD = "__i3_scratch"  # the workspace that sway's tree shows the scratchpad as


class Session:
    """The case, run in each setup below (XWAYLAND says which)."""

    XWAYLAND = None

    @classmethod
    def setUpClass(cls):
        cls.label = "sway-xwayland" if cls.XWAYLAND else "sway"
        cls.user = USER if os.geteuid() == 0 else None
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-sway-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        os.chmod(cls.workdir, 0o755)  # the user reaches the folders made for it in here
        test_sni.OUT = LOGS
        cls.bus = test_sni.SessionBus(cls.workdir, any_user=True,
                                      log=f"{cls.label}-dbus-daemon.log")
        cls.addClassCleanup(cls.bus.stop)
        cls.sway = Sway(cls.workdir, cls.bus, LOGS, cls.user, xwayland=cls.XWAYLAND)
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

    def x_display_answers(self):
        """Whether an X client of the session reaches XWayland and its window manager (the
        first one to come starts XWayland)."""
        result = subprocess.run(self.sway.program(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                  self.workdir),
                                env=self.sway.client_env(), capture_output=True, text=True,
                                timeout=30)
        return "window id" in result.stdout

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
        proc = spawn(self.sway.program([program], folder),
                     os.path.join(LOGS, f"{self.label}-kvelta.log"), env=self.sway.client_env(),
                     cwd=folder, stdout=subprocess.DEVNULL)
        self.addCleanup(end, proc)
        return proc

    def test_item_in_swaybar_and_a_click_on_it_brings_the_window_back(self):
        env = self.sway.client_env()
        session = {"WAYLAND_DISPLAY", "SWAYSOCK", "I3SOCK"} | (
            {"DISPLAY"} if self.XWAYLAND else set())
        self.assertEqual(session - env.keys(), set(), "what sway gives its programs")
        if self.XWAYLAND:
            poll(self.x_display_answers, 30, f"XWayland to answer on {env['DISPLAY']}")
        else:
            self.assertNotIn("DISPLAY", env)

        # swaybar is the host, and with no other watcher on the bus it is the watcher too.
        poll(lambda: self.bus.has_owner(WATCHER) and self.watcher(
            "IsStatusNotifierHostRegistered"), 20, "swaybar to host the tray")
        bar_pid = self.pid_of(WATCHER)
        hosts = [n for n in self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
                 if n.startswith("org.kde.StatusNotifierHost-")]
        self.assertEqual([self.pid_of(n) for n in hosts], [bar_pid], hosts)
        before = self.sway.screenshot(os.path.join(LOGS, f"{self.label}-before.png"))
        tray = (SCREEN[0] - TRAY_WIDTH, 0, TRAY_WIDTH, BAR_HEIGHT)
        self.assertEqual(ruby_pixels(png_rgb(before, *tray), TRAY_WIDTH), [],
                         "no icon before Kvelta starts")

        proc = self.start()
        # setpriv and nsenter exec the program: the process is the program.
        views = poll(lambda: self.sway.views(proc.pid), 20, "the Kvelta window in sway")
        self.assertEqual([v["name"] for v in views], ["Kvelta"])

        def registered():
            for entry in self.watcher("RegisteredStatusNotifierItems"):
                name = entry.split("/", 1)[0]
                if self.bus.has_owner(name) and self.pid_of(name) == proc.pid:
                    return test_sni.item_address(name, entry)
            return None

        name, path = poll(registered, 20, "Kvelta's item to register with swaybar")
        shot = os.path.join(LOGS, f"{self.label}-tray.png")

        def icon():
            pixels = ruby_pixels(png_rgb(self.sway.screenshot(shot), *tray), TRAY_WIDTH)
            return pixels if len(pixels) >= 10 else None

        # The screenshot is kept whatever happens: it shows the bar as the test saw it.
        icon = poll(icon, 10, f"Kvelta's icon in swaybar's tray (see {shot})")
        # The middle of the icon's bars, in the layout's coordinates (the output's, at 0, 0).
        at = (tray[0] + round(sum(x for x, _ in icon) / len(icon)),
              tray[1] + round(sum(y for _, y in icon) / len(icon)))

        ways = [("Activate over D-Bus, as a host sends it", lambda: test_sni.activate(
                    self.bus, name, path)),
                (f"a click on the icon at {at}", lambda: self.sway.click(*at)),
                (f"another click on the icon at {at}", lambda: self.sway.click(*at))]
        for way, bring_back in ways:
            with self.subTest(way):
                # Out of sight the way sway hides windows; the program is not told.
                self.sway.command(f"[pid={proc.pid}] move scratchpad")
                poll(lambda: not any(v["visible"] for v in self.sway.views(proc.pid)), 5,
                     "sway to hide the window")
                bring_back()
                back = poll(lambda: [v for v in self.sway.views(proc.pid)
                                     if v["visible"] and v["focused"]], 10,
                            f"{way} to bring the window back, focused")
                self.assertEqual([v["name"] for v in back], ["Kvelta"])
                # One window, the one in view: none left behind on the scratchpad.
                now = self.sway.views(proc.pid)
                self.assertEqual([v["name"] for v in now], ["Kvelta"], now)
                self.assertNotEqual(now[0]["workspace"], SCRATCHPAD)
        self.assertIsNone(proc.poll())
        # sway has no minimize: Kvelta takes Wayland there even beside an X display. Checked
        # last, so that a run through XWayland shows first what its user would see.
        self.assertEqual(loaded_platforms(proc.pid), {"wayland"})
        self.assertEqual({v["shell"] for v in self.sway.views(proc.pid)}, {"xdg_shell"})


class SwayWithoutXWayland(Session, unittest.TestCase):
    XWAYLAND = False


class SwayWithXWayland(Session, unittest.TestCase):
    XWAYLAND = True


def main():
    global KVELTA, LOGS
    KVELTA, LOGS, rest = compositors.arguments(__doc__, "e2e-sway-logs")
    return test_desktop.run_tests(__name__, rest, ("sway", "swaybar", "swaymsg", "grim",
                                                   "convert", "setpriv", "dbus-daemon",
                                                   "Xwayland", "xprop", "unshare", "nsenter",
                                                   "mount"),
                                  desktop_tools=())


if __name__ == "__main__":
    sys.exit(main())
