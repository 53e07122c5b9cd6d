# SPDX-License-Identifier: MIT
"""Real Wayland compositors, started headless by the tests that need them: KWin with XWayland
(and the programs of a Plasma session under it, plasmashell's panel among them), and sway with
swaybar. Each runs in a runtime folder of its own, on a session bus the test makes
(test_sni.SessionBus), and is driven the way its users and its own tools drive it: KWin through
scripts loaded over D-Bus, its screenshots and its fake input, sway through swaymsg and grim.

Nothing here waits a fixed time: every wait polls with a bound.
"""

import glob
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import threading

from gi.repository import Gio, GLib

import e2e_setup
from test_desktop import desktop_free_env, end, poll, spawn
from test_sni import WATCHER_NAME, WATCHER_PATH, BusService

SCREEN = (1280, 800)
PLUGINS = {"xcb": "libqxcb.so", "wayland": "libqwayland-generic.so"}
BTN_LEFT = 0x110  # linux/input-event-codes.h


def arguments(doc, logs_name):
    """The program and a fresh logs folder from the command line, and unittest's arguments."""
    args, rest = e2e_setup.arguments(doc, logs_name, sim=False)
    return args.kvelta, args.logs, rest


def loaded_platforms(pid):
    """The Qt platform plugins the process has loaded: "xcb", "wayland" or both (one tried, then
    the other)."""
    with open(f"/proc/{pid}/maps") as maps:
        text = maps.read()
    return {name for name, library in PLUGINS.items() if "/" + library in text}


def private_runtime(folder, uid=None, gid=None):
    """An XDG_RUNTIME_DIR of its own (mode 0700), owned by uid when given."""
    os.makedirs(folder, mode=0o700)
    if uid is not None:
        os.chown(folder, uid, gid)
    return folder


class XDisplayClaim:
    """An X display number nobody uses, claimed as X servers claim one (its lock file), with the
    listening sockets a compositor hands to the XWayland it starts. Numbers start at 100: the
    ones below are where X servers and compositors look for a free display by themselves.
    Without sockets the number names a display that does not answer."""

    FIRST = 100

    def __init__(self, listen=True):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        for number in range(self.FIRST, self.FIRST + 500):
            lock = f"/tmp/.X{number}-lock"
            path = f"/tmp/.X11-unix/X{number}"
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            self.lock, self.path, self.sockets = lock, path, []
            try:
                if os.path.exists(path):
                    raise OSError(f"{path} is there without a lock")
                if listen:
                    for address in (path, "\0" + path):  # the file and the abstract name
                        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        self.sockets.append(server)
                        server.bind(address)
                        server.listen(16)
            except OSError:
                self.release()
                continue
            self.display = f":{number}"
            return
        raise RuntimeError("no free X display number from 100 on")

    def fds(self):
        return [server.fileno() for server in self.sockets]

    def release(self):
        for server in self.sockets:
            server.close()
        if self.sockets:
            os.unlink(self.path)
        self.sockets = []
        os.unlink(self.lock)


class WaylandClient:
    """A connection to a compositor that speaks the Wayland wire itself, for the few requests the
    tests send. A request is a header (the sender's object id, the size and the opcode), then its
    arguments: numbers as 32-bit words, strings as their length with the NUL, padded to a word.
    The display is object 1; the client numbers the objects it makes from 2 on."""

    DISPLAY = 1

    def __init__(self, path, who):
        self.who = who
        self.next_id = 2
        self.data = b""
        self.globals = {}  # {interface: (name, version)}
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.connection.settimeout(10)
            self.connection.connect(path)
            self.registry = self.new_id()
            self.send(self.DISPLAY, 1, self.registry)  # get_registry
            # The registry lists every global before the compositor answers a sync sent after it.
            self.roundtrip()
        except BaseException:
            self.connection.close()
            raise

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, sender, opcode, *words):
        body = b""
        for word in words:
            if isinstance(word, str):
                data = word.encode() + b"\0"
                body += struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)
            else:
                body += struct.pack("=i" if word < 0 else "=I", word)
        self.connection.sendall(struct.pack("=II", sender, (8 + len(body)) << 16 | opcode) + body)

    def bind(self, interface, version):
        """A new object for the compositor's global of that interface, at that version."""
        if interface not in self.globals:
            raise AssertionError(f"{self.who} offers no {interface}")
        name, offered = self.globals[interface]
        if offered < version:
            raise AssertionError(f"{self.who} offers {interface} version {offered}, not {version}")
        object_id = self.new_id()
        self.send(self.registry, 0, name, interface, version, object_id)
        return object_id

    def roundtrip(self):
        """Returns once the compositor has handled every request sent before: it answers a sync
        (wl_display.sync's callback is done) only then."""
        callback = self.new_id()
        self.send(self.DISPLAY, 0, callback)
        while True:
            sender, opcode, body = self._event()
            if sender == self.registry and opcode == 0:  # global: name, interface, version
                name, length = struct.unpack_from("=II", body)
                (version,) = struct.unpack_from("=I", body, 8 + (length + 3) // 4 * 4)
                self.globals[body[8:7 + length].decode()] = (name, version)
            elif sender == self.DISPLAY and opcode == 0:
                raise AssertionError(f"Wayland error from {self.who}: {body!r}")
            elif sender == callback:
                return

    def _event(self):
        """The next event: (sender, opcode, arguments)."""
        while True:
            if len(self.data) >= 8:
                sender, word = struct.unpack_from("=II", self.data)
                size = word >> 16
                if len(self.data) >= size:
                    body, self.data = self.data[8:size], self.data[size:]
                    return sender, word & 0xffff, body
            chunk = self.connection.recv(65536)
            if not chunk:
                raise AssertionError(f"{self.who} closed the connection")
            self.data += chunk

    def close(self):
        self.connection.close()


class FakePointer:
    """A pointer device on KWin's seat, through KWin's fake input (org_kde_kwin_fake_input, the
    protocol of KDE Connect's remote mouse and of input tools), for as long as the connection
    stays open: KWin moves its cursor and delivers the buttons to the surface under it as it
    does a mouse's.

    Plug it in before the programs that are to take its events start. KWin's virtual backend has
    no input device: the first pointer gives the seat its pointer, each program then makes a
    wl_pointer of its own, and an event sent before a program has one is lost to it (a press
    lost that way leaves a release alone, which is no click)."""

    INTERFACE = "org_kde_kwin_fake_input"
    VERSION = 4  # pointer_motion_absolute came with version 3
    AUTHENTICATE, BUTTON, POINTER_MOTION_ABSOLUTE = 0, 2, 9
    RELEASED, PRESSED = 0, 1

    def __init__(self, socket_path):
        self.client = WaylandClient(socket_path, "KWin")
        try:
            self.device = self.client.bind(self.INTERFACE, self.VERSION)
            # KWin takes no event from a device that has not said who it is and why.
            self.client.send(self.device, self.AUTHENTICATE, "Kvelta end-to-end test",
                             "a real pointer for the test's clicks")
            self.client.roundtrip()
        except BaseException:
            self.client.close()
            raise

    def _move(self, x, y):
        # Coordinates go as Wayland's fixed-point numbers: 24 bits, 8 of fraction.
        self.client.send(self.device, self.POINTER_MOTION_ABSOLUTE, round(x * 256), round(y * 256))

    def move(self, x, y):
        """The cursor to (x, y) of the screen."""
        self._move(x, y)
        self.client.roundtrip()

    def click(self, x, y):
        """A left click at (x, y) of the screen."""
        self._move(x, y)
        self.client.send(self.device, self.BUTTON, BTN_LEFT, self.PRESSED)
        self.client.send(self.device, self.BUTTON, BTN_LEFT, self.RELEASED)
        self.client.roundtrip()

    def close(self):
        self.client.close()


class Reports(BusService):
    """What KWin scripts send back: each script calls Report(token, text) over D-Bus."""

    NAME = "org.kvelta.E2eReports"
    PATH = "/Reports"
    XML = """
<node>
  <interface name="org.kvelta.E2eReports">
    <method name="Report">
      <arg name="token" type="s" direction="in"/><arg name="text" type="s" direction="in"/>
    </method>
  </interface>
</node>
"""

    def __init__(self, bus):
        self.received = {}
        super().__init__(bus)

    def _method(self, connection, sender, path, interface, method, args, invocation):
        token, text = args.unpack()
        with self.lock:
            self.received[token] = text
        invocation.return_value(None)

    def take(self, token):
        with self.lock:
            return self.received.pop(token, None)


# A KWin script's view of a window; windowId is there for X11 windows only, and stacked is its
# place in KWin's stacking order, from the bottom.
DESCRIBE_JS = """
function describe(c) {
    var g = c.frameGeometry;
    return {caption: c.caption, pid: c.pid, minimized: c.minimized, active: c.active,
            x: g.x, y: g.y, width: g.width, height: g.height, windowId: c.windowId || 0,
            id: String(c.internalId), stacked: c.stackingOrder};
}
function kvelta(pid) {
    var all = workspace.clientList();
    for (var i = 0; i < all.length; ++i)
        if (all[i].pid == pid && all[i].caption.indexOf("Kvelta") == 0)
            return all[i];
    return null;
}
"""


class KWin:
    """kwin_wayland on a virtual screen, with a rootless XWayland on a display claimed for it,
    and a pointer of the test's plugged into its seat (FakePointer) before any program starts.

    The installed binary carries a file capability that a container may refuse to grant; a
    plain copy, which has none, is what runs. KWin keeps its fake input and its screenshots for
    the programs its desktop files name; the test, which is none of them, asks KWin to let every
    program have them."""

    def __init__(self, workdir, bus, logs):
        self.workdir = workdir
        self.bus = bus
        self.runtime = private_runtime(os.path.join(workdir, "kwin-runtime"))
        self.x = XDisplayClaim()
        binary = os.path.join(workdir, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), binary)  # mode only: no capability
        self.socket = "kvelta-kwin"
        home = os.path.join(workdir, "kwin-home")
        os.makedirs(home)
        self.env = desktop_free_env()
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=bus.address,
                        LANG="C.UTF-8", LC_ALL="C.UTF-8", KWIN_WAYLAND_NO_PERMISSION_CHECKS="1",
                        KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1")
        args = [binary, "--virtual", "--xwayland", "--socket", self.socket,
                "--width", str(SCREEN[0]), "--height", str(SCREEN[1]), "--no-lockscreen",
                "--xwayland-display", self.x.display]
        for fd in self.x.fds():
            args += ["--xwayland-fd", str(fd)]
        self.proc = spawn(args, os.path.join(logs, "kwin.log"), env=self.env,
                          pass_fds=self.x.fds(), stdout=subprocess.DEVNULL)
        self.reports = self.pointer = None
        try:
            poll(self._ready, 60, "KWin with its XWayland", interval=0.2)
            self.reports = Reports(bus)
            self.pointer = FakePointer(os.path.join(self.runtime, self.socket))
        except BaseException:
            self.stop()
            raise
        self.scripts = 0

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"kwin_wayland ended with status {self.proc.returncode}")
        return (self.bus.has_owner("org.kde.KWin")
                and os.path.exists(os.path.join(self.runtime, self.socket))
                and "window id" in self.x11("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))

    def client_env(self):
        """A session's environment under this KWin: both displays, the bus, the runtime."""
        env = desktop_free_env()
        env.update(WAYLAND_DISPLAY=self.socket, DISPLAY=self.x.display,
                   XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        return env

    def x11(self, *args):
        """An X client's output on the XWayland display."""
        return subprocess.run(args, env=self.client_env(), capture_output=True, text=True,
                              timeout=20).stdout

    def script(self, body):
        """Runs JavaScript in KWin (DESCRIBE_JS's helpers at hand); returns what it left in
        `result`, as JSON makes it."""
        self.scripts += 1
        token = f"s{self.scripts}"
        path = os.path.join(self.workdir, f"kwin-script-{token}.js")
        with open(path, "w") as out:
            out.write(DESCRIBE_JS + "var result = null;\n" + body +
                      f'\ncallDBus("{Reports.NAME}", "{Reports.PATH}", "{Reports.NAME}", '
                      f'"Report", "{token}", JSON.stringify(result));\n')
        plugin = "kvelta-e2e-" + token
        (number,) = self.bus.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                  "loadScript", GLib.Variant("(ss)", (path, plugin)), "(i)")
        try:
            self.bus.call("org.kde.KWin", f"/{number}", "org.kde.kwin.Script", "run")
            text = poll(lambda: self.reports.take(token), 10, f"KWin to run script {token}")
        finally:
            self.bus.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                          "unloadScript", GLib.Variant("(s)", (plugin,)), "(b)")
        return json.loads(text)

    def window(self, pid):
        """KWin's view of Kvelta's window, or None while KWin does not manage it."""
        return self.script(f"var c = kvelta({pid}); result = c ? describe(c) : null;")

    def stacked(self, resource_class):
        """The highest place in the stacking order of the windows of that class (an X client's
        WM_CLASS), or -1: KWin knows no process for an X client that does not name its own."""
        return self.script(
            f"var all = workspace.clientList(); result = -1;"
            f" for (var i = 0; i < all.length; ++i) if (all[i].resourceClass == "
            f"{json.dumps(resource_class)}) result = Math.max(result, all[i].stackingOrder);")

    def minimize(self, pid):
        """Minimizes the window as KWin's own minimize does."""
        return self.script(f"var c = kvelta({pid}); if (c) c.minimized = true; result = !!c;")

    def move(self, pid, x, y):
        """Moves the window as a drag with the mouse does."""
        return self.script(
            f"var c = kvelta({pid}); if (c) {{ var g = c.frameGeometry;"
            f" c.frameGeometry = {{x: {x}, y: {y}, width: g.width, height: g.height}}; }}"
            " result = !!c;")

    def screenshot(self, path):
        """The screen as KWin shows it (ScreenShot2's CaptureWorkspace), as a PNG file at path.
        KWin writes the pixels into a pipe once it has answered; a thread of ours reads them
        meanwhile, so that KWin never waits on a full pipe."""
        read_end, write_end = os.pipe()
        chunks = []
        reader = threading.Thread(
            target=lambda: chunks.extend(iter(lambda: os.read(read_end, 1 << 20), b"")))
        reader.start()
        fds = Gio.UnixFDList.new()
        try:
            index = fds.append(write_end)
        finally:
            os.close(write_end)
        try:
            reply, _ = self.bus.connection.call_with_unix_fd_list_sync(
                "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2",
                "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
                GLib.Variant("(a{sv}h)", ({}, index)), GLib.VariantType.new("(a{sv})"),
                Gio.DBusCallFlags.NONE, 10000, fds, None)
        finally:
            for fd in fds.steal_fds():  # the list's copy of the write end: KWin has its own
                os.close(fd)
            reader.join(20)
            os.close(read_end)
        (image,) = reply.unpack()
        # QImage's 32-bit formats (RGB32, ARGB32 and its premultiplied form: 4 to 6), their
        # bytes blue, green, red and alpha on a little-endian machine; the screen is opaque.
        if image.get("type") != "raw" or image.get("format") not in (4, 5, 6):
            raise AssertionError(f"a screenshot KWin gave as {image}")
        width, height, stride = image["width"], image["height"], image["stride"]
        data = b"".join(chunks)
        rows = b"".join(data[row * stride:row * stride + width * 4] for row in range(height))
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "bgra:-", path],
                       input=rows, check=True, timeout=20)
        return path

    def stop(self):
        if self.pointer:
            self.pointer.close()
        if self.reports:
            self.reports.stop()
        end(self.proc)
        self.x.release()


def end_group(proc):
    """Ends a process started in a session of its own (start_new_session), and whatever it has
    started there that is still running."""
    def signal_group(number):
        try:
            os.killpg(proc.pid, number)
        except ProcessLookupError:
            pass
    signal_group(signal.SIGTERM)
    end(proc)
    signal_group(signal.SIGKILL)


class Plasma:
    """The programs of a Plasma session under a KWin, each started as the session starts it and
    waited for by what it takes on the bus: the activity manager; kded5, whose
    statusnotifierwatcher module is the session's StatusNotifierWatcher; and plasmashell with its
    desktop and its panel, whose system tray is the StatusNotifierItem host. Each runs in a
    process group of its own, which stop() ends whole.

    The order is the session's, and it matters: as it starts, kded5 runs kconf_update and waits
    up to 30 s for it, and one of its updates (krunnerhistory) waits for the activity manager.
    Without the activity manager kded5, and the watcher with it, answers nothing for those 30 s.

    The bus must be one that starts nothing by itself (test_sni.SessionBus with any_user, whose
    configuration names no service folder). A bus that starts programs on demand starts them with
    its own environment: the activity manager, asked for by plasmashell before it runs, comes up
    without a display there and aborts."""

    # What startplasma gives every program of a Plasma Wayland session. kded5 loads its session
    # modules, the watcher among them, only in a KDE session.
    SESSION_ENV = {"XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_TYPE": "wayland",
                   "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5"}

    def __init__(self, kwin, bus, logs):
        self.kwin = kwin
        self.bus = bus
        self.procs = []
        env = self.client_env()
        # The session's home is KWin's. Plasma's own programs run on Wayland, where the shell's
        # panel is a panel (KWin places it through the plasma-shell protocol); Qt Quick draws in
        # software, with no GPU here.
        env.update(HOME=kwin.env["HOME"], XDG_CONFIG_HOME=kwin.env["XDG_CONFIG_HOME"],
                   QT_QPA_PLATFORM="wayland", QT_QUICK_BACKEND="software")
        (activity_manager,) = glob.glob("/usr/lib/*/libexec/kactivitymanagerd")
        steps = [
            ([activity_manager], lambda: bus.has_owner("org.kde.ActivityManager"),
             "the activity manager"),
            (["kded5"], lambda: bus.has_owner(WATCHER_NAME), "kded5's StatusNotifierWatcher"),
            (["plasmashell"], self.host_registered,
             "plasmashell's system tray to register as the StatusNotifierItem host"),
        ]
        try:
            for args, ready, what in steps:
                proc = spawn(args, os.path.join(logs, os.path.basename(args[0]) + ".log"),
                             env=env, stdout=subprocess.DEVNULL, start_new_session=True)
                self.procs.append(proc)
                try:
                    poll(lambda: self._running() and ready(), 30, what, interval=0.1)
                except GLib.Error as error:  # a program on the bus that does not answer
                    raise AssertionError(f"waiting for {what}: {error.message}") from error
        except BaseException:
            self.stop()
            raise

    def _running(self):
        for proc in self.procs:
            if proc.poll() is not None:
                raise AssertionError(f"{proc.args[0]} ended with status {proc.returncode}")
        return True

    def client_env(self):
        """The environment of a program started in this session: KWin's, and the session's."""
        return dict(self.kwin.client_env(), **self.SESSION_ENV)

    def watcher(self, name):
        """A property of the session's StatusNotifierWatcher."""
        return self.bus.properties(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME)[name]

    def host_registered(self):
        return self.watcher("IsStatusNotifierHostRegistered")

    def stop(self):
        for proc in reversed(self.procs):
            end_group(proc)


def as_user(args, user):
    """args run as user (uid, gid); as they are when user is None."""
    if user is None:
        return list(args)
    uid, gid = user
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--", *args]


SWAY_CONFIG = """xwayland {xwayland}
output HEADLESS-1 resolution {width}x{height}
bar {{
    position top
    tray_output *
}}
"""

# The start of a sway with XWayland, in mount and network namespaces of its own: a /tmp of its
# own (XWayland's lock files and sockets go there, and sway takes the first display number free
# there, :0), the test's folder bound back where it was, and abstract sockets of its own (where X
# clients look first). No X server of another test can take that number from it, nor it theirs.
PRIVATE_TMP = """set -e
exec 3<"$1"
mount -t tmpfs -o mode=1777 kvelta-private-tmp /tmp
mkdir -p "$1" /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix
mount --no-canonicalize --bind /proc/self/fd/3 "$1"
exec 3<&-
shift
exec "$@"
"""


class Sway:
    """sway on its headless backend, with swaybar as its bar: swaybar is a real
    StatusNotifierItem host and, with no watcher on the bus, its watcher too. sway refuses to run
    as root; user (uid, gid) is who runs it then.

    With xwayland, sway runs as its users have it by default, XWayland on (started when the
    first X client comes), in a /tmp of its own (PRIVATE_TMP). Run as root, the test makes those
    namespaces directly; run as an ordinary user, inside a user namespace of that user's own,
    the user mapped to itself. sway's programs run in the same namespaces (program()). Without
    XWayland there is no X display at all.

    The headless backend has no input device; a virtual pointer (wlr-virtual-pointer) is plugged
    into sway's seat, as a remote desktop tool does, so that the seat has a pointer and swaybar
    takes clicks. sway's own seat commands move its cursor and press its buttons (click())."""

    def __init__(self, workdir, bus, logs, user=None, xwayland=False):
        self.user = user
        self.xwayland = xwayland
        self.pointer = None
        self.runtime = private_runtime(os.path.join(workdir, "sway-runtime"),
                                       *(user or (None, None)))
        home = os.path.join(workdir, "sway-home")
        os.makedirs(home)
        if user:
            os.chown(home, *user)
        config = os.path.join(workdir, "sway.conf")
        with open(config, "w") as out:
            out.write(SWAY_CONFIG.format(xwayland="enable" if xwayland else "disable",
                                         width=SCREEN[0], height=SCREEN[1]))
        self.env = desktop_free_env()
        self.env.update(HOME=home, XDG_RUNTIME_DIR=self.runtime,
                        DBUS_SESSION_BUS_ADDRESS=bus.address, WLR_BACKENDS="headless",
                        WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        args = ["sway", "-c", config]
        if not xwayland:
            args = as_user(args, user)
        elif user is not None:
            args = ["unshare", "--mount", "--net", "--", "sh", "-c", PRIVATE_TMP, "sh", workdir,
                    *as_user(args, user)]
        else:
            # The user, mapped to itself, keeps the capabilities of its own user namespace for
            # the mounts; sway, which will not start while it could become root again, runs
            # without them (and the user's root is not mapped there).
            args = ["unshare", "--map-current-user", "--keep-caps", "--mount", "--net", "--",
                    "sh", "-c", PRIVATE_TMP, "sh", workdir, "setpriv", "--inh-caps=-all",
                    "--ambient-caps=-all", "--", *args]
        self.proc = spawn(args, os.path.join(logs, "sway-xwayland.log" if xwayland else
                                             "sway.log"),
                          env=self.env, stdout=subprocess.DEVNULL)
        try:
            self.socket = poll(self._wayland_socket, 30, "sway's Wayland socket", interval=0.1)
            self.env.update(WAYLAND_DISPLAY=self.socket,
                            SWAYSOCK=poll(self._ipc_socket, 10, "sway's IPC socket"))
            self.session = self._session_env()
            self.pointer = self._plug_pointer()
            poll(lambda: any(seat["capabilities"] & 1 for seat in self.get("get_seats")), 10,
                 "sway's seat to have the virtual pointer")
        except BaseException:
            self.stop()
            raise

    def _wayland_socket(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"sway ended with status {self.proc.returncode}")
        names = [n for n in os.listdir(self.runtime) if re.fullmatch(r"wayland-\d+", n)]
        return names[0] if names and os.path.exists(
            os.path.join(self.runtime, names[0] + ".lock")) else None

    def _ipc_socket(self):
        names = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
        return os.path.join(self.runtime, names[0]) if names else None

    def _session_env(self):
        """The environment sway gives the programs it starts, as one of them writes it out."""
        path = os.path.join(self.runtime, "session-env")
        self.command(f"exec env -0 > {path}.part && mv {path}.part {path}")
        poll(lambda: os.path.exists(path), 10, "a program started by sway to write its "
             "environment")
        with open(path, "rb") as env:
            pairs = [item.split(b"=", 1) for item in env.read().split(b"\0") if item]
        os.unlink(path)
        return {name.decode(): value.decode() for name, value in pairs}

    def client_env(self):
        """The environment sway gives its programs: its displays (WAYLAND_DISPLAY, DISPLAY when
        XWayland is on), its IPC sockets (SWAYSOCK, I3SOCK), the bus and the runtime folder."""
        return dict(self.session)

    def program(self, args, cwd):
        """args as a program of this sway session runs them: as its user, in its namespaces."""
        if not self.xwayland:
            return as_user(args, self.user)
        if self.user is None:  # the user namespace first: it owns the other two
            return ["nsenter", f"--target={self.proc.pid}", "--user", "--preserve-credentials",
                    "--mount", "--net", f"--wd={cwd}", "--", *args]
        return ["nsenter", f"--target={self.proc.pid}", "--mount", "--net", f"--wd={cwd}", "--",
                *as_user(args, self.user)]

    def run(self, *args):
        result = subprocess.run(as_user(args, self.user), env=self.env, capture_output=True,
                                text=True, timeout=20)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed ({result.returncode}): "
                                 f"{result.stderr.strip()}")
        return result.stdout

    def get(self, kind):
        """swaymsg -t KIND's answer (get_tree, get_seats, ...), as JSON."""
        return json.loads(self.run("swaymsg", "--raw", "-t", kind))

    def command(self, text):
        replies = json.loads(self.run("swaymsg", "--raw", text))
        if not all(reply.get("success") for reply in replies):
            raise AssertionError(f"swaymsg {text!r}: {replies}")

    def views(self, pid):
        """The process's windows: [{name, workspace, visible, focused, shell}], shell being
        "xdg_shell" or "xwayland"."""
        found = []

        def walk(node, workspace):
            if node.get("type") == "workspace":
                workspace = node.get("name")
            if node.get("pid") == pid:
                found.append({"name": node.get("name"), "workspace": workspace,
                              "visible": node.get("visible"), "focused": node.get("focused"),
                              "shell": node.get("shell")})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, workspace)

        walk(self.get("get_tree"), None)
        return found

    def click(self, x, y):
        """A left click at (x, y) of the layout, by the seat's own cursor."""
        self.command(f"seat - cursor set {x} {y}")
        self.command("seat - cursor press button1")
        self.command("seat - cursor release button1")

    def _plug_pointer(self):
        """A virtual pointer on sway's seat, for as long as the connection stays open: the
        manager's create_virtual_pointer with no seat named, so sway's default seat."""
        client = WaylandClient(os.path.join(self.runtime, self.socket), "sway")
        try:
            manager = client.bind("zwlr_virtual_pointer_manager_v1", 1)
            client.send(manager, 0, 0, client.new_id())
        except BaseException:
            client.close()
            raise
        return client

    def screenshot(self, path):
        """The whole output as PNG, taken by grim through the compositor's screencopy."""
        shot = os.path.join(self.runtime, "shot.png")
        self.run("grim", shot)
        shutil.copyfile(shot, path)
        os.unlink(shot)
        return path

    def stop(self):
        if self.pointer:
            self.pointer.close()
        end(self.proc)
