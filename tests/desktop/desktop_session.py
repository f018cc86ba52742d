"""Shared helpers of the desktop tests: a temporary home for the program's
profile and call log, the modem simulator, and the built program started on
the desktop that tests/desktop/with-desktop made. Failures raise
AssertionError with what was seen."""

import os
import shutil
import subprocess
import tempfile
import time


def wait_for(cond, timeout, step=0.05, pump=None):
    """Polls cond (pumping pump() meanwhile) until it is true; the last value."""
    end = time.monotonic() + timeout
    while True:
        if pump:
            pump()
        value = cond()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


class Session:
    def __init__(self, build_dir, settings=None, extra_env=None):
        self.build = build_dir
        self.home = tempfile.mkdtemp(prefix="tolvane-desktop-test.")
        self.config = os.path.join(self.home, "config")
        self.state = os.path.join(self.home, "state")
        os.makedirs(os.path.join(self.config, "tolvane"))
        self.sim = None
        self.app = None
        self.modem = os.path.join(self.home, "modem")
        self.sim = subprocess.Popen(
            [os.path.join(build_dir, "tolvane-modemsim"), "--link", self.modem,
             "--log", os.path.join(self.home, "modem.log")],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        assert wait_for(lambda: os.path.exists(self.modem), 10), "the simulator made no device"
        lines = ["[Tolvane]"] + ["%s=%s" % kv for kv in (settings or {"Paging": "FALSE"}).items()]
        lines += ["[Ports]", "COM2=" + self.modem]
        with open(os.path.join(self.config, "tolvane", "TOLVANE.INI"), "w") as f:
            f.write("\r\n".join(lines) + "\r\n")
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_STATE_HOME=self.state)
        self.env.update(extra_env or {})

    def start(self, args=()):
        self.out = open(os.path.join(self.home, "tolvane.out"), "w")
        self.app = subprocess.Popen([os.path.join(self.build, "tolvane")] + list(args), env=self.env,
                                    stdout=self.out, stderr=subprocess.STDOUT)
        return self.app

    def output(self):
        with open(os.path.join(self.home, "tolvane.out")) as f:
            return f.read()

    def modem_received(self):
        with open(os.path.join(self.home, "modem.log")) as f:
            return f.read()

    def command(self, line):
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()

    def close(self):
        for proc in (self.app, self.sim):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)
