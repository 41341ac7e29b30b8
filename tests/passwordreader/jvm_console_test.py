#!/usr/bin/env python3
"""libloftmeter.so.1 in a real JVM (-Xcheck:jni) on a real pseudo-terminal.

Holds, starting from a terminal with the echo on and from one with the echo off: each typed word comes
back as exactly its characters, none of them shows on the terminal (while a line read with the echo on
does), the terminal's settings are identical after every read; blank lines before the word, two words
on a line, 16, 17 and 20 characters, end of input before a word. Standard input from a file or a pipe
gives "Zephrans_Config.tcgetattr" and its bytes stay unread. A JVM that ends while a read waits for the
keyboard, on Ctrl+C or on System.exit from another thread, leaves the terminal's settings as they were
before the read. The sample class that the packages ship says how many characters it read.
"""
import os
import re
import shlex
import subprocess
import sys
import termios

from checks import Checks, run_sessions
from pty_harness import PtySession

checks = Checks()
SIXTEEN = "abcdefghijklmnop"
UNKNOWN = "Zephrans_Config.unknownPasswordError"
SCANF = "Zephrans_Config.scanf"
CONTROL = "ECHOCHECK"
EOF = "\x04"  # the terminal's end-of-input character at the start of a line

# What is typed for one read, the password that must come back ("" for a failure) and the key recorded
# then (None: the one before stays).
ECHO_ON_READS = [
    ("\n  \t\n   firstSecret\n", "firstSecret", None),
    ("twoWords extra\n", "twoWords", None),
    (SIXTEEN + "\n", SIXTEEN, None),
    (SIXTEEN + "q\n", SIXTEEN + "q", None),
    ("ABCDEFGHIJKLMNOPQRST\n", "ABCDEFGHIJKLMNOPQ", None),
    ("afterCut\n", "afterCut", None),
    ("p\u00e4ssw\u00f6rd\u20ac\U0001f600\n", "p\u00e4ssw\u00f6rd\u20ac\U0001f600", None),
    (EOF, "", SCANF),
]
ECHO_OFF_READS = [
    ("quietSecret other\n", "quietSecret", None),
    (EOF, "", SCANF),
]


def units(text):
    if text is None:
        return "null"
    return text.encode("utf-16-be").hex() or "-"


def java_command(args, results, reads, *extra):
    """The JVM with the Java class, or (--driver) the C driver that stands in for both, with the same
    arguments. Either option is a command line, which may begin with an emulator (qemu-aarch64)."""
    if getattr(args, "driver", None):
        return [*shlex.split(args.driver), args.libdir, results, str(reads), *extra]
    return [*shlex.split(args.java), "-Xcheck:jni", f"-Djava.library.path={args.libdir}", "-cp", args.classes,
            "com.zorvan.storage.loftmeter.handlers.ConfigHandler", results, str(reads), *extra]


def read_results(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def prompt(n):
    """What the C driver prints before read n with "prompt"."""
    return f"Password {n}: ".encode()


def terminal_session(args, work, echo, reads, mode=None):
    """With a mode (the C driver's "nonblock" or "prompt"), the same reads in that mode; with "prompt" each
    read's prompt must show before anything is typed."""
    name = ("echo-on" if echo else "echo-off") + (f"-{mode}" if mode else "")
    results = os.path.join(work, name + ".txt")
    stderr_path = os.path.join(work, name + ".stderr")
    command = java_command(args, results, len(reads), *([mode] if mode else []))
    with PtySession(command, echo=echo, stderr_path=stderr_path) as session:
        for n, (typed, _, _) in enumerate(reads, 1):
            session.type(((CONTROL if echo and n == 1 else "+") + "\n").encode())
            session.wait_for(f"<<{n}>>".encode())
            if echo:  # typing only once the echo is off, as a user would see no echo from here
                session.wait_until(lambda: not session.local_flags() & termios.ECHO, "the echo to go off")
            if mode == "prompt":
                session.wait_for(prompt(n))
            session.type(typed if isinstance(typed, bytes) else typed.encode())
            session.wait_for(f"[[{n}]]".encode())
            checks.expect(session.settings() == session.initial,
                          f"{name} read {n}: terminal settings as before the read")
        session.wait_for(b"<<#>>")
        checks.expect(session.finish() == 0, f"{name}: the JVM ends normally")

    lines = read_results(results)
    checks.expect(lines[:1] == ["error " + UNKNOWN], f"{name}: passwordError before any failure: {lines[:1]}")
    key = UNKNOWN
    for n, (typed, want, want_key) in enumerate(reads, 1):
        key = want_key or key
        line = lines[n] if n < len(lines) else "missing"
        checks.expect(line == f"read {n} {units(want)} {key}", f"{name} read {n} of {typed!r}: {line}")

    shown = session.text()
    if echo:
        checks.expect(CONTROL.encode() in shown, f"{name}: a line read with the echo on shows")
    rest = shown.replace(CONTROL.encode(), b"")
    if mode == "prompt":
        for n in range(1, len(reads) + 1):
            rest = rest.replace(prompt(n), b"", 1)
    checks.expect(not re.search(rb"[A-Za-z\x80-\xff]", rest), f"{name}: nothing typed during a read shows: {rest!r}")
    with open(stderr_path, "rb") as f:
        errors = f.read()
    checks.expect(errors == b"", f"{name}: the JVM reports nothing (-Xcheck:jni): {errors[:500]!r}")


def ended_during_read(args, work, how):
    """The JVM ends while a read has the echo off: Ctrl+C typed on its controlling terminal, or a second
    Java thread calling System.exit."""
    results = os.path.join(work, how + ".txt")
    trigger = os.path.join(work, how + ".exit")
    extra = ["exit-when", trigger] if how == "exit" else []
    with PtySession(java_command(args, results, 1, *extra), controlling=True,
                    stderr_path=os.path.join(work, how + ".stderr")) as session:
        session.type(b"+\n")
        session.wait_for(b"<<1>>")
        session.wait_until(lambda: not session.local_flags() & termios.ECHO, "the echo to go off")
        if how == "exit":
            open(trigger, "w").close()
        else:
            session.type(b"half typed\x03")
        status = session.finish()
        checks.expect(status == {"exit": 3, "ctrl-c": 130}[how], f"{how} during a read ends the JVM: {status}")
        checks.expect(session.final == session.initial,
                      f"{how} during a read: terminal settings as before the read")


def redirected_session(args, work, how):
    results = os.path.join(work, how + ".txt")
    typed = b"fileSecret\nmore lines\n"
    command = java_command(args, results, 1, "rest")
    with open(os.path.join(work, how + ".out"), "wb") as out:
        if how == "file":
            source = os.path.join(work, "input.txt")
            with open(source, "wb") as f:
                f.write(typed)
            with open(source, "rb") as stdin:
                proc = subprocess.run(command, stdin=stdin, stdout=out, stderr=subprocess.STDOUT, timeout=60)
        else:
            proc = subprocess.run(command, input=typed, stdout=out, stderr=subprocess.STDOUT, timeout=60)
    checks.expect(proc.returncode == 0, f"{how}: the JVM ends normally")
    lines = read_results(results)
    checks.expect(lines[1:] == [f"read 1 - Zephrans_Config.tcgetattr", "rest " + typed.hex()],
                  f"{how}: tcgetattr fails and the input stays unread: {lines[1:]}")


def sample_session(args, work, typed, want):
    """The sample class that the packages ship, on a terminal: it prompts, reads with the echo off and says
    how many characters it read (a character beyond U+FFFF counts once)."""
    command = [*shlex.split(args.java), f"-Djava.library.path={args.libdir}", "-cp", args.sample_classes,
               "com.zorvan.storage.loftmeter.handlers.ConfigHandler"]
    with PtySession(command, stderr_path=os.path.join(work, "sample.stderr")) as session:
        session.wait_for(b"Password: ")
        session.wait_until(lambda: not session.local_flags() & termios.ECHO, "the echo to go off")
        session.type((typed + "\n").encode())
        status = session.finish()
    lines = session.text().decode(errors="replace").splitlines()
    checks.expect(status == 0 and lines[-1:] == [want], f"the sample reads {typed!r}: {status} {lines}")


def main():
    samples = [("x", "Read a password of 1 character."), ("secret", "Read a password of 6 characters."),
               ("a\U0001f600", "Read a password of 2 characters.")]
    return run_sessions(checks, ["java", "classes", "sample-classes", "libdir"], "loftmeter-jvm-", [
        *[lambda args, work, s=s: sample_session(args, work, *s) for s in samples],
        lambda args, work: terminal_session(args, work, True, ECHO_ON_READS),
        lambda args, work: terminal_session(args, work, False, ECHO_OFF_READS),
        lambda args, work: redirected_session(args, work, "file"),
        lambda args, work: redirected_session(args, work, "pipe"),
        lambda args, work: ended_during_read(args, work, "ctrl-c"),
        lambda args, work: ended_during_read(args, work, "exit"),
    ])


if __name__ == "__main__":
    sys.exit(main())
