#!/usr/bin/env python3
"""The whole-program figures of Kvelta, measured side by side in one run on the machine at hand.

Idle cost: the program (panel closed, its port on a pseudo-terminal that indicator-sim reads) on
Qt's offscreen platform and under Xvfb, beside a bare Qt window with one 500 ms timer (the
toolkit's floor), the sampling floor (reads /proc/stat and /proc/meminfo and writes the same
bytes to a pseudo-terminal twice a second) and `top -b -d 0.5`. All of them run at once for the
whole duration; from /proc it takes each one's CPU time (utime + stime), context switches
(voluntary + nonvoluntary, summed over its threads) and resident memory.

While they run, after the first minute: start-up time (exec to the first painted window, on an
Xvfb display of its own, the program and the bare window alternately) and the accuracy of the
sampler's figures (accuracy_bench). At the end, the refresh-cycle benchmark. Then one table.

Run through scripts/bench, which builds what this needs.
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
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
SETTLE_S = 5  # start-up is over: the idle window begins here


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
    number = free_display()
    processes.start(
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
    return display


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


class Monitor(threading.Thread):
    """Snapshots of every watched process every ten seconds, and at the moments asked for."""

    def __init__(self, watched):
        super().__init__(daemon=True)
        self.watched = watched  # name -> Popen
        self.series = {name: [] for name in watched}
        self.lock = threading.Lock()
        self.stop = threading.Event()

    def take(self):
        with self.lock:
            for name, process in self.watched.items():
                if process.poll() is None:
                    self.series[name].append(snapshot(process.pid))

    def run(self):
        while not self.stop.wait(10):
            self.take()


def window(series, start, end):
    """Per-minute CPU, wake-ups per second and the resident memory at the end of [start, end]."""
    first = min(series, key=lambda s: abs(s["t"] - start))
    last = min(series, key=lambda s: abs(s["t"] - end))
    span = last["t"] - first["t"]
    if span <= 0:
        return None
    return {
        "cpu_per_min": (last["cpu"] - first["cpu"]) / span * 60,
        "ticks_per_min": (last["ticks"] - first["ticks"]) / span * 60,
        "vol": (last["vol"] - first["vol"]) / span,
        "nonvol": (last["nonvol"] - first["nonvol"]) / span,
        "wakeups": (last["vol"] + last["nonvol"] - first["vol"] - first["nonvol"]) / span,
        "rss": last["rss"],
        "threads": last["threads"],
        "span": span,
    }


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


def verdict(ok):
    return "ok  " if ok else "MISS"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--minutes", type=float, default=10, help="idle run length (default 10)")
    parser.add_argument("--trials", type=int, default=10, help="start-up trials per program")
    parser.add_argument("--accuracy-seconds", type=int, default=15, help="per accuracy scenario")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    kvelta = f"{build}/app/kvelta"
    simulator = f"{build}/tools/indicator-sim/indicator-sim"
    program_dir = f"{build}/bench/program"
    bare = f"{program_dir}/bare_window"
    floor = f"{program_dir}/sampling_floor"
    probe = f"{program_dir}/startup_probe"
    accuracy = f"{program_dir}/accuracy_bench"
    refresh = f"{build}/bench/app/refresh_bench"
    duration_s = max(options.minutes * 60, 60 + SETTLE_S)

    processes = Processes()
    workdir = tempfile.mkdtemp(prefix="kvelta-bench-")
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, mode=0o700)
    # One environment for every process measured; no session bus, no desktop settings.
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
    report = []
    try:
        bus = processes.start_session_bus()
        if bus:
            base_env["DBUS_SESSION_BUS_ADDRESS"] = bus
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus
        idle_display = start_xvfb(processes, with_window_manager=True)
        startup_display = start_xvfb(processes, with_window_manager=False)
        offscreen = dict(base_env, QT_QPA_PLATFORM="offscreen")
        x11 = dict(base_env, QT_QPA_PLATFORM="xcb", DISPLAY=idle_display)

        ports = {
            name: start_indicator(processes, simulator, workdir, name)
            for name in ("kvelta-offscreen", "kvelta-xvfb", "floor", "startup")
        }
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        log(f"idle run of {duration_s / 60:.1f} min; X displays {idle_display} (idle, openbox), "
            f"{startup_display} (start-up)")
        start = time.monotonic()
        watched = {
            "kvelta offscreen": processes.start(
                [program_copy(kvelta, workdir, "offscreen", ports["kvelta-offscreen"])],
                env=offscreen, **quiet),
            "kvelta xvfb": processes.start(
                [program_copy(kvelta, workdir, "xvfb", ports["kvelta-xvfb"])], env=x11, **quiet),
            # Its port missing (a by-id name not plugged in): the port watcher is armed, and the
            # start-up's error box is up. Still the 500 ms refresh's wake-ups and no more.
            "kvelta watcher armed": processes.start(
                [program_copy(kvelta, workdir, "watching",
                              os.path.join(workdir, "serial", "by-id", "usb-not-plugged-in"))],
                env=offscreen, **quiet),
            "bare window offscreen": processes.start([bare], env=offscreen, **quiet),
            "bare window xvfb": processes.start([bare], env=x11, **quiet),
            # Not a floor for any target: what a window pays for showing text at all.
            "bare + label offscreen": processes.start([bare, "--label"], env=offscreen, **quiet),
            "sampling floor": processes.start([floor, ports["floor"]], env=base_env, **quiet),
            "top -b -d 0.5": processes.start(["top", "-b", "-d", "0.5"], env=base_env, **quiet),
        }
        monitor = Monitor(watched)
        time.sleep(SETTLE_S)
        monitor.take()
        monitor.start()
        time.sleep(max(0.0, start + 60 + SETTLE_S - time.monotonic()))
        monitor.take()
        log("first minute done; start-up trials")

        startup = run_startup(
            probe,
            startup_display,
            [
                ("kvelta", "Kvelta",
                 [program_copy(kvelta, workdir, "startup", ports["startup"])]),
                ("bare window", "Bare window", [bare]),
            ],
            options.trials,
        )
        log("accuracy scenarios")
        accuracy_run = subprocess.run(
            [accuracy, "--seconds", str(options.accuracy_seconds)],
            capture_output=True, text=True, timeout=600)
        if accuracy_run.returncode != 0:
            raise RuntimeError(f"accuracy_bench: {accuracy_run.stderr.strip()}")

        left = start + duration_s - time.monotonic()
        if left > 0:
            log(f"idle run goes on for {left / 60:.1f} min")
            time.sleep(left)
        monitor.take()
        monitor.stop.set()
        end = time.monotonic()
        for name, process in watched.items():
            if process.poll() is not None:
                raise RuntimeError(f"{name} ended early with status {process.returncode}")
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

    # The table.
    first_minute = {n: window(s, start + SETTLE_S, start + SETTLE_S + 60)
                    for n, s in monitor.series.items()}
    whole = {n: window(s, start + SETTLE_S, end) for n, s in monitor.series.items()}
    minutes = (end - start) / 60
    out = report.append
    out(f"Kvelta whole-program figures, {time.strftime('%Y-%m-%d %H:%M')}, "
        f"{os.cpu_count()} processors, load average now {os.getloadavg()[0]:.2f}")
    out("")
    out(f"Idle, all at once, {minutes:.1f} min (figures from {SETTLE_S} s after start)")
    out("  CPU: the scheduler's run time of all threads (schedstat, ns), and utime + stime "
        "(/proc/PID/stat, 10 ms steps)")
    out("  wake/s: voluntary + nonvoluntary context switches of all threads, per second; "
        "vol/nonvol: the two apart, over the run")
    out(f"{'process':<22}{'CPU s/min':>10}{'(stat)':>8}{'wake/s 1st min':>15}{'wake/s run':>11}"
        f"{'vol/nonvol':>12}{'RSS 1 min':>11}{'RSS end':>10}{'thr':>4}")
    for name in watched:
        a, b = first_minute[name], whole[name]
        out(f"{name:<22}{b['cpu_per_min']:>10.4f}{b['ticks_per_min']:>8.3f}{a['wakeups']:>15.2f}"
            f"{b['wakeups']:>11.2f}{b['vol']:>6.2f}/{b['nonvol']:<5.2f}"
            f"{a['rss'] / 1024:>7.1f} MiB{b['rss'] / 1024:>6.1f} MiB{b['threads']:>4}")
    out("")
    out("Targets")
    floor_cpu = whole["sampling floor"]["cpu_per_min"]
    for platform in ("offscreen", "xvfb"):
        program = whole[f"kvelta {platform}"]
        bare_figures = whole[f"bare window {platform}"]
        # The job at rest is a window that shows its figures and a sampler that reads /proc and
        # writes the indicator: the bare window plus the sampling floor. The rest is overhead.
        base = bare_figures["cpu_per_min"] + floor_cpu
        ratio = program["cpu_per_min"] / max(base, 1e-9)
        out(f"  {verdict(ratio <= 1.25)} {platform:<9} CPU {program['cpu_per_min']:.3f} s/min "
            f"= {ratio:.2f} x (bare {bare_figures['cpu_per_min']:.3f} + floor {floor_cpu:.3f} "
            f"= {base:.3f}) (<= 1.25)")
        # Nonvoluntary switches are preemptions of a running program (here mostly by the
        # kernel's tty workers its writes wake), not wake-ups from sleep: shown apart.
        for label, figures in (("1st min", first_minute[f"kvelta {platform}"]), ("run", program)):
            out(f"  {verdict(figures['wakeups'] <= 3)} {platform:<9} wake-ups {label}: "
                f"{figures['wakeups']:.2f}/s <= 3 (voluntary {figures['vol']:.2f} "
                f"{verdict(figures['vol'] <= 3).strip()}, nonvoluntary {figures['nonvol']:.2f}; "
                f"the floor's {whole['sampling floor']['vol']:.2f} + "
                f"{whole['sampling floor']['nonvol']:.2f})")
        rss_ratio = program["rss"] / bare_figures["rss"]
        out(f"  {verdict(rss_ratio <= 1.3)} {platform:<9} RSS {program['rss'] / 1024:.1f} MiB "
            f"= {rss_ratio:.2f} x bare {bare_figures['rss'] / 1024:.1f} MiB (<= 1.3)")
        rss1 = first_minute[f"kvelta {platform}"]["rss"]
        growth = program["rss"] - rss1
        out(f"  {verdict(growth <= max(rss1 // 100, 64))} {platform:<9} RSS flat from 1 min to "
            f"{minutes:.1f} min: {rss1} KiB -> {program['rss']} KiB ({growth:+d} KiB; "
            "flat = at most 1 % or 64 KiB)")
    k, b = startup["kvelta"], startup["bare window"]
    out(f"  {verdict(k['paint'] <= 1.5 * b['paint'])} start-up, exec to first paint (median of "
        f"{options.trials}, Xvfb, no window manager): kvelta {k['paint']:.1f} ms, bare "
        f"{b['paint']:.1f} ms, ratio {k['paint'] / b['paint']:.2f} (<= 1.5); to map "
        f"{k['map']:.1f} / {b['map']:.1f} ms; CPU used by the first paint {k['cpu']:.1f} / "
        f"{b['cpu']:.1f} ms, ratio {k['cpu'] / b['cpu']:.2f}")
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
