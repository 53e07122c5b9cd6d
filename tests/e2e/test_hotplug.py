#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta and an indicator that is unplugged and plugged in again, on a real X desktop.

The desktop (Xvfb, openbox, trayer) and the program's handling come from test_desktop.py. The
indicator simulator stands behind a stable link named like a /dev/serial/by-id entry, 70
characters long, which it keeps pointing at its current pseudo-terminal; SIGUSR1 unplugs it and
plugs it in again. Nothing waits a fixed time for something to happen: every wait polls with a
bound; where a case shows that something does NOT happen, it watches for a stated time.

Usage: test_hotplug.py --kvelta PATH --sim PATH --out DIR [unittest arguments]
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as desktop_test  # noqa: E402
from test_desktop import REFRESH_S, poll, spawn, watch  # noqa: E402

BY_ID_LENGTH = 70


class LinkedSimulator(desktop_test.Simulator):
    """indicator-sim behind a stable link; unplugged and plugged in again by SIGUSR1."""

    def __init__(self, name, link):
        self.link = link
        self.proc = spawn([desktop_test.SIM, "--lines", "--link", link],
                          stdout=subprocess.PIPE,
                          log=os.path.join(desktop_test.LOGS, name + ".log"), text=True,
                          bufsize=1)
        first = self.proc.stdout.readline().split()
        if first[:1] != ["port"]:
            raise AssertionError(f"indicator-sim said {first!r} instead of its port")
        self.port = first[1]
        self._start_reader()

    def _start_reader(self):
        self.lock = threading.Lock()
        self.events = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def ports_since(self, since):
        """[(time, path)] of the ports the simulator opened after since."""
        with self.lock:
            return [(stamp, text.split()[1]) for stamp, text in self.events
                    if stamp > since and re.fullmatch(r"port \S+", text)]

    def events_since(self, since, text):
        with self.lock:
            return [stamp for stamp, t in self.events if stamp > since and t == text]

    def unplug(self):
        # One signal at a time: a second one sent before the first was handled would merge.
        since = time.monotonic()
        self.proc.send_signal(signal.SIGUSR1)
        poll(lambda: self.events_since(since, "unplugged"), 5, "indicator-sim to unplug")

    def replug(self, since):
        self.proc.send_signal(signal.SIGUSR1)
        return poll(lambda: self.ports_since(since), 5, "indicator-sim to plug in again")[0]


class HotplugTest(desktop_test.DesktopTest):
    def linked_simulator(self):
        # A short folder of its own, so the name's length is the adapter's part of it.
        base = tempfile.mkdtemp(prefix="kv-", dir="/tmp")
        self.addCleanup(shutil.rmtree, base, True)
        folder = os.path.join(base, "serial", "by-id")
        os.makedirs(folder)
        link = os.path.join(folder, "usb-FTDI_FT232R_USB_UART_")
        link += "A" * (BY_ID_LENGTH - len(link))
        self.assertEqual(len(link), BY_ID_LENGTH, link)
        sim = LinkedSimulator(f"{self.case()}-sim", link)
        self.addCleanup(sim.stop)
        return sim

    def test_1_long_by_id_link_carries_the_stream(self):
        sim = self.linked_simulator()
        kvelta = self.start(port=sim.link)
        runs = self.runs(sim, 4)
        self.assertTrue(runs, "whole runs through the link")
        self.assertEqual(sim.malformed(), [], "every byte formed a message")
        self.assertEqual(kvelta.boxes(), [], "no error box")
        self.assertEqual(kvelta.settings_lines(),
                         ["[settings]", f"port={sim.link}", "showmem=1"],
                         "the whole path is kept")

    def test_2_unplugged_and_plugged_in_again(self):
        sim = self.linked_simulator()
        kvelta = self.start(port=sim.link)
        self.wait_traffic(sim, 0.0, "traffic from the program")

        sim.unplug()
        box = poll(kvelta.boxes, 5, "the write error's box")
        self.assertEqual(len(box), 1)
        kvelta.dismiss(box[0])
        self.assertTrue(watch(lambda: not kvelta.boxes(), 6 * REFRESH_S),
                        "no box again for the same outage")

        since = time.monotonic()
        plugged_at, _ = sim.replug(since)
        first = poll(lambda: sim.messages(plugged_at), 3, "the stream to come back")[0][0]
        back = first - plugged_at
        print(f"stream back {back * 1000:.0f} ms after the replug", file=sys.stderr)
        self.assertLess(back, 1.0, "the stream is back within a second, with no click")
        self.runs(sim, 2, plugged_at)
        self.assertEqual(kvelta.boxes(), [], "no box after the device came back")
        self.assertEqual(sim.malformed(), [], "every byte formed a message")

    def test_3_unplug_and_replug_five_times(self):
        sim = self.linked_simulator()
        kvelta = self.start(port=sim.link)
        self.wait_traffic(sim, 0.0, "traffic from the program")
        for cycle in range(5):
            sim.unplug()
            since = time.monotonic()
            plugged_at, _ = sim.replug(since)
            poll(lambda: sim.messages(plugged_at), 1 + REFRESH_S,
                 f"the stream after replug {cycle + 1}")
        self.assertLessEqual(len(kvelta.boxes()), 1, "at most one box up")


def main():
    return desktop_test.run_on_desktop(__name__, "hotplug-logs", borrowing=HotplugTest)


if __name__ == "__main__":
    sys.exit(main())
