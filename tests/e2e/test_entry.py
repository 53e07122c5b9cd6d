#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program's entry: the two informational options; a mistake on the command line, which is
one line and status 2 with nothing opened or written; Qt's own options, which it takes; a start
with no display at all, which says in one line how to run without one; the end signals
(SIGTERM, SIGINT, SIGHUP) ending it the way closing the window does, also when they come in a
burst or while the settings panel is open, and a display that goes away or stops answering under
the running program (on a bare X server, Xvfb).

A pseudo-terminal plays the indicator port: the test reads the stream from its master side,
sees the port's lock file while the program runs, sends the signal, and then checks the exit
status, that the lock file is gone and that the port was given back (the master sees the
hang-up of the last slave descriptor).
Nothing waits a fixed time: every wait polls with a bound.

Without a screen, as the systemd user unit runs it (its own Environment= and ExecStart=), the
program shows no box: every report, and what becomes of the port, is one line on standard error,
and nothing else is written there.

Usage: test_entry.py --kvelta PATH --version VERSION --unit KVELTA.SERVICE.IN
                     [unittest arguments]
"""

import argparse
import errno
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_desktop import first_line, poll  # noqa: E402

KVELTA = None
VERSION = None
UNIT = None

# QSerialPort keeps its lock files in the first of these that is usable; on Debian /var/lock
# leads to /run/lock.
LOCK_DIRS = ("/var/lock", "/run/lock", "/tmp", "/var/tmp")


def bare_env():
    """The environment of a machine without a desktop."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "DBUS_", "DISPLAY", "WAYLAND", "XDG_"))}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


def lock_files(slave_path):
    """Lock files naming the pseudo-terminal (LCK..pts_N for /dev/pts/N)."""
    name = "LCK.." + slave_path[len("/dev/"):].replace("/", "_")
    found = set()
    for folder in LOCK_DIRS:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            found.add(os.path.realpath(path))
    return found


def holds_flock(pid):
    """Whether the process holds a flock() (the kernel's table of locks names it)."""
    with open("/proc/locks") as locks:
        return any(line.split()[1:2] == ["FLOCK"] and line.split()[4:5] == [str(pid)]
                   for line in locks)


def lock_owner(path):
    """The PID a lock file names, or None when it is gone or names none."""
    try:
        with open(path, "rb") as lock:
            return int(lock.readline().strip() or b"0")
    except (FileNotFoundError, ValueError):
        return None


class Port:
    """A pseudo-terminal: the program opens the slave by its path, the test reads the master."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        # Raw, so the bytes arrive as they were written.
        attrs = termios.tcgetattr(slave)
        attrs[3] &= ~(termios.ICANON | termios.ECHO)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        # Our own slave descriptor closes now, so the master sees a hang-up once the program's
        # descriptor closes too.
        os.close(slave)
        os.set_blocking(self.master, False)
        self.received = b""
        # The line state as a terminal program would find it; the program gives it back.
        self.found = termios.tcgetattr(self.master)

    def drain(self):
        """Reads what is there; returns False once the master reports the slave side hung up."""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except BlockingIOError:
                return True
            except OSError as error:
                if error.errno == errno.EIO:  # no slave descriptor open any more
                    return False
                raise
            if not chunk:
                return False
            self.received += chunk

    def hung_up(self):
        ready = select.poll()
        ready.register(self.master, select.POLLIN | select.POLLHUP)
        events = ready.poll(0)
        return bool(events) and any(e & select.POLLHUP for _, e in events) and not self.drain()

    def close(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1


class Options(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kvelta-entry-")
        self.program = os.path.join(self.folder, "kvelta")
        shutil.copy2(KVELTA, self.program)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_program(self, *args, **env_update):
        env = bare_env()
        env.update(env_update)
        return subprocess.run([self.program, *args], env=env, capture_output=True,
                              text=True, timeout=30, cwd=self.folder)

    def test_version_without_a_display(self):
        result = self.run_program("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"kvelta {VERSION}\n")

    def test_help_says_what_it_is_and_where_the_settings_live(self):
        # In the language the window would speak: the program's own under C.
        for lang, words in (("C.UTF-8", "монитор загрузки"), ("ru_RU.UTF-8", "монитор загрузки"),
                            ("en_US.UTF-8", "desktop monitor"), ("de_DE.UTF-8", "desktop monitor")):
            with self.subTest(lang=lang):
                result = self.run_program("--help", LANG=lang, LC_ALL=lang)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(words, result.stdout)
                self.assertIn("--version", result.stdout)
                # What line 3 carries under each value of showmem, and the start in the tray.
                self.assertIn("showmem=1", result.stdout)
                self.assertIn("showmem=0", result.stdout)
                self.assertIn("--hidden", result.stdout)
        # A copy in a writable folder keeps its settings beside itself.
        self.assertIn(os.path.join(self.folder, "save.ini"), result.stdout)
        # Answering is all it does: no settings file appears.
        self.assertFalse(os.path.exists(os.path.join(self.folder, "save.ini")))

    def test_a_mistake_is_one_line_and_status_2(self):
        # With a display there, and a settings file naming a port that opens: the program would
        # take both if it went on.
        ini = os.path.join(self.folder, "save.ini")
        port = Port()
        self.addCleanup(port.close)
        settings = f"[settings]\nport={port.path}\nshowmem=1\n"
        with open(ini, "w") as out:
            out.write(settings)
        for args, lang, line in (
                (["--bogus"], "C.UTF-8", "kvelta: неизвестный параметр «--bogus»; параметры: "
                                         "kvelta --help"),
                (["-v"], "en_US.UTF-8", 'kvelta: unknown option "-v"; for the options, see '
                                        'kvelta --help'),
                # A mistake wins over the help that came first, and over --hidden.
                (["--help", "--hidde"], "en_US.UTF-8", 'kvelta: unknown option "--hidde"; for '
                                                       'the options, see kvelta --help'),
                (["--hidden", "-style"], "en_US.UTF-8", 'kvelta: option "-style" needs a value; '
                                                        'for the options, see kvelta --help'),
                (["COM3"], "en_US.UTF-8", 'kvelta: unexpected argument "COM3": the program '
                                          'takes no names or files; for the options, see '
                                          'kvelta --help')):
            with self.subTest(args=args):
                result = self.run_program(*args, LANG=lang, LC_ALL=lang, QT_QPA_PLATFORM="offscreen")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, line + "\n")
                self.assertEqual(result.stdout, "")
                # No window (the settings are read as the window is made), no port, no file.
                with open(ini) as kept:
                    self.assertEqual(kept.read(), settings)
                self.assertEqual(lock_files(port.path), set())
                self.assertEqual(sorted(os.listdir(self.folder)), ["kvelta", "save.ini"])

    def test_a_start_without_a_display_says_how_to_run_without_one(self):
        runtime = tempfile.mkdtemp(prefix="kvelta-runtime-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        os.chmod(runtime, 0o700)
        dead = next(f":{n}" for n in range(900, 1000)
                    if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        for name, env in (
                ("nothing at all", {}),
                ("an X display that does not answer, and no Wayland",
                 {"DISPLAY": dead, "WAYLAND_DISPLAY": "wayland-gone", "XDG_RUNTIME_DIR": runtime}),
                ("X11 named, and no X display", {"QT_QPA_PLATFORM": "xcb"}),
                ("Wayland named, and no compositor",
                 {"QT_QPA_PLATFORM": "wayland", "XDG_RUNTIME_DIR": runtime})):
            for lang, words in (("C.UTF-8", "нет дисплея"), ("en_US.UTF-8", "no display")):
                with self.subTest(name, lang=lang):
                    result = self.run_program(LANG=lang, LC_ALL=lang, **env)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    for said in (words, "systemctl --user enable --now kvelta.service",
                                 "QT_QPA_PLATFORM=offscreen"):
                        self.assertIn(said, lines[0])
                    self.assertEqual(os.listdir(self.folder), ["kvelta"], "a file was made")

    def test_a_platform_that_does_not_exist_keeps_qts_own_words(self):
        # A misspelt platform is not a missing display: Qt names it and lists the real ones.
        result = self.run_program(QT_QPA_PLATFORM="offscren")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('Could not find the Qt platform plugin "offscren"', result.stderr)
        self.assertNotIn("нет дисплея", result.stderr)


class Running(unittest.TestCase):
    """A copy of the program in a folder of its own, driving the pseudo-terminal."""

    def bare_x_server(self, *options):
        """An X server (Xvfb) with no window manager, ended with the test; its display."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
             "-nolisten", "tcp", *options],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(self.end_xvfb)
        return ":" + first_line(read_end, "Xvfb")

    def end_xvfb(self):
        if self.xvfb.poll() is None:
            self.xvfb.send_signal(signal.SIGCONT)  # one that a test stopped
            self.xvfb.kill()
            self.xvfb.wait()

    def launch(self, port_name, command=None, stderr=None, settings=None, args=(),
               **env_update):
        self.folder = tempfile.mkdtemp(prefix="kvelta-signal-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.program = os.path.join(self.folder, "kvelta")
        shutil.copy2(KVELTA, self.program)
        with open(os.path.join(self.folder, "save.ini"), "w") as ini:
            ini.write(settings or f"[settings]\nport={port_name}\nshowmem=1\n")
        # A session's own runtime folder, as a login or the service manager gives it.
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        env = bare_env()
        env.update(XDG_CONFIG_HOME=os.path.join(self.folder, "cfg"), XDG_RUNTIME_DIR=runtime,
                   **env_update)
        self.log = open(os.path.join(self.folder, "stderr.log"), "w+")
        self.addCleanup(self.log.close)
        self.env = env
        self.proc = subprocess.Popen([*(command or [self.program]), *args], env=env,
                                     cwd=self.folder,
                                     stdout=subprocess.DEVNULL, stderr=stderr or self.log)
        self.addCleanup(self.kill)

    def start(self, **env_update):
        self.port = Port()
        self.addCleanup(self.port.close)
        self.launch(self.port.path, **env_update)
        poll(self.streaming, 15, "the indicator stream on the pseudo-terminal")
        self.locks = poll(lambda: lock_files(self.port.path), 5, "the port's lock file")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def streaming(self):
        self.port.drain()
        return b"/1" in self.port.received and b"/2" in self.port.received

    def check_port_given_back(self):
        # Our lock files, by the PID in their first line; other programs on this machine may
        # take the freed port and its lock name at once.
        leftover = [path for path in self.locks if lock_owner(path) == self.proc.pid]
        self.assertEqual(leftover, [], "lock files left behind")
        # The master reports a hang-up only once no slave descriptor is open any more.
        poll(self.port.hung_up, 5, "the master side to see the port closed")
        self.assertEqual(termios.tcgetattr(self.port.master), self.port.found,
                         "the line state is not the one the port was found in")


class ToolkitOptions(Running):
    """Qt's own options stay Qt's: a start with each runs and drives the indicator."""

    def check_runs(self, args, seen=None, **env_update):
        self.port = Port()
        self.addCleanup(self.port.close)
        self.launch(self.port.path, args=args, **env_update)
        poll(self.streaming, 15, f"the stream with {args}")
        if seen:
            seen()
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(15), 0, self.stderr())

    def test_the_application_objects_options(self):
        for args in (["-platform", "offscreen"], ["--platform", "offscreen"],
                     ["-platform", "offscreen", "--hidden"], ["-style", "fusion"],
                     ["-style=fusion"], ["-reverse"], ["-qwindowgeometry", "461x160+10+10"],
                     ["-qwindowtitle", "Kvelta"], ["-stylesheet=/dev/null"]):
            with self.subTest(args=args):
                env = {} if "offscreen" in args else {"QT_QPA_PLATFORM": "offscreen"}
                self.check_runs(args, **env)

    def test_the_x11_plugins_options(self):
        # A bare X server named by -display alone: no DISPLAY, no platform named.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.kill)
        display = ":" + first_line(read_end, "Xvfb")

        def window_there():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": display},
                                  capture_output=True, text=True, timeout=20).stdout
            return '"Kvelta"' in tree

        # Qt took the option, and did not merely let it by: the window is on that display.
        self.check_runs(["-display", display, "-geometry", "+20+20", "-name", "kvelta",
                         "-nograb"],
                        seen=lambda: poll(window_there, 10, "the window on the display named"))


class EndSignals(Running):
    def setUp(self):
        self.start(QT_QPA_PLATFORM="offscreen")

    def pending(self, number):
        """Whether the signal still waits to be delivered (a repeat would merge into it)."""
        try:
            with open(f"/proc/{self.proc.pid}/status") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
        except FileNotFoundError:
            return False
        bit = 1 << (number - 1)
        return any(int(fields.get(key, "0"), 16) & bit for key in ("SigPnd", "ShdPnd"))

    def check_ends_cleanly(self, *numbers):
        for number in numbers:
            self.proc.send_signal(number)
            # The next one comes as soon as this one has been taken: 0 ms apart, unmerged.
            poll(lambda: not self.pending(number), 5, "the signal to be delivered",
                 interval=0.0005)
        code = self.proc.wait(15)

        names = "+".join(signal.Signals(n).name for n in numbers)
        self.assertEqual(code, 0, f"exit status after {names}; stderr: {self.stderr()}")
        self.check_port_given_back()
        self.assertEqual(self.stderr(), "", "a program that runs quietly says nothing")

    def test_sigterm(self):
        self.check_ends_cleanly(signal.SIGTERM)

    def test_sigint(self):
        self.check_ends_cleanly(signal.SIGINT)

    def test_sighup(self):
        self.check_ends_cleanly(signal.SIGHUP)

    def test_sigquit(self):
        self.check_ends_cleanly(signal.SIGQUIT)

    def test_sigusr1(self):
        self.check_ends_cleanly(signal.SIGUSR1)

    def test_sigusr2(self):
        self.check_ends_cleanly(signal.SIGUSR2)

    def test_a_second_signal_while_closing_changes_nothing(self):
        # Ctrl+C pressed twice, and a logout's SIGHUP followed by the session's SIGTERM.
        self.check_ends_cleanly(signal.SIGINT, signal.SIGINT, signal.SIGHUP, signal.SIGTERM)


class Ends(Running):
    """Ends that no window close announces: a report line into a pipe nobody reads any more, and a
    copy killed outright, after which the next start must find the port as free as it is."""

    def test_a_report_into_a_pipe_whose_reader_has_gone_ends_nothing(self):
        # `kvelta 2>&1 | head -n1`: the reader takes one line and goes.
        links = tempfile.mkdtemp(prefix="kvelta-by-id-")
        self.addCleanup(shutil.rmtree, links, ignore_errors=True)
        link = os.path.join(links, "indicator")
        read_end, write_end = os.pipe()
        self.launch(link, stderr=write_end, QT_QPA_PLATFORM="offscreen")
        os.close(write_end)
        self.assertIn(b"COM", os.read(read_end, 4096), "the report of the missing port")
        os.close(read_end)

        # The next reports (the port open, then lost) go into the broken pipe.
        self.port = Port()
        self.addCleanup(self.port.close)
        os.symlink(self.port.path, link)
        poll(self.streaming, 10, "the stream once the indicator is plugged in")
        self.locks = lock_files(self.port.path)
        self.assertIsNone(self.proc.poll())
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(15), 0)
        self.check_port_given_back()

    def test_a_start_after_a_copy_was_killed_takes_the_port(self):
        self.start(QT_QPA_PLATFORM="offscreen")
        killed = self.proc.pid
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        # Its lock stays behind with its PID, and a pseudo-terminal keeps its exclusive mode for
        # as long as the other side is open.
        self.assertEqual([lock_owner(path) for path in self.locks], [killed])
        self.port.received = b""
        self.proc = subprocess.Popen([self.program], env=self.env, cwd=self.folder,
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        poll(self.streaming, 10, "the stream from the new start")
        self.assertEqual([lock_owner(path) for path in self.locks], [self.proc.pid])
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(15), 0, self.stderr())


class CorrectedSettings(Running):
    """Values in save.ini that the program cannot use as they stand: each is told of in one line,
    with the key, what the file held and what is used instead."""

    def test_each_corrected_value_is_one_line(self):
        long_name = "ttyUSB0-with-a-name-far-too-long"
        for stored, expected in (
                ("showmem=abc", "{ini}: [settings] showmem=abc — не число; взято 1"),
                ("showmem=5", "{ini}: [settings] showmem=5 — ни 0, ни 1; взято 0"),
                ("showmem=1", None)):
            with self.subTest(stored=stored):
                self.launch(None, settings=f"[settings]\nport={long_name}\n{stored}\n",
                            QT_QPA_PLATFORM="offscreen")
                ini = os.path.join(self.folder, "save.ini")
                lines = poll(lambda: [line for line in self.stderr().splitlines()
                                      if "COM-порт" in line] and self.stderr().splitlines(),
                             15, "the report of the missing port")
                cut = f"{{ini}}: [settings] port длиннее 23 знаков; взято «{long_name[:23]}»"
                wanted = [cut] + ([expected] if expected else [])
                self.assertEqual([line for line in lines if "[settings]" in line],
                                 [text.format(ini=ini) for text in wanted])
                self.proc.send_signal(signal.SIGTERM)
                self.assertEqual(self.proc.wait(15), 0)


    def test_a_path_longer_than_a_text_read_takes_is_one_line(self):
        # An absolute path is kept whole up to the system's limit, but a text read of the file
        # takes 2047 characters: a longer one is told of once, with its length.
        long_path = "/dev/" + "p" * 4099
        self.launch(None, settings=f"[settings]\nport={long_path}\nshowmem=1\n",
                    QT_QPA_PLATFORM="offscreen")
        ini = os.path.join(self.folder, "save.ini")
        lines = poll(lambda: [line for line in self.stderr().splitlines()
                              if "COM-порт" in line] and self.stderr().splitlines(),
                     15, "the report of the missing port")
        self.assertEqual([line for line in lines if "[settings]" in line],
                         [f"{ini}: [settings] port длиной {len(long_path)} знаков; прочитаны "
                          "первые 2047"])
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(15), 0)

class BusyAtStart(Running):
    """A port that another program holds as Kvelta starts, and lets go a little later: the stream
    comes without the user, and the box that said the port was busy (on a bare X server, where
    nobody answers it) goes by itself once it does."""

    def setUp(self):
        self.display = self.bare_x_server()
        self.port = Port()
        self.addCleanup(self.port.close)

    def boxes(self):
        """The program's error boxes on show: windows titled as the program's file is named
        ("kvelta"), not as its window ("Kvelta"), which xdotool's search would take for one."""
        env = dict(os.environ, DISPLAY=self.display)

        def run(*args):
            return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                                  timeout=20).stdout

        found = run("search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", "^kvelta$")
        return [w for w in found.split() if run("getwindowname", w).rstrip("\n") == "kvelta"]

    def check_taken_once_free(self, hold, let_go, holder):
        held = hold(self.port.path)
        self.launch(self.port.path, QT_QPA_PLATFORM="xcb", DISPLAY=self.display)
        poll(lambda: "Порт занят другой программой" in self.stderr(), 15, "the busy report")
        # The box and its line name the port, who holds it, and that Kvelta takes it once free.
        report = (f"{self.port.path}: Порт занят другой программой. Порт {self.port.path} "
                  f"{holder(held)}. Kvelta откроет его сама, как только он освободится.")
        self.assertEqual(self.stderr().splitlines()[0], report)
        poll(self.boxes, 10, "the box that says the port is busy")
        self.port.drain()
        self.assertNotIn(b"/1", self.port.received, "written into the holder's session")
        let_go(held)
        poll(self.streaming, 5, "the stream once the port is free")
        poll(lambda: not self.boxes(), 5, "the box to go once the port carries the readings")
        self.locks = lock_files(self.port.path)
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(15), 0, self.stderr())

    def test_held_in_exclusive_mode(self):
        def hold(path):
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            fcntl.ioctl(fd, termios.TIOCEXCL)
            return fd

        def let_go(fd):
            fcntl.ioctl(fd, termios.TIOCNXCL)
            os.close(fd)

        self.check_taken_once_free(hold, let_go, lambda fd: "держит другая программа")

    def test_held_by_picocom(self):
        def hold(path):
            pid, terminal = pty.fork()
            if pid == 0:
                os.execvp("picocom", ["picocom", "-b", "9600", path])
            os.set_blocking(terminal, False)
            poll(lambda: holds_flock(pid), 10, "picocom's flock")
            return pid, terminal

        def let_go(holder):
            pid, terminal = holder
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
            os.close(terminal)

        self.check_taken_once_free(hold, let_go,
                                   lambda holder: f"держит picocom (PID {holder[0]})")


class UnderTheServiceManager(Running):
    """The systemd user unit's command and environment, with the indicator plugged in late and
    unplugged again: the reports are the only output, line by line, and no box waits for an OK
    (the indicator stream goes on as after one)."""

    def unit(self):
        """The unit's environment and the command line of its ExecStart for this copy."""
        env, command = {}, None
        with open(UNIT) as unit:
            for line in unit:
                key, _, value = line.strip().partition("=")
                if key == "Environment":
                    name, _, setting = value.partition("=")
                    env[name] = setting
                elif key == "ExecStart":
                    command = value.split()
        return env, command

    def check_reports(self, lang, expected):
        env, command = self.unit()
        self.assertEqual(env.get("QT_QPA_PLATFORM"), "offscreen")
        links = tempfile.mkdtemp(prefix="kvelta-by-id-")
        self.addCleanup(shutil.rmtree, links, ignore_errors=True)
        link = os.path.join(links, "usb-Indicator_0001-if00-port0")
        env.update(LANG=lang, LC_ALL=lang, LANGUAGE="")
        self.launch(link, **env, command=None)
        # The unit names the installed program; here it is this copy.
        self.assertTrue(command[0].endswith("/kvelta"), command)

        def lines():
            return self.stderr().splitlines()

        poll(lambda: len(lines()) >= 1, 15, "the report of the missing port")
        self.assertIsNone(self.proc.poll(), "the program goes on")

        self.port = Port()
        self.addCleanup(self.port.close)
        os.symlink(self.port.path, link)
        poll(self.streaming, 10, "the stream once the indicator is plugged in")
        poll(lambda: len(lines()) >= 2, 5, "the report of the port back")

        device = self.port.path
        self.port.close()
        poll(lambda: len(lines()) >= 3, 10, "the report of the port lost")
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(15), 0)
        # One event, one line, each naming the port.
        # The system's own words for the failed write: the hung-up terminal's error.
        reason = os.strerror(errno.EIO)
        self.assertEqual(lines(), [text.format(link=link, device=device, reason=reason)
                                   for text in expected])

    def test_reports_are_lines_on_standard_error(self):
        self.check_reports("C.UTF-8", [
            "{link}: Попытка открыть несуществующий COM-порт. Порта {link} сейчас нет. Kvelta "
            "откроет его сама, как только устройство появится.",
            "Порт {link} открыт",
            "{link} ({device}): Ошибка записи в порт. Порт {link} отключён или не отвечает. "
            "Kvelta откроет его снова сама, как только устройство вернётся [{reason}].",
        ])

    def test_an_english_reader_gets_them_in_english(self):
        self.check_reports("en_US.UTF-8", [
            "{link}: There is no such serial port. Port {link} is not there now. Kvelta opens it "
            "by itself as soon as the device is there.",
            "Port {link} is open",
            "{link} ({device}): Writing to the port failed. Port {link} is disconnected or does "
            "not answer. Kvelta opens it again by itself as soon as the device is back [{reason}].",
        ])


class EndWithThePanelOpen(Running):
    """SIGTERM while the settings panel is open, on a bare X server (Xvfb): the panel has closed
    the port, and the signal ends the program through the window's own close, as at any other
    time, not through the grace timer's cut (status 128 + SIGTERM)."""

    def setUp(self):
        self.display = self.bare_x_server()
        self.start(QT_QPA_PLATFORM="xcb", DISPLAY=self.display)

    def test_sigterm_with_the_panel_open_ends_through_the_close(self):
        env = dict(self.env, DISPLAY=self.display)

        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.proc.pid), "--name", "^Kvelta$"], env=env,
                                   capture_output=True, text=True, timeout=10).stdout.split()
            return found[0] if found else None

        toggle = (328 + 57, 128 + 12)  # Button1 ">> Настройки"
        subprocess.run(["xdotool", "mousemove", "--window", poll(window, 10, "the window"),
                        *map(str, toggle), "click", "1"], env=env, check=True, timeout=10)
        # Opening the panel closes the port: the sign that it is open.
        poll(self.port.hung_up, 10, "the port closed by the open panel")
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(15), 0, self.stderr())
        self.assertEqual(self.stderr(), "", "a program that runs quietly says nothing")
        leftover = [path for path in self.locks if lock_owner(path) == self.proc.pid]
        self.assertEqual(leftover, [], "lock files left behind")


class LostDisplay(Running):
    """Kvelta on a bare X server (Xvfb) that dies or freezes under it."""

    def setUp(self):
        self.start(QT_QPA_PLATFORM="xcb", DISPLAY=self.bare_x_server("-noreset"))

    def test_the_x_server_going_away_releases_the_port(self):
        self.xvfb.kill()
        self.xvfb.wait()
        code = self.proc.wait(15)
        # Qt ends the program itself when its display connection breaks.
        self.assertNotEqual(code, 0, self.stderr())
        self.check_port_given_back()

    def test_a_close_that_hangs_on_a_frozen_display_still_releases_the_port(self):
        # A stopped X server answers nothing, so closing the window waits on it for ever.
        self.xvfb.send_signal(signal.SIGSTOP)
        sent = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(20)
        waited = time.monotonic() - sent
        self.assertEqual(code, 128 + signal.SIGTERM, self.stderr())
        self.assertLess(waited, 15, "the grace time for the close")
        self.check_port_given_back()


def main():
    global KVELTA, VERSION, UNIT
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvelta", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--unit", required=True)
    args, rest = parser.parse_known_args()
    KVELTA = os.path.abspath(args.kvelta)
    VERSION = args.version
    UNIT = os.path.abspath(args.unit)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
