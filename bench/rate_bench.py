#!/usr/bin/env python3
"""The program's cost at the pace of real calls, and at rest.

Runs build/tolvane offscreen with COM2 (the Caller ID port) on a pseudo-terminal
that this script drives itself, and reports, counting every thread of the
program (threads that end meanwhile included):

  start-up       from starting the program to its first modem command ("ATZ\\r")
                 reaching the line; the median of several starts
  idle           CPU time and wakeups (voluntary context switches: the program
                 waited and was woken; being preempted by the machine's other
                 work is no wakeup and is reported apart) over --idle-s seconds
                 (60 by default) while the program waits for calls
  per line       CPU time, wakeups and system calls per line at 1, 10, 100 and
                 1,000 lines a second, net of idle: one 40-character line (CR LF
                 included) per write, a Caller ID modem's pace at the low rates
                 and a fast stream at the high ones; system calls are counted by
                 `strace -c -f` in a run of their own, the other figures without it

With several --build-dir, the builds are measured in turn, round by round
(--rounds, 3 by default), and a last table gives each figure's median and its
rounds side by side. Only the Python standard library and strace are used.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from e2e_bench import ThreadSampler
from port_bench import IGNORED_NUMBER, LINE, Line, call_lines, strace_count

RATES = (1, 10, 100, 1000)


def fail(msg):
    print(f"rate_bench: {msg}", file=sys.stderr)
    sys.exit(1)


def now():
    return time.monotonic()


class Program:
    def __init__(self, build, work, line):
        cfg = os.path.join(work, "config")
        profile = os.path.join(cfg, "tolvane")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "TOLVANE.INI"), "w", newline="") as f:
            f.write("[Tolvane]\r\nCallerIDPort=2\r\nDeluxeCallerID=TRUE\r\nPaging=FALSE\r\n"
                    f"ModemSetup=AT#CID=1\r\nIgnoreNumber#1={IGNORED_NUMBER}\r\n"
                    f"[Ports]\r\nCOM2={line.device}\r\n")
        self.state = os.path.join(work, "state")
        self.env = dict(os.environ, XDG_CONFIG_HOME=cfg, XDG_STATE_HOME=self.state, QT_QPA_PLATFORM="offscreen")
        self.binary = os.path.join(build, "tolvane")
        self.out = os.path.join(work, "tolvane.out")
        self.line = line
        self.proc = None

    def start(self):
        """Starts the program; ms from the start to ATZ at the line."""
        self.line.reset()
        with open(self.out, "ab") as out:
            t0 = now()
            self.proc = subprocess.Popen([self.binary], env=self.env, stdout=out, stderr=subprocess.STDOUT)
        if not self.line.wait_received(b"ATZ\r", 30):
            fail("the program never reset the Caller ID modem")
        return (self.line.first[b"ATZ\r"] - t0) * 1000

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def call_log_has(state, needle, timeout):
    path = os.path.join(state, "tolvane", "VARAZOD.TXT")
    deadline = now() + timeout
    while now() < deadline:
        try:
            with open(path, "rb") as f:
                if needle in f.read():
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    return False


def measure(build, args, log):
    """One round of every figure for one build: a dict of figures."""
    fig = {}
    work = tempfile.mkdtemp(prefix="tolvane-rate-bench.")
    line = Line()
    prog = Program(build, work, line)
    try:
        starts = []
        for _ in range(args.starts):
            starts.append(prog.start())
            prog.stop()
            time.sleep(0.2)
        fig["start to ATZ, ms"] = statistics.median(starts)
        log(f"  start to ATZ: {', '.join(f'{s:.1f}' for s in starts)} ms")
        if args.start_only:
            return fig

        prog.start()
        pid = prog.proc.pid
        if not line.wait_received(b"AT#CID=1\r", 30):
            fail("the program never sent the Caller ID set-up command")
        for _ in range(10):
            for piece in call_lines("WARM UP"):
                line.write(piece)
            if call_log_has(prog.state, b"WARM UP", 3):
                break
        else:
            fail("no call reached the call log")
        time.sleep(1)
        sampler = ThreadSampler(pid)

        (c0, s0), w0 = sampler.totals(), now()
        time.sleep(args.idle_s)
        (c1, s1), w1 = sampler.totals(), now()
        idle_s = w1 - w0
        idle_cpu, idle_wake = (c1 - c0) / idle_s, (s1 - s0) / idle_s
        fig[f"idle CPU over {args.idle_s:.0f} s, ms"] = (c1 - c0) * 1000
        fig[f"idle wakeups over {args.idle_s:.0f} s"] = s1 - s0
        fig["idle CPU per wakeup, µs"] = (c1 - c0) / max(s1 - s0, 1) * 1e6
        log(f"  idle over {idle_s:.1f} s: CPU {(c1 - c0) * 1000:.2f} ms, {s1 - s0} wakeups, "
            f"{len(sampler.last)} threads seen, {sampler.preempted()} preemptions so far")

        for rate in args.rates:
            count = max(int(rate * args.rate_s), args.min_lines)
            time.sleep(1)
            (c0, s0), p0, w0 = sampler.totals(), sampler.preempted(), now()
            paced(line, rate, count)
            time.sleep(0.6)  # the last line's rest and poll
            (c1, s1), p1, w1 = sampler.totals(), sampler.preempted(), now()
            cpu = ((c1 - c0) - idle_cpu * (w1 - w0)) / count
            wake = ((s1 - s0) - idle_wake * (w1 - w0)) / count
            fig[f"{rate}/s: CPU per line, µs"] = cpu * 1e6
            fig[f"{rate}/s: wakeups per line"] = wake
            log(f"  {rate} lines/s, {count} lines: CPU {cpu * 1e6:.1f} µs, {wake:.2f} wakeups per line "
                f"({p1 - p0} preemptions)")
        if prog.proc.poll() is not None:
            fail("the program died")
        total = sampler.totals()
        sampler.stop()

        if args.strace:
            # The idle rate of system calls first, then each rate with it taken off.
            def idle():
                t = now()
                time.sleep(args.strace_idle_s)
                return now() - t
            _, idle_calls, _ = strace_count(pid, os.path.join(work, "strace-idle.txt"), idle)
            # strace_count waits half a second on either side of the action.
            idle_sc = idle_calls / (args.strace_idle_s + 1.0)
            fig["idle system calls per second"] = idle_sc
            for rate in args.rates:
                count = max(int(rate * args.rate_s), args.min_lines)
                def lines():
                    taken = paced(line, rate, count)
                    time.sleep(0.6)
                    return taken + 0.6
                calls, n, taken = strace_count(pid, os.path.join(work, f"strace-{rate}.txt"), lines)
                per = (n - idle_sc * (taken + 1.0)) / count
                fig[f"{rate}/s: system calls per line"] = per
                top = ", ".join(f"{k} {v / count:.2f}" for k, v in sorted(calls.items(), key=lambda kv: -kv[1])[:5])
                log(f"  {rate} lines/s: {per:.2f} system calls per line net of idle ({top})")
        log(f"  threads seen: {len(sampler.last)}; CPU in all {total[0] * 1000:.1f} ms")
    finally:
        prog.stop()
        line.close()
        subprocess.run(["rm", "-rf", work])
    return fig


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--build-dir", action="append", help="a build to measure (repeat to compare; default build/)")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--idle-s", type=float, default=60)
    ap.add_argument("--rate-s", type=float, default=10, help="seconds of lines at each rate")
    ap.add_argument("--min-lines", type=int, default=20)
    ap.add_argument("--starts", type=int, default=7)
    ap.add_argument("--strace-idle-s", type=float, default=10)
    ap.add_argument("--rates", type=lambda s: [int(x) for x in s.split(",")], default=list(RATES))
    ap.add_argument("--no-strace", dest="strace", action="store_false")
    ap.add_argument("--start-only", action="store_true", help="only the start-up figure")
    ap.add_argument("--quick", action="store_true", help="10 s of idle, 3 s at each rate, 3 starts")
    args = ap.parse_args()
    if args.quick:
        args.idle_s, args.rate_s, args.min_lines, args.starts, args.strace_idle_s = 10, 3, 5, 3, 4
    builds = [os.path.abspath(b) for b in (args.build_dir or [os.path.join(here, "..", "build")])]
    for b in builds:
        if not os.access(os.path.join(b, "tolvane"), os.X_OK):
            fail(f"{b}/tolvane is not built")
    if args.strace and subprocess.run(["sh", "-c", "command -v strace"], stdout=subprocess.DEVNULL).returncode:
        fail("strace is missing (or give --no-strace)")

    def log(text):
        print(text, flush=True)

    results = {b: [] for b in builds}
    for r in range(args.rounds):
        for b in builds:
            log(f"round {r + 1}, {b}")
            results[b].append(measure(b, args, log))

    names = list(results[builds[0]][0].keys())
    log("")
    def label(b):
        # build/ of two trees: the tree's name tells them apart.
        parts = b.rstrip("/").split("/")
        return "/".join(parts[-2:]) if parts[-1] == "build" and len(parts) > 1 else parts[-1]

    log("figure | " + " | ".join(label(b) for b in builds) +
        (" | ratio" if len(builds) == 2 else ""))
    for name in names:
        cells, medians = [], []
        for b in builds:
            vals = [f[name] for f in results[b]]
            med = statistics.median(vals)
            medians.append(med)
            cells.append(f"{med:.3g} ({', '.join(f'{v:.3g}' for v in vals)})")
        ratio = ""
        if len(builds) == 2:
            ratio = f" | {medians[1] / medians[0]:.2f}" if medians[0] else " | -"
        log(f"{name} | " + " | ".join(cells) + ratio)


if __name__ == "__main__":
    main()
