#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta started at sign-in, hidden in the notification area (`kvelta --hidden`), on a real X
desktop (Xvfb, openbox, trayer from test_desktop.py) with the indicator simulator as the device:
its icon in the tray, no window, the stream on; a click on the icon or a second start brings the
window, a second start in the notification area does not. Where the desktop has no notification
area the window comes up minimized the ordinary way, and a tray host that starts after Kvelta
takes it in.

The settings panel's switch makes and removes the freedesktop autostart entry: a valid desktop
entry (desktop-file-validate) whose Exec, as GLib reads it (the reader GNOME starts autostart
entries with, run by Debian's own python3 with python3-gi), runs this copy with --hidden, also
from a folder whose name holds spaces, quotes, "$" and a backslash, and after the copy's file
was replaced under it as a package upgrade does. The copy started by that command is the
sign-in's. A folder no entry can name so that GLib starts it (not UTF-8, or with a "%") is
refused in a box, and no entry is made.

Nothing waits a fixed time for something to happen: every wait polls with a bound; what must
not happen is watched for a stated number of refresh periods.

Usage: test_signin.py --kvelta PATH --sim PATH --out DIR [unittest arguments]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as desktop_test  # noqa: E402
from test_desktop import (REFRESH_S, TITLE, TOGGLE, Desktop, Kvelta, poll, spawn,  # noqa: E402
                          watch)

# The switch on the open panel ("Запускать при входе"), in client coordinates.
SWITCH = (24 + 8, 71 + 8)
ENTRY_NAME = "io.github.kvelta.Kvelta.desktop"

# The command GLib makes of an entry's Exec, the way gnome-session starts it.
GLIB_COMMAND = """
import json, sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
ok, argv = GLib.shell_parse_argv(info.get_commandline())
print(json.dumps({"argv": argv, "should_show": info.should_show(),
                  "hidden": info.get_is_hidden()}))
"""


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

    def entry_path(self):
        return os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "autostart", ENTRY_NAME)

    def glib_reads(self, entry):
        """The entry as GLib reads it: the command, and whether it is hidden."""
        result = subprocess.run(["/usr/bin/python3", "-c", GLIB_COMMAND, entry],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def open_panel(self, kvelta):
        kvelta.click(TOGGLE)
        self.settle(kvelta, desktop_test.LEFT_OF_BARS)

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


    def test_4_the_switch_makes_and_removes_the_entry_that_starts_this_copy(self):
        sim = self.simulator()
        entry = self.entry_path()
        # A folder as users name them, with what a desktop entry must quote and escape.
        kvelta = Kvelta(self.desktop, self.workdir, self.case() + "-kvelta",
                        f"[settings]\nport={sim.port}\nshowmem=1\n",
                        folder='Kvelta "$HOME" it\'s \\ here')
        self.addCleanup(kvelta.stop)
        self.addCleanup(lambda: os.path.exists(entry) and os.remove(entry))
        self.wait_traffic(sim, 0.0, "traffic from the program")
        self.assertFalse(os.path.exists(entry), "on by default")

        # The package is upgraded under the running copy: its file is replaced.
        replacement = kvelta.exe + ".new"
        shutil.copy2(desktop_test.KVELTA, replacement)
        os.rename(replacement, kvelta.exe)

        self.open_panel(kvelta)
        kvelta.click(SWITCH)
        poll(lambda: os.path.exists(entry), 5, "the autostart entry")
        validated = subprocess.run(["desktop-file-validate", entry], capture_output=True,
                                   text=True, timeout=30)
        self.assertEqual((validated.returncode, validated.stdout), (0, ""))
        read = self.glib_reads(entry)
        self.assertEqual(read["argv"], [kvelta.exe, "--hidden"])
        self.assertFalse(read["hidden"])
        self.assertEqual(kvelta.boxes(), [])

        kvelta.click(SWITCH)
        poll(lambda: not os.path.exists(entry), 5, "the autostart entry to go")
        kvelta.click(SWITCH)
        poll(lambda: os.path.exists(entry), 5, "the autostart entry again")

        # Signed out: the window closes. At the next sign-in, the entry's command starts it.
        kvelta.click(TOGGLE)
        self.wait_traffic(sim, time.monotonic(), "traffic once the panel is closed")
        self.desktop.run("xdotool", "windowactivate", "--sync", str(kvelta.window), "key",
                         "--clearmodifiers", "alt+F4")
        self.assertEqual(kvelta.proc.wait(10), 0)
        signed_in = spawn(self.glib_reads(entry)["argv"], cwd="/", env=self.desktop.env,
                          stdout=subprocess.DEVNULL,
                          log=os.path.join(desktop_test.LOGS, self.case() + "-signed-in.log"))
        self.addCleanup(desktop_test.end, signed_in)
        kvelta.proc, kvelta.pid, kvelta.window = signed_in, signed_in.pid, None
        self.check_in_the_tray_only(kvelta, sim)
        self.assertEqual(self.again(kvelta), (0, ""))
        kvelta.window = poll(kvelta._main_window, 5, "the second start to bring the window")
        poll(kvelta.restored, 5, "the window on show")

    def test_5_a_path_no_entry_can_name_is_refused(self):
        # Not UTF-8, which a desktop entry is; and a "%", which GLib reads as a field code
        # before it looks for the program.
        for folder in (b"kvelta-\xff", "kvelta 100%"):
            with self.subTest(folder=folder):
                sim = self.simulator(f"sim-{len(folder)}")
                kvelta = Kvelta(self.desktop, self.workdir, f"{self.case()}-{len(folder)}",
                                f"[settings]\nport={sim.port}\nshowmem=1\n", folder=folder)
                self.addCleanup(kvelta.stop)
                self.wait_traffic(sim, 0.0, "traffic from the program")
                self.open_panel(kvelta)
                kvelta.click(SWITCH)
                box = poll(kvelta.boxes, 5, "the box that says why")[0]
                self.assertFalse(os.path.exists(self.entry_path()))
                with open(kvelta.log, encoding="utf-8", errors="replace") as log:
                    self.assertIn("Запуск при входе не включён: путь к программе", log.read())
                kvelta.dismiss(box)
                kvelta.stop()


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
