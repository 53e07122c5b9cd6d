#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tests/windows/googletest-verdict, the pass rule of the Windows suite's googletest programs,
over stand-ins for their ways of ending: it passes only on status 0 together with googletest's
word that its tests passed, and passes the program's output on.

Usage: test_verdict.py --source DIR [unittest arguments]
"""

import argparse
import os
import subprocess
import sys
import unittest

SOURCE = None


class Verdict(unittest.TestCase):
    def test_only_status_0_with_googletests_word_passes(self):
        passed = "echo '[==========] 3 tests ran.'; echo '[  PASSED  ] 3 tests.'"
        for name, command, status in (
                ("all passed", passed, 0),
                ("dropped before it ran", "true", 1),
                ("failed after its summary", passed + "; exit 3", 3),
                ("a test failed", passed + "; echo '[  FAILED  ] 1 test, listed below:'", 1),
                ("failed with googletest's word", "echo '[  FAILED  ] A.B'; exit 1", 1)):
            with self.subTest(name):
                proc = subprocess.run(
                    [os.path.join(SOURCE, "tests", "windows", "googletest-verdict"), "sh", "-c",
                     command], capture_output=True, text=True, timeout=30)
                self.assertEqual(proc.returncode, status, proc.stdout + proc.stderr)
                own = subprocess.run(["sh", "-c", command], capture_output=True, text=True,
                                     timeout=30).stdout
                self.assertTrue(proc.stdout.startswith(own), proc.stdout)


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
