#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta in a Plasma Wayland session: KWin on a virtual screen with a rootless XWayland, the
session's own programs under it (the activity manager, kded5 with the StatusNotifierWatcher,
plasmashell with its desktop and panel, whose system tray is the StatusNotifierItem host), on a
private session bus, with the accessibility bus up and a screen reader's status on, and the
environment a Plasma session gives its programs (both WAYLAND_DISPLAY and DISPLAY set).

The pointer is a real one: KWin's fake input, the device KDE Connect's remote mouse is, plugged
into KWin's seat; KWin moves its cursor and hands its buttons to the surface under it, the panel
included. Kvelta's icon is found where plasmashell's tray says it put the item (its button for
the item, as the shell tells a screen reader), on a screenshot (KWin's ScreenShot2) that shows
the icon's ruby bars there.

- Which platform Kvelta takes, read from the plugins its process has loaded: XWayland where both
  displays are there, Wayland where the X display is missing or does not answer, and whatever
  QT_QPA_PLATFORM names.
- Through XWayland: KWin's own minimize withdraws the window (out of KWin's list and of the X
  client list that task bars show), and a click on the icon in the panel brings it back where
  the user had moved it (KWin places a window it maps again as a new one unless its hints name
  a place). A click while the window is shown, behind another one, changes nothing.
- On native Wayland, where KWin never tells a program that it was minimized: a click on the icon
  brings the minimized window up, and a click while it is the active one leaves it alone.
- The tooltip: the pointer resting on the icon brings up plasmashell's tooltip, which reads, as
  the shell tells a screen reader, what Kvelta gives its item: the application title, then the
  two loads and the memory load.

Screenshots (kwin-tray.png, the panel as the test last looked for the icon) and the logs of every
process land in the logs folder.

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
import test_a11y  # noqa: E402
import test_desktop  # noqa: E402
import test_sni  # noqa: E402
import compositors  # noqa: E402
from compositors import KWin, Plasma, XDisplayClaim, loaded_platforms  # noqa: E402
from test_desktop import end, png_rgb, poll, ruby_pixels, spawn, watch  # noqa: E402

KVELTA = None
LOGS = None
REFRESH_S = 0.5
AWAY = (640, 200)  # a spot of the desktop, away from the panel and from where windows go


class PlasmaSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-kwin-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        test_sni.OUT = test_a11y.OUT = LOGS
        # A bus that starts nothing by itself: every program of the session is started here.
        cls.bus = test_sni.SessionBus(cls.workdir, any_user=True)
        cls.addClassCleanup(cls.bus.stop)
        cls.kwin = KWin(cls.workdir, cls.bus, LOGS)
        cls.addClassCleanup(cls.kwin.stop)
        # A screen reader's session: its status is on before the shell starts, which asks for it
        # once (Qt 5). The bus launcher keeps the status in GSettings: in memory, as this bus has
        # no dconf service.
        launcher = test_a11y.start_launcher(
            cls.bus, dict(cls.kwin.client_env(), GSETTINGS_BACKEND="memory"),
            "a11y-launcher.log")
        cls.addClassCleanup(end, launcher)
        test_a11y.switch_status(cls.bus)
        cls.plasma = Plasma(cls.kwin, cls.bus, LOGS)
        cls.addClassCleanup(cls.plasma.stop)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address
        os.environ["DISPLAY"] = cls.kwin.x.display
        cls.atspi = test_a11y.load_client()
        cls.runs = 0

    def start(self, **env_changes):
        """Kvelta in a fresh folder with a pseudo-terminal as its port, in the session with
        env_changes (None removes a variable)."""
        type(self).runs += 1
        folder = os.path.join(self.workdir, f"kvelta-{self.runs}")
        program = test_desktop.program_on_a_pty(self, KVELTA, folder)
        env = self.plasma.client_env()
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
        """(bus name, path) of the item the process registered with the session's watcher."""
        def mine():
            for entry in self.plasma.watcher("RegisteredStatusNotifierItems"):
                name, path = test_sni.item_address(entry.split("/", 1)[0], entry)
                if not self.bus.has_owner(name):  # an earlier run's, on its way out
                    continue
                (pid,) = self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                       GLib.Variant("(s)", (name,)), "(u)")
                if pid == proc.pid:
                    return name, path
            return None
        return poll(mine, 20, "Kvelta's item to register with the watcher")

    def shell_windows(self):
        """plasmashell's windows as it tells a screen reader, those on the screen only."""
        shell = test_a11y.application("plasmashell")
        if shell is None:
            return []
        windows = [shell.getChildAtIndex(i) for i in range(shell.childCount)]
        return [w for w in windows
                if w is not None and self.atspi.STATE_SHOWING in test_a11y.states(w)]

    def icon(self):
        """Where the panel shows Kvelta's icon: the middle of its ruby bars, on a screenshot,
        inside the button that plasmashell's tray has for the item (named by the item's title).
        """
        shot = os.path.join(LOGS, "kwin-tray.png")

        def drawn():
            buttons = [node for window in self.shell_windows()
                       for node in (window.getChildAtIndex(i) for i in range(window.childCount))
                       if node is not None and node.getRole() == self.atspi.ROLE_PUSH_BUTTON
                       and node.name == test_sni.TOOLTIP]
            if len(buttons) != 1:  # not yet there, or an ended run's still going
                return None
            box = buttons[0].queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
            if box.width <= 0 or box.height <= 0:
                return None
            ruby = ruby_pixels(png_rgb(self.kwin.screenshot(shot), box.x, box.y, box.width,
                                       box.height), box.width)
            if len(ruby) < 10:
                return None
            return (box.x + round(sum(x for x, _ in ruby) / len(ruby)),
                    box.y + round(sum(y for _, y in ruby) / len(ruby)))
        return poll(drawn, 20, f"Kvelta's icon in plasmashell's system tray (see {shot})",
                    interval=0.2)

    def tooltip(self):
        """The text of the tooltip plasmashell shows, as it tells a screen reader: its labels'
        (the title, then the subtitle where there is one), or None while none shows."""
        for window in self.shell_windows():
            labels = [window.getChildAtIndex(i) for i in range(window.childCount)]
            if labels and all(node is not None and node.getRole() == self.atspi.ROLE_LABEL
                              for node in labels):
                return "\n".join(node.name for node in labels if node.name)
        return None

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

    def test_2_xwayland_hides_on_kwin_minimize_and_a_click_brings_it_back_where_it_was(self):
        proc = self.start()
        first = self.shown(proc)
        self.assertEqual(loaded_platforms(proc.pid), {"xcb"})
        at = self.icon()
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

                self.kwin.pointer.click(*at)
                back = poll(lambda: self.kwin.window(proc.pid), 10,
                            f"a click on the icon at {at} to bring the window back")
                self.assertFalse(back["minimized"])
                self.assertEqual(back["windowId"], window_id)
                poll(lambda: (lambda w: (w["x"], w["y"]) == place)(self.kwin.window(proc.pid)),
                     5, f"the window back at {place}, where it was moved")
                self.assertTrue(watch(lambda: (lambda w: w and (w["x"], w["y"]) == place)(
                    self.kwin.window(proc.pid)), 4 * REFRESH_S), "the window stays there")
                self.assertIn(f"{window_id:#x}", self.kwin.x11("xprop", "-root",
                                                               "_NET_CLIENT_LIST"))

        # Shown, behind another program's window that has the focus: a click on the icon has
        # nothing to bring back, and neither raises nor activates the window.
        other = spawn(["xmessage", "-geometry", f"400x300+{place[0]}+{place[1]}",
                       "a window over Kvelta's"], os.path.join(LOGS, "xmessage.log"),
                      env=self.kwin.client_env(), stdout=subprocess.DEVNULL)
        self.addCleanup(end, other)
        covered = poll(lambda: (lambda w: w if w and not w["active"] and
                                w["stacked"] < self.kwin.stacked("xmessage") else None)(
                           self.kwin.window(proc.pid)), 10,
                       "another window over Kvelta's, with the focus")
        self.kwin.pointer.click(*at)
        self.assertTrue(watch(lambda: self.kwin.window(proc.pid) == covered and
                              self.kwin.stacked("xmessage") > covered["stacked"], 4 * REFRESH_S),
                        "a click while the window is shown changed it")

    def test_3_native_wayland_a_click_brings_a_minimized_window_up(self):
        proc = self.start(QT_QPA_PLATFORM="wayland")
        self.shown(proc)
        self.assertEqual(loaded_platforms(proc.pid), {"wayland"})
        at = self.icon()

        # KWin minimizes it; nothing tells the program (xdg-shell has no such state).
        self.assertTrue(self.kwin.minimize(proc.pid))
        poll(lambda: self.kwin.window(proc.pid)["minimized"], 5, "KWin to minimize the window")
        self.kwin.pointer.click(*at)
        up = poll(lambda: (lambda w: w if w and not w["minimized"] and w["active"] else None)(
            self.kwin.window(proc.pid)), 10, f"a click on the icon at {at} to bring the window "
                                             "up, active")

        # While it is the active window a click has nothing to bring up: the window stays the
        # same one KWin manages.
        self.kwin.pointer.click(*at)
        self.assertTrue(watch(lambda: self.kwin.window(proc.pid) == up, 4 * REFRESH_S),
                        "a click left the active window as it was")

    def test_4_the_tooltip_under_the_pointer_has_the_title_and_the_figures(self):
        proc = self.start()
        self.shown(proc)
        name, path = self.item(proc)
        at = self.icon()
        self.kwin.pointer.move(*AWAY)
        poll(lambda: self.tooltip() is None, 10, "no tooltip while the pointer is away")

        self.kwin.pointer.move(*at)
        shown = poll(self.tooltip, 10, f"plasmashell's tooltip over the icon at {at}")
        figures = test_sni.figures_of(shown)
        self.assertIsNotNone(figures, shown)
        self.assertEqual([caption for caption, _ in figures], test_sni.FIGURES)

        # What the shell shows is what Kvelta gives its item (both change at most once every
        # few seconds, the shell's after Kvelta's).
        def given():
            (tooltip,) = self.bus.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                       GLib.Variant("(ss)", (test_sni.ITEM_INTERFACE,
                                                             "ToolTip")), "(v)")
            return tooltip[2]
        poll(lambda: self.tooltip() == given(), 10, "the tooltip to read as Kvelta's item")
        self.kwin.pointer.move(*AWAY)


def main():
    global KVELTA, LOGS
    KVELTA, LOGS, rest = compositors.arguments(__doc__, "e2e-kwin-logs")
    return test_desktop.run_tests(__name__, rest, ("kwin_wayland", "Xwayland", "xprop",
                                                   "xmessage", "convert", "dbus-daemon",
                                                   "kded5", "plasmashell", test_a11y.LAUNCHER),
                                  desktop_tools=())


if __name__ == "__main__":
    sys.exit(main())
