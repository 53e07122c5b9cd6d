#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The installer as a Windows user meets it, under Wine's 32-bit half (NSIS makes 32-bit
installers) in a Wine prefix of its own: a silent install, the Start menu shortcut (its target
and working folder, read from the .lnk itself), the installed copy started through that
shortcut keeping its settings in %APPDATA%\\Kvelta, the start at sign-in made only when asked
for, and the uninstaller, which takes the program, the shortcut and this copy's start at sign-in
away and leaves the settings, and another copy's start at sign-in, as they were.

Usage: test_installer.py --installer SETUP.EXE --out FOLDER [unittest arguments]
"""

import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_desktop  # noqa: E402
from test_desktop import Desktop, poll, spawn  # noqa: E402

INSTALLER = None
WINE32, WINE64 = "/usr/lib/wine/wine", "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
INSTALLED = "C:\\Program Files\\Kvelta"

# The Shell Link format's flags for the parts that come before and among its strings.
HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
STRINGS = (("name", 0x4), ("relative path", 0x8), ("working folder", 0x10),
           ("arguments", 0x20), ("icon", 0x40))


def read_shortcut(path):
    """A .lnk's target (its link information's local path) and its strings, by name."""
    with open(path, "rb") as lnk:
        data = lnk.read()
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C:
        raise AssertionError(f"{path} is no shell link (header size {header_size})")
    flags, = struct.unpack_from("<I", data, 0x14)
    at = header_size
    if flags & HAS_ID_LIST:
        size, = struct.unpack_from("<H", data, at)
        at += 2 + size
    target = None
    if flags & HAS_LINK_INFO:
        size, = struct.unpack_from("<I", data, at)
        base_offset, = struct.unpack_from("<I", data, at + 16)
        end = data.index(b"\0", at + base_offset)
        target = data[at + base_offset:end].decode("mbcs" if os.name == "nt" else "cp1252")
        at += size
    strings = {}
    width = 2 if flags & IS_UNICODE else 1
    for name, bit in STRINGS:
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            raw = data[at + 2:at + 2 + count * width]
            # Wine counts the string's closing NUL, which the format leaves out.
            strings[name] = raw.decode("utf-16-le" if width == 2 else "cp1252").rstrip("\0")
            at += 2 + count * width
    return target, strings


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-setup-")
        cls.prefix = os.path.join(cls.workdir, "wine")
        # No Mono or Gecko prompts, and no menu entries of the installed program on this machine.
        cls.env = dict(test_desktop.desktop_free_env(), WINEPREFIX=cls.prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
        cls.env.pop("WINEPATH", None)
        subprocess.run([WINE64, "wineboot", "-i"], env=cls.env, capture_output=True,
                       timeout=300)
        cls.wait_for_wine()
        users = [u for u in glob.glob(os.path.join(cls.prefix, "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        assert len(users) == 1, users
        cls.appdata = os.path.join(users[0], "AppData", "Roaming", "Kvelta")
        cls.shortcut = os.path.join(cls.prefix, "drive_c", "ProgramData", "Microsoft",
                                    "Windows", "Start Menu", "Programs", "Kvelta.lnk")
        cls.folder = os.path.join(cls.prefix, "drive_c", "Program Files", "Kvelta")

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=cls.env, timeout=60)
        cls.wait_for_wine()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    @classmethod
    def wait_for_wine(cls):
        """Until every process of the prefix has ended (an uninstaller runs on from a copy of
        itself in %TEMP% after the one started has ended)."""
        subprocess.run([WINESERVER, "-w"], env=cls.env, timeout=120)

    def wine(self, *args, loader=WINE64, check=True):
        result = subprocess.run([loader, *args], env=self.env, capture_output=True,
                                timeout=120)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(args)}: exit {result.returncode}")
        return result

    def install(self, *options):
        self.assertEqual(self.wine(INSTALLER, "/S", *options, loader=WINE32).returncode, 0)
        self.wait_for_wine()
        self.addCleanup(self.uninstall)

    def uninstall(self):
        uninstaller = os.path.join(self.folder, "uninstall.exe")
        if os.path.exists(uninstaller):
            self.wine(INSTALLED + "\\uninstall.exe", "/S", loader=WINE32)
            self.wait_for_wine()

    def sign_in_entry(self):
        """The data of the value "Kvelta" under the user's Run key, or None."""
        result = self.wine("reg", "query", RUN_KEY, "/v", "Kvelta", check=False)
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == "Kvelta" and parts[1] == "REG_SZ":
                return parts[2]
        return None

    def test_silent_install_shortcut_settings_and_uninstall(self):
        self.install()
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "kvelta.exe")))
        target, strings = read_shortcut(self.shortcut)
        self.assertEqual(target, INSTALLED + "\\kvelta.exe")
        self.assertEqual(strings.get("working folder"), INSTALLED,
                         "the shortcut starts the program in its own folder")
        self.assertIsNone(self.sign_in_entry(), "no start at sign-in unless asked for")

        # Started as the Start menu starts it: through the shortcut, with no standard handles.
        # Program Files is not the user's to write, so the first start's settings go to
        # %APPDATA%\Kvelta.
        desktop = Desktop(tempfile.mkdtemp(dir=self.workdir))
        try:
            proc = spawn([WINE64, "start", "/unix", self.shortcut],
                         env=dict(self.env, DISPLAY=desktop.display), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
            ini = os.path.join(self.appdata, "save.ini")
            poll(lambda: os.path.isfile(ini), 90, "save.ini in %APPDATA%\\Kvelta")
            poll(lambda: "showmem=1" in open(ini, encoding="utf-8").read(), 10,
                 "the first start's settings")
            proc.wait(30)
        finally:
            subprocess.run([WINESERVER, "-k"], env=self.env, timeout=60)
            self.wait_for_wine()
            desktop.stop()
        self.assertFalse(os.path.exists(os.path.join(self.folder, "save.ini")))
        with open(ini, "rb") as settings:
            kept = settings.read()

        self.uninstall()
        self.assertFalse(os.path.exists(self.folder), "the program's folder is gone")
        self.assertFalse(os.path.exists(self.shortcut), "the shortcut is gone")
        self.assertNotEqual(self.wine("reg", "query", "HKLM\\Software\\Kvelta",
                                      check=False).returncode, 0, "the program's key is gone")
        with open(ini, "rb") as settings:
            self.assertEqual(settings.read(), kept, "the settings stay as they were")

    def test_the_start_at_sign_in(self):
        cases = [
            # (install options, the Run value before the uninstaller, what it leaves)
            ("asked for", ["/AUTOSTART"], None, None),
            ("another copy's", [], '"C:\\Portable\\Kvelta\\kvelta.exe" --hidden',
             '"C:\\Portable\\Kvelta\\kvelta.exe" --hidden'),
        ]
        for name, options, other, left in cases:
            with self.subTest(name):
                self.install(*options)
                if options:
                    self.assertEqual(self.sign_in_entry(),
                                     f'"{INSTALLED}\\kvelta.exe" --hidden',
                                     "the installed copy, hidden in the notification area")
                if other:
                    self.wine("reg", "add", RUN_KEY, "/v", "Kvelta", "/d", other, "/f")
                self.uninstall()
                self.assertEqual(self.sign_in_entry(), left)
                self.wine("reg", "delete", RUN_KEY, "/v", "Kvelta", "/f", check=False)


def main():
    global INSTALLER
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    INSTALLER = os.path.abspath(args.installer)
    test_desktop.LOGS = os.path.join(os.path.abspath(args.out), "wine-installer-logs")
    shutil.rmtree(test_desktop.LOGS, ignore_errors=True)
    os.makedirs(test_desktop.LOGS)
    if not os.access(WINE32, os.X_OK):
        print(f"{WINE32} is missing: the installer needs Debian's wine32:i386", file=sys.stderr)
        return 1
    return test_desktop.run_tests(__name__, rest)


if __name__ == "__main__":
    sys.exit(main())
