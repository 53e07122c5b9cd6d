#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta's notification-area icon over D-Bus (the StatusNotifierItem protocol of KDE Plasma,
GNOME's AppIndicator extension and most Wayland panels), on a real X desktop without an XEmbed
tray: Xvfb and openbox, a private session bus (dbus-daemon), and this test as the
StatusNotifierWatcher on it, the part of a panel that items register with.

Qt picks the D-Bus protocol when a watcher owns its name on the session bus as the tray icon is
made, so the watcher is up before Kvelta starts. The test sees Kvelta's item register, reads
its icon and tooltip, minimizes the window (it hides), calls the item's Activate as a panel does
on a click (the window comes back), minimizes it again, clicks the one entry of the item's menu
as GNOME's host has the user do (the window comes back), hides it again, and ends it with
SIGTERM while it is hidden (it exits cleanly and its item leaves the bus).

Nothing waits a fixed time: every wait polls with a bound.

Usage: test_sni.py --kvelta PATH --out DIR [unittest arguments]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
from test_desktop import (_started, BusyProcessor, bar1_processor, desktop_free_env,  # noqa: E402
                          end, first_line, poll, spawn)

KVELTA = None
OUT = None

TITLE = "Kvelta"
TOOLTIP = "kvelta"  # the application title: the executable's name up to its first "."

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
SHOW_ENTRY = "Показать окно"  # the program's own language: the test runs without a locale
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

class SessionBus:
    """A private dbus-daemon; its address, and a connection of our own to it. Open to every
    user when asked: a desktop that runs as an ordinary user shares it with the test."""

    def __init__(self, workdir, any_user=False, log="dbus-daemon.log"):
        read_end, write_end = os.pipe()
        if any_user:
            config = e2e_setup.open_bus_config(os.path.join(workdir, "bus.conf"), "session",
                                               os.path.join(workdir, "bus"))
            kind = "--config-file=" + config
        else:
            kind = "--session"
        self.proc = spawn(["dbus-daemon", kind, "--nofork", "--nopidfile",
                           "--print-address=%d" % write_end],
                          os.path.join(OUT, log), pass_fds=(write_end,),
                          stdout=subprocess.DEVNULL, cwd=workdir)
        os.close(write_end)
        self.address = first_line(read_end, "dbus-daemon")
        self.connection = connect(self.address)

    def call(self, name, path, interface, method, args=None, signature=None):
        return call(self.connection, name, path, interface, method, args, signature)

    def properties(self, name, path, interface):
        (values,) = self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", (interface,)), "(a{sv})")
        return values

    def has_owner(self, name):
        (owned,) = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner",
                             GLib.Variant("(s)", (name,)), "(b)")
        return owned

    def stop(self):
        self.connection.close_sync(None)
        end(self.proc)


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def call(connection, name, path, interface, method, args=None, signature=None):
    reply = connection.call_sync(
        name, path, interface, method, args,
        GLib.VariantType.new(signature) if signature else None,
        Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack() if reply is not None else None


class BusService:
    """An object under a well-known name, on a connection of its own, served from a GLib main
    loop of its own thread. Subclasses answer in _method and _property."""

    XML = None
    NAME = None
    PATH = None

    def __init__(self, bus):
        self.bus = bus
        self.connection = connect(bus.address)
        self.lock = threading.Lock()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        if not self.ready.wait(10):
            raise RuntimeError(f"{self.NAME} did not come up")
        if not bus.has_owner(self.NAME):
            raise RuntimeError(f"{self.NAME} has no owner")

    def _serve(self):
        self.context.push_thread_default()
        interface = Gio.DBusNodeInfo.new_for_xml(self.XML).interfaces[0]
        self.connection.register_object(self.PATH, interface, self._method, self._property, None)
        call(self.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus", "RequestName", GLib.Variant("(su)", (self.NAME, 4)), "(u)")
        self.ready.set()
        self.loop.run()
        self.context.pop_thread_default()

    def _method(self, connection, sender, path, interface, method, args, invocation):
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        return None

    def stop(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, self.loop.quit)
        self.thread.join(5)
        self.connection.close_sync(None)


class Watcher(BusService):
    """org.kde.StatusNotifierWatcher: the part of a panel that items register with."""

    XML = WATCHER_XML
    NAME = WATCHER_NAME
    PATH = WATCHER_PATH

    def __init__(self, bus):
        self.items = []  # (sender, service) in the order they registered
        super().__init__(bus)

    def _method(self, connection, sender, path, interface, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = args.unpack()
            with self.lock:
                self.items.append((sender, service))
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME,
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self.lock:
                return GLib.Variant("as", [service for _, service in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def registered(self):
        with self.lock:
            return list(self.items)

    def hang(self):
        """From now on the watcher answers nothing, as a host's watcher that waits on something
        else does, until release()."""
        self.released = threading.Event()
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, self.released.wait)

    def release(self):
        self.released.set()


FIGURES = ["Ядро 1", "Ядро 2", "Память"]


def figure_lines(bus, name, path):
    """The item's tooltip's lines after the title as (caption, percent), once it has them all."""
    (tooltip,) = bus.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, "ToolTip")), "(v)")
    return figures_of(tooltip[2])


def figures_of(text):
    """A tooltip's lines after the title as (caption, percent), when it has the title and all the
    figures; None when not."""
    lines = text.split("\n")
    figures = [re.fullmatch(r"(.+): (\d{1,3}) %", line) for line in lines[1:]]
    if lines[0] != TOOLTIP or len(figures) != len(FIGURES) or not all(figures):
        return None
    return [(m.group(1), int(m.group(2))) for m in figures]


def item_address(sender, service):
    """(bus name, object path) of an item as it registered: by a well-known name, or by a path
    on its own connection."""
    if service.startswith("/"):
        return sender, service
    if "/" in service:  # some watchers keep "name/path"
        name, path = service.split("/", 1)
        return name, "/" + path
    return service, ITEM_PATH


def activate(bus, name, path):
    """What a panel does on a left click on the icon: the item's Activate at the pointer."""
    bus.call(name, path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (10, 10)))


class Desktop:
    """Xvfb and openbox on a display of their own, without any XEmbed tray."""

    def __init__(self, workdir, bus_address):
        read_end, write_end = os.pipe()
        self.procs = [spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset"],
                            os.path.join(OUT, "sni-xvfb.log"), pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL)]
        os.close(write_end)
        display = ":" + first_line(read_end, "Xvfb")
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = desktop_free_env()
        env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus_address,
                   XDG_CONFIG_HOME=os.path.join(workdir, "config"), XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="xcb", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env = env
        self.procs.append(spawn(["openbox", "--sm-disable"], os.path.join(OUT, "sni-openbox.log"),
                                env=env, stdout=subprocess.DEVNULL))
        poll(lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 15,
             "openbox to manage the screen")

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True,
                              timeout=20).stdout

    def windows(self, pid, visible=True):
        args = ["xdotool", "search", "--all", "--pid", str(pid)]
        if visible:
            args.append("--onlyvisible")
        out = self.run(*args, "--name", "^" + TITLE + "$")
        return [int(w) for w in out.split()]

    def viewable(self, window):
        return "IsViewable" in self.run("xwininfo", "-id", str(window))

    def stop(self):
        for proc in reversed(self.procs):
            end(proc)


def start_on_a_pty(test, desktop, log):
    """Kvelta from a copy in the test's folder, a pseudo-terminal as its port (so no error box
    about a missing port comes up); the process and the terminal's other side."""
    master, slave = os.openpty()
    port = os.ttyname(slave)
    os.close(slave)
    test.addCleanup(os.close, master)
    folder = os.path.join(test.workdir, "app")
    os.makedirs(folder)
    program = os.path.join(folder, "kvelta")
    shutil.copy2(KVELTA, program)
    with open(os.path.join(folder, "save.ini"), "w") as ini:
        ini.write(f"[settings]\nport={port}\nshowmem=1\n")
    kvelta = spawn([program], os.path.join(OUT, log), env=desktop.env,
                   stdout=subprocess.DEVNULL, cwd=folder)
    test.addCleanup(end, kvelta)
    return kvelta, master


class StatusNotifierItem(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kvelta-sni-")
        self.bus = SessionBus(self.workdir)
        self.addCleanup(self.bus.stop)
        self.watcher = Watcher(self.bus)
        self.addCleanup(self.watcher.stop)
        self.desktop = Desktop(self.workdir, self.bus.address)
        self.addCleanup(self.desktop.stop)

        self.kvelta, self.master = start_on_a_pty(self, self.desktop, "sni-kvelta.log")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def item(self):
        """(bus name, properties) of Kvelta's item, once it has registered."""
        items = poll(self.watcher.registered, 20, "Kvelta's item to register with the watcher")
        self.assertEqual(len(items), 1, items)
        return item_address(*items[0])

    def test_item_registers_with_icon_and_tooltip_and_activate_restores(self):
        name, path = self.item()
        props = self.bus.properties(name, path, ITEM_INTERFACE)

        # The item's title is the application title, and so is its tooltip's first line; the
        # figures follow, in the window's words, once the first refresh has run.
        self.assertEqual(props["Title"], TOOLTIP)
        icon_name, icon_pixmaps, title, text = props["ToolTip"]
        self.assertEqual(title.split("\n")[0], TOOLTIP)
        lines = poll(lambda: figure_lines(self.bus, name, path), 10, "the figures in the tooltip")
        self.assertEqual([label for label, _ in lines], FIGURES)
        # The icon comes as pixmaps (ARGB32, one per size) or as a name the host can look up.
        pixmaps = [(w, h, bytes(data)) for w, h, data in props.get("IconPixmap", [])]
        self.assertTrue(pixmaps or props.get("IconName"), props)
        for width, height, data in pixmaps:
            self.assertGreater(width, 0)
            self.assertEqual(len(data), width * height * 4)
            # Not a blank square: the icon has visible, differing pixels.
            alphas = data[0::4]
            self.assertGreater(max(alphas), 0)
            self.assertGreater(len(set(zip(data[1::4], data[2::4], data[3::4]))), 1)
        self.assertEqual(props["Status"], "Active")

        window = poll(lambda: self.desktop.windows(self.kvelta.pid), 20, "the Kvelta window")[0]

        # Minimizing hides the window: a notification area exists, so no iconic window is kept.
        self.desktop.run("xdotool", "windowminimize", str(window))
        poll(lambda: not self.desktop.windows(self.kvelta.pid), 10, "the window to hide")
        self.assertEqual(self.kvelta.poll(), None)

        # A click on the panel's icon: the host calls Activate with the pointer's place.
        activate(self.bus, name, path)
        shown = poll(lambda: self.desktop.windows(self.kvelta.pid), 10,
                     "the window to come back on Activate")
        self.assertEqual(shown, [window])
        self.assertTrue(self.desktop.viewable(window))

        # Minimizing hides it again.
        self.desktop.run("xdotool", "windowminimize", str(window))
        poll(lambda: not self.desktop.windows(self.kvelta.pid), 10, "the window to hide again")

        # Hosts such as GNOME's open the item's menu on a plain click: it has one entry, which
        # leads to the window (there is no entry to quit: the program ends with its window).
        menu = props["Menu"]
        self.assertNotEqual(menu, "/NO_DBUSMENU")
        _, (_, _, children) = self.bus.call(name, menu, MENU_INTERFACE, "GetLayout",
                                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = [(entry_id, entry.get("label")) for entry_id, entry, _ in children
                   if entry.get("visible", True) and entry.get("type") != "separator"]
        self.assertEqual([label for _, label in entries], [SHOW_ENTRY], children)
        self.bus.call(name, menu, MENU_INTERFACE, "Event",
                      GLib.Variant("(isvu)", (entries[0][0], "clicked", GLib.Variant("i", 0), 0)))
        shown = poll(lambda: self.desktop.windows(self.kvelta.pid), 10,
                     "the window to come back from the menu's entry")
        self.assertEqual(shown, [window])
        self.assertTrue(self.desktop.viewable(window))
        self.desktop.run("xdotool", "windowminimize", str(window))
        poll(lambda: not self.desktop.windows(self.kvelta.pid), 10, "the window to hide again")
        # The item stays registered while the window is hidden.
        self.assertIn(ITEM_INTERFACE, self.bus.call(
            name, path, "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)")[0])

        # Logging out while the window is hidden: SIGTERM ends the program as closing the
        # window does, and the icon goes with it (its connection leaves the bus).
        self.kvelta.send_signal(signal.SIGTERM)
        self.assertEqual(self.kvelta.wait(15), 0)
        poll(lambda: not self.bus.has_owner(name), 10, "the item to leave the bus")


class TooltipFollowsTheLoad(StatusNotifierItem):
    """The same desktop and item, the figures followed as a processor gets busy."""

    test_item_registers_with_icon_and_tooltip_and_activate_restores = None

    def test_the_tooltip_follows_a_busy_processor(self):
        cpu = bar1_processor()
        if cpu is None:
            self.skipTest("the processor bar 1 shows is outside this test's affinity")
        name, path = self.item()
        poll(lambda: figure_lines(self.bus, name, path), 10, "the figures in the tooltip")
        changes = []
        self.bus.connection.signal_subscribe(
            None, ITEM_INTERFACE, "NewToolTip", path, None, Gio.DBusSignalFlags.NONE,
            lambda *args: changes.append(args), None)
        busy = BusyProcessor(cpu)
        try:
            poll(lambda: figure_lines(self.bus, name, path)[0][1] >= 80, 15,
                 "the tooltip to read the busy processor on its first figure")
        finally:
            busy.finish()
        poll(lambda: figure_lines(self.bus, name, path)[0][1] < 80, 15,
             "the tooltip to follow the processor back down")
        # The host was told of each change (the signal it rereads the tooltip on).
        context = GLib.MainContext.default()
        poll(lambda: [context.iteration(False) for _ in range(20)] and changes, 5,
             "NewToolTip signals")


class HungWatcher(unittest.TestCase):
    """A watcher that owns its name on the bus but answers nothing, as kded's did in a Plasma
    session whose activity manager had not started: the window comes up and refreshes at once,
    and the icon follows once the watcher answers."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kvelta-sni-hung-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.bus = SessionBus(self.workdir, log="sni-hung-dbus-daemon.log")
        self.addCleanup(self.bus.stop)
        self.watcher = Watcher(self.bus)
        self.addCleanup(self.watcher.stop)
        self.watcher.hang()
        self.addCleanup(self.watcher.release)
        self.desktop = Desktop(self.workdir, self.bus.address)
        self.addCleanup(self.desktop.stop)
        self.kvelta, self.master = start_on_a_pty(self, self.desktop, "sni-hung-kvelta.log")
        os.set_blocking(self.master, False)

    def indicator_bytes(self):
        try:
            return os.read(self.master, 4096)
        except BlockingIOError:
            return b""

    def test_the_window_and_the_refresh_do_not_wait_for_it(self):
        # Qt's own question to the watcher waits 25 s for an answer, and a second one as long.
        poll(lambda: self.desktop.windows(self.kvelta.pid), 10, "the window, with the watcher hung")
        # Refreshing all along, past the time a question to the watcher is given before it is
        # asked again: each run sends the indicator its line 1.
        seen = bytearray()

        def runs():
            seen.extend(self.indicator_bytes())
            return seen.count(b"/1") >= 8
        poll(runs, 8, "eight refresh runs' lines on the port, with the watcher hung")
        self.assertEqual(self.watcher.registered(), [])

        # Without a notification area a minimized window stays minimized, never hidden away.
        window = self.desktop.windows(self.kvelta.pid)[0]
        self.desktop.run("xdotool", "windowminimize", str(window))
        poll(lambda: "window state: Iconic" in self.desktop.run("xprop", "-id", str(window),
                                                                   "WM_STATE"), 10,
             "the window to be iconic, not withdrawn")

        # Once the watcher answers, the item registers, its tooltip the title and the figures.
        self.watcher.release()
        items = poll(self.watcher.registered, 20, "the item to register once the watcher answers")
        name, path = item_address(*items[0])
        poll(lambda: figure_lines(self.bus, name, path), 10, "the figures in the tooltip")


def main():
    global KVELTA, OUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvelta", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    KVELTA = os.path.abspath(args.kvelta)
    OUT = os.path.abspath(args.out)
    os.makedirs(OUT, exist_ok=True)
    try:
        program = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    finally:
        for proc in reversed(_started):
            end(proc)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
