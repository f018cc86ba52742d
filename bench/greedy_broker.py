#!/usr/bin/env python3
"""What a broker can make the program without a window hold.

Runs build/tolvane-headless with COM2 on a pseudo-terminal that this script
plays the modem on and [MQTT] naming a broker of this script's own on a
loopback port. That broker takes the connection (CONNACK), then announces a
PUBLISH of 268,435,455 bytes and streams zeros for as long as it is read, at
most --seconds. Reported: the program's VmRSS before the broker speaks, its
peak (VmHWM) by the end, and how many bytes the broker got rid of before the
connection was closed.

Only the Python standard library is used. Figures, not a test.
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from e2e_bench import status_kb
from headless_bench import environment
from port_bench import Line


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default="build")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--quick", action="store_true", help="a shorter run")
    args = ap.parse_args()
    seconds = 3.0 if args.quick else args.seconds
    binary = os.path.join(args.build_dir, "tolvane-headless")
    if not os.access(binary, os.X_OK):
        print(f"greedy_broker: {binary} is missing (build first)", file=sys.stderr)
        sys.exit(1)

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    streamed = [0]
    spoke = threading.Event()

    def broker():
        conn, _ = listener.accept()
        conn.recv(512)
        conn.sendall(bytes([0x20, 2, 0, 0]))
        spoke.wait()
        conn.sendall(bytes([0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0, 1]) + b"x")
        zeros = bytes(65536)
        until = time.monotonic() + seconds
        try:
            while time.monotonic() < until:
                streamed[0] += conn.send(zeros)
        except OSError:
            pass
        conn.close()

    line = Line()
    with tempfile.TemporaryDirectory(prefix="tolvane-greedy-") as home:
        os.makedirs(f"{home}/config/tolvane", exist_ok=True)
        with open(f"{home}/config/tolvane/TOLVANE.INI", "w", newline="") as f:
            f.write(f"[Tolvane]\r\nCallerIDPort=2\r\nPaging=FALSE\r\n[Ports]\r\nCOM2={line.device}\r\n"
                    f"[MQTT]\r\nHost=127.0.0.1\r\nPort={port}\r\n")
        thread = threading.Thread(target=broker, daemon=True)
        thread.start()
        program = subprocess.Popen([binary], env=environment(home, False), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.5)
            before = status_kb(program.pid, "VmRSS")
            spoke.set()
            thread.join(seconds + 5)
            peak = status_kb(program.pid, "VmHWM")
        finally:
            program.terminate()
            program.wait(10)
            line.close()
    print(f"VmRSS before the broker streams  {before / 1024:8.1f} MB")
    print(f"VmHWM after {seconds:.0f} s of streaming    {peak / 1024:8.1f} MB")
    print(f"bytes the broker got rid of      {streamed[0] / 1048576:8.1f} MB")


if __name__ == "__main__":
    main()
