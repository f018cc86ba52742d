#!/usr/bin/env python3
"""End-to-end figures of the real program against simulated modems.

Runs build/tolvane offscreen with a temporary XDG_CONFIG_HOME whose TOLVANE.INI
points COM2 (Caller ID) and COM3 (pager) at two tolvane-modemsim simulators,
and reports:

  start-up      time from starting the program to its "ATZ\\r" reaching the
                Caller ID modem (the port is opened and the modem reset while the
                window is created, right before it is shown)
  idle CPU      CPU time used while waiting for calls, over 60 s (10 s with --quick)
  latency       from the moment the simulator has sent the last Caller ID line
                of a call to the call's line appearing in VARAZOD.TXT, over 20
                calls; the half-second poll bounds it. And of numbers-only
                calls (names expected): the settle time plus the poll bound it
  page timing   the dial command against PageWait after the call report, and the
                hang-up against (dialLength + 1) x PageCharWait after the dial
                (27 pacing ticks with the default settings)
  noise         CPU time per MB of line noise on the Caller ID port
  peak RSS      VmHWM at the end

Only the Python standard library is used. Times on the simulators' clocks are
put on this script's clock by writing to each simulator's device before the
program opens it and matching the write with the simulator's --log entry.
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
import termios
import time
import tty

CLK_TCK = os.sysconf("SC_CLK_TCK")
IGNORED_NUMBER = "2125550100"  # latency calls: reported and logged, never paged
PAGED_NUMBER = "3125550123"
PAGE_WAIT_S = 3
PAGE_CHAR_WAIT_MS = 750


def fail(msg):
    print(f"e2e_bench: {msg}", file=sys.stderr)
    sys.exit(1)


def now():
    return time.monotonic()


def unescape(text):
    """The simulator's log escapes (\\r \\n \\t \\\\ \\xNN) back to bytes."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "r":
                out += b"\r"
            elif n == "n":
                out += b"\n"
            elif n == "t":
                out += b"\t"
            elif n == "\\":
                out += b"\\"
            elif n == "x" and i + 3 < len(text):
                out.append(int(text[i + 2:i + 4], 16))
                i += 2
            else:
                out += ("\\" + n).encode()
            i += 2
            continue
        out += c.encode("latin-1", "replace")
        i += 1
    return bytes(out)


class Simulator:
    """One tolvane-modemsim with its --log, stdin commands and clock offset."""

    LINE = re.compile(r"^(\d+) (> )?(.*)$")

    def __init__(self, binary, work, name, extra=()):
        self.link = os.path.join(work, name)
        self.log_path = os.path.join(work, name + ".log")
        self.err_path = os.path.join(work, name + ".err")
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(
                [binary, "--link", self.link, "--log", self.log_path, "--log-sent", "--rings", "0",
                 "--clock", "03211405", *extra],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        if not ready:
            fail(f"{name}: the simulator printed no device")
        self.device = self.proc.stdout.readline().decode().strip()
        self.offset = None  # script clock - simulator clock, seconds
        self._pos = 0
        self.received = []  # (sim seconds, bytes) chunks from the program
        self.sent = []      # (sim seconds, bytes) lines the simulator says it sent, if it logs them

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return now()

    def read_log(self):
        try:
            with open(self.log_path, "r", encoding="latin-1") as f:
                f.seek(self._pos)
                data = f.read()
        except FileNotFoundError:
            return
        end = data.rfind("\n")
        if end < 0:
            return
        self._pos += end + 1
        for line in data[:end].split("\n"):
            m = self.LINE.match(line)
            if not m:
                continue
            entry = (int(m.group(1)) / 1000.0, unescape(m.group(3)))
            (self.sent if m.group(2) else self.received).append(entry)

    def wait_received(self, needle, after=0.0, timeout=30.0):
        """Simulator time of the first received chunk at or after `after` holding needle."""
        deadline = now() + timeout
        while now() < deadline:
            self.read_log()
            for t, data in self.received:
                if t >= after and needle in data:
                    return t, data
            time.sleep(0.001)
        return None, None

    def calibrate(self):
        """Writes to the device ourselves and matches the write with its log entry."""
        fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            tty.setraw(fd)
            marker = b"AT&BENCH\r"
            t_write = now()
            os.write(fd, marker)
            t_sim, _ = self.wait_received(marker, timeout=10)
            if t_sim is None:
                fail(f"{self.link}: the simulator did not log our calibration write")
            self.offset = t_write - t_sim
            time.sleep(0.2)  # the echo and OK, so that they do not wait for the program
            termios.tcflush(fd, termios.TCIOFLUSH)
        finally:
            os.close(fd)

    def to_script_clock(self, t_sim):
        return t_sim + self.offset

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def _thread_figures(pid, tid):
    """(start time in ticks, CPU ns, (voluntary, involuntary) context switches) of one
    thread, or None once it is gone."""
    base = f"/proc/{pid}/task/{tid}"
    try:
        with open(base + "/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        start = int(fields[19])
        try:
            with open(base + "/schedstat") as f:
                cpu_ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            cpu_ns = (int(fields[11]) + int(fields[12])) * 1_000_000_000 // CLK_TCK
        voluntary = involuntary = 0
        with open(base + "/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    voluntary = int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    involuntary = int(line.split()[1])
        return start, cpu_ns, (voluntary, involuntary)
    except (OSError, ValueError, IndexError):
        return None


class ThreadSampler:
    """CPU time and wakeups of every thread of pid, threads that end
    included: a background thread samples each thread every interval_s
    seconds and keeps a thread's last sample after it has gone (Qt's pool
    threads end 30 s after their last job). A thread is known by its id and
    start time, so that a reused id counts as a new thread. A thread that
    starts and ends between two samples is missed; sample() takes one at once."""

    def __init__(self, pid, interval_s=0.05):
        import threading
        self.pid = pid
        self.interval_s = interval_s
        self.last = {}  # (tid, start) -> (cpu ns, (voluntary, involuntary) switches)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.sample()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.wait(self.interval_s):
            self.sample()

    def sample(self):
        try:
            tids = os.listdir(f"/proc/{self.pid}/task")
        except OSError:
            tids = []
        seen = {}
        for tid in tids:
            fig = _thread_figures(self.pid, tid)
            if fig is not None:
                seen[(tid, fig[0])] = (fig[1], fig[2])
        with self.lock:
            self.last.update(seen)

    def totals(self):
        """(CPU seconds, wakeups) of every thread seen so far, each at its last sample. A
        wakeup is a voluntary context switch (the thread waited, and was woken); the
        involuntary ones, where the machine's other work took the processor from a
        running thread, are in preempted()."""
        self.sample()
        with self.lock:
            return (sum(c for c, _ in self.last.values()) / 1e9, sum(s[0] for _, s in self.last.values()))

    def preempted(self):
        with self.lock:
            return sum(s[1] for _, s in self.last.values())

    def cpu(self):
        return self.totals()[0]

    def stop(self):
        self.stopping.set()
        self.thread.join()


_samplers = {}


def cpu_seconds(pid):
    """CPU time of every thread pid has had since this was first asked about it,
    threads that have ended included (see ThreadSampler); the first call starts
    the sampling and counts the threads alive then in full."""
    sampler = _samplers.get(pid)
    if sampler is None:
        sampler = _samplers[pid] = ThreadSampler(pid)
    return sampler.cpu()


def established_to(pid, ports):
    """pid's established TCP connections to any of ports (read in pid's own
    network namespace)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    n = 0
    with open(f"/proc/{pid}/net/tcp") as f:
        for row in f.readlines()[1:]:
            cols = row.split()
            if cols[3] == "01" and cols[9] in inodes and int(cols[2].split(":")[1], 16) in ports:
                n += 1
    return n


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class CallLog:
    """Watches VARAZOD.TXT for new lines by polling its size every poll_s seconds.
    paths: the file, or the places it may be in, in order (the first that exists is watched)."""

    def __init__(self, paths, poll_s=0.001):
        self.paths = [paths] if isinstance(paths, str) else list(paths)
        self.path = self.paths[0]
        self.poll_s = poll_s
        self.seen = 0

    def wait_line(self, needle, timeout=30.0):
        deadline = now() + timeout
        while now() < deadline:
            size = 0
            for path in self.paths:
                try:
                    size = os.path.getsize(path)
                except FileNotFoundError:
                    continue
                self.path = path
                break
            if size > self.seen:
                t = now()
                with open(self.path, "rb") as f:
                    f.seek(self.seen)
                    data = f.read()
                if data.endswith(b"\r\n"):
                    self.seen += len(data)
                    if needle in data:
                        return t, data
            time.sleep(self.poll_s)
        return None, None


def play_call(sim, number, name, baud):
    """Plays a formatted Caller ID call line by line, as a modem at `baud` does,
    and returns the script time at which the last line (NAME, or NMBR when name
    is None: a numbers-only call) has left the simulator: the simulator logs
    when it queues the lines, and the pacing of the queued bytes gives the end
    of the last one."""
    sim.command("send RING")
    time.sleep(0.3)  # the ring has long gone out; the queue is empty again
    lines = ["DATE = 0321", "TIME = 1405", f"NMBR = {number}"] + ([f"NAME = {name}"] if name else [])
    sim.read_log()
    sent_before = len(sim.sent)
    sim.command("\n".join("send " + l for l in lines))
    paced = sum(len(l) + 2 for l in lines) * 10.0 / baud if baud > 0 else 0.0
    deadline = now() + 10
    while now() < deadline:
        sim.read_log()
        for t, data in sim.sent[sent_before:]:
            if data.startswith(b"DATE = "):
                return sim.to_script_clock(t) + paced
        time.sleep(0.001)
    fail("the simulator did not log the Caller ID lines it sent")


class Run:
    """The program with its two simulators and profile directory."""

    def __init__(self, build, work, tag, cid_baud):
        self.work = os.path.join(work, tag)
        cfg = os.path.join(self.work, "config")
        self.profile = os.path.join(cfg, "tolvane")
        os.makedirs(self.profile)
        simulator = os.path.join(build, "tolvane-modemsim")
        self.cid_baud = cid_baud
        self.cid = Simulator(simulator, self.work, "cid", ["--baud", str(cid_baud)])
        self.pager = Simulator(simulator, self.work, "pager")
        self.app = None
        self.cid.calibrate()
        self.pager.calibrate()
        ini = ("[Tolvane]\r\nCallerIDPort=2\r\nDeluxeCallerID=TRUE\r\nPaging=TRUE\r\nPagePort=3\r\n"
               f"PageWait={PAGE_WAIT_S}\r\nPageCharWait={PAGE_CHAR_WAIT_MS}\r\nSendTime=TRUE\r\n"
               f"ModemSetup=AT#CID=1\r\nIgnoreNumber#1={IGNORED_NUMBER}\r\n"
               f"[Ports]\r\nCOM2={self.cid.link}\r\nCOM3={self.pager.link}\r\n")
        with open(os.path.join(self.profile, "TOLVANE.INI"), "w", newline="") as f:
            f.write(ini)
        state = os.path.join(self.work, "state")
        env = dict(os.environ, XDG_CONFIG_HOME=cfg, XDG_STATE_HOME=state, QT_QPA_PLATFORM="offscreen")
        self.calllog = CallLog(os.path.join(state, "tolvane", "VARAZOD.TXT"))
        with open(os.path.join(self.work, "tolvane.out"), "wb") as out:
            self.t0 = now()
            self.app = subprocess.Popen([os.path.join(build, "tolvane")], env=env, stdout=out,
                                        stderr=subprocess.STDOUT)
        self.t_atz, _ = self.cid.wait_received(b"ATZ\r", timeout=30)
        if self.t_atz is None:
            fail("the program never reset the Caller ID modem")
        self.startup_ms = (self.cid.to_script_clock(self.t_atz) - self.t0) * 1000
        cpu_seconds(self.pid)  # every thread sampled from here on
        self.t_setup, _ = self.cid.wait_received(b"AT#CID=1\r", after=self.t_atz, timeout=30)
        if self.t_setup is None:
            fail("the program never sent the Caller ID set-up command")
        # A first call shows that the modem is listening (2 s after the set-up).
        for _ in range(10):
            play_call(self.cid, IGNORED_NUMBER, "WARM UP", cid_baud)
            t, _ = self.calllog.wait_line(b"WARM UP", timeout=3)
            if t is not None:
                break
        else:
            fail("no call reached the call log")

    @property
    def pid(self):
        return self.app.pid

    def stop(self):
        sampler = _samplers.pop(self.pid, None) if self.app is not None else None
        if sampler is not None:
            sampler.stop()
        if self.app is not None and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                self.app.kill()
        for s in (self.cid, self.pager):
            s.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--quick", action="store_true", help="10 s of idle instead of 60, one page, less noise")
    ap.add_argument("--calls", type=int, default=20)
    ap.add_argument("--pages", type=int, default=None, help="pages to time (default 3, 1 with --quick)")
    ap.add_argument("--noise-kb", type=int, default=None, help="line noise to send (default 1024, 128 with --quick)")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    for p in (os.path.join(build, "tolvane"), os.path.join(build, "tolvane-modemsim")):
        if not os.access(p, os.X_OK):
            fail(f"{p} is not built")
    idle_s = 10 if args.quick else 60
    pages = args.pages if args.pages is not None else (1 if args.quick else 3)
    noise_kb = args.noise_kb if args.noise_kb is not None else (128 if args.quick else 1024)

    work = tempfile.mkdtemp(prefix="tolvane-e2e-bench.")
    runs = []

    def report(name, value, unit="", note=""):
        print(f"{name}: {value}{(' ' + unit) if unit else ''}{('  (' + note + ')') if note else ''}", flush=True)

    try:
        # The main run: a Caller ID modem paced at 2400 baud, as the program sets its port.
        run = Run(build, work, "main", 2400)
        runs.append(run)
        cid, pager, calllog = run.cid, run.pager, run.calllog
        report("start to ATZ (port opened and modem reset as the window is created, right before it shows)",
               f"{run.startup_ms:.1f}", "ms")
        report("ATZ to set-up command (3,000 ms)", f"{(run.t_setup - run.t_atz) * 1000:.1f}", "ms")

        time.sleep(PAGE_WAIT_S + 1)  # let the ignored warm-up call's page delay end
        c0, w0 = cpu_seconds(run.pid), now()
        time.sleep(idle_s)
        c1, w1 = cpu_seconds(run.pid), now()
        idle_rate = (c1 - c0) / (w1 - w0)
        report(f"idle CPU over {w1 - w0:.0f} s", f"{(c1 - c0) * 1000:.1f}", "ms",
               f"{idle_rate * 100:.3f} % of one core")

        latencies = []
        rng = random.Random(1)
        for i in range(args.calls):
            name = f"BENCH CALLER {i:02d}"
            t_sent = play_call(cid, IGNORED_NUMBER, name, run.cid_baud)
            t_seen, _ = calllog.wait_line(name.encode(), timeout=5)
            if t_seen is None:
                fail(f"call {i} never reached the call log")
            latencies.append((t_seen - t_sent) * 1000)
            time.sleep(rng.uniform(0.1, 0.6))  # spread the calls over the poll's phase
        report(f"report latency after the last Caller ID line, {len(latencies)} calls",
               f"median {statistics.median(latencies):.1f} ms, max {max(latencies):.1f} ms, "
               f"min {min(latencies):.1f} ms")

        # A numbers-only call with names expected: reported once the modem has
        # been quiet for the settle time (2,000 ms), at the poll's next tick.
        settled = []
        for i in range(max(3, args.calls // 4)):
            t_sent = play_call(cid, IGNORED_NUMBER, None, run.cid_baud)
            t_seen, _ = calllog.wait_line(b"(212) 555-0100  \r\n", timeout=8)
            if t_seen is None:
                fail(f"numbers-only call {i} never reached the call log")
            settled.append((t_seen - t_sent) * 1000)
            time.sleep(rng.uniform(0.1, 0.6))
        report(f"numbers-only report latency after its number line, {len(settled)} calls",
               f"median {statistics.median(settled):.1f} ms, max {max(settled):.1f} ms, "
               f"min {min(settled):.1f} ms", note="bound: settle 2,000 ms + poll 500 ms")

        time.sleep(PAGE_WAIT_S + 1)
        start_errors, hang_errors = [], []
        dial_lengths = set()
        for i in range(pages):
            name = f"PAGED CALLER {i:02d}"
            pager.read_log()
            after = pager.received[-1][0] + 0.001 if pager.received else 0
            play_call(cid, PAGED_NUMBER, name, run.cid_baud)
            t_report, _ = calllog.wait_line(name.encode(), timeout=5)
            if t_report is None:
                fail(f"page call {i} never reached the call log")
            t_dial, dial = pager.wait_received(b"ATDT", after=after, timeout=PAGE_WAIT_S + 10)
            if t_dial is None:
                fail(f"page {i}: no dial command reached the paging modem")
            m = re.search(rb"ATDT ?([^;\r]*);", dial)
            dial_text = m.group(1) if m else b""
            dial_lengths.add(len(dial_text))
            t_hang, _ = pager.wait_received(b"ATH0", after=t_dial,
                                            timeout=(len(dial_text) + 1) * PAGE_CHAR_WAIT_MS / 1000 + 10)
            if t_hang is None:
                fail(f"page {i}: no hang-up reached the paging modem")
            start_errors.append((pager.to_script_clock(t_dial) - t_report - PAGE_WAIT_S) * 1000)
            hang_errors.append(((t_hang - t_dial) - (len(dial_text) + 1) * PAGE_CHAR_WAIT_MS / 1000) * 1000)
            time.sleep(0.5)
        lengths = ",".join(str(n) for n in sorted(dial_lengths))
        report(f"page start error against PageWait = {PAGE_WAIT_S} s, {pages} pages",
               " ".join(f"{e:+.1f}" for e in start_errors), "ms")
        report(f"hang-up error against (dialLength + 1) x PageCharWait "
               f"(dialLength {lengths}, {PAGE_CHAR_WAIT_MS} ms: {int(lengths.split(',')[0]) + 1} ticks), "
               f"{pages} pages", " ".join(f"{e:+.1f}" for e in hang_errors), "ms")
        report("peak RSS (VmHWM) after the calls and pages", f"{status_kb(run.pid, 'VmHWM') / 1024:.1f}", "MiB")
        run.stop()

        # Line noise needs an unpaced modem: at 2400 baud a megabyte takes over an hour.
        run = Run(build, work, "noise", 0)
        runs.append(run)
        report("start to ATZ, second start", f"{run.startup_ms:.1f}", "ms")
        time.sleep(PAGE_WAIT_S + 1)
        c0, w0 = cpu_seconds(run.pid), now()
        time.sleep(2)
        c1, w1 = cpu_seconds(run.pid), now()
        idle_rate = (c1 - c0) / (w1 - w0)
        n = noise_kb * 1024
        chunk = 64 * 1024  # well inside the simulator's output queue, so none is dropped
        c0, w0 = cpu_seconds(run.pid), now()
        sent = 0
        while sent < n:
            part = min(chunk, n - sent)
            run.cid.command(f"noise {part}")
            sent += part
            time.sleep(0.05)
        # The program has drained it when its CPU use is back to idle.
        last = cpu_seconds(run.pid)
        drain_deadline = now() + 120
        while now() < drain_deadline:
            time.sleep(0.5)
            cur = cpu_seconds(run.pid)
            if cur - last <= idle_rate * 0.5 + 0.002:
                break
            last = cur
        c1, w1 = cpu_seconds(run.pid), now()
        if run.app.poll() is not None:
            fail("the program died on line noise")
        if "dropping" in run.cid.errors():
            fail("the simulator dropped noise; the figure would be wrong")
        noise_cpu = (c1 - c0) - idle_rate * (w1 - w0)
        report(f"CPU per MB of line noise ({noise_kb} KiB, unpaced)",
               f"{noise_cpu / (n / 1e6) * 1000:.1f}", "ms/MB")
        play_call(run.cid, IGNORED_NUMBER, "AFTER NOISE", 0)
        t, _ = run.calllog.wait_line(b"AFTER NOISE", timeout=5)
        report("a call after the noise is reported", "yes" if t is not None else "NO")
        report("peak RSS (VmHWM) after the noise", f"{status_kb(run.pid, 'VmHWM') / 1024:.1f}", "MiB")
    finally:
        for r in runs:
            r.stop()
        subprocess.run(["rm", "-rf", work])

if __name__ == "__main__":
    main()
