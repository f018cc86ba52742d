#!/usr/bin/env python3
"""How soon a complete call is reported, beside the last byte of the call.

Runs build/tolvane-headless and the window's build/tolvane (offscreen), each
with COM2 on a pseudo-terminal that this script plays the modem on, the NCID
server on a free loopback port with a client of this script connected to it,
and MQTT to a mosquitto this script starts on another free loopback port with
a subscriber of its own. Each round is a fresh program and profile; each call
of a round is written on the pty at a random moment against the program's
half-second poll, and from the moment the write of its last byte returns this
script times:

  log     the call's line in VARAZOD.TXT (the file's size watched from a
          thread every 0.2 ms)
  NCID    the server's CID: line for the call at the client
  MQTT    the broker's call message at the subscriber

and prints, per program, the median and the slowest of every call of every
round. Only the Python standard library is used (and /usr/sbin/mosquitto).
Figures, not a test: nothing here passes or fails on them.
"""

import argparse
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from headless_bench import environment, stop
from port_bench import Line

BROKER = "/usr/sbin/mosquitto"


def fail(msg):
    print(f"report_bench: {msg}", file=sys.stderr)
    sys.exit(1)


def now():
    return time.monotonic()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Arrivals:
    """Moments at which needles were first seen by one watcher."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = {}

    def mark(self, needle, t):
        with self.lock:
            self.seen.setdefault(needle, t)

    def pump(self, sock, take):
        """Reads sock until it closes; take(pending, t) marks what it finds and returns the unfinished rest."""
        pending = b""
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            pending = take(pending + data, now())

    def wait(self, needle, timeout):
        deadline = now() + timeout
        while now() < deadline:
            with self.lock:
                if needle in self.seen:
                    return self.seen[needle]
            time.sleep(0.001)
        return None


class LogWatch(Arrivals):
    def __init__(self, path, needles):
        super().__init__()
        self.path, self.needles, self.stop = path, needles, False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        size = 0
        while not self.stop:
            try:
                s = os.path.getsize(self.path)
            except OSError:
                s = 0
            if s > size:
                t = now()
                with open(self.path, "rb") as f:
                    f.seek(size)
                    data = f.read()
                size += len(data)
                for n in self.needles:
                    if n in data:
                        self.mark(n, t)
            time.sleep(0.0002)


class NcidClient(Arrivals):
    """A loopback client of the program's NCID server; marks each CID: line by the numbers in it."""

    def __init__(self, port, needles):
        super().__init__()
        self.needles = needles
        self.sock = None
        deadline = now() + 10
        while self.sock is None and now() < deadline:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                time.sleep(0.05)
        if self.sock is None:
            fail(f"no NCID server on port {port}")
        self.sock.settimeout(None)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.pump(self.sock, self._lines)

    def _lines(self, pending, t):
        *lines, rest = pending.split(b"\n")
        for line in lines:
            if line.startswith(b"CID:"):
                for n in self.needles:
                    if n in line:
                        self.mark(n, t)
        return rest

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def _mqtt_string(text):
    raw = text.encode()
    return len(raw).to_bytes(2, "big") + raw


def _mqtt_packet(kind, body):
    length, encoded = len(body), bytearray()
    while True:
        byte, length = length % 128, length // 128
        encoded.append(byte | (0x80 if length else 0))
        if not length:
            break
    return bytes([kind]) + bytes(encoded) + body


class MqttSubscriber(Arrivals):
    """The least MQTT 3.1.1 client that subscribes to everything and marks each message by the numbers in it."""

    def __init__(self, port, needles):
        super().__init__()
        self.needles = needles
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        connect = _mqtt_string("MQTT") + bytes([4, 0x02, 0, 60]) + _mqtt_string("report-bench")
        self.sock.sendall(_mqtt_packet(0x10, connect))
        self.sock.sendall(_mqtt_packet(0x82, (1).to_bytes(2, "big") + _mqtt_string("#") + bytes([0])))
        self.sock.settimeout(None)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.pump(self.sock, self._packets)

    def _packets(self, pending, t):
        while len(pending) >= 2:
            length, shift, i = 0, 0, 1
            while i < len(pending) and pending[i] & 0x80:
                length |= (pending[i] & 0x7F) << shift
                shift, i = shift + 7, i + 1
            if i >= len(pending):
                break
            length |= pending[i] << shift
            end = i + 1 + length
            if len(pending) < end:
                break
            packet, pending = pending[:end], pending[end:]
            if packet[0] >> 4 == 3:  # PUBLISH
                for n in self.needles:
                    if n in packet:
                        self.mark(n, t)
        return pending

    def close(self):
        self.sock.close()


def profile(home, device, ncid_port, mqtt_port):
    os.makedirs(f"{home}/config/tolvane", exist_ok=True)
    with open(f"{home}/config/tolvane/TOLVANE.INI", "w", newline="") as f:
        f.write("[Tolvane]\r\nCallerIDPort=2\r\nPaging=FALSE\r\nDeluxeCallerID=TRUE\r\n"
                f"[Ports]\r\nCOM2={device}\r\n"
                f"[Network]\r\nNcidServer=TRUE\r\nNcidPort={ncid_port}\r\n"
                f"[MQTT]\r\nHost=127.0.0.1\r\nPort={mqtt_port}\r\nTopic=tolvane/bench\r\n")


def call_bytes(i, number):
    return (f"\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 14{i % 60:02d}\r\nNMBR = {number}\r\n"
            f"NAME = BENCH CALLER {i}\r\n").encode()


def one_round(argv, window, mqtt_port, calls, seed):
    """Latencies (ms) of each call of one fresh program: log, NCID, MQTT."""
    rnd = random.Random(seed)
    numbers = [f"555{seed % 100:02d}{i:05d}".encode() for i in range(calls)]
    with tempfile.TemporaryDirectory(prefix="tolvane-report-bench-") as home:
        line = Line()
        ncid_port = free_port()
        profile(home, line.device, ncid_port, mqtt_port)
        proc = subprocess.Popen(argv, env=environment(home, window), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = client = sub = None
        try:
            if not line.wait_received(b"ATZ\r", 20) or not line.wait_received(b"AT#CID=1\r", 10):
                fail(f"{argv[0]} did not set up the modem")
            line.write(b"\r\nOK\r\n")
            time.sleep(2.5)  # the answer is checked 2 s after the set-up command
            # The log shows the number as "(555) 010-0001".
            shown = {n: f"({n[:3].decode()}) {n[3:6].decode()}-{n[6:].decode()}".encode() for n in numbers}
            log = LogWatch(f"{home}/state/tolvane/VARAZOD.TXT", list(shown.values()))
            client = NcidClient(ncid_port, numbers)
            sub = MqttSubscriber(mqtt_port, numbers)
            time.sleep(2.0)
            out = []
            for i, number in enumerate(numbers):
                # A random moment against the poll, and the modem's pace
                # between calls as a line's would be.
                time.sleep(0.3 + rnd.random() * 0.7)
                line.write(call_bytes(i, number.decode()))
                last = now()
                spans = []
                for watcher, needle in ((log, shown[number]), (client, number), (sub, number)):
                    t = watcher.wait(needle, 10)
                    spans.append(None if t is None else (t - last) * 1000)
                out.append(spans)
            return out
        finally:
            for w in (client, sub):
                if w is not None:
                    w.close()
            if log is not None:
                log.stop = True
            stop(proc)
            line.stop = True


def summary(values):
    got = [v for v in values if v is not None]
    if not got:
        return "      -- /      --"
    missing = len(values) - len(got)
    return f"{statistics.median(got):8.2f} / {max(got):7.2f}" + (f" ({missing} missing)" if missing else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default="build")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--calls", type=int, default=30, help="calls per round")
    ap.add_argument("--quick", action="store_true", help="one round of 10 calls")
    args = ap.parse_args()
    if args.quick:
        args.rounds, args.calls = 1, 10
    build = os.path.abspath(args.build_dir)
    programs = [("tolvane-headless", [f"{build}/tolvane-headless"], False),
                ("tolvane (window, offscreen)", [f"{build}/tolvane"], True)]
    for _, argv, _ in programs:
        if not os.access(argv[0], os.X_OK):
            fail(f"{argv[0]} is not built")
    if not os.access(BROKER, os.X_OK):
        fail(f"{BROKER} is missing (scripts/setup --tests installs mosquitto)")

    with tempfile.TemporaryDirectory(prefix="tolvane-report-broker-") as broker_dir:
        mqtt_port = free_port()
        conf = f"{broker_dir}/mosquitto.conf"
        with open(conf, "w") as f:
            f.write(f"listener {mqtt_port} 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n"
                    + ("user root\n" if os.geteuid() == 0 else ""))
        broker = subprocess.Popen([BROKER, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = now() + 10
            while now() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", mqtt_port), timeout=0.5).close()
                    break
                except OSError:
                    time.sleep(0.05)
            else:
                fail("mosquitto did not start")
            print(f"{'program':30} {'round':>5} {'log ms (median / max)':>24} {'NCID CID: ms':>24} "
                  f"{'MQTT ms':>24}")
            for name, argv, window in programs:
                every = []
                for r in range(args.rounds):
                    spans = one_round(argv, window, mqtt_port, args.calls, seed=1000 + r)
                    every += spans
                    print(f"{name:30} {r + 1:5d} " + " ".join(f"{summary([s[k] for s in spans]):>24}"
                                                             for k in range(3)))
                print(f"{name:30} {'all':>5} " + " ".join(f"{summary([s[k] for s in every]):>24}"
                                                          for k in range(3)))
            print(f"\n({args.rounds} rounds of {args.calls} calls per program, from the return of the write of"
                  " each call's last byte)")
        finally:
            broker.send_signal(signal.SIGTERM)
            broker.wait(timeout=10)


if __name__ == "__main__":
    main()
