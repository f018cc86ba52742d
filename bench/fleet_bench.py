#!/usr/bin/env python3
"""A fleet of lines, measured: many services, one window watching them all.

Starts N copies of build/tolvane-headless (20 unless --lines says otherwise),
each with a Caller ID modem of its own (a pseudo-terminal this script plays:
it answers OK to the set-up and sends the calls), its NCID server on a free
loopback port and MQTT into one mosquitto broker (topic tolvane/fleet<i>).
One window program (build/tolvane, offscreen) lists all N servers in
[Client] Server=, and one MQTT subscriber (a plain MQTT 3.1.1 client written
here, persistent session, QoS 1) follows tolvane/+/call.

Round 1: --calls calls (2,000) at random over the lines. Round 2: as many
again, while the broker is restarted (a third of the way in) and one service
is killed (SIGKILL, half way in) and started again five seconds later. Then,
per round, every call is looked for at the window (its call history, by
number and line) and at the subscriber: how many came exactly once, twice or
never, and how many of those never seen had gone to the dead service's line
while it was down (what it never took). Also: the subscriber's delay from
the call's last byte written to the message, and the window's CPU and
memory.

Only the Python standard library is used. Figures, not a test: nothing here
passes or fails on them.
"""

import argparse
import json
import os
import random
import select
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

from e2e_bench import cpu_seconds, established_to, status_kb


def fail(msg):
    print(f"fleet_bench: {msg}", file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Modem:
    """The modem's side of a pseudo-terminal: OK to every command line."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)
        tty.setraw(self.slave)
        self.pending = b""
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.1)
            if not r:
                continue
            try:
                self.pending += os.read(self.master, 4096)
            except OSError:
                time.sleep(0.01)
                continue
            while b"\r" in self.pending:
                line, self.pending = self.pending.split(b"\r", 1)
                if line.strip().upper().startswith(b"AT"):
                    self.write(b"\r\nOK\r\n")

    def write(self, data):
        with self.lock:
            view = memoryview(data)
            while view:
                n = os.write(self.master, view)
                view = view[n:]


class Broker:
    def __init__(self, home):
        self.dir = f"{home}/broker"
        os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        self.proc = None
        conf = f"listener {self.port} 127.0.0.1\npersistence true\npersistence_location {self.dir}/\nlog_dest none\nallow_anonymous true\n"
        if os.geteuid() == 0:
            conf += "user root\n"
        with open(f"{self.dir}/mosquitto.conf", "w") as f:
            f.write(conf)

    def start(self):
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", f"{self.dir}/mosquitto.conf"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        fail("the broker does not listen")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=15)


def _mqtt_string(text):
    data = text.encode()
    return struct.pack("!H", len(data)) + data


def _mqtt_packet(kind, body):
    length, n = b"", len(body)
    while True:
        byte, n = n % 128, n // 128
        length += bytes([byte | (0x80 if n else 0)])
        if not n:
            return bytes([kind]) + length + body


class Subscriber(threading.Thread):
    """tolvane/+/call at QoS 1 in a session the broker keeps across its own
    restart; every message with the moment it came."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.got = []  # (arrival, topic, payload)
        self.subscribed = threading.Event()
        self.stop_now = False

    def run(self):
        while not self.stop_now:
            try:
                self._session()
            except OSError:
                pass
            time.sleep(0.2)

    def _read(self, s, n):
        data = b""
        while len(data) < n:
            part = s.recv(n - len(data))
            if not part:
                raise OSError("closed")
            data += part
        return data

    def _session(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.settimeout(20)
        connect = _mqtt_string("MQTT") + bytes([4, 0]) + struct.pack("!H", 60) + _mqtt_string("fleet-sub")
        s.sendall(_mqtt_packet(0x10, connect))
        s.sendall(_mqtt_packet(0x82, struct.pack("!H", 1) + _mqtt_string("tolvane/+/call") + bytes([1])))
        last_ping = time.monotonic()
        while not self.stop_now:
            if time.monotonic() - last_ping > 15:
                s.sendall(b"\xc0\x00")
                last_ping = time.monotonic()
            try:
                head = self._read(s, 1)[0]
            except socket.timeout:
                continue
            length, shift = 0, 0
            while True:
                b = self._read(s, 1)[0]
                length |= (b & 0x7F) << shift
                shift += 7
                if not b & 0x80:
                    break
            body = self._read(s, length)
            kind = head >> 4
            if kind == 9:
                self.subscribed.set()
            elif kind == 3:
                qos = (head >> 1) & 3
                tlen = struct.unpack("!H", body[:2])[0]
                topic = body[2:2 + tlen].decode()
                rest = body[2 + tlen:]
                if qos:
                    pid = rest[:2]
                    rest = rest[2:]
                    s.sendall(b"\x40\x02" + pid)
                self.got.append((time.monotonic(), topic, rest.decode(errors="replace")))


class Service:
    def __init__(self, build, home, index, broker_port):
        self.build, self.home, self.index = build, f"{home}/line{index}", index
        self.modem = Modem()
        self.ncid_port = free_port()
        self.com = index + 2
        self.line = f"COM{self.com}"
        os.makedirs(f"{self.home}/config/tolvane", exist_ok=True)
        with open(f"{self.home}/config/tolvane/TOLVANE.INI", "w", newline="") as f:
            f.write(f"[Tolvane]\r\nCallerIDPort={self.com}\r\nPaging=FALSE\r\n[Ports]\r\nCOM{self.com}={self.modem.device}\r\n"
                    f"[Network]\r\nNcidServer=TRUE\r\nNcidPort={self.ncid_port}\r\n"
                    f"[MQTT]\r\nHost=127.0.0.1\r\nPort={broker_port}\r\nTopic=tolvane/fleet{index}\r\n")
        self.proc = None

    def start(self):
        env = dict(os.environ, XDG_CONFIG_HOME=f"{self.home}/config", XDG_STATE_HOME=f"{self.home}/state")
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(key, None)
        self.out = open(f"{self.home}/out.txt", "a")
        self.proc = subprocess.Popen([f"{self.build}/tolvane-headless"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.out)

    def ready(self, count=1):
        with open(f"{self.home}/out.txt") as f:
            return f.read().count("Modem Ready") >= count

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def wait(cond, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def call_text(number):
    stamp = time.strftime("%m%d"), time.strftime("%H%M")
    return (f"RING\r\n\r\nDATE = {stamp[0]}\r\nTIME = {stamp[1]}\r\nNMBR = {number}\r\nNAME = FLEET CALLER\r\n"
            f"\r\nRING\r\n").encode()


def history_counts(state):
    db = sqlite3.connect(f"file:{state}/tolvane/calls.sqlite?mode=ro", uri=True)
    rows = db.execute("SELECT number, line_label, count(*) FROM calls GROUP BY number, line_label").fetchall()
    db.close()
    return {(n, l): c for n, l, c in rows}


def mqtt_counts(sub, since):
    counts, delays = {}, {}
    for at, topic, payload in sub.got:
        try:
            j = json.loads(payload)
        except ValueError:
            continue
        key = (j.get("number"), j.get("line"))
        counts[key] = counts.get(key, 0) + 1
        delays.setdefault(key, at)
    return counts, delays


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def report(name, sent, everything_sent, client, mqtt, arrivals, dead, victim_line=None):
    def tally(counts):
        once = sum(1 for k in sent if counts.get(k, 0) == 1)
        twice = sum(1 for k in sent if counts.get(k, 0) > 1)
        never = [k for k in sent if counts.get(k, 0) == 0]
        never_dead = sum(1 for k in never if k in dead)
        never_victim = sum(1 for k in never if k not in dead and k[1] == victim_line)
        extra = sum(1 for k in counts if k not in everything_sent)
        return once, twice, len(never), never_dead, never_victim, extra
    print(f"== {name}: {len(sent)} calls sent, {len(dead)} of them to the dead service's line while it was down")
    for who, counts in (("window (history)", client), ("subscriber", mqtt)):
        once, twice, never, never_dead, never_victim, extra = tally(counts)
        print(f"{who}: exactly once {once}, more than once {twice}, never {never} "
              f"({never_dead} sent to the dead line while down, {never_victim} others on that line), "
              f"seen but never sent {extra}")
    delays = [(arrivals[k] - sent[k]) * 1000 for k in sent if k in arrivals]
    print(f"subscriber delay from the call's last byte: median {percentile(delays, 50):.0f} ms, "
          f"p99 {percentile(delays, 99):.0f} ms, slowest {max(delays) if delays else float('nan'):.0f} ms")


def run_round(services, numbers, rate, events):
    """Sends one call per number at random over the lines; events: {index: fn}
    run before the call of that index. Returns {(number, line): sent at} and
    the keys sent to a line whose service was down."""
    sent, dead = {}, set()
    for i, number in enumerate(numbers):
        if i in events:
            events[i]()
        s = random.choice(services)
        key = (number, s.line)
        # A line whose box is down takes no call: the telephone network keeps
        # nothing for it (and a pseudo-terminal nobody reads would fill up).
        if getattr(s, "down", False):
            dead.add(key)
        else:
            s.modem.write(call_text(number))
        sent[key] = time.monotonic()
        time.sleep(1 / rate)
    return sent, dead


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", default="build")
    ap.add_argument("--lines", type=int, default=20)
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--rate", type=float, default=25.0, help="calls a second over all the lines")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    random.seed(32)
    with tempfile.TemporaryDirectory(prefix="tolvane-fleet-") as home:
        broker = Broker(home)
        broker.start()
        sub = Subscriber(broker.port)
        sub.start()
        if not sub.subscribed.wait(10):
            fail("the subscriber did not subscribe")
        services = [Service(build, home, i, broker.port) for i in range(args.lines)]
        for s in services:
            s.start()
        wait(lambda: all(s.ready() for s in services), 60, "every service's Modem Ready")

        desk = f"{home}/desk"
        os.makedirs(f"{desk}/config/tolvane", exist_ok=True)
        servers = ",".join(f"127.0.0.1:{s.ncid_port}" for s in services)
        with open(f"{desk}/config/tolvane/TOLVANE.INI", "w", newline="") as f:
            f.write(f"[Tolvane]\r\nPaging=FALSE\r\n[Client]\r\nServer={servers}\r\n")
        env = dict(os.environ, XDG_CONFIG_HOME=f"{desk}/config", XDG_STATE_HOME=f"{desk}/state",
                   QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=f"{desk}/runtime", DBUS_SESSION_BUS_ADDRESS="")
        os.makedirs(f"{desk}/runtime", mode=0o700, exist_ok=True)
        window = subprocess.Popen([f"{build}/tolvane"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ports = {s.ncid_port for s in services}
        t0 = time.monotonic()
        wait(lambda: established_to(window.pid, ports) == len(services), 60, "the window's connections")
        print(f"== fleet: {len(services)} services, the window connected to all in "
              f"{(time.monotonic() - t0) * 1000:.0f} ms")
        cpu0 = cpu_seconds(window.pid)

        def settle(expected_total):
            last, still = -1, time.monotonic()
            while time.monotonic() - still < 8:
                n = sum(history_counts(f"{desk}/state").values())
                if n != last:
                    last, still = n, time.monotonic()
                if n >= expected_total and len(sub.got) >= expected_total:
                    time.sleep(2)
                    return
                time.sleep(0.5)

        numbers1 = [f"555{i:07d}" for i in range(args.calls)]
        t1 = time.monotonic()
        sent1, dead1 = run_round(services, numbers1, args.rate, {})
        settle(len(sent1))
        took1 = time.monotonic() - t1
        client = history_counts(f"{desk}/state")
        mqtt, arrivals = mqtt_counts(sub, 0)
        report("round 1", sent1, sent1, client, mqtt, arrivals, dead1)
        print(f"window: {cpu_seconds(window.pid) - cpu0:.2f} CPU seconds for the round ({took1:.0f} s), "
              f"VmRSS {status_kb(window.pid, 'VmRSS') / 1024:.1f} MB, VmHWM {status_kb(window.pid, 'VmHWM') / 1024:.1f} MB")

        victim = services[len(services) // 2]

        helpers = []

        def later(fn):
            t = threading.Thread(target=fn, daemon=True)
            t.start()
            helpers.append(t)

        def restart_broker():
            # Down for three seconds while the calls go on.
            broker.stop()
            time.sleep(3)
            broker.start()

        def kill_and_revive_victim():
            victim.down = True
            victim.kill()
            time.sleep(5)
            victim.start()
            try:
                wait(lambda: victim.ready(2), 30, "the restarted service's Modem Ready")
            except SystemExit:
                with open(f"{victim.home}/out.txt") as f:
                    print(f"fleet_bench: the restarted service said:\n{f.read()}", file=sys.stderr)
                return
            victim.down = False

        n = args.calls
        events = {n // 3: lambda: later(restart_broker), n // 2: lambda: later(kill_and_revive_victim)}
        numbers2 = [f"555{i + 5000000:07d}" for i in range(args.calls)]
        sent2, dead2 = run_round(services, numbers2, args.rate, events)
        for t in helpers:
            t.join()
        settle(len(sent1) + len(sent2) - len(dead2))
        client = history_counts(f"{desk}/state")
        mqtt, arrivals = mqtt_counts(sub, 0)
        report("round 2 (broker restarted, one service killed and started again)", sent2, {**sent1, **sent2},
               client, mqtt, arrivals, dead2, victim.line)
        print(f"window: VmRSS {status_kb(window.pid, 'VmRSS') / 1024:.1f} MB, "
              f"VmHWM {status_kb(window.pid, 'VmHWM') / 1024:.1f} MB at the end")

        window.send_signal(signal.SIGTERM)
        window.wait(timeout=15)
        for s in services:
            s.stop()
        sub.stop_now = True
        broker.stop()


if __name__ == "__main__":
    main()
