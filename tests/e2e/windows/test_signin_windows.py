#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kvelta.exe's command line and its start at sign-in, under Wine on an X desktop (Xvfb, openbox,
trayer; the portable folder and the COM mapping of test_windows.py):

- the settings panel's switch writes the agreed value "Kvelta" under the user's Run key
  (`"<folder>\\kvelta.exe" --hidden`) and removes it; a value that Task Manager switched off
  (Explorer's StartupApproved mark) shows as off, and a click switches it on for good;
- --help and --version reach the console of a command prompt that hands the program no handles
  (`start /wait`, which makes it attach to the prompt's console), in the user's language and in
  Windows' terms;
- a mistake on the command line of a program that has no console is a box, and status 2.

A copy started as the Run value starts it, and the help through handles a prompt hands down,
are test_windows.py's.

Nothing waits a fixed time for something to happen: every wait polls with a bound.

Usage: test_signin_windows.py --stage FOLDER --wine-run RUNNER --sim INDICATOR-SIM --out FOLDER
                              --version VERSION
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_desktop  # noqa: E402
import test_windows  # noqa: E402
from test_desktop import Simulator, poll, spawn  # noqa: E402
from test_windows import PORT, map_port, windows_path  # noqa: E402

RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
APPROVED_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"
# Client coordinates of the window's fixed layout: ">> Настройки", and the switch on the open
# panel.
TOGGLE = (328 + 57, 128 + 12)
SWITCH = (24 + 8, 71 + 8)
# What only Linux has: --help on Windows speaks of none of it.
LINUX_TERMS = ("SIGTERM", "XDG_CONFIG_HOME", "X11", "Wayland", "QT_QPA_PLATFORM", "systemctl")


def console_text(command, env):
    """What a command writes to the terminal it runs on, without the console's cursor switches."""
    return re.sub(r"\x1b\[[?0-9;]*[a-zA-Z]", "", test_windows.console_output(command, env))


class SignInOnWindows(test_windows.WindowsDesktopTest):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.workdir, "Kvelta")
        shutil.copytree(test_windows.STAGE, self.folder)
        self.exe = os.path.join(self.folder, "kvelta.exe")
        for key in (RUN_KEY, APPROVED_KEY):
            self.reg("delete", key, "/v", "Kvelta", "/f", check=False)

    def reg(self, *args, check=True):
        result = subprocess.run([test_windows.WINE_RUN, "reg", *args], capture_output=True,
                                text=True, timeout=120)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def run_value(self):
        """The data of the value Kvelta under the Run key, or None."""
        found = self.reg("query", RUN_KEY, "/v", "Kvelta", check=False)
        match = re.search(r"^\s*Kvelta\s+REG_SZ\s+(.*?)\s*$", found.stdout, re.M)
        return match.group(1) if match else None

    def approved_mark(self):
        found = self.reg("query", APPROVED_KEY, "/v", "Kvelta", check=False)
        return re.search(r"^\s*Kvelta\s+REG_BINARY\s+(\w*)", found.stdout, re.M)

    def start_copy(self, name, *args):
        with open(os.path.join(self.folder, "save.ini"), "w", newline="\r\n") as ini:
            ini.write(f"[settings]\nport={PORT}\nshowmem=1\n")
        proc = spawn(["/usr/lib/wine/wine64", self.exe, *args], cwd=self.folder,
                     env=self.wine_env(), stdout=subprocess.DEVNULL,
                     log=os.path.join(test_desktop.LOGS, name + ".log"))
        self.procs.append(proc)
        return proc

    def window(self, proc):
        return int(poll(lambda: proc.poll() is None and self.windows_named("Kvelta"), 90,
                        'the window "Kvelta"')[0])

    def click(self, window, point):
        self.desktop.run("xdotool", "mousemove", "--window", str(window), str(point[0]),
                         str(point[1]), "click", "1")

    def open_panel(self, window):
        """Clicks ">> Настройки" and waits for the panel's slide to end (its picture to stay)."""
        self.click(window, TOGGLE)
        info = self.desktop.info(window)
        last = [None]

        def still():
            self.desktop.run("xdotool", "mousemove", "0", "0")
            image = self.desktop.grab(info["x"], info["y"], 190, 160)
            same = image == last[0]
            last[0] = image
            return same
        poll(still, 15, "the panel to stop sliding", interval=0.3)

    def test_the_switch_writes_and_removes_the_run_value(self):
        sim = Simulator("indicator-sim-switch")
        self.addCleanup(sim.stop)
        map_port(PORT, sim.port)
        proc = self.start_copy("kvelta-switch")
        window = self.window(proc)
        self.assertIsNone(self.run_value(), "on by default")

        self.open_panel(window)
        self.click(window, SWITCH)
        wanted = f'"{windows_path(self.exe)}" --hidden'
        poll(lambda: self.run_value() == wanted, 20, f"the Run value {wanted}")
        self.click(window, SWITCH)
        poll(lambda: self.run_value() is None, 20, "the Run value to go")

        # Task Manager switched it off: the value stays, with Explorer's mark. Shown as off, a
        # click switches it on, and on for Explorer as well.
        self.reg("add", RUN_KEY, "/v", "Kvelta", "/t", "REG_SZ", "/d", wanted, "/f")
        self.reg("add", APPROVED_KEY, "/v", "Kvelta", "/t", "REG_BINARY", "/d",
                 "030000000000000000000000", "/f")
        self.click(window, TOGGLE)
        poll(lambda: len(sim.messages()) > 0, 30, "the stream once the panel closed")
        self.open_panel(window)
        self.click(window, SWITCH)
        poll(lambda: self.approved_mark() is None, 20, "Explorer's mark to go")
        self.assertEqual(self.run_value(), wanted)

    def test_help_and_version_reach_the_console_of_a_prompt_that_hands_down_nothing(self):
        # "start /wait" starts the program with no handles of the prompt's (as a prompt starts a
        # window program on Windows): it attaches to the prompt's console.
        env = self.wine_env()
        env.update(LOCPATH=test_windows.LOCALES, LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8")
        english = dict(env, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
        command = ["/usr/lib/wine/wine64", "cmd", "/c", "start", "/wait", windows_path(self.exe)]
        for language, environment, words in (
                ("Russian", env, ("Использование: kvelta.exe", "%APPDATA%\\Kvelta",
                                  "showmem=1 — третья строка показывает значение третьего "
                                  "процессора")),
                ("English", english, ("Usage: kvelta.exe", "%APPDATA%\\Kvelta",
                                      "showmem=1 puts the third processor's value on line 3",
                                      "Task Manager"))):
            with self.subTest(language=language):
                said = console_text([*command, "--help"], environment)
                for word in (*words, "--hidden", windows_path(self.folder)):
                    self.assertIn(word, said)
                for term in LINUX_TERMS:
                    self.assertNotIn(term, said)
        said = console_text([*command, "--version"], env)
        self.assertEqual(said.split(), ["kvelta", test_windows.VERSION])

    def test_a_mistake_without_a_console_is_a_box_and_status_2(self):
        # Started as a shortcut starts it: no console, no handles.
        proc = spawn(["/usr/lib/wine/wine64", "start", "/wait", "/unix", self.exe, "--bogus"],
                     cwd=self.folder, env=self.wine_env(), stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        box = poll(lambda: self.windows_named("kvelta"), 90, "the box naming the mistake")[0]
        # The names match whatever their case: the box's "kvelta" and the window's "Kvelta".
        self.assertEqual(self.windows_named("kvelta"), [box], "a window beside the box")
        self.desktop.run("xdotool", "windowactivate", "--sync", box, "key", "Return")
        self.assertEqual(proc.wait(60), 2)
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(os.listdir(test_windows.STAGE)),
                         "a file was made")


# The desktop helpers are test_windows.py's; its cases are its own to run.
for _name in dir(test_windows.WindowsDesktopTest):
    if _name.startswith("test_"):
        setattr(SignInOnWindows, _name, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    test_windows.STAGE = os.path.abspath(args.stage)
    test_windows.WINE_RUN = os.path.abspath(args.wine_run)
    test_windows.VERSION = args.version
    test_desktop.SIM = os.path.abspath(args.sim)
    test_desktop.LOGS = os.path.join(os.path.abspath(args.out), "wine-signin-logs")
    shutil.rmtree(test_desktop.LOGS, ignore_errors=True)
    os.makedirs(test_desktop.LOGS)
    test_windows.make_locales(args.out, ("ru_RU.UTF-8",))
    return test_desktop.run_tests(__name__, rest, tools=("import",))


if __name__ == "__main__":
    sys.exit(main())
