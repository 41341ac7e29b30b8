"""A program run on a fresh pseudo-terminal, for the console tests of the password reader.

The test types into the terminal, waits for markers in what the program writes, and reads the terminal's
settings from its side. Wine's console redraws its output with escape sequences; `text()` is the output
with those taken out.
"""
import fcntl
import os
import re
import select
import signal
import subprocess
import termios
import time

ESCAPES = re.compile(rb"\x1b(\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[()][0-9A-Za-z]|[=>78DEHM])")


def strip_escapes(data):
    return ESCAPES.sub(b"", data).replace(b"\r", b"")


class PtySession:
    def __init__(self, argv, echo=True, env=None, stderr_path=None, timeout=20, controlling=False):
        """With `controlling`, the terminal is the program's controlling terminal, so that the keys of the
        terminal's signals (Ctrl+C) reach the program as they would from a shell."""
        self.timeout = timeout
        self.master, slave = os.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[3] = attrs[3] | termios.ECHO if echo else attrs[3] & ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.initial = termios.tcgetattr(self.master)
        self.stderr = open(stderr_path or os.devnull, "wb")
        take_terminal = (lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)) if controlling else None
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=self.stderr, env=env,
                                     start_new_session=True, preexec_fn=take_terminal)
        os.close(slave)
        self.output = bytearray()
        self.closed = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        """Ends the program and its process group if a check gave up on it."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if not self.closed:
            self.closed = True
            os.close(self.master)
        self.stderr.close()

    def _pump(self, wait):
        if self.closed:
            return
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # every slave end closed
                data = b""
            if data:
                self.output.extend(data)
            else:
                self.closed = True

    def text(self):
        return strip_escapes(bytes(self.output))

    def wait_for(self, marker):
        """Waits until the output shows the marker (escape sequences aside)."""
        deadline = time.monotonic() + self.timeout
        while marker not in self.text():
            if time.monotonic() > deadline or (self.closed and self.proc.poll() is not None):
                raise AssertionError(f"no {marker!r} in output: {bytes(self.text())!r}")
            self._pump(0.05)

    def wait_until(self, condition, what):
        deadline = time.monotonic() + self.timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            self._pump(0.02)

    def type(self, data):
        os.write(self.master, data)

    def settings(self):
        return termios.tcgetattr(self.master)

    def local_flags(self):
        return self.settings()[3]

    def finish(self):
        """Waits for the program to end; its exit code."""
        deadline = time.monotonic() + self.timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._pump(0.05)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("program did not end")
        while not self.closed:
            self._pump(0.05)
        self.final = self.settings()  # as the program left the terminal
        os.close(self.master)
        return self.proc.returncode
