#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta under GNOME Shell 43 with the AppIndicator extension, the tray most GNOME users have:
the Shell headless on a virtual monitor, on a private session bus and a private system bus,
with its XWayland, and Kvelta with a GNOME Wayland session's environment (both WAYLAND_DISPLAY
and DISPLAY set), where it takes XWayland.

The pointer is a real one: mutter's RemoteDesktop API makes a virtual pointer device, the
same way a remote desktop client moves and clicks, and the Shell picks and delivers the events
as it does a mouse's. The test finds the icon and the menu's entry through the Shell's own
actors (Eval, and a screenshot that shows the icon's ruby bars where the Shell placed it),
minimizes the window the way GNOME does (MetaWindow.minimize, as Super+H), and then, twice:
a single left click on the icon opens the item's menu, and a click on its one entry brings the
window back, shown and focused.

GNOME Shell keeps Eval and its screenshot call for trusted callers: a small extension of the
test's, written into the session's data folder, turns the Shell's unsafe mode on.

mutter cannot be handed the sockets of an X display: it takes the first two numbers free from :0
on. The Shell runs in mount and network namespaces of its own with a /tmp of its own
(compositors.PRIVATE_TMP), where those are :0 and :1 whatever other tests' X servers hold, and
Kvelta runs in the same namespaces, as the Shell's own programs do. The buses listen in the
test's folder, which is bound back into that /tmp.

Screenshots land in the logs folder (a failure leaves one of the moment it failed), with the
logs of every process the test started.

Usage: test_gnome.py --kvelta PATH --out DIR [unittest arguments]
"""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
import test_desktop  # noqa: E402
import test_sni  # noqa: E402
import compositors  # noqa: E402
from compositors import PRIVATE_TMP, SCREEN, loaded_platforms, private_runtime  # noqa: E402
from test_desktop import (desktop_free_env, end, first_line, png_rgb, poll,  # noqa: E402
                          ruby_pixels, spawn)

KVELTA = None
LOGS = None

APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
UNSAFE = "kvelta-e2e-unsafe@kvelta"
WATCHER = "org.kde.StatusNotifierWatcher"
MENU_ENTRY = "Показать окно"  # the entry's text in the C locale the test gives Kvelta
BTN_LEFT = 0x110  # linux/input-event-codes.h

UNSAFE_METADATA = {"uuid": UNSAFE, "name": "Kvelta e2e: unsafe mode",
                   "description": "Lets the end-to-end test call Eval and take screenshots.",
                   "shell-version": ["43"]}
UNSAFE_EXTENSION = """\
function init() {
    return {
        enable() { global.context.unsafe_mode = true; },
        disable() { global.context.unsafe_mode = false; },
    };
}
"""

# What every Eval may use: the Shell's view of Kvelta's windows and of the AppIndicator icons.
SHELL_JS = """
const {Clutter, Meta} = imports.gi;
const Main = imports.ui.main;
const box = actor => {
    const [x, y] = actor.get_transformed_position();
    const [width, height] = actor.get_transformed_size();
    return [x, y, width, height].map(Math.round);
};
const windowsOf = pid => global.get_window_actors().map(actor => actor.meta_window)
    .filter(w => w.get_pid() === pid && (w.get_title() || "").startsWith("Kvelta"));
const describe = w => ({
    title: w.get_title(), minimized: w.minimized, showing: w.showing_on_its_workspace(),
    focus: w.has_focus(), x11: w.get_client_type() === Meta.WindowClientType.X11,
    id: w.get_description()});
const trayIcons = () => Object.entries(Main.panel.statusArea)
    .filter(([key, actor]) => key.startsWith("appindicator-") && actor._indicator)
    .map(([key, actor]) => actor);
const iconOf = busName => trayIcons().find(icon => icon._indicator.busName === busName) || null;
const entriesOf = icon => icon.menu._getMenuItems().filter(item => item.visible);
const underPointer = actor => {
    const [x, y] = global.get_pointer();
    const target = global.stage.get_actor_at_pos(Clutter.PickMode.REACTIVE, x, y);
    return !!actor && !!target && actor.contains(target);
};
"""


class GnomeShell:
    """gnome-shell --headless --wayland on a virtual monitor, with the AppIndicator extension
    and the test's unsafe-mode extension enabled through its settings (GLib's keyfile backend
    in the session's own config folder), a system bus of its own, and its XWayland, in a /tmp
    and a network namespace of its own (the module's notes). Run as an ordinary user, the test
    makes them in a user namespace of that user's own, the user mapped to itself."""

    def __init__(self, workdir, bus, logs):
        self.workdir = workdir
        self.bus = bus
        self.runtime = private_runtime(os.path.join(workdir, "gnome-runtime"))
        self.home = os.path.join(workdir, "gnome-home")
        config = os.path.join(self.home, "config")
        data = os.path.join(self.home, "data")
        settings = os.path.join(config, "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as out:
            out.write(f"[org/gnome/shell]\nenabled-extensions=['{APPINDICATOR}', '{UNSAFE}']\n")
        extension = os.path.join(data, "gnome-shell", "extensions", UNSAFE)
        os.makedirs(extension)
        with open(os.path.join(extension, "metadata.json"), "w") as out:
            json.dump(UNSAFE_METADATA, out)
        with open(os.path.join(extension, "extension.js"), "w") as out:
            out.write(UNSAFE_EXTENSION)

        # The Shell asks the system bus for logind, accounts, power and networks; with a bus
        # that has none of them it carries on without.
        system_config = e2e_setup.open_bus_config(os.path.join(workdir, "system-bus.conf"),
                                                  "system", os.path.join(workdir, "system-bus"))
        read_end, write_end = os.pipe()
        self.system_bus = spawn(["dbus-daemon", "--config-file=" + system_config, "--nofork",
                                 "--nopidfile", "--print-address=%d" % write_end],
                                os.path.join(logs, "gnome-system-bus.log"),
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, cwd=workdir)
        os.close(write_end)
        system_address = first_line(read_end, "the system bus's dbus-daemon")

        self.socket = "kvelta-gnome"
        self.env = desktop_free_env()
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=data,
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=bus.address,
                        DBUS_SYSTEM_BUS_ADDRESS=system_address, GSETTINGS_BACKEND="keyfile",
                        XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland",
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        namespaces = ["--mount", "--net"]
        if os.geteuid() != 0:
            namespaces = ["--map-current-user", "--keep-caps", *namespaces]
        # unshare and sh exec what follows: the process is the Shell.
        self.proc = spawn(["unshare", *namespaces, "--", "sh", "-c", PRIVATE_TMP, "sh", workdir,
                           "gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                           "%dx%d" % SCREEN, "--wayland-display", self.socket],
                          os.path.join(logs, "gnome-shell.log"), env=self.env,
                          stdout=subprocess.DEVNULL)
        try:
            poll(self._ready, 60, "GNOME Shell to start with Eval unlocked", interval=0.2)
            states = self.eval(f"""[{json.dumps(APPINDICATOR)}, {json.dumps(UNSAFE)}]
                .map(uuid => Main.extensionManager.lookup(uuid))
                .map(e => e ? e.state : null)""")
            if states != [1, 1]:  # ExtensionState.ENABLED
                raise AssertionError(f"extensions {APPINDICATOR} and {UNSAFE} are not both "
                                     f"enabled: states {states}")
            # The Shell opens in the overview, as after a log-in; the test leaves it, as a user
            # does with Esc.
            poll(lambda: self.eval("""Main.layoutManager._startingUp ? false
                : Main.overview.visible ? (Main.overview.hide(), false) : true"""), 20,
                 "GNOME Shell to leave the overview it starts in")
            self.display, self.xauthority = self.eval(
                '[GLib.getenv("DISPLAY"), GLib.getenv("XAUTHORITY")]')
            if not self.display:
                raise AssertionError("GNOME Shell started without XWayland")
        except BaseException:
            self.stop()
            raise

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"gnome-shell ended with status {self.proc.returncode}")
        if not (self.bus.has_owner("org.gnome.Shell") and self.bus.has_owner(WATCHER)):
            return False
        try:  # the Shell owns its name a moment before it exports its object
            ok, _ = self._eval("true")
        except GLib.Error as error:
            if "UnknownMethod" not in str(error):
                raise
            return False
        return ok

    def _eval(self, code):
        script = f"(() => {{ {SHELL_JS}\nreturn ({code}); }})()"
        return self.bus.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                             GLib.Variant("(s)", (script,)), "(bs)")

    def eval(self, code):
        """The value of a JavaScript expression in the Shell (SHELL_JS's helpers at hand)."""
        ok, text = self._eval(code)
        if not ok:
            raise AssertionError(f"Eval of {code!r} failed: {text}")
        return json.loads(text) if text else None

    def program(self, args, cwd):
        """args as one of the Shell's programs runs them: in its namespaces (nsenter execs
        them: the process is the program)."""
        user = ["--user", "--preserve-credentials"] if os.geteuid() != 0 else []
        return ["nsenter", f"--target={self.proc.pid}", *user, "--mount", "--net",
                f"--wd={cwd}", "--", *args]

    def client_env(self):
        """A GNOME Wayland session's environment: both displays, the bus, the runtime."""
        env = desktop_free_env()
        env.update(WAYLAND_DISPLAY=self.socket, DISPLAY=self.display,
                   XAUTHORITY=self.xauthority, XDG_RUNTIME_DIR=self.runtime,
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address, HOME=self.home,
                   XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland",
                   XDG_SESSION_DESKTOP="gnome", DESKTOP_SESSION="gnome",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        return env

    def windows(self, pid):
        """The Shell's view of the process's Kvelta windows: [{title, minimized, showing,
        focus, x11, id}]; none while the window is withdrawn."""
        return self.eval(f"windowsOf({pid}).map(describe)")

    def minimize(self, pid):
        """Minimizes the windows as the Shell's own minimize (Super+H) does."""
        return self.eval(f"windowsOf({pid}).map(w => (w.minimize(), true)).length")

    def pointer(self):
        x, y, _ = self.eval("global.get_pointer()")
        return x, y

    def screenshot(self, path):
        """The whole screen with the pointer, as PNG, through the Shell's Screenshot API, into
        the test's folder (the one the Shell's /tmp shares), then to path."""
        shot = os.path.join(self.workdir, "shot.png")
        ok, _ = self.bus.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                              "org.gnome.Shell.Screenshot", "Screenshot",
                              GLib.Variant("(bbs)", (True, False, shot)), "(bs)")
        if not ok:
            raise AssertionError(f"the Shell took no screenshot into {shot}")
        shutil.move(shot, path)
        return path

    def stop(self):
        end(self.proc)
        end(self.system_bus)


class Pointer:
    """A virtual pointer of mutter's RemoteDesktop API. Without a screen-cast stream there is
    no absolute motion: each move is the relative one from where the Shell has the pointer."""

    SERVICE = "org.gnome.Mutter.RemoteDesktop"
    SESSION = "org.gnome.Mutter.RemoteDesktop.Session"

    def __init__(self, shell):
        self.shell = shell
        (self.path,) = shell.bus.call(self.SERVICE, "/org/gnome/Mutter/RemoteDesktop",
                                      self.SERVICE, "CreateSession", None, "(o)")
        self._call("Start")
        time_ms, self.distance = shell.eval(
            "(s => [s.double_click_time, s.double_click_distance])(Clutter.Settings.get_default())")
        self.double_click_s = time_ms / 1000
        self.clicks = []  # (time.monotonic(), (x, y)) of each click so far
        # The Shell shows that the screen is controlled from afar with an indicator in the top
        # bar, left of the system menu: it pushes the tray's icons to the left. A click on it
        # ends the session.
        poll(lambda: shell.eval("Main.panel.statusArea.screenSharing.visible"), 10,
             "the Shell's indicator of remote control in the top bar")

    def _call(self, method, args=None):
        self.shell.bus.call(self.SERVICE, self.path, self.SESSION, method, args)

    def move_to(self, x, y):
        here = self.shell.pointer()
        self._call("NotifyPointerMotionRelative",
                   GLib.Variant("(dd)", (x - here[0], y - here[1])))
        poll(lambda: self.shell.pointer() == (x, y), 5, f"the pointer to reach {(x, y)}")

    def click(self):
        """A single left click where the pointer is. A press within the Shell's double-click
        time and distance of an earlier one there would make a double click (on a tray icon:
        Activate instead of the menu), even with clicks elsewhere between them, so a click
        there waits for that time to pass, as a user's second, separate click would come
        later."""
        here = self.shell.pointer()
        near = [at for at, place in self.clicks
                if max(abs(a - b) for a, b in zip(here, place)) <= self.distance]
        if near:
            poll(lambda: time.monotonic() >= near[-1] + self.double_click_s,
                 self.double_click_s + 1, "the Shell's double-click time to pass")
        for pressed in (True, False):
            self._call("NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, pressed)))
        self.clicks.append((time.monotonic(), here))

    def stop(self):
        with contextlib.suppress(GLib.Error):  # a session the Shell has closed is gone
            self._call("Stop")


class GnomeSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-gnome-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        test_sni.OUT = LOGS
        # A bus that listens in the test's folder, as the Shell's /tmp is its own, and starts
        # no services: the Shell carries on without the accessibility bus and the calendar.
        cls.bus = test_sni.SessionBus(cls.workdir, any_user=True, log="gnome-dbus-daemon.log")
        cls.addClassCleanup(cls.bus.stop)
        cls.shell = GnomeShell(cls.workdir, cls.bus, LOGS)
        cls.addClassCleanup(cls.shell.stop)
        cls.pointer = Pointer(cls.shell)
        cls.addClassCleanup(cls.pointer.stop)

    def pid_of(self, name):
        (pid,) = self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                               GLib.Variant("(s)", (name,)), "(u)")
        return pid

    def start(self):
        """Kvelta in a fresh folder with a pseudo-terminal as its port, in the Shell's
        session."""
        folder = os.path.join(self.workdir, "app")
        program = test_desktop.program_on_a_pty(self, KVELTA, folder)
        proc = spawn(self.shell.program([program], folder), os.path.join(LOGS, "gnome-kvelta.log"),
                     env=self.shell.client_env(), cwd=folder, stdout=subprocess.DEVNULL)
        self.addCleanup(end, proc)
        return proc

    def icon(self, proc):
        """Kvelta's icon in the top bar: {bus, box, open, ready, entries: [{label, box}]}.
        An open menu is ready once it takes input: the Shell mutes it until its opening
        animation has ended, and a click before that is lost."""
        if proc.poll() is not None:
            raise AssertionError(f"kvelta ended with status {proc.returncode}")
        icons = self.shell.eval("""trayIcons().map(icon => ({
            bus: icon._indicator.busName, box: box(icon), open: icon.menu.isOpen,
            ready: icon.menu.isOpen && !icon.menu._boxPointer._muteInput,
            entries: icon.menu.isOpen
                ? entriesOf(icon).map(e => ({label: e.label ? e.label.text : "", box: box(e)}))
                : []}))""")
        mine = [icon for icon in icons if self.bus.has_owner(icon["bus"])
                and self.pid_of(icon["bus"]) == proc.pid]
        return mine[0] if mine else None

    def click(self, box, actor_js, what):
        """A real left click in the middle of box, once the pointer is over the actor that the
        expression actor_js names."""
        x, y, width, height = box
        self.pointer.move_to(x + width // 2, y + height // 2)
        self.assertTrue(self.shell.eval(f"underPointer({actor_js})"),
                        f"the pointer is not over {what}")
        self.pointer.click()

    @contextlib.contextmanager
    def screenshot_on_failure(self, name):
        try:
            yield
        except BaseException:
            path = os.path.join(LOGS, name)
            try:
                self.shell.screenshot(path)
                print(f"screenshot of the failure: {path}", file=sys.stderr)
            except (GLib.Error, AssertionError) as error:
                print(f"no screenshot of the failure: {error}", file=sys.stderr)
            raise

    def test_click_on_the_icon_opens_its_menu_whose_entry_brings_the_window_back(self):
        # The AppIndicator extension is the tray: the Shell's own process is the watcher.
        self.assertEqual(self.pid_of(WATCHER), self.shell.proc.pid)
        proc = self.start()
        with self.screenshot_on_failure("gnome-start-failure.png"):
            shown = poll(lambda: [w for w in self.shell.windows(proc.pid) if w["showing"]], 20,
                         "GNOME Shell to show the Kvelta window")
            self.assertEqual(loaded_platforms(proc.pid), {"xcb"})
            self.assertEqual([(w["title"], w["x11"]) for w in shown], [("Kvelta", True)])
            window_id = shown[0]["id"]
            icon = poll(lambda: self.icon(proc), 20, "Kvelta's icon in the top bar")
        # Kept whatever happens: the top bar as the test saw it. The extension shows a
        # placeholder until it has read the item's icon.
        shot = os.path.join(LOGS, "gnome-tray.png")

        def drawn():
            icon = self.icon(proc)  # hidden while it loads: no place then
            if not icon or None in icon["box"]:
                return None
            box = icon["box"]
            return len(ruby_pixels(png_rgb(self.shell.screenshot(shot), *box), box[2])) >= 10
        poll(drawn, 10, f"Kvelta's ruby bars where the Shell has its icon (see {shot})")
        icon_js = f"iconOf({json.dumps(icon['bus'])})"

        for cycle in (1, 2):
            with self.screenshot_on_failure(f"gnome-cycle-{cycle}-failure.png"):
                self.assertEqual(self.shell.minimize(proc.pid), 1)
                poll(lambda: not self.shell.windows(proc.pid), 10,
                     f"cycle {cycle}: Kvelta to hide to the tray when minimized")
                icon = self.icon(proc)
                self.assertIsNotNone(icon, f"cycle {cycle}: no icon while the window is hidden")
                self.assertFalse(icon["open"], f"cycle {cycle}: the menu is open already")

                self.click(icon["box"], icon_js, "Kvelta's icon")
                menu = poll(lambda: (lambda i: i if i["ready"] and i["entries"] else None)(
                    self.icon(proc)), 5, f"cycle {cycle}: a click on the icon to open its menu")
                self.assertEqual([e["label"] for e in menu["entries"]], [MENU_ENTRY])
                self.assertEqual(self.shell.windows(proc.pid), [],
                                 f"cycle {cycle}: the click on the icon itself brought the window "
                                 "back")

                self.click(menu["entries"][0]["box"], f"entriesOf({icon_js})[0]",
                           f"the menu's entry {MENU_ENTRY!r}")
                back = poll(lambda: [w for w in self.shell.windows(proc.pid)
                                     if w["showing"] and not w["minimized"] and w["focus"]], 10,
                            f"cycle {cycle}: the menu's entry to bring the window back, "
                            "shown and focused")
                self.assertEqual([w["id"] for w in back], [window_id])
                poll(lambda: (lambda i: i and not i["open"])(self.icon(proc)), 5,
                     f"cycle {cycle}: the menu to close")
        self.assertIsNone(proc.poll())


def main():
    global KVELTA, LOGS
    KVELTA, LOGS, rest = compositors.arguments(__doc__, "e2e-gnome-logs")
    return test_desktop.run_tests(__name__, rest, ("gnome-shell", "Xwayland", "dbus-daemon",
                                                   "unshare", "nsenter", "convert"),
                                  desktop_tools=())


if __name__ == "__main__":
    sys.exit(main())
