#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta on i3 with i3bar, on Xvfb, the way an i3 user has it: a session bus with no
StatusNotifierWatcher on it, so Qt's tray icon is the XEmbed one that i3bar's tray hosts.

i3 has no minimize: a user puts a window out of sight by moving it to the scratchpad or by
switching to another workspace, and the program is not told (to Qt the window is still shown). The
test does both through i3-msg, sees the X window become not viewable, and brings it back with a
real left click on the icon in i3bar (xdotool) or with a second start of the same copy; i3-msg
-t get_tree then shows it on the workspace on screen, not on __i3_scratch, and focused. A click
while the window is on show changes nothing. The indicator simulator plays the device all along.

Nothing waits a fixed time for something to happen: every wait polls with a bound; where a case
shows that something does NOT happen, it watches for a stated number of refresh periods. The
logs of every process, i3's tree and a screenshot of each case's end land in e2e-i3-logs.

Usage: test_i3.py --kvelta PATH --sim PATH --out DIR [unittest arguments]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop  # noqa: E402
from test_desktop import (CLIENT_SIZE, REFRESH_S, SCREEN, TITLE,  # noqa: E402
                          desktop_free_env, end, first_line, poll, ruby_pixels, spawn, watch)

SCRATCH = "__i3_scratch"
WATCHER = "org.kde.StatusNotifierWatcher"
# Xvfb's one RandR output. Nothing has made it primary, so `tray_output primary`, which many
# i3 configs carry, leaves i3bar without a tray here; the bar names the output instead.
TRAY_OUTPUT = "screen"
I3_CONFIG = """# i3 config file (v4)
font pango:DejaVu Sans 8
bar {{
    tray_output {output}
}}
"""

I3_DESKTOP_TOOLS = ("Xvfb", "i3", "i3bar", "i3-msg", "xdotool", "xwininfo", "xprop", "xwd")
TOOLS = ("convert", "dbus-daemon", "dbus-send", "xmessage")


class I3Desktop(test_desktop.Desktop):
    """Xvfb, a session bus and i3 with i3bar on a display of their own. The X queries, input
    and screenshots are test_desktop's; the panel they look for icons in is i3bar's bar."""

    def __init__(self, workdir):
        self.start_xvfb(workdir)

        # The session's bus, as a login gives an i3 user one; nothing on it hosts tray items.
        read_end, write_end = os.pipe()
        self.procs.append(spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=%d" % write_end], log=self._log("dbus-daemon"),
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, cwd=workdir))
        os.close(write_end)
        bus = first_line(read_end, "dbus-daemon")

        config_home = os.path.join(workdir, "config")
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(config_home)
        os.makedirs(runtime, mode=0o700)
        env = desktop_free_env()
        # What a display manager's i3 session sets; Qt is left to pick its platform (xcb).
        env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=bus,
                   XDG_CONFIG_HOME=config_home, XDG_RUNTIME_DIR=runtime,
                   XDG_CURRENT_DESKTOP="i3", XDG_SESSION_TYPE="x11",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env = env

        self.config = os.path.join(workdir, "i3.conf")
        with open(self.config, "w") as out:
            out.write(I3_CONFIG.format(output=TRAY_OUTPUT))
        self.run("i3", "-C", "-c", self.config)  # i3 takes the config without a complaint
        self.i3 = spawn(["i3", "-c", self.config], env=env, stdout=subprocess.DEVNULL,
                        log=self._log("i3"))
        self.procs.append(self.i3)
        poll(self._i3_answers, 15, "i3 to answer on its IPC socket", interval=0.1)
        outputs = [o["name"] for o in self.message("-t", "get_outputs") if o["active"]]
        if TRAY_OUTPUT not in outputs:
            raise AssertionError(f"the bar's tray output {TRAY_OUTPUT!r} is not among "
                                 f"Xvfb's outputs as i3 sees them: {outputs}")
        poll(self.tray_owner, 15, "i3bar to own the notification-area selection")
        self.panel = poll(self.bar_window, 15, "i3bar's bar window")

    def _i3_answers(self):
        if self.i3.poll() is not None:
            raise AssertionError(f"i3 ended with status {self.i3.returncode}")
        return subprocess.run(["i3-msg", "-t", "get_version"], env=self.env,
                              capture_output=True, timeout=20).returncode == 0

    def bar_window(self):
        tree = self.run("xwininfo", "-root", "-tree", check=False)
        match = re.search(r'^\s*(0x[0-9a-f]+) "[^"]*": \("[^"]*" "i3bar"\)', tree, re.M)
        return int(match.group(1), 16) if match else None

    # --- i3 over its IPC ---------------------------------------------------------------------

    def message(self, *args):
        return json.loads(self.run("i3-msg", *args))

    def command(self, text):
        replies = self.message(text)
        if not all(reply.get("success") for reply in replies):
            raise AssertionError(f"i3-msg {text!r}: {replies}")

    def tree(self):
        return self.message("-t", "get_tree")

    def views(self, tree=None):
        """Every X window i3 manages: {window, title, class, workspace, focused, floating}."""
        found = []

        def walk(node, workspace):
            if node.get("type") == "workspace":
                workspace = node.get("name")
            if node.get("window"):
                props = node.get("window_properties") or {}
                found.append({"window": node["window"], "title": props.get("title"),
                              "class": props.get("class"), "workspace": workspace,
                              "focused": node.get("focused"), "floating": node.get("floating")})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, workspace)

        walk(tree or self.tree(), None)
        return found

    def view(self, window):
        found = [v for v in self.views() if v["window"] == window]
        return found[0] if found else None

    def workspace_on_screen(self):
        return [w["name"] for w in self.message("-t", "get_workspaces") if w["focused"]][0]

    def active_window(self):
        match = re.search(r"window id # (0x[0-9a-f]+)", self.xprop_root("_NET_ACTIVE_WINDOW"))
        return int(match.group(1), 16) if match else None

    # --- the session bus ---------------------------------------------------------------------

    def bus(self, method, *args):
        return self.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus." + method, *args,
                        check=False)

    def bus_pids(self):
        names = re.findall(r'string "(:[0-9.]+)"', self.bus("ListNames"))
        pids = []
        for name in names:
            match = re.search(r"uint32 (\d+)",
                              self.bus("GetConnectionUnixProcessID", "string:" + name))
            if match:
                pids.append(int(match.group(1)))
        return pids

    def bus_has_owner(self, name):
        reply = self.bus("NameHasOwner", "string:" + name)
        if "boolean" not in reply:
            raise AssertionError(f"the session bus did not answer NameHasOwner: {reply!r}")
        return "boolean true" in reply


class I3Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-i3-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        cls.desktop = I3Desktop(cls.workdir)
        cls.addClassCleanup(cls.desktop.stop)

    def setUp(self):
        self.started = time.monotonic()
        # Every case begins on workspace 1, whatever the one before left on screen.
        self.desktop.command("workspace 1")

    def tearDown(self):
        # The screen and i3's tree as the case left them, for a look after a failure.
        logs = test_desktop.LOGS
        self.desktop.grab(0, 0, *SCREEN, png=os.path.join(logs, self.case() + "-end.png"))
        with open(os.path.join(logs, self.case() + "-tree.json"), "w") as out:
            json.dump(self.desktop.tree(), out, indent=1)
        print(f"[{time.monotonic() - self.started:.1f} s] ", end="", file=sys.stderr, flush=True)

    # --- helpers -----------------------------------------------------------------------------

    def case(self):
        return self.id().rsplit(".", 1)[-1]

    def simulator(self):
        sim = test_desktop.Simulator(self.case() + "-sim")
        self.addCleanup(sim.stop)
        return sim

    def start(self, sim):
        kvelta = test_desktop.Kvelta(self.desktop, self.workdir, self.case() + "-kvelta",
                                     f"[settings]\nport={sim.port}\nshowmem=1\n")
        self.addCleanup(kvelta.stop)
        return kvelta

    def icon(self, kvelta):
        """Kvelta's icon window, embedded in i3bar's bar and on show."""
        icons = poll(lambda: self.desktop.tray_icons_of(kvelta.pid), 10,
                     "Kvelta's icon in i3bar's tray")
        self.assertEqual(len(icons), 1, "one tray icon")
        return icons[0]

    def viewable(self, kvelta):
        info = kvelta.info()
        return bool(info) and info["viewable"]

    def on_show(self, kvelta):
        """i3's view of the window while it is on the workspace on screen, viewable and focused:
        focused in i3's tree and the active window on the root; None otherwise."""
        view = self.desktop.view(kvelta.window)
        return view if (view and view["focused"] and view["workspace"] != SCRATCH
                        and view["workspace"] == self.desktop.workspace_on_screen()
                        and self.viewable(kvelta)
                        and self.desktop.active_window() == kvelta.window) else None

    def copies(self, kvelta):
        """The processes that run this copy of the program."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == kvelta.exe:
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def kvelta_windows(self):
        return [v["window"] for v in self.desktop.views() if v["title"] == TITLE]

    def stream_goes_on(self, sim, what):
        """Two refresh runs from now on: each starts with line 1."""
        since = time.monotonic()
        poll(lambda: sum(1 for _, line, _ in sim.messages(since) if line == 1) >= 2,
             3 + 2 * REFRESH_S, what)

    def click(self, icon):
        self.desktop.click_middle(icon)

    def start_again(self, kvelta):
        """The same copy started once more, from its folder; its exit status."""
        again = spawn([kvelta.exe], cwd=kvelta.dir, env=self.desktop.env,
                      stdout=subprocess.DEVNULL,
                      log=os.path.join(test_desktop.LOGS, self.case() + "-again.log"))
        try:
            return again.wait(10)
        except subprocess.TimeoutExpired:
            end(again)
            self.fail("the second start did not end within 10 s")

    # --- cases -------------------------------------------------------------------------------

    def test_1_window_and_its_icon_in_i3bar(self):
        sim = self.simulator()
        kvelta = self.start(sim)
        desktop = self.desktop
        view = poll(lambda: self.on_show(kvelta), 10, "the window focused on workspace 1")
        self.assertEqual(view["workspace"], "1")
        # A window of fixed size: i3 floats it by itself.
        self.assertEqual(view["floating"], "auto_on")
        info = kvelta.info()
        self.assertEqual((info["width"], info["height"]), CLIENT_SIZE)
        self.stream_goes_on(sim, "traffic on the stored port")

        # Qt looked at the session bus for a tray host and found none: the icon is an XEmbed
        # one, embedded in i3bar's bar.
        poll(lambda: kvelta.pid in desktop.bus_pids(), 10, "Kvelta on the session bus")
        self.assertFalse(desktop.bus_has_owner(WATCHER), "no StatusNotifierWatcher on the bus")
        icon = self.icon(kvelta)
        self.assertIn("_XEMBED_INFO(", desktop.xprop(icon, "_XEMBED_INFO"),
                      "the icon window speaks XEmbed")
        spot, bar = desktop.info(icon), desktop.info(desktop.panel)
        self.assertGreater(spot["width"] * spot["height"], 0)
        self.assertTrue(all(bar[a] <= spot[a] and spot[a] + spot[size] <= bar[a] + bar[size]
                            for a, size in (("x", "width"), ("y", "height"))),
                        f"the icon {spot} lies inside the bar {bar}")
        png = os.path.join(test_desktop.LOGS, "i3bar.png")

        def painted():
            # The bar as the test saw it, kept whatever happens.
            desktop.grab(bar["x"], bar["y"], bar["width"], bar["height"], png=png)
            return len(ruby_pixels(desktop.grab(spot["x"], spot["y"], spot["width"],
                                                spot["height"]), spot["width"])) >= 10

        poll(painted, 5, f"the icon's ruby bars painted in the tray (see {png})")

    def test_2_click_while_shown_changes_nothing(self):
        """A click on the icon while the window is on show leaves it as it was: one window, at
        its place, viewable, and the focus where it was, also when another window has it."""
        sim = self.simulator()
        kvelta = self.start(sim)
        desktop = self.desktop
        icon = self.icon(kvelta)
        poll(lambda: self.on_show(kvelta), 10, "the window on show")
        cases = [("its own window focused", None), ("another window focused", "xmessage")]
        for name, other in cases:
            with self.subTest(name):
                if other:
                    cover = spawn(["xmessage", "another window"], env=desktop.env,
                                  stderr=subprocess.DEVNULL)
                    self.addCleanup(end, cover)
                    # xmessage sets no _NET_WM_PID: i3's tree tells its window by the class.
                    poll(lambda: [v for v in desktop.views() if v["class"] == "Xmessage"
                                  and v["focused"] and v["window"] == desktop.active_window()],
                         10, "the other window to take the focus")
                focused = desktop.active_window()
                before = kvelta.info()
                windows = self.kvelta_windows()
                self.assertEqual(windows, [kvelta.window])

                def unchanged():
                    now = kvelta.info()
                    return (now and now["viewable"] and (now["x"], now["y"]) == (before["x"],
                                                                               before["y"])
                            and desktop.active_window() == focused
                            and self.kvelta_windows() == windows)

                self.click(icon)
                self.assertTrue(watch(unchanged, 4 * REFRESH_S),
                                f"after the click: {kvelta.info()}, focus on "
                                f"{desktop.active_window()} (was {focused})")
                self.assertEqual(desktop.view(kvelta.window)["workspace"], "1")
        self.assertEqual(self.copies(kvelta), [kvelta.pid])
        self.stream_goes_on(sim, "the stream going on")

    def test_3_brought_back_from_where_i3_hides_it(self):
        """Out of sight the i3 way (the scratchpad, another workspace): a real left click on the
        icon, or a second start of the same copy, brings the window back on the workspace on
        screen, viewable and focused; the second start ends with status 0; one copy runs on and
        the stream goes on."""
        sim = self.simulator()
        kvelta = self.start(sim)
        desktop = self.desktop
        icon = self.icon(kvelta)
        window = kvelta.window
        poll(lambda: self.on_show(kvelta), 10, "the window on show")

        def to_scratchpad():
            desktop.command(f"[id={window}] move scratchpad")
            return lambda: (lambda v: v and v["workspace"] == SCRATCH)(desktop.view(window))

        def to_workspace_2():
            desktop.command("workspace 2")
            return lambda: (desktop.workspace_on_screen() == "2"
                            and desktop.view(window)["workspace"] == "1")

        def click():
            self.click(icon)

        def second_start():
            self.assertEqual(self.start_again(kvelta), 0, "the second start's exit status")

        hides = [("moved to the scratchpad", to_scratchpad),
                 ("on another workspace", to_workspace_2)]
        backs = [("a left click on the icon", click), ("a second start", second_start)]
        for hide_name, hide in hides:
            for back_name, back in backs:
                with self.subTest(hidden=hide_name, brought_back_by=back_name):
                    self.reset(kvelta)
                    hidden = hide()
                    poll(lambda: hidden() and not self.viewable(kvelta), 5,
                         f"i3 to put the window out of sight ({hide_name})")
                    self.stream_goes_on(sim, "the stream going on out of sight")
                    back()
                    view = self.brought_back(kvelta, back_name)
                    self.assertNotEqual(view["workspace"], SCRATCH)
                    self.assertEqual(self.kvelta_windows(), [window], "one Kvelta window")
                    self.assertEqual(self.copies(kvelta), [kvelta.pid], "one copy runs")
                    self.assertEqual(desktop.tray_icons_of(kvelta.pid), [icon],
                                     "the icon stays in the tray")
                    self.stream_goes_on(sim, "the stream going on")
        self.assertEqual(kvelta.boxes(), [], "no error on the way")
        self.assertEqual(sim.malformed(), [], "every byte formed a message")

    def brought_back(self, kvelta, how):
        """Waits for the window to be on show again; says where i3 has it if it does not come."""
        try:
            return poll(lambda: self.on_show(kvelta), 5,
                        f"{how} to bring the window back, focused on the workspace on screen")
        except AssertionError as failure:
            raise AssertionError(
                f"{failure}; i3 has it as {self.desktop.view(kvelta.window)}, viewable: "
                f"{self.viewable(kvelta)}, workspace on screen: "
                f"{self.desktop.workspace_on_screen()}, active window: "
                f"{self.desktop.active_window()} (Kvelta's: {kvelta.window})") from None

    def reset(self, kvelta):
        """The window back on show on workspace 1 the i3 way, whatever a row before left."""
        desktop = self.desktop
        desktop.command("workspace 1")
        view = desktop.view(kvelta.window)
        if view and view["workspace"] == SCRATCH:
            desktop.command(f"[id={kvelta.window}] scratchpad show")
        desktop.command(f"[id={kvelta.window}] focus")
        poll(lambda: self.on_show(kvelta), 5, "the window on show on workspace 1")


def main():
    rest = test_desktop.use_arguments(__name__, "e2e-i3-logs")
    return test_desktop.run_tests(__name__, rest, TOOLS, desktop_tools=I3_DESKTOP_TOOLS)


if __name__ == "__main__":
    sys.exit(main())
