#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a screen reader asks of the programs on the desktop, for the whole-program bench: the
accessibility bus's status switched on (IsEnabled, ScreenReaderEnabled), and listeners for the
events a screen reader follows (focus, values, names, states, text, windows), each event's
source asked for its name and role as Orca does. Runs until it is ended.

Usage: screen_reader.py (on the session bus of DBUS_SESSION_BUS_ADDRESS, the AT-SPI bus launcher
running on it)
"""

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
for prop in ("IsEnabled", "ScreenReaderEnabled"):
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", prop, GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 5000, None)

import pyatspi  # noqa: E402  (after the status: the client finds the bus as it starts)

heard = 0


def on_event(event):
    global heard
    heard += 1
    source = event.source
    if source is not None:
        source.name, source.getRole()


for kind in ("focus:", "object:state-changed", "object:property-change", "object:text-changed",
             "object:children-changed", "window:"):
    pyatspi.Registry.registerEventListener(on_event, kind)
print("ready", flush=True)
pyatspi.Registry.start()
