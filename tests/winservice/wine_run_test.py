#!/usr/bin/env python3
"""The emulator that runs the cross-built tests (cmake/wine-run) ends a test's output when the program ends.

A Wine program that leaves another Wine process running (here cmd.exe starting vyx_sleeper in the background,
as a service manager or explorer started on demand outlives whoever started it) must not keep the reader of
its output waiting: read through a pipe, as CTest reads a test, the output ends while the process left behind
still runs. The process left behind is a copy of vyx_sleeper under a name of its own, found by that name.
"""
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HANG_GUARD = 120  # seconds: only a hang reaches it


def end_left_behind(name):
    """Ends the process left behind by its id: Wine's taskkill does not find a process that start /b made."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if name.encode() in f.read():
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--sleeper", required=True)
    args = parser.parse_args()
    failures = []

    def expect(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    work = tempfile.mkdtemp(prefix="vyx-wine-run-")
    name = f"left_behind_{os.getpid()}.exe"
    probe = os.path.join(work, name)
    marker = os.path.join(work, "marker.txt")
    shutil.copy(args.sleeper, probe)
    try:
        windows = lambda path: subprocess.run(["winepath", "-w", path], capture_output=True, text=True,
                                              check=True).stdout.strip()
        # Unquoted: Wine's start passes a quoted argument on in a form the program does not open (the
        # temporary folder holds no blank).
        command = f'start "" /b {windows(probe)} 600000 0 {windows(marker)} & echo started'
        proc = subprocess.Popen([args.launcher, "cmd", "/c", command], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = b""
        ended = False
        while not ended:
            ready, _, _ = select.select([proc.stdout], [], [], HANG_GUARD)
            if not ready:
                break
            chunk = os.read(proc.stdout.fileno(), 65536)
            output += chunk
            ended = chunk == b""
        status = proc.wait(timeout=HANG_GUARD) if ended else None
        # The process left behind marks its start a moment after cmd.exe has ended.
        left = []
        for _ in range(HANG_GUARD * 10):
            left = open(marker).read().split() if os.path.exists(marker) else []
            if left:
                break
            time.sleep(0.1)
        expect(ended and status == 0 and b"started" in output,
               f"the output ends with the program: ended {ended}, exit {status}, {output[-200:]!r}")
        expect(left == ["start"], f"while the process it left behind still runs: {left}")
    finally:
        end_left_behind(name)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
