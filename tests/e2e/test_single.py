#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One copy at a time, on a real X desktop: a second start of the same copy (same user, same
settings file) hands over to the running one, which brings its window back, and ends at once;
copies with settings files of their own run side by side; a copy that crashed blocks nothing.

The desktop (Xvfb, openbox, trayer), the program and the indicator simulator come from
test_desktop.py; the desktop's XDG_RUNTIME_DIR is a folder of the test's own. Nothing waits a
fixed time for something to happen: every wait polls with a bound.

Usage: test_single.py --kvelta PATH --sim PATH --out DIR [unittest arguments]
"""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as desktop_test  # noqa: E402
from test_desktop import REFRESH_S, poll, spawn  # noqa: E402


class SingleCopyTest(desktop_test.DesktopTest):
    def hidden(self, kvelta):
        info = kvelta.info()
        return info and not info["viewable"] and self.desktop.wm_state(kvelta.window) == "Withdrawn"

    def shown(self, kvelta):
        info = kvelta.info()
        return info and info["viewable"] and self.desktop.wm_state(kvelta.window) == "Normal"

    def start_again(self, kvelta, name):
        """Starts the same copy once more; returns its exit status and how long it ran."""
        started = time.monotonic()
        again = spawn([kvelta.exe], cwd=kvelta.dir, env=self.desktop.env,
                      stdout=subprocess.DEVNULL,
                      log=os.path.join(desktop_test.LOGS, f"{self.case()}-{name}.log"))
        try:
            code = again.wait(10)
        except subprocess.TimeoutExpired:
            again.kill()
            again.wait()
            self.fail("the second start did not end")
        return code, time.monotonic() - started

    def test_a_second_start_brings_the_first_window_back(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        poll(lambda: self.desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")
        self.desktop.run("xdotool", "windowminimize", str(kvelta.window))
        poll(lambda: self.hidden(kvelta), 10, "the window to go to the notification area")
        # A copy that has run for an hour holds a lock as old: its age makes it no less held.
        runtime = self.desktop.env["XDG_RUNTIME_DIR"]
        hour_ago = time.time() - 3600
        for name in os.listdir(runtime):
            if name.startswith("kvelta-") and name.endswith(".lock"):
                os.utime(os.path.join(runtime, name), (hour_ago, hour_ago))

        code, took = self.start_again(kvelta, "again")
        self.assertEqual(code, 0)
        self.assertLess(took, 1.0, "the second start ends at once")
        poll(lambda: self.shown(kvelta), 5, "the first window to come back")
        self.assertIsNone(kvelta.proc.poll(), "the first copy runs on")
        self.assertEqual(self.desktop.windows(kvelta.pid, desktop_test.TITLE), [kvelta.window])
        self.assertEqual(kvelta.boxes(), [], "no box: the port was never fought over")
        since = time.monotonic()
        poll(lambda: sim.messages(since), 3 * REFRESH_S, "the stream going on")

    def test_copies_with_their_own_settings_run_side_by_side(self):
        sims = [self.simulator(f"sim{i}") for i in (1, 2)]
        copies = [self.start(port=sim.port) for sim in sims]
        since = time.monotonic()
        for sim in sims:
            poll(lambda: sim.messages(since), 5 * REFRESH_S, "each copy's own stream")
        for kvelta in copies:
            self.assertIsNone(kvelta.proc.poll())
            self.assertTrue(self.shown(kvelta))
            self.assertEqual(kvelta.boxes(), [])

    def start_copy(self, kvelta, name, env):
        """Starts the same copy (its folder, its settings) in another environment."""
        return spawn([kvelta.exe], cwd=kvelta.dir, env=env, stdout=subprocess.DEVNULL,
                     log=os.path.join(desktop_test.LOGS, f"{self.case()}-{name}.log"))

    def log_of(self, name):
        with open(os.path.join(desktop_test.LOGS, f"{self.case()}-{name}.log")) as log:
            return log.read()

    def unit_env(self):
        """The user unit's environment: no display, Qt's offscreen platform, the session's own
        runtime folder."""
        env = {k: v for k, v in self.desktop.env.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env["QT_QPA_PLATFORM"] = "offscreen"
        return env

    def test_a_desktop_start_while_the_unit_runs_says_how_to_get_the_window(self):
        sim = self.simulator()
        # The copy's folder and settings, first run by the unit.
        kvelta = self.start(port=sim.port)
        kvelta.stop()
        unit = self.start_copy(kvelta, "unit", self.unit_env())
        self.addCleanup(desktop_test.end, unit)
        since = time.monotonic()
        poll(lambda: sim.messages(since), 5 * REFRESH_S, "the unit's copy driving the indicator")

        desktop = self.start_copy(kvelta, "desktop", self.desktop.env)
        self.addCleanup(desktop_test.end, desktop)
        box = poll(lambda: self.desktop.windows(desktop.pid, desktop_test.BOX_TITLE), 20,
                   "the box that says the service has the indicator")[0]
        self.assertEqual(self.desktop.windows(desktop.pid, desktop_test.TITLE), [],
                         "a second window next to the service")
        self.desktop.run("xdotool", "windowactivate", "--sync", str(box), "key", "Return")
        self.assertNotEqual(desktop.wait(10), 0, "a start that did not happen reports failure")
        self.assertIn(f"Kvelta уже управляет индикатором без окна, как служба kvelta "
                      f"(PID {unit.pid}). Чтобы открыть окно, остановите службу: "
                      f"systemctl --user stop kvelta", self.log_of("desktop"))
        # The unit's copy goes on as it was, and says nothing: no Qt remark on a window it has not.
        self.assertIsNone(unit.poll())
        since = time.monotonic()
        poll(lambda: sim.messages(since), 3 * REFRESH_S, "the unit's stream going on")
        self.assertEqual(self.log_of("unit"), "")

    def test_a_start_without_a_display_leaves_the_desktop_copy_alone(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        poll(lambda: self.desktop.tray_icons_of(kvelta.pid), 10, "the tray icon")
        self.desktop.run("xdotool", "windowminimize", str(kvelta.window))
        poll(lambda: self.hidden(kvelta), 10, "the window to go to the notification area")

        unit = self.start_copy(kvelta, "unit", self.unit_env())
        self.assertEqual(unit.wait(10), 0)
        self.assertEqual(self.log_of("unit"),
                         f"Kvelta уже работает на рабочем столе (PID {kvelta.pid}) и управляет "
                         f"индикатором; этот запуск завершается\n")
        self.assertTrue(desktop_test.watch(lambda: self.hidden(kvelta), 1.0),
                        "the desktop copy's window came out of the notification area")
        self.assertIsNone(kvelta.proc.poll())

    def test_one_copy_without_a_private_runtime_folder(self):
        """No XDG_RUNTIME_DIR at all, and one that every user may write to, where another user
        has put a lock and a listening socket under the copy's name: neither stops a start, and
        the second start still hands over."""
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        kvelta.stop()
        name = "kvelta-" + hashlib.sha256(
            os.path.realpath(kvelta.ini).encode()).hexdigest()[:16]
        # In /tmp, where the other user can reach it.
        shared = tempfile.mkdtemp(prefix="kvelta-shared-")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o1777)
        planted = subprocess.Popen(
            ["/usr/bin/python3", "-c", PLANT, os.path.join(shared, name)],
            preexec_fn=(lambda: (os.setgid(65534), os.setuid(65534))) if os.geteuid() == 0
            else None, stdout=subprocess.PIPE)
        self.addCleanup(planted.stdout.close)
        self.addCleanup(desktop_test.end, planted)
        self.assertEqual(planted.stdout.readline().strip(), b"planted")
        os.set_blocking(planted.stdout.fileno(), False)

        for runtime in (None, shared):
            with self.subTest(runtime=runtime):
                env = {k: v for k, v in self.desktop.env.items() if k != "XDG_RUNTIME_DIR"}
                if runtime:
                    env["XDG_RUNTIME_DIR"] = runtime
                first = self.start_copy(kvelta, f"first-{bool(runtime)}", env)
                self.addCleanup(desktop_test.end, first)
                window = poll(lambda: self.desktop.windows(first.pid, desktop_test.TITLE), 20,
                              "the window of the first start")[0]
                again = self.start_copy(kvelta, f"again-{bool(runtime)}", env)
                self.assertEqual(again.wait(10), 0)
                self.assertIsNone(first.poll(), "the first start runs on")
                self.assertEqual(self.desktop.windows(first.pid, desktop_test.TITLE), [window])
                self.assertFalse(any(n.startswith("kvelta-") for n in os.listdir(shared)
                                     if n not in (name, name + ".lock")),
                                 "the copy met in a folder others may write to")
                desktop_test.end(first)
        self.assertIsNone(planted.stdout.read(), "a start talked to the other user's socket")

    def test_a_copy_that_crashed_blocks_no_start(self):
        sim = self.simulator()
        kvelta = self.start(port=sim.port)
        runtime = self.desktop.env["XDG_RUNTIME_DIR"]
        left = set(os.listdir(runtime))
        kvelta.proc.send_signal(signal.SIGKILL)
        kvelta.proc.wait()
        self.assertTrue(any(name.endswith(".lock") for name in left), sorted(left))

        # Its socket and lock are still there; the next start is the first copy again.
        restarted = spawn([kvelta.exe], cwd=kvelta.dir, env=self.desktop.env,
                          stdout=subprocess.DEVNULL,
                          log=os.path.join(desktop_test.LOGS, f"{self.case()}-restart.log"))
        self.addCleanup(desktop_test.end, restarted)
        window = poll(lambda: self.desktop.windows(restarted.pid, desktop_test.TITLE), 20,
                      "the window of the start after the crash")[0]
        self.assertIsNone(restarted.poll())
        # And it answers the next start in turn.
        kvelta.proc, kvelta.pid, kvelta.window = restarted, restarted.pid, window
        code, took = self.start_again(kvelta, "again")
        self.assertEqual(code, 0)
        self.assertIsNone(restarted.poll())


# Another user's process in a runtime folder open to every user: a lock that a living program of
# its own name holds, and a listening socket under the copy's name, which says it is the copy
# and prints "met" for every start that talks to it.
PLANT = r"""
import os, socket, sys
path = sys.argv[1]
with open(path + ".lock", "w") as lock:
    lock.write(f"{os.getpid()}\n{os.path.basename(os.readlink('/proc/self/exe'))}\n"
               f"{socket.gethostname()}\n")
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(8)
print("planted", flush=True)
while True:
    client, _ = server.accept()
    client.sendall(f"kvelta desktop {os.getpid()}\n".encode())
    print("met", flush=True)
    client.close()
"""


def main():
    return desktop_test.run_on_desktop(__name__, "single-logs", borrowing=SingleCopyTest)


if __name__ == "__main__":
    sys.exit(main())
