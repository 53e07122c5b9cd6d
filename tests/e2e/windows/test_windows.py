#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kvelta.exe under Wine on an X desktop (Xvfb, openbox): the portable folder as the zip lays it
out, a save.ini beside it naming COM5, and COM5 mapped to the indicator simulator's
pseudo-terminal the way Wine maps serial devices. The window comes up and the indicator receives
whole refresh runs twice a second, and a second start of the same copy hands over to it; the
session's end (a log off) closes the port as closing the window does; a COM port that does not
exist gives its error box and a line in the log beside save.ini; the log's lines carry their
local time, the user's language and a Cyrillic folder's name whole; the window can be neither
resized nor maximized; a port broadcast (sent by device_broadcast, since Wine sends none) makes
the port keeper look for a missing port at once; the indicator unplugged and plugged in again
behind its COM port comes back by itself; a box at start stays above the window it belongs to;
a copy started as the sign-in entry starts it (--hidden) streams without a window until a second
start brings the window; --help reaches the console it was started from. A screenshot of the
screen is kept with the logs when a case fails.

Wine's tray is unreliable (the icon was painted in half of the runs tried), so nothing here
depends on it; the window's hide-to-tray rules are tested on Linux, by the same code.

Usage: test_windows.py --stage FOLDER --wine-run RUNNER --sim INDICATOR-SIM
                       --broadcast DEVICE-BROADCAST.EXE --out FOLDER
"""

import argparse
import datetime
import math
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_desktop  # noqa: E402
from test_desktop import Desktop, Simulator, end, expected_run, poll, spawn, watch  # noqa: E402
from test_hotplug import LinkedSimulator  # noqa: E402

STAGE = WINE_RUN = LOCALES = BROADCAST = None
PORT, MISSING_PORT = "COM5", "COM7"
# The log's first line, where the kernel's idle times stand in for the performance data (Wine),
# in each user's language.
KERNEL_SOURCE = {
    "ru_RU.UTF-8": "Загрузка процессоров: время простоя каждого процессора по данным ядра (",
    "en_US.UTF-8": "Processor load: the kernel's idle times of each processor (",
}
OLD_LINE = "an old line"
# The port the device broadcasts announce, and the keeper's look for a wanted port that is
# closed: every RETRY_S seconds. The device appears LOOK_OFFSET_S after a look.
BROADCAST_PORT, RETRY_S, LOOK_OFFSET_S = "COM8", 2.0, 0.6
MISSING_BOX_PORT = "COM8"
MISSING_TEXT = "Попытка открыть несуществующий COM-порт."
# Every line of the log file begins with its local time, to the millisecond.
LOG_STAMP = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \S")


def map_port(name, target):
    """COM<n> as Wine finds serial devices: the Ports key and a dosdevices link, then a new
    server, whose start lists the port in the registry's SERIALCOMM. No target: COM<n> is
    nothing at all."""
    prefix = os.environ["WINEPREFIX"]
    ports_key = "HKLM\\Software\\Wine\\Ports"
    if target:
        subprocess.run([WINE_RUN, "reg", "add", ports_key, "/v", name, "/d", target, "/f"],
                       check=True, capture_output=True, timeout=120)
    else:
        subprocess.run([WINE_RUN, "reg", "delete", ports_key, "/v", name, "/f"],
                       capture_output=True, timeout=120)
    link = os.path.join(prefix, "dosdevices", name.lower())
    if os.path.lexists(link):
        os.unlink(link)
    if target:
        os.symlink(target, link)
    subprocess.run(["/usr/lib/wine/wineserver64", "-k"], timeout=60)
    subprocess.run(["/usr/lib/wine/wineserver64", "-w"], timeout=60)


def log_stamp(log, text):
    """The local time of the first line of kvelta.log that holds text, or None."""
    try:
        with open(log, encoding="utf-8-sig", errors="replace") as lines:
            for line in lines:
                match = LOG_STAMP.match(line)
                if match and text in line:
                    return datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S.%f")
    except FileNotFoundError:
        pass
    return None


def windows_path(path):
    """A Linux path as Wine's drive Z: names it."""
    return "Z:" + path.replace("/", "\\")


def console_output(command, env, timeout=60):
    """What a command writes to the terminal it runs on (a pseudo-terminal of its own), once it
    has ended."""
    controller, terminal = pty.openpty()
    proc = subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=terminal, env=env)
    os.close(terminal)
    output = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([controller], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's last user has gone
                break
            if not chunk:
                break
            output += chunk
        elif proc.poll() is not None:
            break
    os.close(controller)
    proc.wait(timeout=10)
    return output.decode("utf-8", errors="replace")


# What a COM port's line state (its DCB) carries of a terminal's settings. Wine's open adds raw
# mode flags of its own (IGNBRK, NOFLSH) that no line state can name, so those are left out.
LINE_FLAGS = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS
FLOW_FLAGS = termios.IXON | termios.IXOFF


def line_of(terminal, change=None):
    """The line a terminal is set to: speeds, character size, parity, stop bits, flow control.
    With change, the attributes are changed by it first."""
    fd = os.open(terminal, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        if change:
            attrs = termios.tcgetattr(fd)
            change(attrs)
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
        iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(fd)
    finally:
        os.close(fd)
    return ispeed, ospeed, cflag & LINE_FLAGS, iflag & FLOW_FLAGS


def another_programs_line(attrs):
    """19200 baud, 2 stop bits, RTS/CTS and XON/XOFF flow control: nothing like the program's
    9600 8N1 without flow control. (A pseudo-terminal keeps 8 bits without parity whatever it
    is told, so those two cannot differ.)"""
    attrs[0] |= FLOW_FLAGS
    attrs[2] |= termios.CSTOPB | termios.CRTSCTS
    attrs[4] = attrs[5] = termios.B19200


class WindowsDesktopTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kvelta-wine-")
        self.desktop = Desktop(self.workdir)
        self.procs = []

    def tearDown(self):
        outcome = self._outcome.result
        failed = any(test is self for test, _ in outcome.failures + outcome.errors)
        if failed:
            shot = os.path.join(test_desktop.LOGS, self._testMethodName + ".png")
            self.desktop.run("import", "-window", "root", shot, check=False)
        for proc in self.procs:
            end(proc, timeout=10)
        # What "start" began is the Wine server's to end.
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], timeout=60)
        subprocess.run(["/usr/lib/wine/wineserver64", "-w"], timeout=60)
        self.desktop.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def start(self, port, name, old_log=None, folder="Kvelta", locale="ru_RU.UTF-8",
              showmem="1", arguments=()):
        """kvelta.exe from a copy of the portable folder. With old_log, (size, marked), a log of
        that many bytes of old lines is there already, marked as UTF-8 or not (as an earlier
        version wrote it), and the program runs as from the Start menu, with no standard error:
        its reports go to kvelta.log beside save.ini, which this returns instead of the log of
        its standard error."""
        folder = os.path.join(self.workdir, folder)
        shutil.copytree(STAGE, folder)
        with open(os.path.join(folder, "save.ini"), "w", newline="\r\n") as ini:
            ini.write(f"[settings]\nport={port}\nshowmem={showmem}\n")
        env = self.wine_env()
        # A Russian user by default: the window's own texts, and the Cyrillic code page (1251).
        env.update(LOCPATH=LOCALES, LANG=locale, LC_ALL=locale)
        command = ["/usr/lib/wine/wine64", os.path.join(folder, "kvelta.exe")]
        if old_log is None:
            log = os.path.join(test_desktop.LOGS, name + ".log")
            proc = spawn(command, cwd=folder, env=env, stdout=subprocess.DEVNULL, log=log)
        else:
            log = os.path.join(folder, "kvelta.log")
            size, marked = old_log
            with open(log, "wb") as stale:
                stale.write((b"\xef\xbb\xbf" if marked else b"") +
                            (OLD_LINE.encode() + b"\r\n") * (size // (len(OLD_LINE) + 2)))
            # Started the way the shell starts a program from its menu entry: with no standard
            # handles at all. "start /wait" stays until the program ends.
            proc = spawn(["/usr/lib/wine/wine64", "start", "/wait", "/unix", command[1],
                          *arguments], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc, log

    def wine_env(self):
        """Wine on this desktop, without the build's library path: the folder must hold all that
        the program needs."""
        env = dict(self.desktop.env, WINEPREFIX=os.environ["WINEPREFIX"], WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WINEPATH", None)
        return env

    def windows_named(self, title):
        return self.desktop.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$",
                                check=False).split()

    def test_window_and_refresh_runs_twice_a_second(self):
        sim = Simulator("indicator-sim")
        self.addCleanup(sim.stop)
        map_port(PORT, sim.port)
        proc, log = self.start(PORT, "kvelta")
        poll(lambda: proc.poll() is None and self.windows_named("Kvelta"), 90,
             'the window "Kvelta"')

        # Whole runs, in order: lines 1 and 2 carry the first two processors, line 3 each
        # processor's value in turn (showmem=1), as many processors as the sampler lists.
        processors = len(test_desktop.processor_numbers())
        run = [line for line, _ in expected_run(processors + 1, 1)]
        poll(lambda: len(sim.messages()) >= 4 * len(run), 60, "the first refresh runs")
        start = time.monotonic()
        poll(lambda: len(sim.messages(since=start)) >= 8 * len(run), 30, "eight more runs")
        messages = sim.messages(since=start)
        lines = [line for _, line, _ in messages]
        first = next(i for i in range(len(lines)) if lines[i:i + len(run)] == run)
        whole = lines[first:first + (len(lines) - first) // len(run) * len(run)]
        self.assertEqual(whole, run * (len(whole) // len(run)), "runs in the window's order")
        for _, line, value in messages:
            self.assertLessEqual(value, 10, f"line {line}: a processor's 0-10")
        self.assertEqual(sim.malformed(), [])
        # Twice a second: the runs' starts, half a second apart on the whole.
        starts = [messages[i][0] for i in range(first, len(messages), len(run))]
        period = (starts[-1] - starts[0]) / (len(starts) - 1)
        self.assertAlmostEqual(period, 0.5, delta=0.15, msg=f"runs every {period:.3f} s")
        # Standard error keeps the console's form: the code page, no time stamps.
        with open(log, encoding="cp1251", errors="replace") as text:
            self.assertIn(KERNEL_SOURCE["ru_RU.UTF-8"], text.read(),
                          "the log says which source the sampler runs on")

        # One copy per user and settings file: a second start hands over to the first and ends.
        second = spawn(["/usr/lib/wine/wine64", os.path.join(self.workdir, "Kvelta",
                                                             "kvelta.exe")],
                       cwd=os.path.join(self.workdir, "Kvelta"), env=self.wine_env(),
                       stdout=subprocess.DEVNULL, log=os.path.join(test_desktop.LOGS,
                                                                   "kvelta-second.log"))
        self.procs.append(second)
        poll(lambda: second.poll() is not None, 60, "the second start to end")
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(proc.poll(), "the first copy runs on")
        self.assertEqual(len(self.windows_named("Kvelta")), 1, "one window")

    def test_the_window_is_fixed(self):
        # A port that is there: no box over the window's title bar.
        sim = Simulator("indicator-sim-fixed")
        self.addCleanup(sim.stop)
        map_port(PORT, sim.port)
        proc, _ = self.start(PORT, "kvelta-fixed")
        desktop = self.desktop
        window = self.main_window(proc)
        # What Wine tells the window manager of the window's frame: a fixed size, no maximize.
        hints = desktop.xprop(window, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 461 by 160", hints)
        self.assertIn("maximum size: 461 by 160", hints)
        actions = desktop.xprop(window, "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_MINIMIZE", actions)
        for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
            self.assertNotIn("_NET_WM_ACTION_" + action, actions)
        # A resize request, and a double click on the title bar (openbox's maximize), each
        # followed by a move: once the window manager has carried out the move, it has dealt
        # with what came before it.
        top = int(re.search(r"= \d+, \d+, (\d+), \d+",
                            desktop.xprop(window, "_NET_FRAME_EXTENTS")).group(1))

        def resist(attempt, what):
            before = desktop.info(window)
            attempt(before)
            desktop.run("xdotool", "windowmove", str(window), str(before["x"] + 7),
                        str(before["y"] + 5))
            moved = poll(lambda: (lambda i: i if i and i["x"] != before["x"] else None)(
                desktop.info(window)), 10, "the window to move")
            self.assertEqual((moved["width"], moved["height"]), (461, 160),
                             f"the window kept its size after {what}")

        resist(lambda _: desktop.run("xdotool", "windowsize", str(window), "700", "400"),
               "a resize request")
        resist(lambda at: desktop.run("xdotool", "mousemove", str(at["x"] + at["width"] // 2),
                                      str(at["y"] - top // 2), "click", "--repeat", "2",
                                      "--delay", "100", "1"),
               "a double click on its title bar")
        self.assertNotIn("MAXIMIZED", desktop.xprop(window, "_NET_WM_STATE"))

    def test_a_port_broadcast_makes_the_keeper_look_at_once(self):
        # Wine maps ports but never announces them: device_broadcast sends the window what
        # Windows would. A port that is not there at start is looked for every 2 s from the
        # moment its box is logged, and once at that moment; the device appears just after one
        # of those looks, the broadcast follows at once, and the port must be open well before
        # the next look would have found it.
        for what in ("arrival", "removal"):
            with self.subTest(what):
                sim = Simulator("indicator-sim-" + what)
                self.addCleanup(sim.stop)
                map_port(BROADCAST_PORT, None)
                proc, log = self.start(BROADCAST_PORT, "kvelta-" + what, old_log=(0, True),
                                       folder=what)
                armed = poll(lambda: log_stamp(log, MISSING_TEXT), 90, "the missing port's box")
                sender = spawn([WINE_RUN, BROADCAST], env=self.wine_env(), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True,
                               log=os.path.join(test_desktop.LOGS, "broadcast-" + what + ".log"))
                self.procs.append(sender)

                # Not a wait for something to happen: the moment the device appears is chosen
                # on the keeper's clock, after one look and long before the next.
                late = (datetime.datetime.now() - armed).total_seconds() - LOOK_OFFSET_S
                looks = max(0, math.ceil(late / RETRY_S))
                appear = armed + datetime.timedelta(seconds=looks * RETRY_S + LOOK_OFFSET_S)
                time.sleep(max(0.0, (appear - datetime.datetime.now()).total_seconds()))
                os.symlink(sim.port, os.path.join(os.environ["WINEPREFIX"], "dosdevices",
                                                  BROADCAST_PORT.lower()))
                sender.stdin.write(f"{what} {BROADCAST_PORT}\n")
                sender.stdin.flush()
                sent = datetime.datetime.strptime(sender.stdout.readline().strip(),
                                                  "%Y-%m-%d %H:%M:%S.%f")
                opened = poll(lambda: log_stamp(log, f"Порт {BROADCAST_PORT} открыт"), 10,
                              "the port opened by the keeper")
                next_look = armed + datetime.timedelta(seconds=(looks + 1) * RETRY_S)
                self.assertLessEqual(appear, sent)
                self.assertLess(sent, opened)
                self.assertLess(opened, next_look - datetime.timedelta(seconds=0.3),
                                f"opened {(opened - sent).total_seconds():.3f} s after the "
                                f"broadcast, {(next_look - opened).total_seconds():.3f} s "
                                "before the next look")
                poll(lambda: len(sim.messages()) >= 3, 30, "the indicator's stream")
                sender.stdin.close()
                end(sender)
                end(proc, timeout=10)
                subprocess.run(["/usr/lib/wine/wineserver64", "-k"], timeout=60)
                subprocess.run(["/usr/lib/wine/wineserver64", "-w"], timeout=60)

    def main_window(self, proc):
        """The window "Kvelta", told from its boxes, whose title differs only in case."""
        return poll(lambda: proc.poll() is None and next(
            (int(w) for w in self.windows_named("Kvelta")
             if self.desktop.name_of(w) == "Kvelta"), None), 90, 'the window "Kvelta"')

    def boxes(self):
        return [int(w) for w in self.windows_named("kvelta")
                if self.desktop.name_of(w) == "kvelta"]

    def region(self, window, rect):
        info = self.desktop.info(window)
        x, y, width, height = rect
        return self.desktop.grab(info["x"] + x, info["y"] + y, width, height)

    def test_unplugged_and_plugged_in_again(self):
        # The simulator behind a link that stays, the way a COM port stays mapped to a device
        # whatever becomes of it; its unplug hangs the pseudo-terminal up, and Windows calls on
        # the port then fail with codes of their own (ERROR_NOT_READY under Wine).
        sim = LinkedSimulator("indicator-sim-replug", os.path.join(self.workdir, "usb-indicator"))
        self.addCleanup(sim.stop)
        map_port(PORT, sim.link)
        proc, _ = self.start(PORT, "kvelta-replug")
        window = self.main_window(proc)
        poll(lambda: len(sim.messages()) >= 4, 60, "the first refresh runs")

        sim.unplug()
        poll(self.boxes, 10, "the write error's box")
        plugged_at, _ = sim.replug(time.monotonic())
        first = poll(lambda: sim.messages(plugged_at), 5,
                     "the stream back within 5 s of the replug, with no click")[0][0]
        poll(lambda: len(sim.messages(first)) >= 4, 10, "whole runs again")

        # The box told of the outage; once it is answered, the settings panel opens, closing
        # the port that came back.
        for box in self.boxes():
            self.desktop.run("xdotool", "windowactivate", "--sync", str(box), "key", "Return")
        poll(lambda: not self.boxes(), 10, "the box to close")
        self.desktop.pointer_away()
        parked = self.region(window, test_desktop.PANEL_MARGIN)
        self.desktop.click(window, *test_desktop.TOGGLE)
        clicked = time.monotonic()
        poll(lambda: watch(lambda: not sim.messages(time.monotonic() - 1.0), 1.0), 10,
             "the port to close with the panel's opening")
        self.desktop.pointer_away()
        poll(lambda: self.region(window, test_desktop.PANEL_MARGIN) != parked, 10,
             "the panel to slide in")
        self.assertFalse(any(stamp > clicked + 1.0 for stamp, *_ in sim.messages()),
                         "nothing sent while the panel is open")
        self.assertEqual(self.boxes(), [], "no box on the way")

    def test_a_box_at_start_stays_above_the_window(self):
        map_port(MISSING_BOX_PORT, None)
        proc, _ = self.start(MISSING_BOX_PORT, "kvelta-box")
        window = self.main_window(proc)
        box = poll(self.boxes, 30, "the missing port's box")[0]
        transient = re.search(r"window id # (0x[0-9a-f]+)",
                              self.desktop.xprop(box, "WM_TRANSIENT_FOR"))
        self.assertIsNotNone(transient, "the box names the window it belongs to")
        self.assertEqual(int(transient.group(1), 16), window)

        def box_above():
            stacking = self.desktop.stacking()
            return (box in stacking and window in stacking
                    and stacking.index(box) > stacking.index(window))
        poll(box_above, 10, "the box above the window")
        # A click on the window, which the window manager answers by raising what it clicks.
        self.desktop.click(window, test_desktop.BAR1[0] + 20, test_desktop.BAR1[1] + 10)
        self.assertTrue(watch(box_above, 4 * test_desktop.REFRESH_S),
                        "the box stays above the window")

    def test_started_at_sign_in_streams_without_a_window_until_started_again(self):
        sim = Simulator("indicator-sim-hidden")
        self.addCleanup(sim.stop)
        map_port(PORT, sim.port)
        # As the Run entry starts it: the copy's full path and --hidden, with no standard
        # handles, the way the shell starts the programs of the session.
        panel = self.desktop.tree_below(self.desktop.panel)
        proc, _ = self.start(PORT, "kvelta-hidden", old_log=(0, True), arguments=["--hidden"])
        poll(lambda: len(sim.messages()) >= 8, 90, "the indicator's stream")
        self.assertTrue(watch(lambda: proc.poll() is None and not self.windows_named("Kvelta"),
                              4 * test_desktop.REFRESH_S), "no window on show")
        # Wine's notification area is explorer's: the icon is a window of its own in trayer.
        poll(lambda: len(self.desktop.tree_below(self.desktop.panel)) > len(panel), 30,
             "the icon in the notification area")

        second = spawn(["/usr/lib/wine/wine64", os.path.join(self.workdir, "Kvelta",
                                                             "kvelta.exe")],
                       cwd=os.path.join(self.workdir, "Kvelta"), env=self.wine_env(),
                       stdout=subprocess.DEVNULL,
                       log=os.path.join(test_desktop.LOGS, "kvelta-hidden-second.log"))
        self.procs.append(second)
        poll(lambda: second.poll() is not None, 60, "the second start to end")
        self.assertEqual(second.returncode, 0)
        window = self.main_window(proc)
        self.assertTrue(self.desktop.info(window)["viewable"], "the running copy's window")
        sent = len(sim.messages())
        poll(lambda: len(sim.messages()) > sent, 10, "the stream going on")

    def test_help_reaches_the_console_it_was_started_from(self):
        # A window program has no console of its own: started from a command prompt (cmd on
        # Wine's console, which a terminal carries), it writes its help there.
        for locale, own in (("en_US.UTF-8", "start in the notification area"),
                             ("ru_RU.UTF-8", "запуститься в области уведомлений")):
            with self.subTest(locale):
                env = dict(self.wine_env(), LOCPATH=LOCALES, LANG=locale, LC_ALL=locale)
                env.pop("DISPLAY", None)
                exe = windows_path(os.path.join(STAGE, "kvelta.exe"))
                text = console_output(["/usr/lib/wine/wine64", "cmd", "/c", exe, "--help"], env)
                self.assertIn(own, text)
                self.assertIn("%APPDATA%\\Kvelta", text)
                self.assertIn("kvelta.log", text)
                self.assertIn("--hidden", text)
                for linux in ("SIGTERM", "XDG_CONFIG_HOME", "QT_QPA_PLATFORM", "systemctl",
                              "Wayland", "X11"):
                    self.assertNotIn(linux, text)

    def test_the_session_end_gives_the_port_back(self):
        sim = Simulator("indicator-sim-session")
        self.addCleanup(sim.stop)
        map_port(PORT, sim.port)
        # The port as another program left it, so that what the close gives back shows.
        found = line_of(sim.port, another_programs_line)
        proc, _ = self.start(PORT, "kvelta-session")
        poll(lambda: proc.poll() is None and self.windows_named("Kvelta"), 90,
             'the window "Kvelta"')
        poll(lambda: len(sim.messages()) >= 3, 60, "the first refresh run")
        self.assertNotEqual(line_of(sim.port), found, "the program's own line while it runs")

        # A log off as ExitWindowsEx(EWX_LOGOFF) asks Wine for it: every program's windows are
        # asked whether the session may end, then told it does; as on Windows, a process is
        # ended once its windows have answered, whether or not it got to closing anything. The
        # program is held still as its first answer arrives: what it has not given back by then
        # it may never give back.
        env = self.wine_env()
        env["WINEDEBUG"] = "-all,trace+wineboot"
        session_end = subprocess.Popen(
            ["/usr/lib/wine/wine64", "wineboot", "--end-session", "--shutdown"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.procs.append(session_end)
        at_answer, trace = [], []

        def hold_at_the_first_answer():
            for text in session_end.stderr:
                trace.append(text)
                if not at_answer and "received response WM_ENDSESSION" in text:
                    os.kill(proc.pid, signal.SIGSTOP)
                    try:
                        at_answer.append(line_of(sim.port))
                    finally:
                        os.kill(proc.pid, signal.SIGCONT)
        reader = threading.Thread(target=hold_at_the_first_answer, daemon=True)
        reader.start()
        self.assertEqual(session_end.wait(60), 0, "wineboot --end-session")
        reader.join(10)
        self.assertTrue(at_answer, "no answer to WM_ENDSESSION: " + "".join(trace[-5:]))
        poll(lambda: proc.poll() is not None, 30, "the program to end with the session")
        sent = len(sim.messages())
        self.assertTrue(watch(lambda: len(sim.messages()) == sent, 4 * test_desktop.REFRESH_S),
                        "the indicator still receives refresh runs")
        self.assertEqual(at_answer[0], found,
                         "the line is not given back before the program answers")
        self.assertEqual(line_of(sim.port), found, "the line is not given back as it was found")

    def test_a_missing_port_gives_its_box_and_a_line_in_the_log(self):
        map_port(MISSING_PORT, None)
        # A log grown past its limit by an earlier run starts anew.
        proc, log = self.start(MISSING_PORT, "kvelta-missing", old_log=(2 * 1024 * 1024, True))
        # The box bears the program's title, "kvelta" (from kvelta.exe), beside the window's
        # "Kvelta" (xdotool's names match regardless of case).
        poll(lambda: proc.poll() is None and len(self.windows_named("kvelta")) >= 2, 90,
             "the error box beside the window")

        def reported():
            with open(log, encoding="utf-8-sig", errors="replace") as text:
                return "Попытка открыть несуществующий COM-порт." in text.read()
        poll(reported, 10, "the box's text in kvelta.log beside save.ini")
        with open(log, encoding="utf-8-sig", errors="replace") as text:
            lines = text.read().splitlines()
        self.assertEqual(lines.count(OLD_LINE), 0, "the outgrown log started anew")
        self.assertIn(KERNEL_SOURCE["ru_RU.UTF-8"], lines[0], "the first line names the source")

    def test_the_log_stamps_its_lines_in_the_users_language_and_keeps_folder_names_whole(self):
        # A folder name in Cyrillic, for a Russian user (code page 1251) and for an English one
        # (1252, which has no Cyrillic letter at all), and a setting that is told of in a line
        # naming the file. A log of this form goes on; one of an earlier version's form, in the
        # code page, starts anew.
        folder = "Кветла на столе"
        map_port(MISSING_PORT, None)
        for locale, setting_line, old_marked in (
                ("ru_RU.UTF-8", "не число; взято 1", True),
                ("en_US.UTF-8", "is not a number; 1 is used", False)):
            with self.subTest(locale):
                started = datetime.datetime.now()
                proc, log = self.start(MISSING_PORT, "kvelta-log-" + locale,
                                       old_log=(len(OLD_LINE) + 2, old_marked),
                                       folder=os.path.join(locale, folder), locale=locale,
                                       showmem="abc")

                def lines():
                    with open(log, "rb") as raw:
                        data = raw.read()
                    text = data.decode("utf-8-sig", errors="replace")
                    return data, text.splitlines()

                def reported():
                    return any(setting_line in line for line in lines()[1])
                poll(reported, 60, "the setting's line in kvelta.log")
                seen = datetime.datetime.now()
                data, text = lines()
                self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "UTF-8, marked as such")
                self.assertEqual(text[:1] == [OLD_LINE], old_marked,
                                 "a log of this form goes on, an earlier one starts anew")
                text = text[old_marked:]
                stamps = []
                for line in text:
                    match = LOG_STAMP.match(line)
                    self.assertIsNotNone(match, f"a line without its time: {line!r}")
                    stamps.append(datetime.datetime.strptime(match.group(1),
                                                             "%Y-%m-%d %H:%M:%S.%f"))
                slack = datetime.timedelta(seconds=2)
                self.assertTrue(all(started - slack <= stamp <= seen + slack
                                    for stamp in stamps), f"local times: {stamps}")
                self.assertEqual(stamps, sorted(stamps))
                self.assertIn(KERNEL_SOURCE[locale], text[0], "the first line names the source")
                setting = [line for line in text if setting_line in line]
                self.assertEqual(len(setting), 1, text)
                self.assertIn(folder + "\\save.ini", setting[0], "the folder's name whole")
                self.assertNotIn("?", setting[0])
                end(proc, timeout=10)
                subprocess.run(["/usr/lib/wine/wineserver64", "-k"], timeout=60)
                subprocess.run(["/usr/lib/wine/wineserver64", "-w"], timeout=60)


def make_locales(out, locales):
    """The C library's locales named (ru_RU.UTF-8, ...) in the folder LOCALES, inside out. Wine
    takes the user's language from that locale: ours are made from Debian's locale sources into
    the output folder, once, so the system's stay as they are."""
    global LOCALES
    LOCALES = os.path.join(os.path.abspath(out), "locales")
    for locale in locales:
        if not os.path.isdir(os.path.join(LOCALES, locale)):
            os.makedirs(LOCALES, exist_ok=True)
            subprocess.run(["localedef", "-i", locale.split(".")[0], "-f", "UTF-8",
                            os.path.join(LOCALES, locale)], check=True)


def main():
    global STAGE, WINE_RUN, BROADCAST
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--broadcast", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    STAGE, WINE_RUN = os.path.abspath(args.stage), os.path.abspath(args.wine_run)
    BROADCAST = os.path.abspath(args.broadcast)
    test_desktop.SIM = os.path.abspath(args.sim)
    test_desktop.LOGS = os.path.join(os.path.abspath(args.out), "wine-e2e-logs")
    shutil.rmtree(test_desktop.LOGS, ignore_errors=True)
    os.makedirs(test_desktop.LOGS)
    make_locales(args.out, KERNEL_SOURCE)
    return test_desktop.run_tests(__name__, rest, tools=("import",))


if __name__ == "__main__":
    sys.exit(main())
