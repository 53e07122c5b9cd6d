#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The whole-program figures of Kvelta, measured side by side in one run on the machine at hand.

Two cases, in interleaved rounds: quiet (nothing else runs, so the bars hardly move) and bars
moving (load_rhythm keeps each processor busy 370 ms out of every 780, a rhythm no multiple of the
500 ms refresh, so every refresh shows new figures). In both, everything runs at once: Kvelta
(panel closed, its port on a pseudo-terminal that indicator-sim reads), a bare Qt window with one
500 ms timer (the toolkit's floor), the sampling floor (reads /proc/stat and /proc/meminfo and
writes the same bytes to a pseudo-terminal twice a second), `top -b -d 0.5`, and with --peers the
monitors users pick instead: gkrellm, xosview and conky showing the two processors and memory at
0.5 s. Each windowed program has an X desktop of its own (Xvfb and openbox), so that the X
server's CPU time is what that program costs it; an empty desktop shows what a server costs alone.
Kvelta and the bare window run on Qt's offscreen platform as well. From /proc come each one's CPU
time (the scheduler's, all threads), its voluntary and nonvoluntary context switches and its
resident memory.

Then start-up time (exec to the first painted window, on an Xvfb display of its own, the program
and the bare window alternately), the accuracy of the sampler's figures (accuracy_bench) and the
refresh-cycle benchmark. Then the tables, each figure beside its ratio to the bare window.

Run through scripts/bench, which builds what this needs (and with --peers installs the peers).
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
SETTLE_S = 5  # start-up is over: the measured slices begin here
LOAD_ON_MS, LOAD_OFF_MS = 370, 410
LEAD_IN_S = 2  # between slices: the load has started or stopped, the bars have followed it


def log(message):
    print(f"[bench {time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


class Processes:
    """Every process this run starts, ended by its own id at the end."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def start_session_bus(self):
        """A private D-Bus session bus, as a desktop has: without one, Qt's tray icon would
        try to start a bus on every start-up. Returns its address, or None without dbus-daemon."""
        if not shutil.which("dbus-daemon"):
            return None
        output = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
            capture_output=True, text=True, timeout=10, check=True).stdout.split()
        self.bus_pid = int(output[1])
        return output[0]

    def stop_all(self):
        if getattr(self, "bus_pid", None):
            os.kill(self.bus_pid, signal.SIGTERM)
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
        deadline = time.monotonic() + 5
        for process in reversed(self.started):
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def wait_for(predicate, bound_s, what):
    deadline = time.monotonic() + bound_s
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


def free_display():
    for number in range(90, 200):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(
            f"/tmp/.X11-unix/X{number}"
        ):
            return number
    raise RuntimeError("no free X display number")


def start_xvfb(processes, with_window_manager):
    """A new X display; returns its name and the server's process."""
    number = free_display()
    server = processes.start(
        # -noreset: the start-up trials connect and leave one by one; a server that reset
        # each time the last client left would refuse the next one for a moment.
        ["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 10, f"Xvfb :{number}")
    display = f":{number}"
    if with_window_manager and shutil.which("openbox"):
        env = dict(os.environ, DISPLAY=display)
        processes.start(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # A window mapped while the window manager is still taking the screen over can be left
        # unmapped (seen with a bare Qt window as well): programs start once it has.
        def managing():
            check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                   capture_output=True, text=True)
            return "window id" in check.stdout

        wait_for(managing, 10, f"openbox on {display}")
    return display, server


def start_indicator(processes, simulator, workdir, name):
    """indicator-sim on a pseudo-terminal of its own; returns the path Kvelta opens.

    It runs under SCHED_IDLE: the real indicator is a device, not a process that competes for
    the processor. A reader at normal priority, woken by each of the writer's writes, would
    preempt the writer on its own processor, and every such preemption would count as one of
    the writer's nonvoluntary context switches, that is, as a wake-up it never had."""
    output = os.path.join(workdir, f"{name}.sim")
    idle = ["chrt", "--idle", "0"] if shutil.which("chrt") else []
    with open(output, "w") as sink:
        processes.start(idle + [simulator, "--lines"], stdout=sink, stderr=subprocess.STDOUT)

    def first_line():
        with open(output) as text:
            line = text.readline()
        return line if line.endswith("\n") else None

    wait_for(first_line, 10, f"indicator-sim for {name}")
    line = first_line()
    if not line.startswith("port "):
        raise RuntimeError(f"indicator-sim said {line!r}")
    return line.split(" ", 1)[1].strip()


def ready_line(process, who):
    """Waits for a helper's "ready" line, its bus names owned and its listeners in place."""
    line = process.stdout.readline().strip()
    if line != "ready":
        raise RuntimeError(f"{who} said {line!r}")


def start_trayer(processes, env):
    """trayer, an XEmbed notification area, on the display of env; returns once it has its
    panel, so that the program's icon is embedded as it is made."""
    processes.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                     "--height", "24", "--SetDockType", "true", "--transparent", "false"],
                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def panel():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                              text=True).stdout
        return '"panel": ("panel" "trayer")' in tree

    wait_for(panel, 10, "trayer's panel")


def program_copy(kvelta, workdir, name, port):
    """The program reads save.ini beside its executable: a copy in a directory of its own."""
    directory = os.path.join(workdir, name)
    os.makedirs(directory)
    copy = os.path.join(directory, "kvelta")
    shutil.copy2(kvelta, copy)
    with open(os.path.join(directory, "save.ini"), "w") as ini:
        ini.write(f"[settings]\nport={port}\nshowmem=1\n")
    return copy


def snapshot(pid):
    """CPU seconds (two ways), context switches over all threads, VmRSS in KiB, threads."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime: 10 ms steps
    run_ns = 0  # the scheduler's own count, to the nanosecond
    voluntary = nonvoluntary = threads = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                run_ns += int(schedstat.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches"):
                        voluntary += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        nonvoluntary += int(line.split()[1])
            threads += 1
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended between the listing and the read
    rss = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return {"t": time.monotonic(), "cpu": run_ns / 1e9, "ticks": ticks, "vol": voluntary,
            "nonvol": nonvoluntary, "rss": rss, "threads": threads}


def run_startup(probe, display, programs, trials):
    """Alternating trials, the order swapped every round; the median exec-to-paint per program."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    times = {name: {"map": [], "paint": [], "cpu": []} for name, _, _ in programs}
    for trial in range(trials):
        order = programs if trial % 2 == 0 else list(reversed(programs))
        for name, title, command in order:
            result = subprocess.run(
                [probe, title] + command, env=env, capture_output=True, text=True, timeout=60
            )
            if result.returncode != 0:
                raise RuntimeError(f"startup_probe {name}: {result.stderr.strip()}")
            map_ms, paint_ms, cpu_ms = (float(v) for v in result.stdout.split())
            times[name]["map"].append(map_ms)
            times[name]["paint"].append(paint_ms)
            times[name]["cpu"].append(cpu_ms)
    return {
        name: {kind: statistics.median(values) for kind, values in kinds.items()}
        for name, kinds in times.items()
    }


# The peers, set up to show what Kvelta shows (two processors and memory) every 0.5 s.
GKRELLM_CONFIG = """update_HZ 2
enable_hostname 0
enable_sysname 0
clock_cal clock_options 0
clock_cal cal_options 0
proc enable 0 0
disk assign_method 2
disk device Disk 0 0 0 0 0 -1 0
net net_enabled_as_default 0
net timer_enabled 0
meminfo swap_meter 0 0
meminfo swap_chart 0 0
uptime enable 0
mail enable 0 0 0 0
"""
XOSVIEW_ARGS = ["+cpus", "-load", "-swap", "-page", "-disk", "-int", "-net", "-battery", "-gfx",
                "-wireless", "-irqrate", "-lmstemp", "-coretemp", "-acpitemp",
                "-xrm", "xosview*cpuPriority: 5", "-xrm", "xosview*memPriority: 5"]
CONKY_CONFIG = """conky.config = {
    alignment = 'top_left', background = false, double_buffer = true,
    font = 'DejaVu Sans Mono:size=12', own_window = true, own_window_class = 'Conky',
    own_window_type = 'desktop', out_to_console = false, out_to_x = true,
    update_interval = 0.5, use_xft = true,
}
conky.text = [[${cpubar cpu1} ${cpubar cpu2} ${membar}]]
"""


def peers(workdir):
    """(name, command) of each peer that is installed, its configuration written under workdir,
    which is the HOME of every measured process."""
    found = []
    if shutil.which("gkrellm"):
        os.makedirs(os.path.join(workdir, ".gkrellm2"), exist_ok=True)
        with open(os.path.join(workdir, ".gkrellm2", "user-config"), "w") as config:
            config.write(GKRELLM_CONFIG)
        found.append(("gkrellm", ["gkrellm"]))
    if shutil.which("xosview"):
        found.append(("xosview", ["xosview"] + XOSVIEW_ARGS))
    if shutil.which("conky"):
        path = os.path.join(workdir, "conky.conf")
        with open(path, "w") as config:
            config.write(CONKY_CONFIG)
        found.append(("conky", ["conky", "-c", path]))
    return found


class Row:
    """A measured program, and the X server it alone draws on, if any."""

    def __init__(self, name, process, server=None):
        self.name, self.process, self.server = name, process, server


def take(rows):
    """Snapshots of every row's program and X server."""
    out = {}
    for row in rows:
        if row.process is not None:
            if row.process.poll() is not None:
                raise RuntimeError(f"{row.name} ended early with status {row.process.returncode}")
            out[(row.name, "program")] = snapshot(row.process.pid)
        if row.server is not None:
            out[(row.name, "x")] = snapshot(row.server.pid)
    return out


def totals(slices, key):
    """CPU ms per minute, voluntary and nonvoluntary switches per second over the slices."""
    span = cpu = vol = nonvol = 0.0
    for first, last in slices:
        if key not in first:
            return None
        a, b = first[key], last[key]
        span += b["t"] - a["t"]
        cpu += b["cpu"] - a["cpu"]
        vol += b["vol"] - a["vol"]
        nonvol += b["nonvol"] - a["nonvol"]
    return {"cpu": cpu / span * 60e3, "vol": vol / span, "nonvol": nonvol / span, "span": span}


def verdict(ok):
    return "ok  " if ok else "MISS"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--minutes", type=float, default=6,
                        help="measured minutes of each case, quiet and bars moving (default 6)")
    parser.add_argument("--rounds", type=int, default=3,
                        help="rounds the minutes are split into, the cases interleaved (default 3)")
    parser.add_argument("--peers", action="store_true", help="measure gkrellm, xosview, conky too")
    parser.add_argument("--compare", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the program, measured beside this one as NAME")
    parser.add_argument("--trials", type=int, default=10, help="start-up trials per program")
    parser.add_argument("--tray", choices=("none", "xembed", "statusnotifier"), default="none",
                        help="a notification area for the programs: trayer on each desktop "
                             "(xembed), or a watcher with a host on the session bus that rereads "
                             "each changed tooltip, as panels do (statusnotifier)")
    parser.add_argument("--screen-reader", action="store_true",
                        help="the AT-SPI bus with its status on and a client listening to what "
                             "a screen reader follows, on the session bus, from the start")
    parser.add_argument("--accuracy-seconds", type=int, default=15, help="per accuracy scenario")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    kvelta = f"{build}/app/kvelta"
    simulator = f"{build}/tools/indicator-sim/indicator-sim"
    program_dir = f"{build}/bench/program"
    bare = f"{program_dir}/bare_window"
    floor = f"{program_dir}/sampling_floor"
    load_rhythm = f"{program_dir}/load_rhythm"
    probe = f"{program_dir}/startup_probe"
    accuracy = f"{program_dir}/accuracy_bench"
    refresh = f"{build}/bench/app/refresh_bench"
    here = os.path.dirname(os.path.abspath(__file__))
    rounds = max(1, options.rounds)
    slice_s = max(options.minutes * 60 / rounds, 20)

    processes = Processes()
    workdir = tempfile.mkdtemp(prefix="kvelta-bench-")
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, mode=0o700)
    # One environment for every process measured; no desktop settings.
    base_env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": workdir,
        "XDG_RUNTIME_DIR": runtime,
        "LANG": os.environ.get("LANG", "C.UTF-8"),
    }
    os.environ.clear()
    os.environ.update(base_env)

    def on_signal(number, _frame):
        raise KeyboardInterrupt(f"signal {number}")

    signal.signal(signal.SIGTERM, on_signal)
    slices = {"quiet": [], "moving": []}
    peer_rows = []
    report = []
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    try:
        bus = processes.start_session_bus()
        if bus:
            base_env["DBUS_SESSION_BUS_ADDRESS"] = bus
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus
        python = shutil.which("python3", path="/usr/bin") or sys.executable
        if options.tray == "statusnotifier":
            ready_line(processes.start([python, f"{here}/tray_host.py"], env=base_env,
                                       stdout=subprocess.PIPE, text=True), "tray_host.py")
        if options.screen_reader:
            processes.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                            env=base_env, **quiet)
            ready_line(processes.start([python, f"{here}/screen_reader.py"], env=base_env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True), "screen_reader.py")
        startup_display, _ = start_xvfb(processes, with_window_manager=False)
        offscreen = dict(base_env, QT_QPA_PLATFORM="offscreen")
        compared = [tuple(entry.split("=", 1)) for entry in options.compare]
        ports = {
            name: start_indicator(processes, simulator, workdir, name)
            for name in ["kvelta", "kvelta-offscreen", "floor", "startup"]
            + [f"compare-{number}" for number in range(len(compared))]
        }

        def on_desktop(name, command):
            display, server = start_xvfb(processes, with_window_manager=True)
            env = dict(base_env, QT_QPA_PLATFORM="xcb", DISPLAY=display)
            if options.tray == "xembed" and command:
                start_trayer(processes, env)
            process = processes.start(command, env=env, **quiet) if command else None
            return Row(name, process, server)

        rows = [
            on_desktop("bare window", [bare]),
            Row("sampling floor",
                processes.start([floor, ports["floor"]], env=base_env, **quiet)),
            on_desktop("kvelta", [program_copy(kvelta, workdir, "xvfb", ports["kvelta"])]),
        ]
        rows += [on_desktop(name, [program_copy(os.path.abspath(path), workdir, f"compare-{number}",
                                                ports[f"compare-{number}"])])
                 for number, (name, path) in enumerate(compared)]
        peer_rows = [on_desktop(name, command) for name, command in
                     (peers(workdir) if options.peers else [])]
        rows += peer_rows
        rows += [
            on_desktop("empty desktop", None),
            Row("kvelta offscreen", processes.start(
                [program_copy(kvelta, workdir, "offscreen", ports["kvelta-offscreen"])],
                env=offscreen, **quiet)),
            # Its port missing (a by-id name not plugged in): the port watcher is armed, and the
            # start-up's error box is up. Still the 500 ms refresh's wake-ups and no more.
            Row("kvelta watcher armed", processes.start(
                [program_copy(kvelta, workdir, "watching",
                              os.path.join(workdir, "serial", "by-id", "usb-not-plugged-in"))],
                env=offscreen, **quiet)),
            Row("bare window offscreen", processes.start([bare], env=offscreen, **quiet)),
            # Not a floor for any target: what a window pays for showing text at all.
            Row("bare + label offscreen",
                processes.start([bare, "--label"], env=offscreen, **quiet)),
            Row("top -b -d 0.5", processes.start(["top", "-b", "-d", "0.5"], env=base_env,
                                                 **quiet)),
        ]
        log(f"{rounds} rounds of {slice_s / 60:.1f} min quiet and {slice_s / 60:.1f} min with the "
            f"bars moving; {len(rows)} programs")
        time.sleep(SETTLE_S)
        first_rss = None
        for number in range(rounds):
            # The cases take turns at going first, so that a drift of the machine's own load over
            # the run falls on both.
            for case in (("quiet", "moving") if number % 2 == 0 else ("moving", "quiet")):
                load = None
                if case == "moving":
                    load = processes.start([load_rhythm, str(LOAD_ON_MS), str(LOAD_OFF_MS)],
                                           env=base_env, **quiet)
                time.sleep(LEAD_IN_S)
                first = take(rows)
                time.sleep(slice_s)
                last = take(rows)
                slices[case].append((first, last))
                if first_rss is None:
                    first_rss = last
                if load:
                    load.terminate()
                    load.wait(5)
                log(f"round {number + 1}: {case} done")
        final = take(rows)
        for row in rows:
            if row.process is not None:
                row.process.terminate()

        log("start-up trials")
        startup = run_startup(
            probe,
            startup_display,
            [
                ("kvelta", "Kvelta",
                 [program_copy(kvelta, workdir, "startup", ports["startup"])]),
                ("bare window", "Bare window", [bare]),
                ("bare + label", "Bare window", [bare, "--label"]),
            ] + [(name, "Kvelta", [program_copy(os.path.abspath(path), workdir,
                                                f"startup-{number}", ports["startup"])])
                 for number, (name, path) in enumerate(compared)],
            options.trials,
        )
        log("accuracy scenarios")
        accuracy_run = subprocess.run(
            [accuracy, "--seconds", str(options.accuracy_seconds)],
            capture_output=True, text=True, timeout=600)
        if accuracy_run.returncode != 0:
            raise RuntimeError(f"accuracy_bench: {accuracy_run.stderr.strip()}")
    finally:
        processes.stop_all()

    log("refresh-cycle benchmark")
    refresh_run = subprocess.run(
        [refresh, "--benchmark_repetitions=5", "--benchmark_min_time=0.3",
         "--benchmark_report_aggregates_only=true", "--benchmark_color=false"],
        env=dict({k: v for k, v in base_env.items() if k != "DBUS_SESSION_BUS_ADDRESS"},
                 QT_QPA_PLATFORM="offscreen"),
        capture_output=True, text=True, timeout=600)
    shutil.rmtree(workdir, ignore_errors=True)

    # The tables.
    figures = {case: {row.name: {"program": totals(cut, (row.name, "program")),
                                 "x": totals(cut, (row.name, "x"))} for row in rows}
               for case, cut in slices.items()}
    rss = {row.name: final[(row.name, "program")]["rss"] for row in rows
           if (row.name, "program") in final}
    out = report.append
    out(f"Kvelta whole-program figures, {time.strftime('%Y-%m-%d %H:%M')}, "
        f"{os.cpu_count()} processors, load average now {os.getloadavg()[0]:.2f}")
    out(f"{rounds} rounds, each {slice_s / 60:.1f} min quiet and {slice_s / 60:.1f} min with the "
        f"bars moving (load_rhythm: each processor busy {LOAD_ON_MS} ms, resting {LOAD_OFF_MS} ms)")
    out(f"  notification area: {options.tray}; screen reader: "
        f"{'listening from the start' if options.screen_reader else 'none'}")
    out("  CPU: the scheduler's run time of all threads, ms per minute; X: the CPU of the X server "
        "of the program's own desktop (Xvfb + openbox); vol, nonvol: voluntary and nonvoluntary "
        "context switches per second (wake-ups from sleep, preemptions); x bare: ratio to the "
        "bare window on its own desktop")
    bare_rss = rss["bare window"]
    titles = {"quiet": "Quiet", "moving": "Bars moving"}
    for case in ("moving", "quiet"):
        out("")
        out(titles[case])
        out(f"{'program':<24}{'CPU ms/min':>11}{'x bare':>8}{'X ms/min':>10}{'x bare':>8}"
            f"{'vol/s':>7}{'nonvol/s':>9}{'RSS MiB':>9}{'x bare':>8}")
        base = figures[case]["bare window"]
        for row in rows:
            f = figures[case][row.name]
            cpu = f["program"]
            x = f["x"]
            line = f"{row.name:<24}"
            if cpu:
                line += f"{cpu['cpu']:>11.1f}{cpu['cpu'] / base['program']['cpu']:>8.2f}"
            else:
                line += f"{'-':>11}{'':>8}"
            if x:
                # A bare window draws nothing after its first paint: its server has no work to
                # hold others against.
                ratio = (f"{x['cpu'] / base['x']['cpu']:>8.2f}" if base["x"]["cpu"] >= 1
                         else f"{'-':>8}")
                line += f"{x['cpu']:>10.1f}{ratio}"
            else:
                line += f"{'-':>10}{'':>8}"
            if cpu:
                line += (f"{cpu['vol']:>7.2f}{cpu['nonvol']:>9.2f}{rss[row.name] / 1024:>9.1f}"
                         f"{rss[row.name] / bare_rss:>8.2f}")
            out(line)

    out("")
    out(f"Start-up, exec to the first painted window (median of {options.trials}, Xvfb, no window "
        "manager); CPU: what the program had used by then")
    out(f"{'program':<24}{'paint ms':>9}{'x bare':>8}{'map ms':>8}{'CPU ms':>8}{'x bare':>8}")
    for name in ["bare window", "bare + label", "kvelta"] + [name for name, _ in compared]:
        t = startup[name]
        out(f"{name:<24}{t['paint']:>9.1f}{t['paint'] / startup['bare window']['paint']:>8.2f}"
            f"{t['map']:>8.1f}{t['cpu']:>8.1f}{t['cpu'] / startup['bare window']['cpu']:>8.2f}")
    out("")
    out("Targets")
    floor_of = {case: figures[case]["sampling floor"]["program"]["cpu"] for case in figures}
    k_cpu = {case: figures[case]["kvelta"]["program"] for case in figures}
    k_x = {case: figures[case]["kvelta"]["x"] for case in figures}
    for case, limit in (("moving", 1.25), ("quiet", 1.10)):
        base = figures[case]["bare window"]["program"]["cpu"] + floor_of[case]
        ratio = k_cpu[case]["cpu"] / base
        out(f"  {verdict(ratio <= limit)} {titles[case].lower()}: Kvelta CPU "
            f"{k_cpu[case]['cpu']:.1f} ms/min = {ratio:.2f} x (bare window "
            f"{figures[case]['bare window']['program']['cpu']:.1f} + sampling floor "
            f"{floor_of[case]:.1f} = {base:.1f}) (<= {limit:.2f})")
    for name in (row.name for row in peer_rows):
        peer = figures["moving"][name]
        out(f"  {verdict(k_x['moving']['cpu'] <= peer['x']['cpu'])} bars moving: X server for "
            f"Kvelta {k_x['moving']['cpu']:.1f} ms/min, for {name} {peer['x']['cpu']:.1f} (<=)")
        out(f"  {verdict(k_cpu['moving']['cpu'] <= peer['program']['cpu'])} bars moving: Kvelta "
            f"CPU {k_cpu['moving']['cpu']:.1f} ms/min, {name} {peer['program']['cpu']:.1f} (<=)")
    for case in ("moving", "quiet"):
        vol = k_cpu[case]["vol"]
        out(f"  {verdict(vol <= 2.05)} {titles[case].lower()}: Kvelta's voluntary wake-ups "
            f"{vol:.2f}/s with its port open (2.0: the refresh and nothing else; "
            f"nonvoluntary {k_cpu[case]['nonvol']:.2f}/s)")
    rss_ratio = rss["kvelta"] / bare_rss
    out(f"  {verdict(rss_ratio <= 1.2)} RSS: Kvelta {rss['kvelta'] / 1024:.1f} MiB = "
        f"{rss_ratio:.2f} x bare window {bare_rss / 1024:.1f} MiB (<= 1.20)")
    growth = rss["kvelta"] - first_rss[("kvelta", "program")]["rss"]
    out(f"  {verdict(growth <= max(first_rss[('kvelta', 'program')]['rss'] // 100, 64))} RSS flat "
        f"from the first slice's end to the run's: {growth:+d} KiB (flat = at most 1 % or 64 KiB)")
    k, b = startup["kvelta"], startup["bare window"]
    out(f"  {verdict(k['paint'] <= 1.2 * b['paint'])} start-up to first paint: Kvelta "
        f"{k['paint']:.1f} ms = {k['paint'] / b['paint']:.2f} x bare window {b['paint']:.1f} ms "
        f"(<= 1.20)")
    refresh_lines = [re.sub(r"\x1b\[[0-9;]*m", "", l) for l in refresh_run.stdout.splitlines()]
    for line in refresh_lines:
        if line.startswith("BM_RefreshCycle / BM_RefreshFloor"):
            cpu_ratio = float(line.split("CPU ")[1].split(",")[0])
            out(f"  {verdict(cpu_ratio <= 3)} refresh cycle (refresh_bench, process CPU, median "
                f"of 5): {line}  (<= 3)")
    if refresh_run.returncode != 0:
        out(f"  MISS refresh_bench failed: {refresh_run.stderr.strip()[-300:]}")
    out("")
    out(f"Accuracy (accuracy_bench --seconds {options.accuracy_seconds}; targets: processor "
        "mean |diff| <= 3 pp per instance, memory <= 1 pp)")
    for line in accuracy_run.stdout.splitlines():
        text = line.removeprefix("accuracy ").rstrip()
        if "mean |diff|" in text:
            mean = float(text.split("mean |diff|")[1].split("pp")[0])
            limit = 1.0 if " memory " in text else 3.0
            out(f"  {verdict(mean <= limit)} {text}")
        else:
            out(f"       {text}")
    out("")
    out("refresh_bench:")
    out("\n".join("  " + l for l in refresh_lines if l.startswith(("BM_", "one", "-", "Bench"))))
    print("\n".join(report), flush=True)


if __name__ == "__main__":
    main()
