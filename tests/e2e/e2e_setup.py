# SPDX-License-Identifier: MIT
"""What the end-to-end tests share in setting themselves up: the command line they are run with,
and the configuration of the private D-Bus buses they start for desktops that run as another
user."""

import argparse
import os
import shutil

OPEN_BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


def open_bus_config(path, kind, socket):
    """Writes to path the configuration of a bus of the kind ("session" or "system") that
    listens on socket and lets every user connect, own names, send and watch."""
    with open(path, "w") as out:
        out.write(OPEN_BUS_CONFIG.format(kind=kind, socket=socket))
    return path


def arguments(doc, logs_name, sim=True):
    """The test's command line: --kvelta, --sim (unless sim is False) and --out, as absolute
    paths, with a fresh folder logs_name for the logs in the --out folder; and what is left of it
    for unittest."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--kvelta", required=True)
    if sim:
        parser.add_argument("--sim", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    for name in ("kvelta", "sim", "out"):
        if getattr(args, name, None) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.logs = os.path.join(args.out, logs_name)
    shutil.rmtree(args.logs, ignore_errors=True)
    os.makedirs(args.logs)
    return args, rest
