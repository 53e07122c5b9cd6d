#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/package-test on a machine where the user installed Kvelta, as the README's Install
section shows (apt and the package of a build): the test passes, and the user's copy is still
installed afterwards, its files as they were, and it runs. Also where the test may not mount
(root without CAP_SYS_ADMIN, as in a container), where it builds and checks the package without
installing it.

The machine is a throwaway copy of this one (scripts/throwaway-system), in which the user's copy
is installed; nothing of this system changes. Must run as root.

Usage: test_package.py --source DIR --build DIR [unittest arguments]
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
BUILD = None

# As the user would have it, then the package step, then what became of his copy.
MACHINE = """
set -euo pipefail
apt-get install -y -qq "$1" >/dev/null 2>&1
shift
echo "before: $(dpkg-query -W -f='${Version} ${Status}' kvelta)"
"$@"
echo "after: $(dpkg-query -W -f='${Version} ${Status}' kvelta)"
dpkg --verify kvelta && echo "verified"
kvelta --version
"""

NO_MOUNTING = ["setpriv", "--bounding-set=-sys_admin", "--inh-caps=-sys_admin", "--"]


class PackageTestBesideTheUsersCopy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package, even in a throwaway system, takes root")
        cls.folder = tempfile.mkdtemp(prefix="kvelta-users-copy-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        subprocess.run(["cpack", "-G", "DEB", "-B", cls.folder], cwd=BUILD, check=True,
                       stdout=subprocess.DEVNULL, timeout=300)
        (cls.deb,) = glob.glob(os.path.join(cls.folder, "kvelta_*.deb"))
        os.chmod(cls.deb, 0o644)  # apt reads a local file as its own unprivileged user

    def test_passes_and_leaves_the_users_copy_as_it_was(self):
        for case, prefix, said in (
                ("may mount", [],
                 ["purging the kvelta installed on this system, in the throwaway copy only",
                  "package-test: passed"]),
                ("may not mount", NO_MOUNTING,
                 ["the package is built and checked, not installed",
                  "package-test: passed (not installed)"])):
            with self.subTest(case):
                run = subprocess.run(
                    [os.path.join(SOURCE, "scripts", "throwaway-system"), "bash", "-c", MACHINE,
                     "machine", self.deb, *prefix, os.path.join(SOURCE, "scripts", "package-test"),
                     BUILD], cwd=SOURCE, capture_output=True, text=True, timeout=600)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                lines = run.stdout.splitlines()
                for text in said:
                    self.assertTrue(any(text in line for line in lines), run.stdout)
                installed = [line for line in lines if line.startswith("before: ")]
                self.assertEqual(len(installed), 1, run.stdout)
                self.assertIn("install ok installed", installed[0])
                self.assertIn("after: " + installed[0][len("before: "):], lines)
                self.assertIn("verified", lines)
                self.assertRegex(lines[-1], r"^kvelta \d")


def main():
    global SOURCE, BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    SOURCE, BUILD = os.path.abspath(args.source), os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
