#!/usr/bin/env python3
"""What an idle wakeup costs here, and how much of it is the program's own.

Measures, in turn and round by round, the CPU time per wakeup over --idle-s
seconds (every thread counted, as in e2e_bench.py) of:

  poll loop      a C program that waits in poll() on two eventfds and a
                 pseudo-terminal with a 500 ms timeout, as the idle program
                 does: the kernel's and the machine's share of a wakeup
  Qt, no window  a Qt Widgets program (offscreen) with one 500 ms
                 PreciseTimer whose handler does nothing
  Qt, window     the same with a small shown window
  the program    build/tolvane offscreen, its Caller ID port on a
                 pseudo-terminal, set up and waiting for calls (no call made)

The two stand-ins are compiled into a temporary folder with cc, c++ and
pkg-config (Qt6Widgets), under names of their own. Only the Python standard
library is used besides.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from e2e_bench import ThreadSampler
from rate_bench import Line, Program, fail

POLL_LOOP = r"""
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
int main(void) {
  int master, slave;
  if (openpty(&master, &slave, 0, 0, 0) != 0) return 1;
  struct pollfd fds[3] = {{eventfd(0, 0), POLLIN, 0}, {eventfd(0, 0), POLLIN, 0}, {master, POLLIN, 0}};
  for (;;) poll(fds, 3, 500);
}
"""

QT_TIMER = r"""
#include <QApplication>
#include <QLabel>
#include <QTimer>
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window("idle");
  if (argc > 1) window.show();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start(500);
  return app.exec();
}
"""


def build_stand_ins(work):
    poll_src = os.path.join(work, "poll_loop.c")
    qt_src = os.path.join(work, "qt_timer.cpp")
    with open(poll_src, "w") as f:
        f.write(POLL_LOOP)
    with open(qt_src, "w") as f:
        f.write(QT_TIMER)
    poll_bin = os.path.join(work, "tolvane-floor-poll")
    qt_bin = os.path.join(work, "tolvane-floor-qt")
    subprocess.run(["cc", "-O2", poll_src, "-o", poll_bin, "-lutil"], check=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Widgets"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["c++", "-O2", "-fPIC", qt_src, "-o", qt_bin, *flags], check=True)
    return poll_bin, qt_bin


def idle_window(pid, seconds):
    """(CPU ms, wakeups) of every thread of pid over seconds."""
    sampler = ThreadSampler(pid)
    (c0, s0) = sampler.totals()
    time.sleep(seconds)
    (c1, s1) = sampler.totals()
    sampler.stop()
    return (c1 - c0) * 1000, s1 - s0


def measure_stand_in(argv, env, args):
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(args.settle_s)
        if proc.poll() is not None:
            fail(f"{argv[0]} ended")
        return idle_window(proc.pid, args.idle_s)
    finally:
        proc.terminate()
        proc.wait()


def measure_program(build, args):
    work = tempfile.mkdtemp(prefix="tolvane-idle-floor.")
    line = Line()
    prog = Program(build, work, line)
    try:
        prog.start()
        if not line.wait_received(b"AT#CID=1\r", 30):
            fail("the program never sent the Caller ID set-up command")
        time.sleep(args.settle_s)
        return idle_window(prog.proc.pid, args.idle_s)
    finally:
        prog.stop()
        line.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--build-dir", default=os.path.join(here, "..", "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--idle-s", type=float, default=30)
    ap.add_argument("--settle-s", type=float, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    if not os.access(os.path.join(build, "tolvane"), os.X_OK):
        fail(f"{build}/tolvane is not built")
    work = tempfile.mkdtemp(prefix="tolvane-idle-floor.")
    poll_bin, qt_bin = build_stand_ins(work)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subjects = [
        ("poll loop", lambda: measure_stand_in([poll_bin], env, args)),
        ("Qt, no window", lambda: measure_stand_in([qt_bin], env, args)),
        ("Qt, window", lambda: measure_stand_in([qt_bin, "show"], env, args)),
        ("the program", lambda: measure_program(build, args)),
    ]
    per_wakeup = {name: [] for name, _ in subjects}
    for r in range(args.rounds):
        print(f"round {r + 1}", flush=True)
        for name, run in subjects:
            cpu_ms, wakeups = run()
            per_wakeup[name].append(cpu_ms * 1000 / max(wakeups, 1))
            print(f"  {name}: {cpu_ms:.2f} ms over {args.idle_s:.0f} s, {wakeups} wakeups, "
                  f"{per_wakeup[name][-1]:.0f} µs a wakeup", flush=True)
    print(f"\nCPU per idle wakeup, µs (median; rounds), load average {os.getloadavg()[0]:.1f}")
    for name, _ in subjects:
        rounds = per_wakeup[name]
        print(f"{name} | {statistics.median(rounds):.0f} ({', '.join(f'{x:.0f}' for x in rounds)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
