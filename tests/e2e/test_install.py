#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta installed where its user may not write, on a real X desktop.

A copy of the program in a root-owned read-only folder, as a package installs it, is run as an
ordinary user (nobody, when the test runs as root) with HOME and XDG_CONFIG_HOME in a scratch
folder of that user's. Its settings go to $XDG_CONFIG_HOME/kvelta/save.ini, the choices made in
the settings panel survive a restart, and no settings error ever shows. The desktop (Xvfb,
openbox, trayer) comes from test_desktop.py; the indicator simulator runs as the same user, so
that its pseudo-terminal is that user's to open.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as desktop_test  # noqa: E402
from test_desktop import Desktop, end, poll, spawn, watch  # noqa: E402

KVELTA = None
SIM = None

TOGGLE = desktop_test.TOGGLE
COMBO = desktop_test.COMBO
CONFIRM = desktop_test.CONFIRM
RADIO2 = (24 + 40, 136 + 8)  # RadioButton2 "Отображения зан. памяти", panel open
USER = 65534  # nobody


class InstalledCopy:
    """The program in a read-only folder, and a scratch home for the user who runs it."""

    def __init__(self, workdir):
        self.as_root = os.geteuid() == 0
        self.uid = USER if self.as_root else os.geteuid()
        self.gid = USER if self.as_root else os.getegid()
        self.prefix = os.path.join(workdir, "usr")
        self.bin = os.path.join(self.prefix, "bin")
        os.makedirs(self.bin)
        self.exe = os.path.join(self.bin, "kvelta")
        shutil.copy2(KVELTA, self.exe)
        os.chmod(self.exe, 0o755)
        os.chmod(self.bin, 0o555)
        os.chmod(self.prefix, 0o755)

        self.home = os.path.join(workdir, "home")
        self.runtime = os.path.join(self.home, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        for path in (self.home, self.runtime):
            os.chown(path, self.uid, self.gid)
        # Not there yet: the program makes the folders it needs.
        self.config = os.path.join(self.home, "xdg")
        self.ini = os.path.join(self.config, "kvelta", "save.ini")

    def command(self, *args):
        """args run as the ordinary user."""
        if not self.as_root:
            return list(args)
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                "--", *args]

    def env(self, desktop):
        env = dict(desktop.env)
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.runtime)
        return env

    def settings(self):
        try:
            with open(self.ini, encoding="utf-8") as ini:
                return ini.read()
        except FileNotFoundError:
            return None


class Simulator:
    """indicator-sim as the ordinary user, on a pseudo-terminal of that user's."""

    def __init__(self, copy, name):
        self.proc = spawn(copy.command(SIM, "--lines"), stdout=subprocess.PIPE, text=True,
                          bufsize=1, log=os.path.join(desktop_test.LOGS, name + ".log"))
        first = self.proc.stdout.readline().split()
        if first[:1] != ["port"]:
            raise AssertionError(f"indicator-sim said {first!r} instead of its port")
        self.port = first[1]
        self.lock = threading.Lock()
        self.lines = []  # (time, line number)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for text in self.proc.stdout:
            match = re.fullmatch(r"([123]) \d+", text.strip())
            if match:
                with self.lock:
                    self.lines.append((time.monotonic(), int(match.group(1))))

    def lines_since(self, since):
        with self.lock:
            return [line for stamp, line in self.lines if stamp > since]

    def stop(self):
        end(self.proc)
        self.reader.join(5)
        self.proc.stdout.close()


class Running:
    """One run of the installed copy."""

    def __init__(self, desktop, copy, name):
        self.desktop = desktop
        self.proc = spawn(copy.command(copy.exe), cwd=copy.home, env=copy.env(desktop),
                          stdout=subprocess.DEVNULL,
                          log=os.path.join(desktop_test.LOGS, name + ".log"))
        self.window = poll(self._main_window, 20, f'the window "{desktop_test.TITLE}"')

    def _main_window(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"kvelta ended early with status {self.proc.returncode}")
        found = self.desktop.windows(self.proc.pid, desktop_test.TITLE)
        return found[0] if found else None

    def boxes(self):
        return self.desktop.windows(self.proc.pid, desktop_test.BOX_TITLE)

    def dismiss(self, box):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(box), "key", "Return")
        poll(lambda: box not in self.boxes(), 5, "the error box to close")

    def click(self, point):
        self.desktop.click(self.window, *point)

    def settled(self, timeout=6):
        """Once the panel's slide has ended: the left of the window stops changing."""
        def image():
            self.desktop.pointer_away()
            info = self.desktop.info(self.window)
            x, y, width, height = desktop_test.LEFT_OF_BARS
            return self.desktop.grab(info["x"] + x, info["y"] + y, width, height)

        last = [image()]

        def still():
            now = image()
            same = now == last[0]
            last[0] = now
            return same

        poll(still, timeout, "the panel to stop sliding", interval=0.15)

    def stop(self):
        end(self.proc)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-install-")
        os.chmod(cls.workdir, 0o755)  # the ordinary user passes through to the copy
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        cls.desktop = Desktop(cls.workdir)
        cls.addClassCleanup(cls.desktop.stop)

    def test_settings_live_in_the_users_configuration_folder_across_a_restart(self):
        copy = InstalledCopy(self.workdir)
        sim = Simulator(copy, "install-sim")
        self.addCleanup(sim.stop)

        # First run: the defaults go to the configuration folder, made for the user alone.
        first = Running(self.desktop, copy, "install-first")
        self.addCleanup(first.stop)
        poll(copy.settings, 10, "the settings file under XDG_CONFIG_HOME")
        self.assertEqual(copy.settings(), "[settings]\nport=COM1\nshowmem=1\n")
        for folder in (copy.config, os.path.dirname(copy.ini)):
            info = os.stat(folder)
            self.assertEqual(stat.S_IMODE(info.st_mode), 0o700, folder)
            self.assertEqual(info.st_uid, copy.uid, folder)
        self.assertEqual(os.listdir(copy.bin), ["kvelta"], "nothing is written beside it")
        # "COM1" is the first run's default; where it is no port of ours, its error is the one
        # box there may be. A settings error would come first, from the same start-up step, and
        # the file above shows both writes went through.
        boxes = first.boxes()
        self.assertLessEqual(len(boxes), 1, "more boxes than the default port's")
        for box in boxes:
            first.dismiss(box)

        # The user picks the simulator's port and the memory load for line 3, then closes the
        # panel, which opens the port.
        first.click(TOGGLE)
        first.settled()
        first.click(COMBO)
        self.desktop.run("xdotool", "key", "ctrl+a")
        self.desktop.run("xdotool", "type", "--delay", "5", sim.port)
        first.click(CONFIRM)
        first.click(RADIO2)
        poll(lambda: copy.settings() == f"[settings]\nport={sim.port}\nshowmem=0\n", 10,
             "the panel's choices in the settings file")
        first.click(TOGGLE)
        opened = time.monotonic()
        poll(lambda: sim.lines_since(opened), 10, "the indicator to get the first run's lines")
        self.assertEqual(first.boxes(), [], "an error box")
        first.stop()
        poll(lambda: first.proc.poll() is not None, 10, "the first run to end")

        # Restart: the stored port opens at once, and nothing complains.
        started = time.monotonic()
        second = Running(self.desktop, copy, "install-second")
        self.addCleanup(second.stop)
        poll(lambda: len(sim.lines_since(started)) >= 6, 10,
             "two refresh runs on the stored port")
        self.assertTrue(watch(lambda: second.boxes() == [], 1.0), "an error box after restart")
        self.assertEqual(copy.settings(), f"[settings]\nport={sim.port}\nshowmem=0\n")
        self.assertEqual(os.listdir(copy.bin), ["kvelta"], "nothing is written beside it")


def main():
    global KVELTA, SIM
    rest = desktop_test.use_arguments(__name__, "e2e-install-logs")
    KVELTA, SIM = desktop_test.KVELTA, desktop_test.SIM
    return desktop_test.run_tests(__name__, rest, ("convert", "setpriv"))

if __name__ == "__main__":
    sys.exit(main())
