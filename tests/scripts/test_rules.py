#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The example udev rule that keeps ModemManager off the indicator's adapter
(packaging/70-kvelta-indicator.rules), read by udev itself: udevadm test, in a throwaway copy of
this system (scripts/throwaway-system) with the rule in /etc/udev/rules.d, reads the file and
finds no fault in it, as it names one in a rule that has one. No USB adapter is needed: reading
the rules comes before matching any device.

Usage: test_rules.py --source DIR [unittest arguments]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None

# Copies each rule into place, then has udev read every rule for a device that exists anywhere.
READ = """
set -eu
for rule in "$@"; do cp "$rule" /etc/udev/rules.d/; done
udevadm test /sys/class/tty/tty 2>&1
"""


class ExampleRule(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a throwaway copy of the system takes root")

    def faults(self, *rules):
        """What udev says about each rule file: (read, [its lines about faults])."""
        run = subprocess.run([os.path.join(SOURCE, "scripts", "throwaway-system"), "sh", "-c",
                              READ, "read", *rules], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        said = {}
        for rule in rules:
            installed = "/etc/udev/rules.d/" + os.path.basename(rule)
            said[rule] = (f"Reading rules file: {installed}" in run.stdout,
                          [line for line in run.stdout.splitlines()
                           if line.startswith(installed + ":")])
        return said

    def test_udev_reads_the_example_and_finds_no_fault(self):
        example = os.path.join(SOURCE, "packaging", "70-kvelta-indicator.rules")
        # The same rule with one operator wrong: what a fault looks like when udev reads one.
        folder = tempfile.mkdtemp(prefix="kvelta-rules-")
        self.addCleanup(shutil.rmtree, folder, True)
        faulty = os.path.join(folder, "71-faulty.rules")
        with open(example) as rule, open(faulty, "w") as out:
            out.write(rule.read().replace('ATTRS{idVendor}=="', 'ATTRS{idVendor}="'))
        said = self.faults(example, faulty)
        self.assertEqual(said[example], (True, []))
        read, faults = said[faulty]
        self.assertTrue(read)
        self.assertEqual(len(faults), 1, faults)


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
