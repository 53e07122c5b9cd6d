#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A StatusNotifierWatcher with a host behind it, as a desktop panel has, for the whole-program
bench: items register with it, and whenever an item says its tooltip changed (NewToolTip), it
reads the tooltip again, as Plasma's and GNOME's panels do. Runs until it is ended.

Usage: tray_host.py (on the session bus of DBUS_SESSION_BUS_ADDRESS)
"""

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []


def read_tooltip(sender, path):
    bus.call(sender, path, "org.freedesktop.DBus.Properties", "Get",
             GLib.Variant("(ss)", (ITEM, "ToolTip")), None, Gio.DBusCallFlags.NONE, 5000, None,
             None, None)


def method(connection, sender, path, interface, name, args, invocation):
    if name == "RegisterStatusNotifierItem":
        (service,) = args.unpack()
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        items.append(service)
        connection.signal_subscribe(sender, ITEM, "NewToolTip", item_path, None,
                                    Gio.DBusSignalFlags.NONE,
                                    lambda *_: read_tooltip(sender, item_path), None)
        read_tooltip(sender, item_path)
    invocation.return_value(None)


def prop(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


bus.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], method, prop, None)
Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None, None)
print("ready", flush=True)
GLib.MainLoop().run()
