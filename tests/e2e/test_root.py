#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta run as root with an ordinary user's environment (`sudo -E kvelta`, an installed copy),
on a real X desktop (Xvfb, openbox, trayer from test_desktop.py).

The test makes a real user (useradd) with a fresh home and removes both afterwards. Root's run
keeps the user's HOME and XDG_RUNTIME_DIR as sudo -E does; a folder named like Qt's fallback for
root's runtime folder belongs to the user, so the program's last resort for its meeting folder,
in the user's cache, is reached too. Whatever root made in that home would be root's, and the user
could neither change nor remove it: afterwards every path in the home is still the user's. The
user then names his port the way the README shows, as himself, and his own start drives his
indicator (a pseudo-terminal of his) with no box and not a line of report.

Must run as root. Nothing waits a fixed time for something to happen: every wait polls with a
bound.

Usage: test_root.py --kvelta PATH --out DIR [unittest arguments]
"""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
import test_desktop as desktop_test  # noqa: E402
import test_install  # noqa: E402
from test_desktop import Desktop, poll, spawn, watch  # noqa: E402
from test_entry import Port  # noqa: E402

KVELTA = None

NOT_KEPT = ("Настройки не будут сохранены: Kvelta запущена от имени root, а файл настроек {ini} "
            "находится в папке пользователя {user}. Созданное там root принадлежало бы root, и "
            "{user} больше не смог бы сохранить свои настройки. Выбор на панели настроек "
            "действует до закрытия программы; чтобы он сохранялся, запускайте Kvelta от имени "
            "{user}, без sudo.")


RADIO2 = (24 + 40, 136 + 8)  # RadioButton2 "Отображения зан. памяти", panel open


def instances():
    """The sampler's instances: each processor, then their average."""
    return len(desktop_test.processor_numbers()) + 1


class Shown:
    """A window on show, for test_install's wait for the panel's slide to end."""

    settled = test_install.Running.settled

    def __init__(self, desktop, window):
        self.desktop, self.window = desktop, window


class User:
    """A real ordinary user with a fresh home, made for the test and removed after it."""

    def __init__(self):
        self.name = f"kvroot{os.getpid() % 100000}"
        subprocess.run(["useradd", "--create-home", "--user-group", "--shell", "/bin/sh",
                        self.name], check=True, timeout=30)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid, self.home = entry.pw_uid, entry.pw_gid, entry.pw_dir
        self.ini = os.path.join(self.home, ".config", "kvelta", "save.ini")

    def remove(self):
        subprocess.run(["userdel", "--remove", self.name], stderr=subprocess.DEVNULL,
                       timeout=30)

    def command(self, *args):
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", "--",
                *args]

    def not_his(self):
        """Every path in the home that is not the user's, with its owner."""
        paths = [self.home]
        for folder, folders, files in os.walk(self.home):
            paths += [os.path.join(folder, name) for name in folders + files]
        owners = ((path, os.lstat(path)) for path in paths)
        return [(path, info.st_uid, info.st_gid) for path, info in owners
                if (info.st_uid, info.st_gid) != (self.uid, self.gid)]


class RootWithTheUsersHome(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("only root can run as root with another user's home")
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-root-")
        os.chmod(cls.workdir, 0o755)  # the user's programs reach the desktop's sockets here
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        cls.desktop = Desktop(cls.workdir)
        cls.addClassCleanup(cls.desktop.stop)

    def setUp(self):
        self.user = User()
        self.addCleanup(self.user.remove)
        # An installed copy: under /opt, where even root keeps its settings in the configuration
        # folder rather than beside the program.
        prefix = tempfile.mkdtemp(prefix="kvelta-root-test-", dir="/opt")
        self.addCleanup(shutil.rmtree, prefix, True)
        os.chmod(prefix, 0o755)
        self.exe = os.path.join(prefix, "kvelta")
        shutil.copy2(KVELTA, self.exe)

        # What a login gives the user, and sudo -E passes on to root.
        runtime = os.path.join(self.workdir, f"runtime-{self.user.name}")
        os.mkdir(runtime, 0o700)
        os.chown(runtime, self.user.uid, self.user.gid)
        self.addCleanup(shutil.rmtree, runtime, True)
        self.env = dict(self.desktop.env)
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            self.env.pop(name, None)
        self.env.update(HOME=self.user.home, USER=self.user.name, LOGNAME=self.user.name,
                        XDG_RUNTIME_DIR=runtime)

        # Root's own fallback for a runtime folder (runtime-root in the temporary folder) taken
        # by someone else: the program's last resort is a folder in the cache under HOME.
        temporary = os.path.join(self.workdir, f"tmp-{self.user.name}")
        os.mkdir(temporary)
        os.chmod(temporary, 0o1777)
        self.addCleanup(shutil.rmtree, temporary, True)
        taken = os.path.join(temporary, "runtime-root")
        os.mkdir(taken, 0o700)
        os.chown(taken, self.user.uid, self.user.gid)
        self.root_env = dict(self.env, TMPDIR=temporary)

        # The user's indicator: a pseudo-terminal of his.
        self.port = Port()
        self.addCleanup(self.port.close)
        os.chown(self.port.path, self.user.uid, self.user.gid)

    def run_program(self, name, command, env):
        log = os.path.join(desktop_test.LOGS, f"{name}-{self.user.name}.log")
        proc = spawn(command, cwd="/", env=env, stdout=subprocess.DEVNULL, log=log)
        self.addCleanup(desktop_test.end, proc)
        window = poll(lambda: self.window_of(proc), 20, f'the window "{desktop_test.TITLE}"')
        return proc, window, log

    def window_of(self, proc):
        if proc.poll() is not None:
            raise AssertionError(f"kvelta ended early with status {proc.returncode}")
        found = self.desktop.windows(proc.pid, desktop_test.TITLE)
        return found[0] if found else None

    def end(self, proc):
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(15), 0)

    def lines(self, log):
        with open(log, encoding="utf-8") as text:
            return text.read().splitlines()

    def runs_of(self, lines):
        """Whether the port has received two whole runs of these lines and nothing else."""
        self.port.drain()
        received = b"".join(chunk[:1] for chunk in self.port.received.split(b"/")[1:])
        run = "".join(str(line) for line in lines).encode()
        return len(received) >= 2 * len(run) and \
            (run * (len(received) // len(run) + 1)).startswith(received)

    def streaming(self):
        self.port.drain()
        return b"/1" in self.port.received and b"/2" in self.port.received

    def test_nothing_of_roots_lands_in_the_users_home_and_his_next_start_opens_his_port(self):
        not_kept = NOT_KEPT.format(ini=self.user.ini, user=self.user.name)

        # A fresh home: root's run says where its settings would have gone and why they do not,
        # and goes on (with the first start's default port, which is no port here).
        root, _, log = self.run_program("root-fresh", [self.exe], self.root_env)
        poll(lambda: not_kept in self.lines(log), 15, "the line on the settings not kept")
        self.end(root)
        self.assertEqual(self.user.not_his(), [], "paths in the user's home that are not his")

        # The user names his port as the README shows, with nothing but his own rights.
        written = subprocess.run(self.user.command(
            "sh", "-c", 'mkdir -p "$HOME/.config/kvelta" && '
                        f'printf "[settings]\\nport={self.port.path}\\nshowmem=1\\n" '
                        '> "$HOME/.config/kvelta/save.ini"'),
            env=self.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(written.returncode, 0, written.stderr)
        with open(self.user.ini, "rb") as ini:
            his = ini.read()
        before = os.stat(self.user.ini)

        # Root's run reads his settings and drives his port. Root picks the memory load for line
        # 3: the choice holds for the run (the stream takes its shape), and is written nowhere.
        root, window, log = self.run_program("root-his-settings", [self.exe], self.root_env)
        poll(self.streaming, 15, "root's run streaming to the user's port")
        self.assertIn(not_kept, self.lines(log))
        shown = Shown(self.desktop, window)
        box = poll(lambda: self.desktop.windows(root.pid, desktop_test.BOX_TITLE), 10,
                   "the box on the settings not kept")[0]
        self.desktop.run("xdotool", "windowactivate", "--sync", str(box), "key", "Return")
        poll(lambda: not self.desktop.windows(root.pid, desktop_test.BOX_TITLE), 5,
             "the box to close")
        self.desktop.click(window, *desktop_test.TOGGLE)
        shown.settled()
        self.desktop.click(window, *RADIO2)
        # The panel has closed the port: what the port got before is all there.
        poll(lambda: not self.port.drain(), 5, "the port closed while the panel is open")
        self.port.received = b""
        self.desktop.click(window, *desktop_test.TOGGLE)
        memory_run = [line for line, _ in desktop_test.expected_run(instances(), 0)]
        poll(lambda: self.runs_of(memory_run), 15, "runs with the memory load on line 3")
        self.end(root)
        poll(self.port.hung_up, 5, "the port given back")
        self.assertEqual(self.user.not_his(), [], "paths in the user's home that are not his")
        with open(self.user.ini, "rb") as ini:
            self.assertEqual(ini.read(), his)
        self.assertEqual(os.stat(self.user.ini).st_mtime_ns, before.st_mtime_ns)

        # His own start: the port opens at once, no box comes and nothing is reported.
        self.port.received = b""
        own, window, log = self.run_program("user", self.user.command(self.exe), self.env)
        poll(self.streaming, 15, "the user's run streaming to his port")
        self.assertTrue(watch(lambda: self.desktop.windows(own.pid, desktop_test.BOX_TITLE) == [],
                              1.0), "a box at the user's start")
        self.end(own)
        self.assertEqual(self.lines(log), [])
        self.assertEqual(self.user.not_his(), [], "paths in the user's home that are not his")


def main():
    global KVELTA
    args, rest = e2e_setup.arguments(__doc__, "e2e-root-logs", sim=False)
    KVELTA, desktop_test.OUT, desktop_test.LOGS = args.kvelta, args.out, args.logs
    return desktop_test.run_tests(__name__, rest, ("setpriv", "useradd", "userdel"))


if __name__ == "__main__":
    sys.exit(main())
