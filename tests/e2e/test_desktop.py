#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta on a real X desktop: an X server (Xvfb), a window manager (openbox) and a
notification-area host (trayer), driven with xdotool and inspected with xwininfo, xprop and
screenshots (xwd + ImageMagick). The indicator simulator plays the device on a pseudo-terminal.

Every case copies the built program into a fresh folder, so each run starts without a settings
file. Nothing waits a fixed time for something to happen: every wait polls with a bound. Where a
case must show that something does NOT happen (no traffic while the panel is open, no second error
box), it watches for a stated number of refresh periods.

Usage: test_desktop.py --kvelta PATH --sim PATH --out DIR [unittest arguments]
"""

import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402

KVELTA = None
SIM = None
OUT = None
LOGS = None  # standard error of every process, kept for a look after a failure

REFRESH_S = 0.5
SCREEN = (1024, 768)
TITLE = "Kvelta"
BOX_TITLE = "kvelta"  # the executable's name up to its first ".", first letter kept as it is
CLIENT_SIZE = (461, 160)

# Client coordinates of the controls we click, from the window's fixed layout.
TOGGLE = (328 + 57, 128 + 12)  # Button1 ">> Настройки"
COMBO = (24 + 60, 15 + 10)  # ComboBox1's edit field, panel open (left 0)
CONFIRM = (56 + 37, 42 + 12)  # Button2 "Открыть"
BAR1 = (120, 12, 323, 25)  # ProgressBar1: left, top, width, height
TOGGLE_RECT = (328, 128, 115, 25)
# The panel's strip left of every caption: the window's own background while the panel is
# parked, the panel's background while it is open.
PANEL_MARGIN = (0, 0, 20, 160)
# Everything left of the bars: only the captions while the panel is parked.
LEFT_OF_BARS = (0, 0, 115, 160)

# Processes this script started, ended at exit whatever happens.
_started = []


def spawn(args, log=None, **kwargs):
    """Starts a process; its standard error goes to the file log when one is named."""
    if log is None:
        proc = subprocess.Popen(args, **kwargs)
    else:
        with open(log, "w") as stderr:
            proc = subprocess.Popen(args, stderr=stderr, **kwargs)
    _started.append(proc)
    return proc


def end(proc, timeout=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def first_line(read_end, who):
    """The first line a process writes to the pipe whose read end this is; closes it."""
    line = b""
    while not line.endswith(b"\n"):
        chunk = os.read(read_end, 256)
        if not chunk:
            raise RuntimeError(f"{who} ended before it printed what it was asked for")
        line += chunk
    os.close(read_end)
    return line.decode().strip()


def poll(condition, timeout, what, interval=0.05):
    """Returns condition()'s first truthy value; fails the test after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def watch(condition, duration, interval=0.1):
    """Checks condition() throughout duration seconds; returns the first falsy result or True."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        value = condition()
        if not value:
            return value
        time.sleep(interval)
    return True


def processor_numbers():
    with open("/proc/stat") as stat:
        return [int(m.group(1)) for m in re.finditer(r"^cpu(\d+) ", stat.read(), re.M)]


def memory_load():
    fields = {}
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            name, value = line.split(":", 1)
            fields[name] = int(value.split()[0])
    total = fields["MemTotal"]
    return 100 * (total - fields["MemAvailable"]) // total


def expected_run(instances, showmem):
    """The messages of one refresh run: [(line, source)], source 'd1'.. or 'mem'."""
    last = min(instances - 1, 3)
    run = []
    for i in range(1, last + 1):
        if i in (1, 2):
            run.append((i, f"d{i}"))
        if showmem == 1:
            run.append((3, f"d{i}"))
        elif i == last:
            run.append((3, "mem"))
    return run


def program_on_a_pty(test, program, folder):
    """A copy of the program in a fresh folder whose save.ini names a pseudo-terminal as the
    port, held open for the test's length so that no box about a missing port comes up."""
    os.makedirs(folder)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    master, slave = os.openpty()
    test.addCleanup(os.close, master)
    with open(os.path.join(folder, "save.ini"), "w") as ini:
        ini.write(f"[settings]\nport={os.ttyname(slave)}\nshowmem=1\n")
    os.close(slave)
    return copy


def png_rgb(png, x, y, width, height):
    """Raw RGB bytes of a rectangle of a PNG file."""
    return subprocess.run(["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True,
                          timeout=20).stdout


def ruby_pixels(raw, width):
    """Where the icon's ruby bars are in raw RGB bytes of a rectangle width pixels wide: (x, y)
    of each pixel whose red is well above its green and blue."""
    return [(i // 3 % width, i // 3 // width) for i in range(0, len(raw), 3)
            if raw[i] > 120 and raw[i] > raw[i + 1] + 50 and raw[i] > raw[i + 2] + 40]


def desktop_free_env():
    """This environment without anything that names a desktop, a session bus or Qt's choices."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("QT_", "DBUS_", "XDG_", "DESKTOP_SESSION", "WAYLAND", "DISPLAY",
                                 "GTK_", "XAUTHORITY"))}


class Desktop:
    """Xvfb + openbox + trayer on a display of their own; without tray, trayer is left for the
    test to start (start_tray) as a panel that comes up late."""

    def __init__(self, workdir, tray=True):
        self.start_xvfb(workdir)

        config = os.path.join(workdir, "config")
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(config)
        os.makedirs(runtime, mode=0o700)
        env = desktop_free_env()
        # No session bus: the tray icon then uses the X11 protocol (XEmbed) that trayer hosts.
        env.update(DISPLAY=self.display, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="xcb", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env = env

        self.procs.append(spawn(["openbox", "--sm-disable"], env=env,
                                stdout=subprocess.DEVNULL, log=self._log("openbox")))
        poll(lambda: "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"), 15,
             "openbox to manage the screen")
        if tray:
            self.start_tray()

    def start_tray(self):
        env = self.env
        self.trayer = spawn(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true",
             "--transparent", "false", "--tint", "0x404040"],
            env=env, stdout=subprocess.DEVNULL, log=self._log("trayer"))
        self.procs.append(self.trayer)
        poll(self.tray_owner, 15, "trayer to own the notification-area selection")
        self.panel = poll(self.trayer_panel, 15, "trayer's panel window")

    def start_xvfb(self, workdir):
        """Xvfb on a display number it picks itself, so that tests may run side by side."""
        self.workdir = workdir
        self.procs = []
        read_end, write_end = os.pipe()
        self.xvfb = spawn(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, log=self._log("xvfb"))
        os.close(write_end)
        self.procs.append(self.xvfb)
        self.display = ":" + first_line(read_end, "Xvfb")

    def _log(self, name):
        return os.path.join(LOGS, name + ".log")

    def stop(self):
        for proc in reversed(self.procs):
            end(proc)

    # --- X queries -------------------------------------------------------------------------

    def run(self, *args, check=True, timeout=20):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed ({result.returncode}): "
                                 f"{result.stderr.strip()}")
        return result.stdout

    def xprop_root(self, *props):
        return self.run("xprop", "-root", *props, check=False)

    def xprop(self, window, *props):
        return self.run("xprop", "-id", str(window), *props, check=False)

    def tray_owner(self):
        """The owner of the notification-area selection of screen 0, or 0."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            return 0
        try:
            atom = x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)
            return x11.XGetSelectionOwner(dpy, atom)
        finally:
            x11.XCloseDisplay(dpy)

    def trayer_panel(self):
        tree = self.run("xwininfo", "-root", "-tree", check=False)
        match = re.search(r'^\s*(0x[0-9a-f]+) "panel": \("panel" "trayer"\)', tree, re.M)
        return int(match.group(1), 16) if match else None

    def tree_below(self, window):
        tree = self.run("xwininfo", "-tree", "-id", str(window), check=False)
        return [int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+) ", tree, re.M)]

    def info(self, window):
        """xwininfo of a window: x, y (absolute), width, height, viewable; None once it is gone."""
        out = self.run("xwininfo", "-id", str(window), check=False)
        if "Width:" not in out:
            return None

        def number(label):
            return int(re.search(label + r":\s+(-?\d+)", out).group(1))

        return {"x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y"),
                "width": number("Width"), "height": number("Height"),
                "viewable": "IsViewable" in out}

    def pid_of(self, window):
        match = re.search(r"= (\d+)", self.xprop(window, "_NET_WM_PID"))
        return int(match.group(1)) if match else None

    def name_of(self, window):
        return self.run("xdotool", "getwindowname", str(window), check=False).rstrip("\n")

    def windows(self, pid, title, visible=True):
        """Top-level windows of the process whose title is exactly title."""
        args = ["xdotool", "search", "--all", "--pid", str(pid)]
        if visible:
            args.append("--onlyvisible")
        out = self.run(*args, "--name", "^" + re.escape(title) + "$", check=False)
        return [int(w) for w in out.split() if self.name_of(int(w)) == title]

    def client_list(self):
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", self.xprop_root("_NET_CLIENT_LIST"))]

    def stacking(self):
        return [int(w, 16) for w in
                re.findall(r"0x[0-9a-f]+", self.xprop_root("_NET_CLIENT_LIST_STACKING"))]

    def wm_state(self, window):
        match = re.search(r"window state: (\w+)", self.xprop(window, "WM_STATE"))
        return match.group(1) if match else "Withdrawn"

    def tray_icons_of(self, pid):
        """Windows of the process inside trayer's panel that are on show."""
        icons = []
        for window in self.tree_below(self.panel):
            if self.pid_of(window) == pid:
                info = self.info(window)
                if info and info["viewable"]:
                    icons.append(window)
        return icons

    # --- input and pixels ------------------------------------------------------------------

    def click_middle(self, window, repeat=1, button=1):
        spot = self.info(window)
        self.run("xdotool", "mousemove", str(spot["x"] + spot["width"] // 2),
                 str(spot["y"] + spot["height"] // 2), "click", "--repeat", str(repeat),
                 "--delay", "120", str(button))

    def shown_windows(self, pid):
        """Every window of the process on show, whatever its title: the icon, a popup menu."""
        out = self.run("xdotool", "search", "--all", "--pid", str(pid), "--onlyvisible", "",
                       check=False)
        return {int(w) for w in out.split()}

    def click(self, window, x, y, repeat=1):
        # No --sync: it stalls when the pointer is there already, and the server takes XTEST
        # events in order, so the click lands where the motion put the pointer.
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y),
                 "click", "--repeat", str(repeat), "--delay", "120", "1")

    def pointer_away(self):
        # An empty spot of the desktop: no hover highlight in what we compare.
        self.run("xdotool", "mousemove", str(SCREEN[0] - 10), str(SCREEN[1] - 10))

    def grab(self, x, y, width, height, png=None):
        """Raw RGB bytes of a screen rectangle; also saved as PNG when png is given."""
        shot = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True,
                              check=True, timeout=20).stdout
        crop = f"{width}x{height}+{x}+{y}"
        rgb = subprocess.run(["convert", "xwd:-", "-crop", crop, "+repage", "-depth", "8",
                              "rgb:-"], input=shot, capture_output=True, check=True,
                             timeout=20).stdout
        if png:
            subprocess.run(["convert", "xwd:-", "-crop", crop, "+repage", png], input=shot,
                           check=True, timeout=20)
        return rgb


class ConfigureWatch:
    """What the window manager tells a window about its place and mapping, as xev sees it:
    ("map",), ("unmap",) and ("place", x, y) for each synthetic ConfigureNotify, which carries
    the window's place on the screen."""

    def __init__(self, desktop, window, name):
        # Line-buffered: xev leaves a pipe's buffering to the C library.
        self.proc = spawn(["stdbuf", "-oL", "xev", "-id", str(window), "-event", "structure",
                           "-event", "property"], env=desktop.env, stdout=subprocess.PIPE,
                          text=True, log=os.path.join(LOGS, name + ".log"))
        self.lock = threading.Lock()
        self.blocks = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # xev selects its events some time after it starts: a property change it reports says
        # that it does.
        def reported():
            desktop.run("xprop", "-id", str(window), "-f", "_KVELTA_TEST", "8s", "-set",
                        "_KVELTA_TEST", "watched")
            return any(b.startswith("PropertyNotify") for b in self.text())

        poll(reported, 10, "xev to watch the window", interval=0.2)

    def _read(self):
        # Each event is a line at the margin followed by indented ones.
        for line in self.proc.stdout:
            with self.lock:
                if line[:1].isalpha():
                    self.blocks.append(line.strip())
                elif line.strip() and self.blocks:
                    self.blocks[-1] += " " + line.strip()

    def text(self):
        with self.lock:
            return list(self.blocks)

    def events(self):
        out = []
        for block in self.text():
            if block.startswith("MapNotify"):
                out.append(("map",))
            elif block.startswith("UnmapNotify"):
                out.append(("unmap",))
            elif block.startswith("ConfigureNotify") and "synthetic YES" in block:
                place = re.search(r"\((-?\d+),(-?\d+)\)", block)
                if place:  # the rest of the event may still be on its way
                    out.append(("place", int(place.group(1)), int(place.group(2))))
        return out

    def stop(self):
        end(self.proc)
        self.reader.join(5)
        self.proc.stdout.close()


class Simulator:
    """indicator-sim on a new pseudo-terminal; its decoded messages, time-stamped."""

    def __init__(self, name):
        self.proc = spawn([SIM, "--lines"], stdout=subprocess.PIPE,
                          log=os.path.join(LOGS, name + ".log"), text=True, bufsize=1)
        first = self.proc.stdout.readline().split()
        if first[:1] != ["port"]:
            raise AssertionError(f"indicator-sim said {first!r} instead of its port")
        self.port = first[1]
        self.lock = threading.Lock()
        self.events = []  # (time, text)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.events.append((time.monotonic(), line.strip()))

    def messages(self, since=0.0):
        """[(time, line, value)] of the decoded messages after since."""
        with self.lock:
            events = list(self.events)
        out = []
        for stamp, text in events:
            match = re.fullmatch(r"([123]) (\d+)", text)
            if match and stamp > since:
                out.append((stamp, int(match.group(1)), int(match.group(2))))
        return out

    def malformed(self):
        with self.lock:
            return [text for _, text in self.events if text.startswith("malformed")]

    def has(self, text):
        with self.lock:
            return any(t == text for _, t in self.events)

    def vanish(self):
        """The device goes away: the pseudo-terminal's device side is closed."""
        self.proc.send_signal(signal.SIGUSR1)
        poll(lambda: self.has("unplugged"), 5, "indicator-sim to unplug its port")

    def stop(self):
        end(self.proc)
        self.reader.join(5)
        self.proc.stdout.close()


class Kvelta:
    """The program, copied alone into a fresh folder."""

    def __init__(self, desktop, workdir, name, settings=None, args=(), shown=True, folder=None):
        """With shown False (a start in the notification area), the window is not waited for:
        window stays None until the test finds it. With folder, the copy lies in a folder of
        that name (str or bytes) in workdir."""
        self.desktop = desktop
        if folder is None:
            self.dir = tempfile.mkdtemp(prefix="kvelta-", dir=workdir)
        else:
            self.dir = os.path.join(os.fsencode(workdir) if isinstance(folder, bytes) else workdir,
                                    folder)
            os.makedirs(self.dir)
        # A folder named in bytes (not UTF-8) has bytes for paths throughout.
        within = (lambda name: os.path.join(self.dir, os.fsencode(name) if isinstance(
            self.dir, bytes) else name))
        self.exe = within("kvelta")
        shutil.copy2(KVELTA, self.exe)
        self.ini = within("save.ini")
        if settings is not None:
            with open(self.ini, "w") as ini:
                ini.write(settings)
        self.log = os.path.join(LOGS, name + ".log")
        self.proc = spawn([self.exe, *args], cwd=self.dir, env=desktop.env,
                          stdout=subprocess.DEVNULL, log=self.log)
        self.pid = self.proc.pid
        self.window = poll(self._main_window, 20, f'the window "{TITLE}"') if shown else None

    def _main_window(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"kvelta ended early with status {self.proc.returncode}")
        found = self.desktop.windows(self.pid, TITLE)
        return found[0] if found else None

    def stop(self):
        end(self.proc)

    def info(self):
        return self.desktop.info(self.window)

    def hidden(self):
        """Withdrawn: off the screen and out of the client list that task bars show."""
        info = self.info()
        return (info and not info["viewable"] and self.window not in self.desktop.client_list()
                and self.desktop.wm_state(self.window) == "Withdrawn")

    def restored(self):
        info = self.info()
        return (info and info["viewable"] and self.window in self.desktop.client_list()
                and self.desktop.wm_state(self.window) == "Normal")

    def at(self, place):
        """Whether the window is at place (x, y)."""
        info = self.info()
        return bool(info) and (info["x"], info["y"]) == tuple(place)

    def comes_to(self, place, what):
        """Waits for the window to be at place: a window manager may animate a restore (openbox
        grows the frame from where the icon would be)."""
        poll(lambda: self.at(place), 5, f"{what}: at {tuple(place)}")

    def moved_by(self, dx, dy):
        """Moves the window as the user would (through the window manager); its new info."""
        before = self.info()
        self.desktop.run("xdotool", "windowmove", str(self.window), str(before["x"] + dx),
                         str(before["y"] + dy))
        return poll(lambda: (lambda i: i if (i["x"], i["y"]) != (before["x"], before["y"])
                             else None)(self.info()), 5, "the window to move")

    def click(self, point, repeat=1):
        self.desktop.click(self.window, *point, repeat=repeat)

    def boxes(self):
        return self.desktop.windows(self.pid, BOX_TITLE)

    def dismiss(self, box):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(box), "key", "Return")
        poll(lambda: box not in self.boxes(), 5, "the error box to close")

    def region(self, rect):
        info = self.info()
        x, y, width, height = rect
        return self.desktop.grab(info["x"] + x, info["y"] + y, width, height)

    def frame(self):
        """The window with its frame: x, y, width, height."""
        extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                            self.desktop.xprop(self.window, "_NET_FRAME_EXTENTS"))
        left, right, top, bottom = (int(v) for v in extents.groups()) if extents else (0,) * 4
        info = self.info()
        return (info["x"] - left, info["y"] - top, info["width"] + left + right,
                info["height"] + top + bottom)

    def screenshot(self, name):
        x, y, width, height = self.frame()
        self.desktop.grab(x, y, width, height, png=os.path.join(OUT, name))

    def settings_lines(self):
        try:
            with open(self.ini, encoding="utf-8") as ini:
                return ini.read().splitlines()
        except FileNotFoundError:
            return None

    def bar1_fill(self):
        """How much of ProgressBar1's middle row shows the ruby chunk, 0..1."""
        x, y, width, height = BAR1
        row = self.region((x + 2, y + height // 2, width - 4, 1))
        pixels = [row[i:i + 3] for i in range(0, len(row), 3)]
        ruby = sum(1 for r, g, b in pixels if r > 90 and r > g + 40 and r > b + 20)
        return ruby / len(pixels)


def processor_times(cpu):
    """(busy, total) jiffies of one processor; idle and iowait count as idle, as the sampler's."""
    with open("/proc/stat") as stat:
        for line in stat:
            if line.startswith(f"cpu{cpu} "):
                user, nice, system, idle, iowait, irq, softirq, steal = (
                    int(v) for v in line.split()[1:9])
                total = user + nice + system + idle + iowait + irq + softirq + steal
                return total - idle - iowait, total
    raise AssertionError(f"processor {cpu} is not in /proc/stat")


class BusyProcessor:
    """A busy loop pinned to one processor, and our own reading of that processor's load, to
    tell a program that misses a drop in load from a machine where others keep it busy."""

    def __init__(self, cpu):
        self.cpu = cpu
        code = ("import os, sys\n"
                f"os.sched_setaffinity(0, {{{cpu}}})\n"
                "print('ready', flush=True)\n"
                "while True:\n    pass\n")
        self.proc = spawn([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise AssertionError(f"the busy loop could not be pinned to processor {cpu}")
        self.samples = []  # (time, busy, total)
        self.watching = threading.Event()
        self.watcher = threading.Thread(target=self._watch, daemon=True)
        self.watcher.start()

    def _watch(self):
        while not self.watching.wait(0.1):
            self.samples.append((time.monotonic(), *processor_times(self.cpu)))

    def lowest_since(self, since):
        """The lowest load in percent over any half second after since, by our own reading."""
        samples = [s for s in self.samples if s[0] >= since]
        loads = [100 * (b[1] - a[1]) / max(b[2] - a[2], 1)
                 for a, b in zip(samples, samples[5:])]
        return min(loads, default=100)

    def stop(self):
        end(self.proc)
        self.proc.stdout.close()

    def finish(self):
        self.stop()
        self.watching.set()
        self.watcher.join(5)


def bar1_processor():
    """The processor that bar 1 and line 1 show: sampler instance 1."""
    numbers = processor_numbers()
    # Instances are the processors in number order, then "_Total"; with one processor,
    # instance 1 is the total, which follows that processor.
    cpu = numbers[1] if len(numbers) > 1 else numbers[0]
    return cpu if cpu in os.sched_getaffinity(0) else None


class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        cls.desktop = Desktop(cls.workdir)
        cls.addClassCleanup(cls.desktop.stop)
        cls.instances = len(processor_numbers()) + 1

    def setUp(self):
        self.started = time.monotonic()

    def tearDown(self):
        # The screen as the case left it, for a look after a failure.
        self.desktop.grab(0, 0, *SCREEN, png=os.path.join(LOGS, self.case() + "-end.png"))
        print(f"[{time.monotonic() - self.started:.1f} s] ", end="", file=sys.stderr, flush=True)

    # --- helpers -----------------------------------------------------------------------------

    def case(self):
        return self.id().rsplit(".", 1)[-1]

    def start(self, port=None, showmem=1):
        settings = None if port is None else f"[settings]\nport={port}\nshowmem={showmem}\n"
        kvelta = Kvelta(self.desktop, self.workdir, self.case() + "-kvelta", settings)
        self.addCleanup(kvelta.stop)
        return kvelta

    def simulator(self, name="sim"):
        sim = Simulator(f"{self.case()}-{name}")
        self.addCleanup(sim.stop)
        return sim

    def busy(self):
        cpu = bar1_processor()
        if cpu is None:
            self.skipTest("the processor that bar 1 shows is not ours to load")
        load = BusyProcessor(cpu)
        self.addCleanup(load.finish)
        return load

    def expect_drop(self, condition, load, what):
        """Stops the load and waits for condition to show the drop. Where other programs keep
        the processor busy all along, no drop can be seen: the case is then skipped, not passed."""
        load.stop()
        stopped = time.monotonic()
        try:
            poll(condition, 10, what)
        except AssertionError:
            lowest = load.lowest_since(stopped)
            if lowest >= 30:
                self.skipTest(f"not seen: {what}; processor {load.cpu} stayed at least "
                              f"{lowest:.0f} % busy through other programs")
            raise AssertionError(f"{what}: not seen, although processor {load.cpu} fell to "
                                 f"{lowest:.0f} % busy") from None

    def runs(self, sim, count, since=0.0):
        """The first count complete refresh runs after since, each [(time, line, value)]."""

        def complete():
            runs, current = [], None
            for message in sim.messages(since):
                if message[1] == 1:  # every run starts with line 1, and only there
                    current = [message]
                    runs.append(current)
                elif current is not None:
                    current.append(message)
            # The newest run may still be arriving.
            return runs[:-1] if len(runs) > count else None

        return poll(complete, count * REFRESH_S + 5, f"{count} refresh runs")[:count]

    def check_runs(self, runs, showmem):
        expected = expected_run(self.instances, showmem)
        for run in runs:
            self.assertEqual([line for _, line, _ in run], [line for line, _ in expected],
                             f"order of one run with {self.instances} processor instances, "
                             f"showmem={showmem}: {run}")
            values = {}
            for (_, line, value), (_, source) in zip(run, expected):
                if source == "mem":
                    self.assertLessEqual(value, 100)
                    self.assertAlmostEqual(value, memory_load(), delta=10,
                                           msg="line 3 carries the memory load")
                else:
                    self.assertLessEqual(value, 10, f"processor value on line {line}")
                    # Line 3 repeats the value of the processor line just sent.
                    self.assertEqual(values.setdefault(source, value), value,
                                     f"line 3 carries {source} in {run}")
        starts = [run[0][0] for run in runs]
        period = statistics.median(b - a for a, b in zip(starts, starts[1:]))
        self.assertTrue(0.3 <= period <= 0.8, f"runs come every {period:.2f} s, not every 0.5 s")

    def assert_quiet(self, sim, seconds, what):
        since = time.monotonic()
        watch(lambda: not sim.messages(since), seconds)
        self.assertEqual(sim.messages(since), [], what)

    def wait_quiet(self, sim, seconds, timeout, what):
        """Waits until sim has heard nothing for seconds; returns when the quiet began."""

        def quiet_since():
            messages = sim.messages()
            last = messages[-1][0] if messages else 0.0
            # Wrapped: a quiet that began at time 0 is an answer too.
            return [last] if time.monotonic() - last >= seconds else None

        return poll(quiet_since, timeout, what)[0]

    def wait_traffic(self, sim, since, what):
        return poll(lambda: sim.messages(since), 3 + 2 * REFRESH_S, what)

    def panel_is(self, kvelta, margin):
        self.desktop.pointer_away()
        return kvelta.region(PANEL_MARGIN) == margin

    def settle(self, kvelta, rect, timeout=6):
        """The image of rect once it stops changing (the panel's slide has ended)."""
        last = [kvelta.region(rect)]

        def still():
            image = kvelta.region(rect)
            same = image == last[0]
            last[0] = image
            return image if same else None

        return poll(still, timeout, "the panel to stop sliding", interval=0.15)

    # --- cases -------------------------------------------------------------------------------

    def test_1_first_run(self):
        """Settings file, fixed window, tray icon."""
        kvelta = self.start()
        desktop = self.desktop

        lines = poll(kvelta.settings_lines, 5, "save.ini beside the program")
        self.assertEqual(lines, ["[settings]", "port=COM1", "showmem=1"])

        # Opening COM1 depends on this machine's first serial port; a failure shows one box.
        boxes = kvelta.boxes()
        self.assertLessEqual(len(boxes), 1, "one error box at most")
        for box in boxes:
            kvelta.dismiss(box)

        info = kvelta.info()
        self.assertEqual((info["width"], info["height"]), CLIENT_SIZE)
        hints = desktop.xprop(kvelta.window, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 461 by 160", hints)
        self.assertIn("maximum size: 461 by 160", hints)
        actions = desktop.xprop(kvelta.window, "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_MINIMIZE", actions)
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        # Full screen stays a window manager's choice (openbox offers it to any window).
        for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
            self.assertNotIn("_NET_WM_ACTION_" + action, actions)

        # A resize request, and a double click on the title bar (openbox's maximize), each
        # followed by a move: once the window manager has carried out the move, it has dealt
        # with what came before it.
        def resist(attempt, what):
            before = kvelta.info()
            attempt()
            desktop.run("xdotool", "windowmove", str(kvelta.window), str(before["x"] + 7),
                        str(before["y"] + 5))
            moved = poll(lambda: (lambda i: i if i["x"] != before["x"] else None)(kvelta.info()),
                         5, "the window to move")
            self.assertEqual((moved["width"], moved["height"]), CLIENT_SIZE,
                             f"the window kept its size after {what}")

        resist(lambda: desktop.run("xdotool", "windowsize", str(kvelta.window), "700", "400"),
               "a resize request")
        x, y, width, _ = kvelta.frame()
        resist(lambda: desktop.run("xdotool", "mousemove", str(x + width // 2),
                                   str(y + (info["y"] - y) // 2), "click", "--repeat", "2",
                                   "--delay", "100", "1"),
               "a double click on its title bar")
        self.assertNotIn("MAXIMIZED", desktop.xprop(kvelta.window, "_NET_WM_STATE"))

        icons = poll(lambda: desktop.tray_icons_of(kvelta.pid), 10,
                     "the tray icon inside trayer's panel")
        self.assertEqual(len(icons), 1, "one tray icon")
        icon = desktop.info(icons[0])
        self.assertGreater(icon["width"] * icon["height"], 0)

    def test_2_hide_to_tray_and_restore(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        desktop = self.desktop
        window = kvelta.window
        self.wait_traffic(sim, 0.0, "traffic from the program")
        icon = poll(lambda: desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")[0]
        shown = kvelta.info()
        hidden, restored = kvelta.hidden, kvelta.restored

        def click_icon(repeat=1):
            desktop.click_middle(icon, repeat)

        # Minimize through the window manager: gone from the screen and from the client list
        # that task bars show, not merely iconic.
        desktop.run("xdotool", "windowminimize", str(window))
        poll(hidden, 5, "the window to be withdrawn (no taskbar entry)")
        self.assertEqual(desktop.tray_icons_of(kvelta.pid), [icon], "the tray icon stays")
        # While hidden, the refresh cycle goes on.
        since = time.monotonic()
        self.assertTrue(self.runs(sim, 2, since))

        # The icon has no menu: its right button brings up nothing and leaves the window hidden.
        desktop.click_middle(icon, button=3)
        self.assertTrue(watch(lambda: hidden() and desktop.shown_windows(kvelta.pid) <= {icon},
                              4 * REFRESH_S), "the right button left all as it was")

        click_icon()
        poll(restored, 5, "one click on the tray icon to restore the window")
        poll(lambda: f"{window:#x}" in desktop.xprop_root("_NET_ACTIVE_WINDOW"), 5,
             "the restored window to be active")
        kvelta.comes_to((shown["x"], shown["y"]), "the window comes back at its place")
        back = kvelta.info()
        self.assertEqual((back["width"], back["height"]), (shown["width"], shown["height"]))

        # A click while the window is shown changes nothing, also when another window covers
        # it: the program's window is not raised.
        cover = spawn(["xmessage", "-geometry", f"+{back['x'] + 40}+{back['y'] + 20}",
                       "covering window"], env=desktop.env, stderr=subprocess.DEVNULL)
        self.addCleanup(end, cover)
        cover_window = poll(lambda: desktop.windows(cover.pid, "xmessage")
                            or [w for w in desktop.client_list()
                                if desktop.name_of(w) == "xmessage"], 5, "the covering window")
        cover_window = cover_window[0]
        poll(lambda: desktop.stacking().index(window) < desktop.stacking().index(cover_window)
             if cover_window in desktop.stacking() else None, 5, "the covering window on top")
        click_icon()
        self.assertTrue(watch(lambda: restored() and desktop.stacking().index(window)
                              < desktop.stacking().index(cover_window), 4 * REFRESH_S),
                        "a click while shown left the window as it was, below the cover")
        end(cover)

        # A double click while hidden restores the window once, and it stays shown.
        desktop.run("xdotool", "windowminimize", str(window))
        poll(hidden, 5, "the window to be withdrawn again")
        click_icon(repeat=2)
        poll(restored, 5, "a double click to restore the window")
        self.assertTrue(watch(restored, 4 * REFRESH_S), "the window stayed shown")

        # A window the user has moved comes back where it was left, not at the window
        # manager's place for new windows.
        moved = kvelta.moved_by(120, 70)
        desktop.run("xdotool", "windowminimize", str(window))
        poll(hidden, 5, "the moved window to be withdrawn")
        click_icon()
        poll(restored, 5, "one click to restore the moved window")
        kvelta.comes_to((moved["x"], moved["y"]), "the moved window comes back where it was left")
        self.assertEqual(kvelta.boxes(), [], "no error on the way")

    def test_8_place_kept_when_moved_before_first_hide(self):
        """A window moved before its very first hide comes back where it was left; where the
        window manager has put it there on the map, it is not moved a second time. Three fresh
        starts, as the place was lost on some runs only."""
        desktop = self.desktop
        for run in range(3):
            with self.subTest(run=run):
                port = self.pseudo_terminal()
                kvelta = self.start(port=port)
                icon = poll(lambda: desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")[0]
                moved = kvelta.moved_by(150, 90)
                place = ("place", moved["x"], moved["y"])
                events = ConfigureWatch(desktop, kvelta.window, f"{self.case()}-xev-{run}")
                self.addCleanup(events.stop)

                desktop.run("xdotool", "windowminimize", str(kvelta.window))
                poll(kvelta.hidden, 5, "the moved window to be withdrawn")
                desktop.click_middle(icon)
                poll(kvelta.restored, 5, "one click to restore the window")

                def since_map():
                    seen = events.events()
                    maps = [i for i, e in enumerate(seen) if e == ("map",)]
                    return seen[maps[-1] + 1:] if maps else None

                kvelta.comes_to(place[1:], "the window back where it was left")
                self.assertTrue(watch(lambda: kvelta.at(place[1:]), 4 * REFRESH_S),
                                "the window stays where it was left")
                shown_at = [e for e in since_map() if e[0] == "place"]
                self.assertEqual(set(shown_at), {place},
                                 f"shown at its place from the map on, with no second jump: "
                                 f"{events.events()}")
                self.assertEqual(kvelta.boxes(), [], "no error on the way")
                kvelta.stop()
                events.stop()

    def pseudo_terminal(self):
        """A port that opens, with nobody on its other side."""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        port = os.ttyname(slave)
        os.close(slave)
        return port

    def check_traffic(self, showmem):
        sim = self.simulator()
        kvelta = self.start(port=sim.port, showmem=showmem)
        runs = self.runs(sim, 6)
        self.check_runs(runs, showmem)

        load = self.busy()
        loaded = time.monotonic()
        poll(lambda: any(v >= 9 for _, line, v in sim.messages(loaded) if line == 1),
             2 + REFRESH_S, "line 1 to read 9 or 10 under a busy processor")
        self.check_runs(self.runs(sim, 3, loaded), showmem)
        self.assertEqual(sim.malformed(), [], "every byte formed a message")
        self.assertEqual(kvelta.boxes(), [], "no error box")
        self.assertEqual(kvelta.settings_lines(),
                         ["[settings]", f"port={sim.port}", f"showmem={showmem}"])
        # Other programs may keep the processor busy as well: low at some point is enough.
        idle = time.monotonic()
        self.expect_drop(lambda: any(v <= 5 for _, line, v in sim.messages(idle) if line == 1),
                         load, "line 1 to drop to 5 or less once the load has stopped")

    def test_3_traffic_line3_processor(self):
        self.check_traffic(showmem=1)

    def test_4_traffic_line3_memory(self):
        self.check_traffic(showmem=0)

    def test_5_settings_panel(self):
        first = self.simulator("first")
        second = self.simulator("second")
        kvelta = self.start(port=first.port)
        desktop = self.desktop
        self.wait_traffic(first, 0.0, "traffic on the stored port")

        desktop.pointer_away()
        parked_margin = kvelta.region(PANEL_MARGIN)
        parked_left = kvelta.region(LEFT_OF_BARS)

        # The window at work, the load visible on bar 1.
        load = self.busy()
        poll(lambda: kvelta.bar1_fill() >= 0.8, 2 + 2 * REFRESH_S, "bar 1 to fill up")
        kvelta.screenshot("kvelta.png")
        load.stop()

        # Open: the port closes at once, the panel slides in, the caption changes.
        desktop.pointer_away()
        kvelta.click(TOGGLE)
        clicked = time.monotonic()
        quiet_from = self.wait_quiet(first, 3 * REFRESH_S, 4, "traffic to stop")
        self.assertLess(quiet_from - clicked, 2 * REFRESH_S, "traffic stopped with the click")
        desktop.pointer_away()
        open_left = self.settle(kvelta, LEFT_OF_BARS)
        open_margin = kvelta.region(PANEL_MARGIN)
        self.assertNotEqual(open_left, parked_left, "the panel slid in")
        self.assertNotEqual(open_margin, parked_margin, "the panel has its own background")
        open_toggle = kvelta.region(TOGGLE_RECT)

        # A port typed and confirmed is stored, not opened.
        kvelta.click(COMBO)
        desktop.run("xdotool", "key", "ctrl+a")
        desktop.run("xdotool", "type", "--delay", "5", second.port)
        kvelta.click(CONFIRM)
        poll(lambda: kvelta.settings_lines() == ["[settings]", f"port={second.port}",
                                                 "showmem=1"], 5, "save.ini to hold the port")
        desktop.pointer_away()
        kvelta.screenshot("kvelta-settings.png")
        self.assert_quiet(second, 3 * REFRESH_S, '"Открыть" does not open the port')
        self.assertEqual(first.messages(quiet_from + 0.01), [], "no traffic while open")

        # Close: the port opens under the new name, the panel slides out.
        kvelta.click(TOGGLE)
        closed = time.monotonic()
        self.wait_traffic(second, closed, "traffic on the confirmed port")
        desktop.pointer_away()
        self.assertEqual(self.settle(kvelta, LEFT_OF_BARS), parked_left,
                         "the panel slid out of sight, as it was at start-up")
        self.assertNotEqual(kvelta.region(TOGGLE_RECT), open_toggle, "the caption went back")
        self.check_runs(self.runs(second, 3, closed), 1)
        self.assertEqual(first.messages(quiet_from + 0.01), [], "the old port stays unused")

        # A port that does not exist: one box, and the panel stays open.
        kvelta.click(TOGGLE)
        poll(lambda: self.panel_is(kvelta, open_margin), 5, "the panel to open again")
        missing = "/dev/pts/" + str(max(int(n) for n in os.listdir("/dev/pts")
                                        if n.isdigit()) + 1000)
        kvelta.click(COMBO)
        desktop.run("xdotool", "key", "ctrl+a")
        desktop.run("xdotool", "type", "--delay", "5", missing)
        kvelta.click(CONFIRM)
        poll(lambda: f"port={missing}" in (kvelta.settings_lines() or []), 5,
             "save.ini to hold the missing port")
        self.settle(kvelta, LEFT_OF_BARS)
        kvelta.click(TOGGLE)
        boxes = poll(kvelta.boxes, 5, f'an error box titled "{BOX_TITLE}"')
        self.assertTrue(watch(lambda: len(kvelta.boxes()) == 1, 4 * REFRESH_S),
                        "exactly one error box")
        kvelta.dismiss(boxes[0])
        self.assertTrue(self.panel_is(kvelta, open_margin), "the panel stayed open")
        self.assertEqual(kvelta.region(TOGGLE_RECT), open_toggle, "the caption stayed")
        self.assert_quiet(second, 2 * REFRESH_S, "no traffic: the port stays closed")

        # The next toggle tries again: with a good port confirmed, the panel closes.
        kvelta.click(COMBO)
        desktop.run("xdotool", "key", "ctrl+a")
        desktop.run("xdotool", "type", "--delay", "5", second.port)
        kvelta.click(CONFIRM)
        poll(lambda: f"port={second.port}" in (kvelta.settings_lines() or []), 5,
             "save.ini to hold the port again")
        kvelta.click(TOGGLE)
        self.wait_traffic(second, time.monotonic(), "traffic after the retry")
        poll(lambda: self.panel_is(kvelta, parked_margin), 5, "the panel to slide out")
        self.assertEqual(kvelta.boxes(), [])
        self.assertEqual(second.malformed(), [])

    def test_6_device_vanishing(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        self.wait_traffic(sim, 0.0, "traffic from the program")
        sim.vanish()

        boxes = poll(kvelta.boxes, 5, f'an error box titled "{BOX_TITLE}"')
        self.assertTrue(watch(lambda: len(kvelta.boxes()) == 1, 8 * REFRESH_S),
                        "one error box while every refresh fails to write")
        # The window near the top, the box below it: the bars can be seen wherever the window
        # manager first put the two.
        self.desktop.run("xdotool", "windowmove", str(kvelta.window), "10", "40")
        poll(lambda: kvelta.frame()[1] <= 60, 5, "the window to move up")
        _, top, _, height = kvelta.frame()
        below = top + height + 40
        self.desktop.run("xdotool", "windowmove", str(boxes[0]), "10", str(below))
        poll(lambda: self.desktop.info(boxes[0])["y"] >= below, 5, "the box to move")

        # The window goes on refreshing behind the box: bar 1 follows a load that starts and
        # stops after the box came up.
        load = self.busy()
        poll(lambda: kvelta.bar1_fill() >= 0.8, 2 + 2 * REFRESH_S, "bar 1 to fill up")
        self.assertEqual(len(kvelta.boxes()), 1, "still one box")
        self.expect_drop(lambda: kvelta.bar1_fill() <= 0.6, load,
                         "bar 1 to drop once the load has stopped")
        self.assertEqual(len(kvelta.boxes()), 1, "still one box")

    def test_9_a_box_belongs_to_the_window(self):
        """A box from start-up is the window's: transient for it, above it, and still above it
        after a click on the window, which the window manager answers by raising the window."""
        missing = "/dev/pts/" + str(max((int(n) for n in os.listdir("/dev/pts")
                                         if n.isdigit()), default=0) + 1000)
        kvelta = self.start(port=missing)
        box = poll(kvelta.boxes, 5, f'an error box titled "{BOX_TITLE}"')[0]
        transient = re.search(r"window id # (0x[0-9a-f]+)",
                              self.desktop.xprop(box, "WM_TRANSIENT_FOR"))
        self.assertIsNotNone(transient, "the box names the window it belongs to")
        self.assertEqual(int(transient.group(1), 16), kvelta.window)

        def box_above():
            stacking = self.desktop.stacking()
            return (box in stacking and kvelta.window in stacking
                    and stacking.index(box) > stacking.index(kvelta.window))

        poll(box_above, 5, "the box above the window")
        kvelta.click((BAR1[0] + 20, BAR1[1] + 10))
        self.assertTrue(watch(box_above, 4 * REFRESH_S), "the box stays above the window")
        kvelta.dismiss(box)

    def test_7_close_ends_program(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        desktop = self.desktop
        poll(lambda: desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")
        # Alt+F4 through openbox: the window manager's polite close (WM_DELETE_WINDOW).
        desktop.run("xdotool", "windowactivate", "--sync", str(kvelta.window), "key",
                    "--clearmodifiers", "alt+F4")
        poll(lambda: kvelta.proc.poll() is not None, 10, "the program to end")
        self.assertEqual(kvelta.proc.returncode, 0)
        self.assertEqual([w for w in desktop.tree_below(desktop.panel)
                          if desktop.pid_of(w) == kvelta.pid], [],
                         "the tray icon is gone from trayer")
        self.assertNotIn(kvelta.window, desktop.client_list())


def main():
    return run_on_desktop(__name__, "e2e-logs", tools=("convert", "xmessage", "xev", "stdbuf"))


def use_arguments(module, logs):
    """Reads --kvelta, --sim and --out for the desktop this file sets up, with the logs in that
    folder's `logs`; returns what is left for unittest."""
    global KVELTA, SIM, OUT, LOGS
    args, rest = e2e_setup.arguments(sys.modules[module].__doc__, logs)
    KVELTA, SIM, OUT, LOGS = args.kvelta, args.sim, args.out, args.logs
    return rest


def run_on_desktop(module, logs, tools=(), borrowing=None):
    """Runs module's cases on the command line's programs (use_arguments). A test class
    `borrowing` DesktopTest's helpers (or a tuple of them) runs its own cases only: the desktop
    cases are this file's to run."""
    rest = use_arguments(module, logs)
    if borrowing is None:
        return run_tests(module, rest, tools)
    classes = borrowing if isinstance(borrowing, tuple) else (borrowing,)
    for name in dir(DesktopTest):
        for cls in classes:
            if name.startswith("test_") and name not in vars(cls):
                setattr(cls, name, None)
    return run_tests(module, rest, tools, defaultTest=[cls.__name__ for cls in classes])


X_DESKTOP_TOOLS = ("Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "xwd")


def run_tests(module, rest, tools=(), desktop_tools=X_DESKTOP_TOOLS, **unittest_args):
    """Runs module's test cases once the desktop's tools (and tools) are there, then ends every
    process the tests started, whatever happened."""
    for tool in (*desktop_tools, *tools):
        if shutil.which(tool) is None:
            print(f"missing tool: {tool}", file=sys.stderr)
            return 1

    # A test runner that gives up on us sends SIGTERM: end every process we started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    try:
        program = unittest.main(module=module, argv=[sys.argv[0], "-v", *rest], exit=False,
                                **unittest_args)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        for proc in reversed(_started):
            end(proc, timeout=2)


if __name__ == "__main__":
    sys.exit(main())
