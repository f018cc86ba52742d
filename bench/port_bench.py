#!/usr/bin/env python3
"""Figures of the serial port layer in the real program.

Runs build/tolvane offscreen with COM2 (the Caller ID port) on a pseudo-terminal
that this script drives itself, so that it decides exactly what each write to
the line holds and when it is made, and reports:

  idle wakeups   voluntary context switches of the program per second while it
                 waits for calls (the main thread, and all threads together)
  system calls   per line at paced input: one 40-character line (CR LF
                 included) per write, paced as a modem at 115,200 baud sends
                 it, counted by `strace -c -f` over the program
  CPU per line   at the same paced input, without strace; CPU is counted per
                 thread, threads that end meanwhile included
  CPU per MB     of unpaced line noise (random bytes, one in 32 a line feed),
                 taken until a call sent right after the noise is logged
  latency        from the last Caller ID line of a call leaving this script to
                 the call's line appearing in VARAZOD.TXT; the half-second poll
                 bounds it

Only the Python standard library and strace are used.
"""

import argparse
import os
import random
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

# The CPU time of every thread (ended ones included) and the call log's watch, as the
# end-to-end benchmark has them.
from e2e_bench import CallLog, ThreadSampler

IGNORED_NUMBER = "2125550100"
LINE_BAUD = 115200
LINE = b"PORT BENCH LINE 0123456789 ABCDEFGHIJK\r\n"  # 40 characters with CR LF
assert len(LINE) == 40


def fail(msg):
    print(f"port_bench: {msg}", file=sys.stderr)
    sys.exit(1)


def now():
    return time.monotonic()


def switches(pid, tid):
    """Voluntary context switches (wakeups) of one thread."""
    try:
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Line:
    """The modem's side of a pseudo-terminal. The slave stays open here too, so
    that the master reads nothing (rather than EIO) before the program opens
    it, and the arrival of the program's first bytes is timed closely."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)
        tty.setraw(self.slave)
        self.received = bytearray()
        self.first = {}  # needle -> when it was first seen
        self.watch = (b"ATZ\r",)
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._reader, daemon=True)
        self.thread.start()

    def _reader(self):
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.1)
            if not r:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.001)
                continue
            t = now()
            with self.lock:
                self.received += data
                for needle in self.watch:
                    if needle not in self.first and needle in self.received:
                        self.first[needle] = t

    def reset(self):
        with self.lock:
            self.received.clear()
            self.first.clear()

    def wait_received(self, needle, timeout):
        deadline = now() + timeout
        while now() < deadline:
            with self.lock:
                if needle in self.received:
                    return True
            time.sleep(0.005)
        return False

    def write(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.master, view)
            view = view[n:]

    def close(self):
        self.stop = True
        self.thread.join()
        os.close(self.master)
        os.close(self.slave)


def paced(line, rate, count):
    """count lines at rate lines a second, one per write; the seconds taken."""
    start = now()
    for i in range(count):
        wait = start + i / rate - now()
        if wait > 0:
            time.sleep(wait)
        line.write(LINE)
    return now() - start


def call_lines(name):
    return [b"\r\nRING\r\n", b"DATE = 0321\r\nTIME = 1405\r\n",
            f"NMBR = {IGNORED_NUMBER}\r\n".encode(), f"NAME = {name}\r\n".encode()]


def play_call(line, name):
    """Writes a call as a 115,200-baud modem sends it; the time the last line left."""
    for piece in call_lines(name):
        line.write(piece)
        time.sleep(len(piece) * 10 / LINE_BAUD)
    return now()


def paced_lines(line, count):
    """count lines, one per write, each when a 115,200-baud line would have
    finished the one before. Returns the seconds taken."""
    per_line = len(LINE) * 10 / LINE_BAUD
    start = now()
    for i in range(count):
        due = start + i * per_line
        wait = due - now()
        if wait > 0:
            time.sleep(wait)
        line.write(LINE)
    time.sleep(per_line)
    return now() - start


def noise(size, seed):
    rng = random.Random(seed)
    data = bytearray(rng.randbytes(size))
    for i in range(0, size, 32):
        data[i + rng.randrange(min(32, size - i))] = 0x0A
    return bytes(data)


def strace_count(pid, out_path, action):
    """Runs action() with strace -c -f attached to pid; (calls by name, total)."""
    tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(pid), "-o", out_path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # strace says "Process N attached" on stderr once it is in.
    deadline = now() + 10
    attached = False
    buf = b""
    while now() < deadline and not attached:
        r, _, _ = select.select([tracer.stderr], [], [], 0.2)
        if r:
            chunk = os.read(tracer.stderr.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
            attached = b"attached" in buf
    if not attached:
        tracer.kill()
        fail("strace could not attach (ptrace not allowed here?): " + buf.decode(errors="replace"))
    time.sleep(0.5)
    result = action()
    time.sleep(0.5)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(30)
    calls = {}
    total = 0
    with open(out_path) as f:
        for row in f:
            parts = row.split()
            if len(parts) >= 5 and re.match(r"^[\d.]+$", parts[0]):
                name = parts[-1]
                count = int(parts[3])
                if name == "total":
                    total = count
                else:
                    calls[name] = count
    return calls, total, result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--noise-mb", type=int, default=4)
    ap.add_argument("--calls", type=int, default=10)
    ap.add_argument("--idle-s", type=float, default=10)
    ap.add_argument("--quick", action="store_true", help="2,000 lines, 1 MB of noise, 5 calls, 5 s of idle")
    args = ap.parse_args()
    if args.quick:
        args.lines, args.noise_mb, args.calls, args.idle_s = 2000, 1, 5, 5
    build = os.path.abspath(args.build_dir)
    binary = os.path.join(build, "tolvane")
    if not os.access(binary, os.X_OK):
        fail(f"{binary} is not built")
    have_strace = subprocess.run(["sh", "-c", "command -v strace"], stdout=subprocess.DEVNULL).returncode == 0

    def report(name, value, unit="", note=""):
        print(f"{name}: {value}{(' ' + unit) if unit else ''}{('  (' + note + ')') if note else ''}", flush=True)

    work = tempfile.mkdtemp(prefix="tolvane-port-bench.")
    line = Line()
    app = None
    try:
        cfg = os.path.join(work, "config")
        profile = os.path.join(cfg, "tolvane")
        os.makedirs(profile)
        with open(os.path.join(profile, "TOLVANE.INI"), "w", newline="") as f:
            f.write("[Tolvane]\r\nCallerIDPort=2\r\nDeluxeCallerID=TRUE\r\nPaging=FALSE\r\n"
                    f"ModemSetup=AT#CID=1\r\nIgnoreNumber#1={IGNORED_NUMBER}\r\n"
                    f"[Ports]\r\nCOM2={line.device}\r\n")
        state = os.path.join(work, "state")
        # In the state directory (or, with older builds, the profile directory).
        calllog = CallLog([os.path.join(state, "tolvane", "VARAZOD.TXT"), os.path.join(profile, "VARAZOD.TXT")],
                          poll_s=0.0005)
        env = dict(os.environ, XDG_CONFIG_HOME=cfg, XDG_STATE_HOME=state, QT_QPA_PLATFORM="offscreen")
        with open(os.path.join(work, "tolvane.out"), "wb") as out:
            app = subprocess.Popen([binary], env=env, stdout=out, stderr=subprocess.STDOUT)
        pid = app.pid
        if not line.wait_received(b"ATZ\r", 30):
            fail("the program never reset the Caller ID modem")
        if not line.wait_received(b"AT#CID=1\r", 30):
            fail("the program never sent the Caller ID set-up command")
        for attempt in range(10):
            play_call(line, "WARM UP")
            if calllog.wait_line(b"WARM UP", 3)[0] is not None:
                break
        else:
            fail("no call reached the call log")
        time.sleep(1)
        sampler = ThreadSampler(pid)

        # Idle.
        (c0, s0), m0, w0 = sampler.totals(), switches(pid, str(pid)), now()
        time.sleep(args.idle_s)
        (c1, s1), m1, w1 = sampler.totals(), switches(pid, str(pid)), now()
        idle_s = w1 - w0
        idle_rate = (c1 - c0) / idle_s
        report(f"idle wakeups over {idle_s:.0f} s", f"{(m1 - m0) / idle_s:.2f}", "/s",
               f"main thread; all threads {(s1 - s0) / idle_s:.2f}/s; CPU {idle_rate * 1000:.2f} ms/s")

        # System calls per line at paced input.
        if have_strace:
            calls, total, taken = strace_count(pid, os.path.join(work, "strace.txt"),
                                               lambda: paced_lines(line, args.lines))
            top = ", ".join(f"{n} {c / args.lines:.2f}" for n, c in
                            sorted(calls.items(), key=lambda kv: -kv[1])[:6])
            report(f"system calls per line at paced input ({args.lines} lines of 40 characters, "
                   f"one a write, {LINE_BAUD} baud)", f"{total / args.lines:.2f}", "", top)
        else:
            report("system calls per line at paced input", "not measured", "", "strace is missing")

        # CPU per line at paced input.
        time.sleep(1)
        c0, w0 = sampler.cpu(), now()
        paced_lines(line, args.lines)
        time.sleep(0.6)  # the last lines' poll
        c1, w1 = sampler.cpu(), now()
        per_line = ((c1 - c0) - idle_rate * (w1 - w0)) / args.lines
        report(f"CPU per line at paced input ({args.lines} lines, {LINE_BAUD} baud)",
               f"{per_line * 1e6:.1f}", "µs")

        # Latency.
        latencies = []
        rng = random.Random(1)
        for i in range(args.calls):
            name = f"PORT BENCH CALLER {i:02d}"
            t_sent = play_call(line, name)
            t_seen, _ = calllog.wait_line(name.encode(), 5)
            if t_seen is None:
                fail(f"call {i} never reached the call log")
            latencies.append((t_seen - t_sent) * 1000)
            time.sleep(rng.uniform(0.1, 0.6))
        report(f"report latency after the last Caller ID line, {len(latencies)} calls (poll bound 500 ms)",
               f"median {statistics.median(latencies):.1f} ms, max {max(latencies):.1f} ms, "
               f"min {min(latencies):.1f} ms")

        # Unpaced line noise, then a call right after it.
        data = noise(args.noise_mb * 1000 * 1000, 7)
        time.sleep(1)
        c0, w0 = sampler.cpu(), now()
        for off in range(0, len(data), 65536):
            line.write(data[off:off + 65536])
        play_call(line, "AFTER NOISE")
        t_seen, _ = calllog.wait_line(b"AFTER NOISE", 30)
        c1, w1 = sampler.cpu(), now()
        if app.poll() is not None:
            fail("the program died on line noise")
        noise_cpu = (c1 - c0) - idle_rate * (w1 - w0)
        report(f"CPU per MB of unpaced line noise ({args.noise_mb} MB)",
               f"{noise_cpu / args.noise_mb * 1000:.1f}", "ms/MB")
        report("the call right after the noise is reported", "yes" if t_seen is not None else "NO")
    finally:
        if app is not None and app.poll() is None:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
        line.stop = True
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
