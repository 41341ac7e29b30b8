#!/usr/bin/env python3
"""Runs a program on a fresh pseudo-terminal (a real console under Wine), types one line when the
program's output shows a marker, and waits for it to end.

  pty_type.py OUTPUT MARKER TEXT PROGRAM [ARGS...]

OUTPUT gets what the console showed on standard output and error, with Wine's escape sequences taken
out (the console draws blanks as cursor moves, so they are gone too). The exit code is the program's.
"""
import os
import sys
import termios

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "passwordreader"))
from pty_harness import PtySession  # noqa: E402


def main():
    output, marker, text, argv = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4:]
    code = 125
    # Standard error too goes to the console, where the program's prompt is written.
    session = PtySession(["sh", "-c", 'exec "$@" 2>&1', "sh"] + argv, timeout=60)
    try:
        with session:
            # Wine's console takes the terminal into raw mode and echoes by itself; typing starts after that.
            session.wait_until(lambda: not session.local_flags() & termios.ICANON, "the console")
            session.wait_for(marker)
            session.type(text + b"\r")
            code = session.finish()
    except AssertionError as gave_up:
        print(f"pty_type: {gave_up}", file=sys.stderr)
    with open(output, "wb") as f:
        f.write(session.text())
    return code


if __name__ == "__main__":
    sys.exit(main())
