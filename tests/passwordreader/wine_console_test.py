#!/usr/bin/env python3
"""loftmeter.dll under Wine, on a real console: the test driver loads the DLL, and this script types into
the pseudo-terminal that is the console's standard input.

Holds: the word comes back (decoded from the console's code page into modified UTF-8), 17 or more
characters give "Zephrans_Config.invalidPassword", nothing typed during a read shows on the console
(while a line read with the C library does), the console mode is the same after every read, and standard
input from a pipe gives "Zephrans_Config.GetConsoleMode" with its bytes left unread. With --stdcall (the
32-bit DLL): every call of an entry point, made as a standard-call caller makes it, leaves the stack pointer
where it was.

The Wine prefix is the one named by WINEPREFIX; without it the launcher makes its own.
"""
import os
import re
import subprocess
import sys
import termios

from checks import Checks, run_sessions
from pty_harness import PtySession

checks = Checks()
SIXTEEN = "abcdefghijklmnop"
INVALID = "Zephrans_Config.invalidPassword"

# What is typed for one read (lines end with a carriage return, as a terminal sends them), and what the
# driver must get back: the word (None for a failure) and the key recorded then (None: the one before).
READS = [
    ("Secret1 more\r", "Secret1", None),
    ("\r   \r\tWordTwo\r", "WordTwo", None),
    (SIXTEEN + "\r", SIXTEEN, None),
    (SIXTEEN + "q\r", None, INVALID),
    ("Tq" + SIXTEEN + "st\r", None, INVALID),
    ("AfterCut\r", "AfterCut", INVALID),
    ("p\u00e4ssw\u00f6rd\r", "p\u00e4ssw\u00f6rd", INVALID),
]
CONTROL = "ECHOCHECK"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def results(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


OPTIONS = ["launcher", "driver", "dll"]
FLAGS = ["stdcall"]


def check_stack(args, lines, what):
    """The driver's verdict on the stack after the calls, when the calling convention is standard call."""
    if args.stdcall:
        checks.expect("stack balanced" in lines, f"{what}: each call removes its arguments from the stack: "
                      f"{[line for line in lines if line.startswith('stack')]}")


def parse_read(line):
    _, n, before, after, password, key = line.split(" ", 5)
    word = {"null": None, "-": ""}.get(password) if password in ("null", "-") else bytes.fromhex(password).decode()
    return int(n), before, after, word, key


def wine_environment():
    return dict(os.environ, LANG="C.UTF-8", WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))


def console_session(args, work, reads=READS):
    launcher, driver, dll, env = args.launcher, args.driver, args.dll, wine_environment()
    result_file = os.path.join(work, "console.txt")
    argv = [launcher, driver, windows_path(dll), windows_path(result_file), str(len(reads)), "control"]
    with PtySession(argv, env=env, stderr_path=os.path.join(work, "console.stderr"), timeout=60) as session:
        # Wine's console takes the terminal into raw mode and echoes by itself; typing starts after that.
        session.wait_until(lambda: not session.local_flags() & termios.ICANON, "Wine's console")
        session.type((CONTROL + "\r").encode())
        for n, (typed, _, _) in enumerate(reads, 1):
            session.wait_for(f"<<{n}>>".encode())
            session.type(typed if isinstance(typed, bytes) else typed.encode("utf-8"))
        session.wait_for(b"<<#>>")
        checks.expect(session.finish() == 0, "driver ends normally")

    lines = results(result_file)
    checks.expect(lines[:1] == ["exports found"], "both entry points found by their plain names")
    got = [parse_read(line) for line in lines[1:] if line.startswith("read ")]
    check_stack(args, lines, "console")
    checks.expect(len(got) == len(reads), f"{len(reads)} reads reported: {len(got)}")
    key = "Zephrans_Config.unknownPasswordError"
    for (n, before, after, word, got_key), (typed, want, want_key) in zip(got, reads):
        key = want_key or key
        checks.expect((word, got_key) == (want or "", key),
                      f"read {n} of {typed!r}: {word!r} {got_key} (want {want!r} {key})")
        checks.expect(before == after and before != "ffffffff",
                      f"read {n}: console mode {before} before, {after} after")

    shown = session.text()
    checks.expect(CONTROL.encode() in shown, "a line read with the echo on shows on the console")
    rest = shown.replace(CONTROL.encode(), b"")
    checks.expect(not re.search(rb"[A-Za-z\x80-\xff]", rest), f"nothing typed during a read shows: {rest!r}")


def ctrl_c_session(args, work):
    """Ctrl+C while a read has the echo off: the driver sends the console's Ctrl+C event once the echo is
    off (Wine's console does not reliably turn a typed Ctrl+C into the event), the reading program ends as
    Windows ends a console program on it (ExitProcess, as a JVM's handler ends it too), and a second program
    on the same console finds the console mode as it was before the read."""
    result_file = os.path.join(work, "ctrl-c.txt")
    argv = [args.launcher, args.driver, windows_path(args.dll), windows_path(result_file), "watch"]
    with PtySession(argv, env=wine_environment(), stderr_path=os.path.join(work, "ctrl-c.stderr"),
                    timeout=60) as session:
        session.wait_for(b"<<#>>")
        checks.expect(session.finish() == 0, "ctrl-c: the watching driver ends normally")
    ended = results(result_file)
    _, sent, code, before, after = (ended[0] if ended else "ended - - - -").split()
    reading = results(result_file + ".read")
    checks.expect(sent == "1" and reading == ["exports found"],
                  f"ctrl-c ends the reading program during its read: sent {sent}, exit code {code}, {reading}")
    checks.expect(before == after and before != "ffffffff",
                  f"ctrl-c during a read: console mode {before} before, {after} after")


def pipe_session(args, work):
    launcher, driver, dll, env = args.launcher, args.driver, args.dll, wine_environment()
    result_file = os.path.join(work, "pipe.txt")
    typed = b"PipedSecret\nmore\n"
    with open(os.path.join(work, "pipe.out"), "wb") as out:
        proc = subprocess.run([launcher, driver, windows_path(dll), windows_path(result_file), "1", "rest"],
                              input=typed, stdout=out, stderr=subprocess.STDOUT, env=env, timeout=60)
    checks.expect(proc.returncode == 0, "driver on a pipe ends normally")
    lines = results(result_file)
    n, before, after, word, key = parse_read(lines[1])
    checks.expect((word, key) == ("", "Zephrans_Config.GetConsoleMode"), f"pipe: {word!r} {key}")
    rest = [line for line in lines[2:] if not line.startswith("stack ")]
    checks.expect(rest == ["rest " + typed.hex()], f"pipe: its bytes stay unread: {rest}")
    check_stack(args, lines, "pipe")


def main():
    return run_sessions(checks, OPTIONS, "loftmeter-wine-", [console_session, pipe_session, ctrl_c_session],
                        FLAGS)


if __name__ == "__main__":
    sys.exit(main())
