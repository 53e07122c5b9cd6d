#!/usr/bin/env python3
"""The program's entry on Qt's offscreen platform: the two informational options, and the end
signals (SIGTERM, SIGINT, SIGHUP) ending it the way closing the window does.

A pseudo-terminal plays the indicator port: the test reads the stream from its master side,
sees the port's lock file while the program runs, sends the signal, and then checks the exit
status, that the lock file is gone and that the port was given back (the master sees the
hang-up of the last slave descriptor).
Nothing waits a fixed time: every wait polls with a bound.

Usage: test_entry.py --kvelta PATH --version VERSION [unittest arguments]
"""

import argparse
import errno
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_desktop import poll  # noqa: E402

KVELTA = None
VERSION = None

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
        os.close(self.master)


class Options(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kvelta-entry-")
        self.program = os.path.join(self.folder, "kvelta")
        shutil.copy2(KVELTA, self.program)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_program(self, *args):
        return subprocess.run([self.program, *args], env=bare_env(), capture_output=True,
                              text=True, timeout=30, cwd=self.folder)

    def test_version_without_a_display(self):
        result = self.run_program("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"kvelta {VERSION}\n")

    def test_help_says_what_it_is_and_where_the_settings_live(self):
        result = self.run_program("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("desktop monitor", result.stdout)
        self.assertIn("--version", result.stdout)
        # A copy in a writable folder keeps its settings beside itself.
        self.assertIn(os.path.join(self.folder, "save.ini"), result.stdout)
        # Answering is all it does: no settings file appears.
        self.assertFalse(os.path.exists(os.path.join(self.folder, "save.ini")))


class EndSignals(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kvelta-signal-")
        self.program = os.path.join(self.folder, "kvelta")
        shutil.copy2(KVELTA, self.program)
        self.port = Port()
        with open(os.path.join(self.folder, "save.ini"), "w") as ini:
            ini.write(f"[settings]\nport={self.port.path}\nshowmem=1\n")
        env = bare_env()
        env.update(QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(self.folder, "cfg"))
        self.log = open(os.path.join(self.folder, "stderr.log"), "w+")
        self.proc = subprocess.Popen([self.program], env=env, cwd=self.folder,
                                     stdout=subprocess.DEVNULL, stderr=self.log)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        self.port.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def streaming(self):
        self.port.drain()
        return b"/1" in self.port.received and b"/2" in self.port.received

    def check_ends_cleanly(self, number):
        poll(self.streaming, 15, "the indicator stream on the pseudo-terminal")
        locks = poll(lambda: lock_files(self.port.path), 5, "the port's lock file")

        self.proc.send_signal(number)
        code = self.proc.wait(15)

        self.assertEqual(code, 0, f"exit status after {signal.Signals(number).name}; "
                                  f"stderr: {self.stderr()}")
        leftover = [path for path in locks if os.path.exists(path)]
        self.assertEqual(leftover, [], "lock files left behind")
        # The master reports a hang-up only once no slave descriptor is open any more.
        poll(self.port.hung_up, 5, "the master side to see the port closed")

    def test_sigterm(self):
        self.check_ends_cleanly(signal.SIGTERM)

    def test_sigint(self):
        self.check_ends_cleanly(signal.SIGINT)

    def test_sighup(self):
        self.check_ends_cleanly(signal.SIGHUP)


def main():
    global KVELTA, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvelta", required=True)
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    KVELTA = os.path.abspath(args.kvelta)
    VERSION = args.version
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
