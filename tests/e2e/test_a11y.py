#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Kvelta as a screen reader meets it: the real AT-SPI registry (at-spi2-core's bus launcher and
registry daemon) on a private session bus, Xvfb, openbox and trayer (an XEmbed tray: no
StatusNotifierWatcher is on the bus), and a real AT-SPI client (pyatspi, which Orca is built on)
in this process.

The accessibility bus is up before Kvelta starts, with its status switched off, as on a desktop
where nobody has asked for a screen reader yet; the bus launcher has published its address on
the X root window, the case Qt 6.4 gets wrong by itself. Once the window is up, the test
switches the status on the way a screen reader does (IsEnabled and ScreenReaderEnabled on
org.a11y.Bus) and expects Kvelta in the registry's tree within seconds. A second program, run
by this script in a process of its own (a client keeps its accessibility bus for its lifetime),
starts the bus only after Kvelta.

Then, through the registry: each figure's and control's name, role, value and relations; the
bars' values following a processor made busy; the bars' stand-in actions refused; value events
only for values that changed; the keyboard opening the settings panel, with focus events from
inside it whose top-level window is active, the panel a pane and the line-3 buttons a group;
and the XEmbed icon's tooltip, brought up by the pointer resting on the icon, with the title and
the figures, following a busy processor. Then Orca itself, started after the program, through
the keyboard task, from what its debug output says it would speak.

Nothing waits a fixed time: every wait polls with a bound.

Usage: test_a11y.py --kvelta PATH --out DIR [unittest arguments]
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import types
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
import test_desktop  # noqa: E402
import test_sni  # noqa: E402
from test_desktop import (_started, BusyProcessor, bar1_processor, end, poll,  # noqa: E402
                          program_on_a_pty, spawn)

KVELTA = None
OUT = None
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SEEN_WITHIN = 10  # seconds from the status switching on to Kvelta in the tree

pyatspi = None  # imported once the accessibility bus is up: a client keeps the bus it found


def load_client():
    """pyatspi, imported on the first call: make it once the accessibility bus is up and this
    process's environment names the session bus, as a client keeps the bus it found first."""
    global pyatspi
    if pyatspi is None:
        import pyatspi as module
        pyatspi = module
    return pyatspi


def switch_status(bus, on=True):
    """What a screen reader does as it starts: the accessibility bus's status, on."""
    for prop in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                 GLib.Variant("(ssv)", ("org.a11y.Status", prop, GLib.Variant("b", on))))


def start_launcher(bus, env, log):
    launcher = spawn([LAUNCHER, "--launch-immediately"], os.path.join(OUT, log), env=env,
                     stdout=subprocess.DEVNULL)
    poll(lambda: bus.has_owner("org.a11y.Bus"), 15, "the accessibility bus launcher")
    return launcher


def pump():
    """Delivers the events the registry has sent this client so far."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def application(name="kvelta"):
    pump()
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(root, role, name=None, labelled=False):
    """The first node of that role and name; labelled: the first that a caption labels (a
    figure and its caption can share a name)."""
    for node in descendants(root):
        if node.getRole() == role and (name is None or node.name == name):
            if not labelled or labels_of(node):
                return node
    return None


def labels_of(node):
    return [target.name for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def states(node):
    return node.getState().getStates()


class Events:
    """Events of one kind from the registry, as (source name, detail1, any_data)."""

    def __init__(self, kind):
        self.kind = kind
        self.seen = []
        pyatspi.Registry.registerEventListener(self._heard, kind)

    def _heard(self, event):
        self.seen.append((event.source, event.source.name, event.detail1, event.any_data))

    def clear(self):
        pump()
        self.seen.clear()

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._heard, self.kind)


class ClassCleanups:
    """Hands a helper's cleanups to the class: program_on_a_pty registers them on a test."""

    def __init__(self, cls):
        self.addCleanup = cls.addClassCleanup


class ScreenReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-a11y-")
        cls.bus = test_sni.SessionBus(cls.workdir, log="a11y-dbus-daemon.log")
        cls.desktop = test_sni.Desktop(cls.workdir, cls.bus.address)
        cls.launcher = start_launcher(cls.bus, cls.desktop.env, "a11y-launcher.log")
        # An XEmbed tray: no StatusNotifierWatcher is on this bus.
        cls.trayer = spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                            "--height", "24", "--SetDockType", "true", "--transparent", "false"],
                           os.path.join(OUT, "a11y-trayer.log"), env=cls.desktop.env,
                           stdout=subprocess.DEVNULL)
        display = types.SimpleNamespace(display=cls.desktop.env["DISPLAY"])
        poll(lambda: test_desktop.Desktop.tray_owner(display), 15, "trayer's notification area")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address
        os.environ["DISPLAY"] = cls.desktop.env["DISPLAY"]

        program = program_on_a_pty(ClassCleanups(cls), KVELTA, os.path.join(cls.workdir, "app"))
        cls.kvelta = spawn([program], os.path.join(OUT, "a11y-kvelta.log"),
                           env=cls.desktop.env, stdout=subprocess.DEVNULL,
                           cwd=os.path.dirname(program))
        cls.window = poll(lambda: cls.desktop.windows(cls.kvelta.pid), 20, "the Kvelta window")[0]

        load_client()
        switch_status(cls.bus)
        cls.app = poll(application, SEEN_WITHIN, "Kvelta in the registry's tree")

    @classmethod
    def tearDownClass(cls):
        end(cls.kvelta)
        end(cls.trayer)
        end(cls.launcher)
        cls.desktop.stop()
        cls.bus.stop()

    def test_figures_and_controls_have_names_roles_and_captions(self):
        cases = [
            # role, name, caption that labels it
            (pyatspi.ROLE_PROGRESS_BAR, "Ядро 1", "Ядро 1"),
            (pyatspi.ROLE_PROGRESS_BAR, "Ядро 2", "Ядро 2"),
            (pyatspi.ROLE_LABEL, "Память", "Память"),
            (pyatspi.ROLE_PANEL, "Настройки", None),
            (pyatspi.ROLE_PANEL, "Использовать 3 строку для:", "Использовать 3 строку для:"),
            (pyatspi.ROLE_PUSH_BUTTON, ">> Настройки", None),
            (pyatspi.ROLE_PUSH_BUTTON, "Открыть", None),
            (pyatspi.ROLE_CHECK_BOX, "Запускать при входе", None),
            (pyatspi.ROLE_RADIO_BUTTON, "Отображения 3 ядра", None),
            (pyatspi.ROLE_RADIO_BUTTON, "Отображения зан. памяти", None),
        ]
        for role, name, caption in cases:
            with self.subTest(name=name):
                node = find(self.app, role, name, labelled=bool(caption))
                self.assertIsNotNone(node, f"{name} with role {role}")
                self.assertEqual(labels_of(node), [caption] if caption else [])
        # The port box is named by its caption through the relation; its own name is its text.
        combo = find(self.app, pyatspi.ROLE_COMBO_BOX)
        self.assertEqual(labels_of(combo), ["Порт индикатора"])
        # A frame inside the window would be taken for a window of its own: the panel is a pane.
        frames = [n for n in descendants(self.app) if n.getRole() == pyatspi.ROLE_FRAME]
        self.assertEqual(frames, [])

    def test_the_memory_figure_reads_as_the_window_shows_it(self):
        figure = find(self.app, pyatspi.ROLE_LABEL, "Память", labelled=True)
        line = poll(lambda: text_of(figure) if text_of(figure) != "Label5" else None, 10,
                    "the first refresh's memory line")
        self.assertRegex(line, r"^загружена на \d{1,3} %$")
        self.assertEqual(figure.queryAction().nActions if self._has_action(figure) else 0, 0)

    @staticmethod
    def _has_action(node):
        try:
            node.queryAction()
            return True
        except NotImplementedError:
            return False

    def test_the_grouped_buttons_stand_under_their_caption(self):
        group = find(self.app, pyatspi.ROLE_PANEL, "Использовать 3 строку для:")
        radios = [group.getChildAtIndex(i) for i in range(group.childCount)]
        self.assertEqual([(r.getRole(), r.name) for r in radios],
                         [(pyatspi.ROLE_RADIO_BUTTON, "Отображения 3 ядра"),
                          (pyatspi.ROLE_RADIO_BUTTON, "Отображения зан. памяти")])
        self.assertEqual(group.parent.name, "Настройки")
        # showmem=1: the first is checked.
        self.assertIn(pyatspi.STATE_CHECKED, states(radios[0]))
        self.assertNotIn(pyatspi.STATE_CHECKED, states(radios[1]))

    def test_bars_follow_a_busy_processor_and_refuse_the_bridges_actions(self):
        cpu = bar1_processor()
        if cpu is None:
            self.skipTest("the processor bar 1 shows is outside this test's affinity")
        bar = find(self.app, pyatspi.ROLE_PROGRESS_BAR, "Ядро 1")
        value = bar.queryValue()
        self.assertEqual((value.minimumValue, value.maximumValue), (0.0, 100.0))
        busy = BusyProcessor(cpu)
        try:
            poll(lambda: value.currentValue >= 80, 15, "bar 1 to read a busy processor")
        finally:
            busy.finish()
        poll(lambda: value.currentValue < 80, 15, "bar 1 to follow the processor back down")
        # Qt's bridge lists Increase and Decrease for whatever has a value; a bar refuses them.
        action = bar.queryAction()
        for i in range(action.nActions):
            with self.subTest(action=action.getName(i)):
                self.assertFalse(action.doAction(i))
        self.assertIn(pyatspi.STATE_READ_ONLY, states(bar))

    def test_a_refresh_that_changes_nothing_sends_no_event(self):
        cpu = bar1_processor()
        if cpu is None:
            self.skipTest("the processor bar 1 shows is outside this test's affinity")
        bar = find(self.app, pyatspi.ROLE_PROGRESS_BAR, "Ядро 1")
        value = bar.queryValue()
        events = Events("object:property-change:accessible-value")
        busy = BusyProcessor(cpu)
        try:
            # Held busy, the bar reads the same figure run after run: a quiet stretch of at
            # least four refreshes in which its value stayed as it was must bring no event.
            def quiet_stretch():
                """The sources of the value events of a stretch in which bar 1's value held,
                or None when it moved."""
                poll(lambda: value.currentValue >= 95, 15, "bar 1 to read a busy processor")
                events.clear()
                held = value.currentValue
                if not test_desktop.watch(lambda: value.currentValue == held, 2.2, 0.02):
                    return None
                pump()
                return [[name for _, name, _, _ in events.seen]]
            (heard,) = poll(quiet_stretch, 60, "a stretch in which bar 1 held its value")
            self.assertNotIn("Ядро 1", heard)
        finally:
            busy.finish()
            events.close()
        # The same listener does hear the bar once its value moves.
        events = Events("object:property-change:accessible-value")
        try:
            def moved():
                pump()
                return "Ядро 1" in [name for _, name, _, _ in events.seen]
            poll(moved, 15, "a value event as bar 1 follows the processor down")
        finally:
            events.close()

    def test_the_keyboard_opens_the_panel_with_focus_events_from_an_active_window(self):
        focus = Events("object:state-changed:focused")
        try:
            self.desktop.run("xdotool", "windowactivate", "--sync", str(self.window))
            toggle = find(self.app, pyatspi.ROLE_PUSH_BUTTON, ">> Настройки")
            self.assertIn(pyatspi.STATE_EXPANDABLE, states(toggle))
            self.assertNotIn(pyatspi.STATE_EXPANDED, states(toggle))
            toggle.queryComponent().grabFocus()
            poll(lambda: pyatspi.STATE_FOCUSED in states(toggle), 10, "the settings button's focus")
            self.desktop.run("xdotool", "key", "--window", str(self.window), "space")
            poll(lambda: pyatspi.STATE_EXPANDED in states(toggle), 10, "the panel to open")
            self.assertEqual(toggle.name, "<< Настройки")
            focus.clear()
            for _ in range(4):
                self.desktop.run("xdotool", "key", "--window", str(self.window), "Tab")

            def focused():
                pump()
                return [(source, name) for source, name, gained, _ in focus.seen if gained]
            got = poll(lambda: len(focused()) >= 4 and focused(), 10, "four focus events")
            names = [name for _, name in got]
            # The box (or its edit field), the confirm button, the sign-in switch, then the
            # checked line-3 button.
            self.assertEqual(names[1:4], ["Открыть", "Запускать при входе", "Отображения 3 ядра"],
                             names)
            for source, name in got:
                with self.subTest(focused=name):
                    chain = []
                    node = source
                    while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
                        chain.append(node)
                        node = node.parent
                    window = chain[-1]
                    # Screen readers drop focus events whose window is not active.
                    self.assertIn(pyatspi.STATE_ACTIVE, states(window))
                    self.assertNotIn(pyatspi.ROLE_FRAME, [n.getRole() for n in chain[:-1]])
                    self.assertIn("Настройки", [n.name for n in chain])
        finally:
            focus.close()
            self.desktop.run("xdotool", "key", "--window", str(self.window), "Escape")

    def tray_icon_centre(self):
        """Where the XEmbed icon lies on the screen: a window of Kvelta's class inside trayer's
        panel (embedded windows are not in the accessibility tree themselves)."""
        lines = self.desktop.run("xwininfo", "-root", "-tree").splitlines()
        depth = lambda line: len(line) - len(line.lstrip())  # noqa: E731
        for at, line in enumerate(lines):
            if '"panel": ("panel" "trayer")' in line:
                for inner in lines[at + 1:]:
                    if depth(inner) <= depth(line):
                        break
                    icon = re.search(r'\("kvelta" "kvelta"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+)',
                                     inner)
                    if icon:
                        width, height, x, y = (int(v) for v in icon.groups())
                        return x + width // 2, y + height // 2
        return None

    def hover_tooltip(self, spot):
        """The text of the tooltip the pointer brings up when it comes to rest on spot."""
        self.desktop.run("xdotool", "mousemove", "0", "400")
        poll(lambda: self.tooltip() is None, 10, "the previous tooltip to go", 0.2)
        # A jump and a step: the step inside the icon is what a resting pointer makes after its
        # way there, which wakes the tooltip again after one was shown.
        self.desktop.run("xdotool", "mousemove", str(spot[0]), str(spot[1]))
        self.desktop.run("xdotool", "mousemove_relative", "--", "1", "0")
        return poll(self.tooltip, 10, "the icon's tooltip on show", 0.2)

    def tooltip(self):
        """The text of the tooltip on show, if one is (a window of Kvelta's while it is)."""
        pump()
        self.app.clear_cache()
        for i in range(self.app.childCount):
            node = self.app.getChildAtIndex(i)
            if node is not None and node.getRole() == pyatspi.ROLE_TOOL_TIP:
                return node.name
        return None

    def test_the_xembed_icon_tells_the_title_and_the_figures(self):
        spot = poll(self.tray_icon_centre, 15, "the icon in trayer's panel")
        figures = r"kvelta\nЯдро 1: (\d{1,3}) %\nЯдро 2: \d{1,3} %\nПамять: \d{1,3} %"
        poll(lambda: re.fullmatch(figures, self.hover_tooltip(spot)), 15,
             "the figures under the title in the icon's tooltip")
        # It follows the load: bar 1's processor made busy shows in its first figure.
        cpu = bar1_processor()
        if cpu is None:
            self.skipTest("the processor bar 1 shows is outside this test's affinity")
        busy = BusyProcessor(cpu)
        try:
            poll(lambda: int(re.fullmatch(figures, self.hover_tooltip(spot)).group(1)) >= 80, 20,
                 "the icon's tooltip to read the busy processor")
        finally:
            busy.finish()
            self.desktop.run("xdotool", "mousemove", "0", "400")

    def test_a_bus_that_starts_after_the_program(self):
        # In a process of its own: this one keeps the accessibility bus it has found.
        result = subprocess.run([sys.executable, os.path.abspath(__file__), "--kvelta", KVELTA,
                                 "--out", OUT, "--late-bus"], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        report = json.loads(result.stdout.strip().splitlines()[-1])
        self.assertTrue(report["seen"], report)


class OrcaSpeaks(unittest.TestCase):
    """Orca itself, on a desktop and buses of its own, saying what it would speak into its debug
    file (there is no speech server): the keyboard task through the window, the settings panel
    spoken control by control."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kvelta-orca-")
        cls.bus = test_sni.SessionBus(cls.workdir, log="orca-dbus-daemon.log")
        cls.addClassCleanup(cls.bus.stop)
        cls.desktop = test_sni.Desktop(cls.workdir, cls.bus.address)
        cls.addClassCleanup(cls.desktop.stop)
        launcher = start_launcher(cls.bus, cls.desktop.env, "orca-launcher.log")
        cls.addClassCleanup(end, launcher)
        program = program_on_a_pty(ClassCleanups(cls), KVELTA, os.path.join(cls.workdir, "app"))
        kvelta = spawn([program], os.path.join(OUT, "orca-kvelta.log"), env=cls.desktop.env,
                       stdout=subprocess.DEVNULL, cwd=os.path.dirname(program))
        cls.addClassCleanup(end, kvelta)
        cls.window = poll(lambda: cls.desktop.windows(kvelta.pid), 20, "the Kvelta window")[0]
        # Orca after the program: it switches the status on as it starts.
        home = os.path.join(cls.workdir, "home")
        os.makedirs(home)
        cls.debug = os.path.join(OUT, "orca-debug.txt")
        if os.path.exists(cls.debug):
            os.remove(cls.debug)
        orca = spawn(["orca", "--debug-file=" + cls.debug], os.path.join(OUT, "orca.log"),
                     env=dict(cls.desktop.env, HOME=home), stdout=subprocess.DEVNULL)
        cls.addClassCleanup(end, orca)
        cls.heard = 0

    def spoken(self):
        """What Orca has said so far, utterance by utterance."""
        try:
            with open(self.debug, errors="replace") as text:
                return re.findall(r" - SPEECH OUTPUT: '(.*)'\s*\{", text.read())
        except FileNotFoundError:
            return []

    def says(self, *phrases, within=15):
        """Waits until Orca has said the phrases (each an utterance or its start), in this order,
        since it was last asked; the utterances said meanwhile."""
        def heard():
            new = self.spoken()[type(self).heard:]
            at = 0
            for phrase in phrases:
                at = next((i + 1 for i in range(at, len(new)) if new[i].startswith(phrase)),
                          None)
                if at is None:
                    return None
            return new[:at]
        said = poll(heard, within, f"Orca to say {phrases}", 0.1)
        type(self).heard += len(said)
        return said

    def key(self, name):
        self.desktop.run("xdotool", "key", "--window", str(self.window), name)

    def test_the_keyboard_task_spoken(self):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.window))
        self.says("Kvelta.", ">> Настройки collapsed push button.", within=30)
        self.key("space")
        self.key("Tab")
        entering = self.says("Настройки panel.", "Порт индикатора editable combo box.")
        # The panel's captions all label something: none is read out as a remark of the panel.
        self.assertNotIn("Использовать 3 строку для:", entering)
        self.key("Tab")
        self.says("Открыть push button.")
        self.key("Tab")
        self.says("Запускать при входе check box")
        self.key("Tab")
        # Into the group, on its checked button (showmem=1: line 3 shows a processor).
        self.says("Использовать 3 строку для: panel.", "Отображения 3 ядра.",
                  "selected radio button")
        self.key("Down")
        self.says("Отображения зан. памяти.", "selected radio button")


def late_bus():
    """Kvelta first, then the accessibility bus, then the status on: prints whether Kvelta was
    seen in the tree within SEEN_WITHIN seconds, as a line of JSON."""
    workdir = tempfile.mkdtemp(prefix="kvelta-a11y-late-")
    bus = test_sni.SessionBus(workdir, log="a11y-late-dbus-daemon.log")
    desktop = test_sni.Desktop(workdir, bus.address)
    holder = unittest.TestCase()
    program = program_on_a_pty(holder, KVELTA, os.path.join(workdir, "app"))
    kvelta = spawn([program], os.path.join(OUT, "a11y-late-kvelta.log"), env=desktop.env,
                   stdout=subprocess.DEVNULL, cwd=os.path.dirname(program))
    try:
        poll(lambda: desktop.windows(kvelta.pid), 20, "the Kvelta window")
        launcher = start_launcher(bus, desktop.env, "a11y-late-launcher.log")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        os.environ["DISPLAY"] = desktop.env["DISPLAY"]
        load_client()
        started = time.monotonic()
        switch_status(bus)
        try:
            poll(application, SEEN_WITHIN, "Kvelta in the registry's tree")
            seen = True
        except AssertionError:
            seen = False
        print(json.dumps({"seen": seen, "after": round(time.monotonic() - started, 2)}))
        end(launcher)
    finally:
        end(kvelta)
        holder.doCleanups()
        desktop.stop()
        bus.stop()


def main():
    global KVELTA, OUT
    # The copy that test_a_bus_that_starts_after_the_program runs keeps its logs in a folder of
    # its own inside the first copy's.
    late = "--late-bus" in sys.argv[1:]
    args, rest = e2e_setup.arguments(__doc__, "late-bus" if late else "e2e-a11y-logs",
                                     sim=False)
    KVELTA, OUT = args.kvelta, args.logs
    test_sni.OUT = test_desktop.OUT = OUT
    if late:
        try:
            late_bus()
        finally:
            for proc in reversed(_started):
                end(proc)
        return 0
    return test_desktop.run_tests(__name__, rest, ("orca", "dbus-daemon", LAUNCHER))


if __name__ == "__main__":
    sys.exit(main())
