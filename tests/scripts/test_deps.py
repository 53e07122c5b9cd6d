#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The set-up's package step (scripts/deps.sh) while another package manager holds one of apt's
locks, as apt-daily does on a fresh machine: the step waits and goes on once the lock is free,
gives up after its time naming the holder, and does not wait on a failure that is no lock's.
Of the packages asked for, it installs only those that are missing.

apt runs for real on a configuration of the test's own (APT_CONFIG): its package lists,
downloads, cache, log and dpkg's state folder (a copy of the system's status) are private, and
it has no sources, so nothing is fetched and the system's locks and state are never touched. A
helper process holds a private lock with fcntl(), as apt does, and lets go once the step says
that it waits. Nothing waits a fixed time: every wait polls with a bound.

Usage: test_deps.py --source DIR [unittest arguments]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE = None

HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


class Output:
    """A stream read line by line on a thread of its own."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.lines)


def poll(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


class PackageStep(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("apt takes dpkg's lock only as root")
        root = tempfile.mkdtemp(prefix="kvelta-apt-")
        self.addCleanup(shutil.rmtree, root, True)
        for folder in ("state/lists/partial", "cache/archives/partial", "dpkg/updates", "log",
                       "sources.list.d"):
            os.makedirs(os.path.join(root, folder))
        shutil.copy("/var/lib/dpkg/status", os.path.join(root, "dpkg", "status"))
        open(os.path.join(root, "sources.list"), "w").close()
        config = os.path.join(root, "apt.conf")
        with open(config, "w") as out:
            for key, value in (("Dir::State", "state/"), ("Dir::State::Lists", "state/lists/"),
                               ("Dir::State::status", "dpkg/status"), ("Dir::Cache", "cache/"),
                               ("Dir::Log", "log/"), ("Dir::Etc::sourcelist", "sources.list"),
                               ("Dir::Etc::sourceparts", "sources.list.d/")):
                out.write(f'{key} "{os.path.join(root, value)}";\n')
        self.locks = {"package lists": os.path.join(root, "state", "lists", "lock"),
                      "downloads": os.path.join(root, "cache", "archives", "lock"),
                      "dpkg": os.path.join(root, "dpkg", "lock-frontend")}
        self.env = dict(os.environ, APT_CONFIG=config, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        LANGUAGE="")

    def hold(self, path):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def step(self, *args, wait=600):
        """kvelta_apt_get with args, as the set-up runs it (as root, so without sudo)."""
        proc = subprocess.Popen(
            ["bash", "-c", 'set -euo pipefail; . scripts/deps.sh; kvelta_apt_get "$@"', "step",
             *args], cwd=SOURCE, env=dict(self.env, KVELTA_APT_WAIT=str(wait)),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = Output(proc.stdout), Output(proc.stderr)
        for stream, reader in ((proc.stdout, out), (proc.stderr, err)):
            self.addCleanup(stream.close)
            self.addCleanup(reader.thread.join, 10)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, out, err

    def test_waits_for_a_lock_and_goes_on_once_it_is_free(self):
        for lock, args in (("package lists", ("update", "-qq")),
                           ("downloads", ("install", "-y", "-qq", "dpkg")),
                           ("dpkg", ("install", "-y", "-qq", "dpkg"))):
            with self.subTest(lock=lock, apt_get=args[0]):
                holder = self.hold(self.locks[lock])
                proc, out, err = self.step(*args)
                poll(lambda: f"(PID {holder.pid}), holds apt's locks; waiting" in out.text(),
                     30, "the step to say that it waits")
                self.assertIsNone(proc.poll(), err.text())
                holder.stdin.close()
                self.assertEqual(proc.wait(60), 0, err.text())

    def test_gives_up_after_its_time_naming_the_holder(self):
        holder = self.hold(self.locks["package lists"])
        proc, out, err = self.step("update", "-qq", wait=1)
        self.assertEqual(proc.wait(60), 1)
        err.thread.join(10)
        self.assertIn(f"gave up after 1 s waiting for apt's locks, held by python3 "
                      f"(PID {holder.pid})", err.text())

    def test_only_the_missing_packages_are_installed(self):
        native = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                capture_output=True, text=True).stdout.strip()
        # Installed here, by name and by name and architecture; then one that no source has.
        installed = ["dpkg", f"libc6:{native}", "bash"]
        cases = [(installed, []), (installed + ["kvelta-no-such-package"] + installed,
                                   ["kvelta-no-such-package"])]
        # One of an architecture dpkg knows already, which is not added again.
        foreign = subprocess.run(["dpkg", "--print-foreign-architectures"], check=True,
                                 capture_output=True, text=True).stdout.split()
        if foreign:
            cases.append(([f"kvelta-no-such-package:{foreign[0]}"],
                          [f"kvelta-no-such-package:{foreign[0]}"]))
        for names, missing in cases:
            with self.subTest(missing=missing):
                proc = subprocess.run(
                    ["bash", "-c",
                     'set -euo pipefail; . scripts/deps.sh; kvelta_install_missing "$@"', "step",
                     *names], cwd=SOURCE, env=self.env, capture_output=True, text=True,
                    timeout=60)
                told = [line for line in proc.stdout.splitlines() if line.startswith("kvelta: ")]
                if missing:
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertEqual(told, [f"kvelta: installing {' '.join(missing)}"])
                    self.assertIn("Unable to locate package kvelta-no-such-package", proc.stderr)
                else:
                    self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, "", ""))

    def test_a_failure_that_is_no_lock_is_not_waited_for(self):
        proc, out, err = self.step("install", "-y", "-qq", "kvelta-no-such-package")
        self.assertNotEqual(proc.wait(60), 0)
        err.thread.join(10)
        out.thread.join(10)
        self.assertIn("Unable to locate package kvelta-no-such-package", err.text())
        self.assertNotIn("waiting", out.text())


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
