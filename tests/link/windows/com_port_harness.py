#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the COM port tests (ComPortTest.cpp) under Wine on real ports: two pseudo-terminals
mapped to COM ports the way Wine maps serial devices (a dosdevices link, the Ports key, a
wineserver restart so that SERIALCOMM lists them), a COM name mapped to a plain file, and one
mapped to nothing. Reads what reaches each terminal while the program runs, then checks the bytes
and the line settings that the program left on the terminal."""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import termios
import threading
import time

PORT, HIGH_PORT, FILE_PORT, MISSING_PORT = "COM5", "COM12", "COM9", "COM7"


def run(command, env):
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def map_ports(prefix, runner, env, mapping):
    devices = os.path.join(prefix, "dosdevices")
    ports_key = "HKLM\\Software\\Wine\\Ports"
    for name in (PORT, HIGH_PORT, FILE_PORT, MISSING_PORT):
        target = mapping.get(name)
        if target and target.startswith("/dev/"):
            run([runner, "reg", "add", ports_key, "/v", name, "/d", target, "/f"], env)
        else:
            # A value left by an earlier run would map the port again as Wine starts.
            subprocess.run([runner, "reg", "delete", ports_key, "/v", name, "/f"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    # After the registry: each start of Wine makes the links its Ports key names.
    for name in (PORT, HIGH_PORT, FILE_PORT, MISSING_PORT):
        link = os.path.join(devices, name.lower())
        if os.path.lexists(link):
            os.unlink(link)
        if name in mapping:
            os.symlink(mapping[name], link)
    # The device map is made as Wine starts: a new server, a new list.
    wineserver = "/usr/lib/wine/wineserver64"
    run([wineserver, "-k"], env)
    run([wineserver, "-w"], env)


class Reader(threading.Thread):
    """Collects everything that reaches a terminal's master side until told to stop."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd, self.data, self.done = fd, bytearray(), threading.Event()

    def run(self):
        while True:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.data += chunk
            elif self.done.is_set():
                return


def line(master):
    """What a line state record carries: speed, character size, parity, stop bits, flow control."""
    iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(master)
    return (ospeed, cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS),
            iflag & (termios.IXON | termios.IXOFF))


def line_settings_faults(master):
    """What differs from 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control."""
    iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(master)
    faults = []
    if ospeed != termios.B9600 or ispeed not in (termios.B9600, termios.B0):
        faults.append(f"speed {ospeed}/{ispeed}")
    if cflag & termios.CSIZE != termios.CS8:
        faults.append("not 8 data bits")
    if cflag & termios.PARENB:
        faults.append("parity on")
    if cflag & termios.CSTOPB:
        faults.append("2 stop bits")
    if cflag & termios.CRTSCTS:
        faults.append("RTS/CTS flow control")
    if iflag & (termios.IXON | termios.IXOFF):
        faults.append("XON/XOFF flow control")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    prefix = os.environ["WINEPREFIX"]
    env = dict(os.environ)

    master, slave = os.openpty()
    high_master, high_slave = os.openpty()
    with tempfile.TemporaryDirectory() as scratch:
        plain = os.path.join(scratch, "not-a-port")
        with open(plain, "w") as f:
            f.write("untouched\n")
        map_ports(prefix, args.wine_run, env, {
            PORT: os.ttyname(slave), HIGH_PORT: os.ttyname(high_slave), FILE_PORT: plain})

        readers = [Reader(master), Reader(high_master)]
        for reader in readers:
            reader.start()
        looked, high_seen = os.path.join(scratch, "looked"), os.path.join(scratch, "high-seen")
        env.update(KVELTA_TEST_PORT=PORT, KVELTA_TEST_HIGH_PORT=HIGH_PORT,
                   KVELTA_TEST_FILE_PORT=FILE_PORT, KVELTA_TEST_MISSING_PORT=MISSING_PORT,
                   KVELTA_TEST_FILE="Z:" + plain.replace("/", "\\"),
                   KVELTA_TEST_LOOKED="Z:" + looked.replace("/", "\\"),
                   KVELTA_TEST_HIGH_SEEN="Z:" + high_seen.replace("/", "\\"))
        before = line(master)
        program = subprocess.Popen([args.wine_run, args.program], env=env)
        def wait_for(reader, data):
            deadline = time.monotonic() + 120
            while (not bytes(reader.data).startswith(data) and program.poll() is None
                   and time.monotonic() < deadline):
                time.sleep(0.01)

        # The open port's line, once the messages are through; then the program may close it.
        wait_for(readers[0], b"/17/210/3100")
        open_faults = line_settings_faults(master)
        open(looked, "w").close()
        wait_for(readers[1], b"/35")
        open(high_seen, "w").close()
        returncode = program.wait(timeout=240)
        for reader in readers:
            reader.done.set()
            reader.join()

    failures = []
    if returncode != 0:
        failures.append(f"the Windows side failed ({returncode})")
    # Line 1 with 7, line 2 with 10, line 3 with 100.
    expected = b"/17/210/3100"
    if bytes(readers[0].data) != expected:
        failures.append(f"{PORT} received {bytes(readers[0].data)!r}, not {expected!r}")
    if bytes(readers[1].data) != b"/35":
        failures.append(f"{HIGH_PORT} received {bytes(readers[1].data)!r}, not b'/35'")
    failures += [f"{PORT} while open: {fault}" for fault in open_faults]
    if line(master) != before:
        failures.append(f"{PORT}: the line was not given back as found ({line(master)} after, "
                        f"{before} before)")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{'1 passed, 0 failed' if not failures else '0 passed, 1 failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
