#!/usr/bin/env python3
"""Figures of the program without a window beside the window's.

Runs build/tolvane-headless (directly and as `tolvane --headless`) and the
window's build/tolvane (offscreen) with COM2 on a pseudo-terminal that this
script plays the modem on, with a profile of their own, and reports:

  start to first modem command   from just before the program is started to
                                 the first byte of its reset (ATZ) reaching
                                 the modem; the median and the slowest of
                                 several starts
  resident memory                VmRSS and VmHWM (its peak) after set-up, a
                                 call and some idle time
  idle CPU                       CPU seconds per hour (all threads) and
                                 wakeups per second (voluntary context
                                 switches of the main thread) while it waits for calls

Only the Python standard library is used. Figures, not a test: nothing here
passes or fails on them.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from e2e_bench import cpu_seconds, status_kb
from port_bench import Line, switches


def fail(msg):
    print(f"headless_bench: {msg}", file=sys.stderr)
    sys.exit(1)


def profile(home, device):
    os.makedirs(f"{home}/config/tolvane", exist_ok=True)
    with open(f"{home}/config/tolvane/TOLVANE.INI", "w", newline="") as f:
        f.write(f"[Tolvane]\r\nCallerIDPort=2\r\nPaging=FALSE\r\n[Ports]\r\nCOM2={device}\r\n")


def environment(home, window):
    env = dict(os.environ)
    env.update(XDG_CONFIG_HOME=f"{home}/config", XDG_STATE_HOME=f"{home}/state",
               XDG_RUNTIME_DIR=f"{home}/runtime", DBUS_SESSION_BUS_ADDRESS="")
    os.makedirs(f"{home}/runtime", mode=0o700, exist_ok=True)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(key, None)
    if window:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def start(argv, home, window):
    return subprocess.Popen(argv, env=environment(home, window), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def first_command_ms(argv, window, rounds):
    """Milliseconds from start to the first byte written to the modem, each round."""
    spans = []
    for _ in range(rounds):
        with tempfile.TemporaryDirectory(prefix="tolvane-headless-bench-") as home:
            line = Line()
            profile(home, line.device)
            t0 = time.monotonic()
            proc = start(argv, home, window)
            reset = line.wait_received(b"ATZ\r", 20)
            stop(proc)
            line.close()
            if not reset:
                fail(f"{argv[0]} sent no reset")
            spans.append((line.first[b"ATZ\r"] - t0) * 1000)
    return spans


def steady_state(argv, window, idle_s):
    """Memory, CPU and wakeups of a program that has set up its modem and taken a call."""
    with tempfile.TemporaryDirectory(prefix="tolvane-headless-bench-") as home:
        line = Line()
        profile(home, line.device)
        proc = start(argv, home, window)
        try:
            if not line.wait_received(b"ATZ\r", 20) or not line.wait_received(b"AT#CID=1\r", 10):
                fail(f"{argv[0]} did not set up the modem")
            line.write(b"\r\nOK\r\n")
            time.sleep(3)  # the answer is checked 2 s after the set-up command
            line.write(b"\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 5550100\r\nNAME = BENCH CALL\r\n")
            log = f"{home}/state/tolvane/VARAZOD.TXT"
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not (os.path.exists(log) and os.path.getsize(log) > 0):
                time.sleep(0.05)
            if not os.path.exists(log):
                fail(f"{argv[0]} logged no call")
            time.sleep(1)
            cpu0, sw0, t0 = cpu_seconds(proc.pid), switches(proc.pid, proc.pid), time.monotonic()
            time.sleep(idle_s)
            cpu1, sw1, t1 = cpu_seconds(proc.pid), switches(proc.pid, proc.pid), time.monotonic()
            figures = {
                "rss_kb": status_kb(proc.pid, "VmRSS"),
                "hwm_kb": status_kb(proc.pid, "VmHWM"),
                "threads": len(os.listdir(f"/proc/{proc.pid}/task")),
                "cpu_s_per_hour": (cpu1 - cpu0) / (t1 - t0) * 3600,
                "wakeups_per_s": (sw1 - sw0) / (t1 - t0),
            }
        finally:
            stop(proc)
            line.stop = True
    return figures


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default="build")
    ap.add_argument("--quick", action="store_true", help="fewer starts and 10 s of idle")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    headless = f"{build}/tolvane-headless"
    window = f"{build}/tolvane"
    if not os.access(headless, os.X_OK):
        fail(f"{headless} is not built")
    rounds = 5 if args.quick else 20
    idle_s = 10 if args.quick else 60

    programs = [("tolvane-headless", [headless], False),
                ("tolvane --headless", [window, "--headless"], False),
                ("tolvane (window, offscreen)", [window], True)]
    if not os.access(window, os.X_OK):
        programs = programs[:1]
    print(f"{'program':30} {'first command ms (median / slowest)':>36}")
    for name, argv, is_window in programs:
        spans = first_command_ms(argv, is_window, rounds)
        print(f"{name:30} {statistics.median(spans):16.2f} / {max(spans):8.2f}   ({rounds} starts)")
    print()
    print(f"{'program':30} {'VmRSS MB':>9} {'VmHWM MB':>9} {'threads':>8} {'CPU s/hour':>11} {'wakeups/s':>10}")
    for name, argv, is_window in programs[::2]:
        f = steady_state(argv, is_window, idle_s)
        print(f"{name:30} {f['rss_kb'] / 1024:9.2f} {f['hwm_kb'] / 1024:9.2f} {f['threads']:8d} "
              f"{f['cpu_s_per_hour']:11.3f} {f['wakeups_per_s']:10.2f}")
    print(f"\n(idle measured over {idle_s} s after set-up and one call)")
    print("ncidd: not measured; it is not a Debian package here (apt-cache policy ncid finds none)")


if __name__ == "__main__":
    main()
