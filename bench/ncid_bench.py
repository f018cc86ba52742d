#!/usr/bin/env python3
"""The program beside ncidd: per call, per line, at start and with a long history.

Runs build/tolvane-headless and the window's build/tolvane (offscreen), of one
or more builds (--build-dir, repeated: the first is "before", the last "after"),
and ncidd built from ../shared/peers/ncid/ (copied to a temporary folder and
built with `make -C .../server local`; left out, with a line that says so,
when it cannot be built), each with its Caller ID modem on a pseudo-terminal
this script plays (it answers OK to every command), its NCID server on
127.0.0.1:3333 and, for Tolvane, MQTT to a mosquitto broker this script starts
on 127.0.0.1:1883. Everything runs inside a network namespace of its own
(`unshare -n`), so the ports are nobody else's. Figures, every thread counted
(bench/e2e_bench.py's ThreadSampler):

  start          from just before the exec to the first modem command reaching
                 the line, and to the NCID server accepting a connection, with an
                 empty state and with a call log and history of --long-calls
                 calls (1,000,000 by default); the peak resident size (VmHWM)
                 a second after the server accepts
  per call       with one NCID client connected and MQTT on: CPU time net of
                 the idle rate measured just before, and system calls (`strace -c
                 -f` in a phase of its own, net of its idle rate); a call is a
                 RING, its Caller ID lines 0.2 s later and a second RING 1 s
                 after them, one call every --call-gap-s seconds; the client
                 must have got every call
  per line       CPU time per 40-byte line without a Caller ID label, at 1 and
                 at 10 lines a second, net of idle
  after calls    resident size (VmRSS, and Pss from smaps_rollup) after the
                 set-up and after --rss-calls calls more (1,000 by default,
                 --rss-rate a second, 50 by default)

Rounds (--rounds, 3 by default) take the subjects in turn; the last table
gives each figure's median and its rounds. Only the Python standard library,
strace, mosquitto and unshare are used. Figures, not a test: nothing here
passes or fails on them.
"""

import argparse
import os
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from e2e_bench import ThreadSampler, established_to, status_kb
from headless_bench import stop
from port_bench import Line, strace_count

NCID_PORT = 3333
MQTT_PORT = 1883
CALL_NAME = "BENCH CALLER"


def fail(msg):
    print(f"ncid_bench: {msg}", file=sys.stderr)
    sys.exit(1)


def now():
    return time.monotonic()


class Modem(Line):
    """A pseudo-terminal line that answers OK to every command (a CR), as a
    modem that takes every set-up would."""

    def __init__(self):
        super().__init__()
        self.watch = (b"AT",)
        self.answered = 0
        self.answering = threading.Thread(target=self._answer, daemon=True)
        self.answering.start()

    def _answer(self):
        while not self.stop:
            with self.lock:
                due = self.received.count(b"\r") - self.answered
            for _ in range(due):
                try:
                    self.write(b"\r\nOK\r\n")
                except OSError:
                    pass
                self.answered += 1
            time.sleep(0.01)

    def reset(self):
        with self.lock:
            self.received.clear()
            self.first.clear()
            self.answered = 0


def call_text(i):
    return (f"DATE = 0104\r\nTIME = 12{i % 60:02d}\r\nNMBR = 555{i % 10000000:07d}\r\n"
            f"NAME = {CALL_NAME}\r\n").encode()


class Client:
    """An NCID client that reads everything the server sends."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", NCID_PORT), timeout=10)
        self.sock.settimeout(0.2)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def calls(self):
        """Call lines received so far (the log replayed at connect included)."""
        with self.lock:
            return sum(1 for line in self.data.split(b"\n") if line.startswith(b"CID:") and CALL_NAME.encode() in line)

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def wait_port(port, deadline_s):
    deadline = now() + deadline_s
    while now() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.01)
    return None


def wait_accepting(deadline_s):
    """Seconds on this clock at which 127.0.0.1:NCID_PORT first accepted, or None."""
    deadline = now() + deadline_s
    while now() < deadline:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.connect(("127.0.0.1", NCID_PORT))
            t = now()
            # As a client would: the server's greeting is read before the
            # goodbye (ncidd takes a SIGPIPE otherwise).
            s.settimeout(2)
            seen = b""
            try:
                while b"300 " not in seen:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    seen = seen[-4096:] + chunk
            except OSError:
                pass
            s.close()
            return t
        except OSError:
            s.close()
            time.sleep(0.0002)
    return None


def mqtt_connected(pid):
    """The program has a TCP connection to the broker's port."""
    return established_to(pid, {MQTT_PORT}) > 0


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Subject:
    """One program to measure: ncidd, or a build's tolvane-headless or window."""

    def __init__(self, label, kind, binary):
        self.label, self.kind, self.binary = label, kind, binary

    def prepare(self, home, device, state, nomodem=False):
        """Writes the configuration under home; state: the folder of the call
        log and history (ncidd: of its cidcall.log). nomodem: ncidd talks to no
        modem (its server starts only after its modem's dialogue otherwise)."""
        if self.kind == "ncidd":
            conf = os.path.join(home, "ncidd.conf")
            for name in ("ncidd.alias", "ncidd.blacklist", "ncidd.whitelist"):
                open(os.path.join(home, name), "a").close()
            with open(conf, "w") as f:
                f.write(f"set ttyport = {device}\nset ttyclocal = 1\nset lockfile = {home}/LCK..modem\n"
                        f"set cidlog = {state}/cidcall.log\nset cidalias = {home}/ncidd.alias\n"
                        f"set blacklist = {home}/ncidd.blacklist\nset whitelist = {home}/ncidd.whitelist\n"
                        f"set pidfile = {home}/ncidd.pid\nset port = {NCID_PORT}\n"
                        "send cidlog\nsend cidinfo\n" + ("set nomodem = 1\n" if nomodem else ""))
            self.argv = [self.binary, "-D", "-C", conf, "-L", os.path.join(home, "ncidd.log")]
            self.env = dict(os.environ)
            return
        profile = os.path.join(home, "config", "tolvane")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "TOLVANE.INI"), "w", newline="") as f:
            f.write("[Tolvane]\r\nCallerIDPort=2\r\nDeluxeCallerID=TRUE\r\nPaging=FALSE\r\n"
                    "ModemSetup=AT#CID=1\r\n"
                    f"[Ports]\r\nCOM2={device}\r\n"
                    f"[Network]\r\nNcidServer=TRUE\r\nNcidAddress=127.0.0.1\r\nNcidPort={NCID_PORT}\r\n"
                    f"[MQTT]\r\nHost=127.0.0.1\r\nPort={MQTT_PORT}\r\nTopic=bench\r\n")
        os.makedirs(os.path.join(home, "runtime"), mode=0o700, exist_ok=True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_STATE_HOME=state,
                        XDG_RUNTIME_DIR=os.path.join(home, "runtime"), DBUS_SESSION_BUS_ADDRESS="")
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(key, None)
        if self.kind == "window":
            self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.argv = [self.binary]

    def start(self, home):
        out = open(os.path.join(home, "out.txt"), "ab")
        t0 = now()
        proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        out.close()
        return proc, t0

    def wait_set_up(self, line):
        """Until the modem is set up and its answer taken."""
        if self.kind == "ncidd":
            if not line.wait_received(b"AT", 20):
                fail(f"{self.label} sent no modem command")
            time.sleep(3)
        else:
            if not line.wait_received(b"AT#CID=1\r", 20):
                fail(f"{self.label} sent no Caller ID set-up")
            time.sleep(2.5)


def make_long_state(base, calls, window_build):
    """Folders holding a call log and a history of calls calls (Tolvane), and a
    cidcall.log of as many (ncidd)."""
    tolvane = os.path.join(base, "long-tolvane")
    log_dir = os.path.join(tolvane, "tolvane")
    os.makedirs(log_dir, mode=0o700)
    line = "Call: 01/04  12:00 pm  (555) 555-0100  BENCH CALLER\r\n"
    with open(os.path.join(log_dir, "VARAZOD.TXT"), "w", newline="") as f:
        for _ in range(calls // 10000):
            f.write(line * 10000)
    os.chmod(os.path.join(log_dir, "VARAZOD.TXT"), 0o600)
    # The history's schema is the program's own: a start with an empty log makes it.
    home = os.path.join(base, "schema")
    os.makedirs(home)
    modem = Modem()
    subject = Subject("schema", "headless", window_build)
    empty_state = os.path.join(home, "state")
    subject.prepare(home, modem.device, empty_state)
    proc, _ = subject.start(home)
    deadline = now() + 20
    db_path = os.path.join(empty_state, "tolvane", "calls.sqlite")
    while now() < deadline and not os.path.exists(db_path):
        time.sleep(0.05)
    time.sleep(1)
    stop(proc)
    modem.close()
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(db_path + suffix):
            shutil.copy(db_path + suffix, os.path.join(log_dir, "calls.sqlite" + suffix))
    db = sqlite3.connect(os.path.join(log_dir, "calls.sqlite"))
    row = ("2027-01-04T12:00:00+00:00", "0104", "1200", "5555550100", "5555550100", "BENCH CALLER",
           "BENCH CALLER", "", "", "", 2, "shown", 1, line.rstrip(), "5555550100", "bench caller\nbench caller\n")
    db.execute("BEGIN")
    db.executemany("INSERT INTO calls (received_at, date, time, number, shown_number, name, shown_name,"
                   " number_mark, name_mark, given_name, port, action, imported, line, digits, names)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", (row for _ in range(calls)))
    db.execute("INSERT OR REPLACE INTO facts (key, value) VALUES ('log imported', '1')")
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    for suffix in ("-wal", "-shm"):
        if os.path.exists(os.path.join(log_dir, "calls.sqlite" + suffix)):
            os.remove(os.path.join(log_dir, "calls.sqlite" + suffix))
    os.chmod(os.path.join(log_dir, "calls.sqlite"), 0o600)
    ncid = os.path.join(base, "long-ncidd")
    os.makedirs(ncid)
    with open(os.path.join(ncid, "cidcall.log"), "w") as f:
        entry = "CID: *DATE*01042027*TIME*1200*LINE*-*NMBR*5555550100*MESG*NONE*NAME*BENCH CALLER*\n"
        for _ in range(calls // 10000):
            f.write(entry * 10000)
    return tolvane, ncid


def measure_start(subject, work, long_state, starts):
    """(first command ms, accepting ms, VmHWM kB) medians over starts. ncidd
    is started twice each time: with its modem for the first command, and
    without (nomodem) for the server and the memory."""
    cmd, acc, hwm = [], [], []
    for n in range(starts * (2 if subject.kind == "ncidd" else 1)):
        home = tempfile.mkdtemp(prefix="start.", dir=work)
        line = Modem()
        state = long_state or os.path.join(home, "state")
        os.makedirs(state, exist_ok=True)
        nomodem = subject.kind == "ncidd" and n % 2 == 1
        subject.prepare(home, line.device, state, nomodem)
        proc, t0 = subject.start(home)
        accepted = wait_accepting(20)
        if accepted is None or (not nomodem and not line.wait_received(b"AT", 20)):
            stop(proc)
            fail(f"{subject.label} did not start (no modem command or no NCID server)")
        time.sleep(1)
        if subject.kind != "ncidd" or nomodem:
            hwm.append(status_kb(proc.pid, "VmHWM"))
            acc.append((accepted - t0) * 1000)
        if not nomodem:
            cmd.append((line.first[b"AT"] - t0) * 1000)
        stop(proc)
        line.close()
        shutil.rmtree(home, ignore_errors=True)
    return statistics.median(cmd), statistics.median(acc), statistics.median(hwm)


def net_cpu(sampler, idle_rate, action):
    """CPU seconds action() cost, net of idle_rate (CPU seconds a second)."""
    c0, t0 = sampler.cpu(), now()
    action()
    c1, t1 = sampler.cpu(), now()
    return (c1 - c0) - idle_rate * (t1 - t0)


def play_calls(line, first, count, gap_s):
    for i in range(first, first + count):
        t = now()
        line.write(b"\r\nRING\r\n")
        time.sleep(0.2)
        line.write(b"\r\n" + call_text(i))
        time.sleep(1.0)
        line.write(b"\r\nRING\r\n")
        time.sleep(max(0.0, gap_s - (now() - t)))


def play_lines(line, rate, count):
    text = b"0123456789 NO LABEL ON THIS LINE AT ALL\r\n"[-40:]
    gap = 1.0 / rate
    t = now()
    for i in range(count):
        line.write(text)
        t += gap
        time.sleep(max(0.0, t - now()))
    time.sleep(0.6)


def measure_running(subject, work, args):
    """The figures of one long run: per call, syscalls, per line, resident sizes."""
    fig = {}
    home = tempfile.mkdtemp(prefix="run.", dir=work)
    line = Modem()
    state = os.path.join(home, "state")
    os.makedirs(state)
    subject.prepare(home, line.device, state)
    proc, _ = subject.start(home)
    try:
        subject.wait_set_up(line)
        if wait_accepting(10) is None:
            fail(f"{subject.label}: the NCID server does not accept")
        client = Client()
        time.sleep(1)
        if subject.kind != "ncidd" and not mqtt_connected(proc.pid):
            fail(f"{subject.label} is not connected to the MQTT broker")
        fig["RSS after start, MB"] = status_kb(proc.pid, "VmRSS") / 1024
        fig["Pss after start, MB"] = pss_kb(proc.pid) / 1024
        sampler = ThreadSampler(proc.pid)
        c0, t0 = sampler.cpu(), now()
        time.sleep(args.idle_s)
        idle = (sampler.cpu() - c0) / (now() - t0)
        fig["idle CPU, ms a minute"] = idle * 60e3

        served = client.calls()
        cost = net_cpu(sampler, idle, lambda: (play_calls(line, 0, args.calls, args.call_gap_s), time.sleep(1.5)))
        fig["CPU per call, µs"] = cost / args.calls * 1e6
        got = client.calls() - served
        if got < args.calls:
            fail(f"{subject.label}: the NCID client got {got} of {args.calls} calls: {bytes(client.data[-600:])}")

        # System calls: idle first, then calls, each under strace of its own.
        _, idle_calls, _ = strace_count(proc.pid, os.path.join(home, "strace-idle"), lambda: time.sleep(3))
        t_idle = 3 + 1.0  # strace_count waits 0.5 s on both sides
        t = now()
        _, call_calls, _ = strace_count(proc.pid, os.path.join(home, "strace-calls"),
                                        lambda: play_calls(line, 1000, args.strace_calls, args.call_gap_s))
        span = now() - t
        fig["system calls per call"] = (call_calls - idle_calls / t_idle * span) / args.strace_calls

        for rate, count in ((1, args.lines_1), (10, args.lines_10)):
            cost = net_cpu(sampler, idle, lambda: play_lines(line, rate, count))
            fig[f"{rate} line/s: CPU per line, µs"] = cost / count * 1e6

        # Many calls, fast: what stays.
        batch = args.rss_rate
        t = now()
        for i in range(args.rss_calls):
            line.write(b"\r\nRING\r\n\r\n" + call_text(2000 + i))
            if (i + 1) % batch == 0:
                t += 1.0
                time.sleep(max(0.0, t - now()))
        time.sleep(10)  # the rings stop, the queues empty
        fig[f"RSS after {args.rss_calls} calls more, MB"] = status_kb(proc.pid, "VmRSS") / 1024
        fig[f"Pss after {args.rss_calls} calls more, MB"] = pss_kb(proc.pid) / 1024
        fig["RSS growth, MB"] = fig[f"RSS after {args.rss_calls} calls more, MB"] - fig["RSS after start, MB"]
        sampler.stop()
        client.close()
    finally:
        stop(proc)
        line.close()
        shutil.rmtree(home, ignore_errors=True)
    return fig


def build_ncidd(work):
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "peers", "ncid")
    if not os.path.isdir(source):
        return None, f"{os.path.normpath(source)} is not there"
    tree = os.path.join(work, "ncid")
    shutil.copytree(source, tree)
    r = subprocess.run(["make", "-C", os.path.join(tree, "server"), "local"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    binary = os.path.join(tree, "server", "ncidd")
    if r.returncode != 0 or not os.access(binary, os.X_OK):
        return None, "make failed: " + r.stderr.decode(errors="replace")[-300:]
    return binary, ""


def fmt(v):
    return f"{v:.3g}" if abs(v) < 1000 else f"{v:,.0f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", action="append", help="a build to measure (repeat: before, then after)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--starts", type=int, default=5, help="starts a round, each state")
    ap.add_argument("--long-calls", type=int, default=1_000_000)
    ap.add_argument("--calls", type=int, default=10)
    ap.add_argument("--strace-calls", type=int, default=5)
    ap.add_argument("--call-gap-s", type=float, default=2.0)
    ap.add_argument("--lines-1", type=int, default=15)
    ap.add_argument("--lines-10", type=int, default=50)
    ap.add_argument("--rss-calls", type=int, default=1000)
    ap.add_argument("--rss-rate", type=int, default=50, help="calls a second for --rss-calls")
    ap.add_argument("--idle-s", type=float, default=5)
    ap.add_argument("--no-ncidd", action="store_true")
    ap.add_argument("--only", default="", help="comma-separated kinds: ncidd,headless,window")
    ap.add_argument("--quick", action="store_true", help="one round, fewer starts, calls and lines")
    args = ap.parse_args()
    if args.quick:
        args.rounds, args.starts, args.calls, args.strace_calls = 1, 3, 5, 3
        args.lines_1, args.lines_10, args.rss_calls, args.long_calls = 5, 20, 200, min(args.long_calls, 100_000)

    if os.environ.get("TOLVANE_NCID_BENCH_NETNS") != "1":
        env = dict(os.environ, TOLVANE_NCID_BENCH_NETNS="1")
        os.execvpe("unshare", ["unshare", "-rn", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    builds = [os.path.abspath(b) for b in (args.build_dir or ["build"])]
    names = ["before", "after"] if len(builds) == 2 else [f"build {i + 1}" for i in range(len(builds))]
    if len(builds) == 1:
        names = [""]
    work = tempfile.mkdtemp(prefix="tolvane-ncid-bench.")
    only = set(filter(None, args.only.split(",")))
    subjects = []
    if not args.no_ncidd and (not only or "ncidd" in only):
        ncidd, why = build_ncidd(work)
        if ncidd:
            subjects.append(Subject("ncidd", "ncidd", ncidd))
        else:
            print(f"ncidd: not measured ({why})")
    for name, build in zip(names, builds):
        for kind, binary in (("headless", "tolvane-headless"), ("window", "tolvane")):
            if only and kind not in only:
                continue
            path = os.path.join(build, binary)
            if not os.access(path, os.X_OK):
                fail(f"{path} is not built")
            subjects.append(Subject(f"{kind} {name}".strip(), kind, path))

    broker_conf = os.path.join(work, "mosquitto.conf")
    with open(broker_conf, "w") as f:
        f.write(f"listener {MQTT_PORT} 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n")
        # As root it would turn into the user "mosquitto", which a user
        # namespace cannot switch to.
        if os.geteuid() == 0:
            f.write("user root\n")
    broker = subprocess.Popen(["mosquitto", "-c", broker_conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if wait_port(MQTT_PORT, 10) is None:
        fail("the mosquitto broker did not start")

    print(f"making a call log and history of {args.long_calls:,} calls ...", flush=True)
    long_tolvane, long_ncidd = make_long_state(work, args.long_calls, os.path.join(builds[-1], "tolvane-headless"))

    results = {s.label: {} for s in subjects}
    try:
        for r in range(args.rounds):
            for s in subjects:
                print(f"round {r + 1}: {s.label}", flush=True)
                fig = {}
                cmd, acc, hwm = measure_start(s, work, None, args.starts)
                fig["start to first modem command, ms"] = cmd
                fig["start to NCID accepting, empty, ms"] = acc
                fig["peak RSS, empty, MB"] = hwm / 1024
                long_state = long_ncidd if s.kind == "ncidd" else long_tolvane
                _, acc, hwm = measure_start(s, work, long_state, args.starts)
                fig["start to NCID accepting, long history, ms"] = acc
                fig["peak RSS, long history, MB"] = hwm / 1024
                fig.update(measure_running(s, work, args))
                for k, v in fig.items():
                    results[s.label].setdefault(k, []).append(v)
                    print(f"  {k}: {fmt(v)}", flush=True)
    finally:
        broker.terminate()
        broker.wait()
        shutil.rmtree(work, ignore_errors=True)

    print()
    labels = [s.label for s in subjects]
    keys = list(results[labels[0]].keys())
    print("| figure | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    for k in keys:
        cells = []
        for label in labels:
            vals = results[label].get(k, [])
            if not vals:
                cells.append("")
                continue
            cells.append(f"**{fmt(statistics.median(vals))}** ({', '.join(fmt(v) for v in vals)})")
        print(f"| {k} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
