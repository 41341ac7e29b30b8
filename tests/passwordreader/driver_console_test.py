#!/usr/bin/env python3
"""libloftmeter.so.1 of a Linux build on a real pseudo-terminal, loaded by the C driver of its own platform
(dlopen, a stand-in JNIEnv) in the place of the JVM; --driver is its command line, which may begin with an
emulator (qemu-aarch64).

Runs the JVM tests' sessions and tables unchanged: from a terminal with the echo on and from one with the
echo off, every word and key as the rules give them, nothing typed shows, the terminal's settings are
identical after every read, the bad input of jvm_bad_input_test, standard input from a file or a pipe
gives "Zephrans_Config.tcgetattr" with its bytes left unread, and the process ends at once, the terminal
as before the read, on Ctrl+C or exit from another thread while a read waits for the keyboard (the driver
ends as the JVM does, through exit and so through the C library's handling of its streams).

And what only native code in the JVM's process can do: reads from a non-blocking standard input give what
the others give; a prompt that the C library holds for its line-buffered stdout shows before the read waits
for the keyboard, as it would before stdio's own input; a child forked during a read that ends through exit
leaves the parent's read as it was, the echo off.
"""
import os
import sys
import termios

import jvm_bad_input_test as bad
import jvm_console_test as jvm
from checks import run_sessions
from pty_harness import PtySession


def forked_during_read(args, work):
    results = os.path.join(work, "fork.txt")
    trigger = os.path.join(work, "fork.now")
    with PtySession(jvm.java_command(args, results, 1, "fork-when", trigger),
                    stderr_path=os.path.join(work, "fork.stderr")) as session:
        session.type(b"+\n")
        session.wait_for(b"<<1>>")
        session.wait_until(lambda: not session.local_flags() & termios.ECHO, "the echo to go off")
        open(trigger, "w").close()
        session.wait_for(b"{{forked}}")
        jvm.checks.expect(not session.local_flags() & termios.ECHO,
                          "fork: the child's exit leaves the echo off while the parent reads")
        session.type(b"forkSecret\n")
        session.wait_for(b"[[1]]")
        jvm.checks.expect(session.settings() == session.initial, "fork: terminal settings as before the read")
        session.wait_for(b"<<#>>")
        jvm.checks.expect(session.finish() == 0, "fork: the driver ends normally")
    lines = jvm.read_results(results)
    want = ["error " + jvm.UNKNOWN, f"read 1 {jvm.units('forkSecret')} {jvm.UNKNOWN}"]
    jvm.checks.expect(lines == want, f"fork: the parent's read gets its word: {lines}")
    jvm.checks.expect(b"forkSecret" not in session.text(), "fork: nothing typed during the read shows")


def main():
    return run_sessions(jvm.checks, ["driver", "libdir"], "loftmeter-driver-", [
        lambda args, work: jvm.terminal_session(args, work, True, jvm.ECHO_ON_READS),
        lambda args, work: jvm.terminal_session(args, work, False, jvm.ECHO_OFF_READS),
        lambda args, work: jvm.terminal_session(args, work, True, bad.READS),
        lambda args, work: jvm.terminal_session(args, work, False, bad.READS),
        lambda args, work: jvm.redirected_session(args, work, "file"),
        lambda args, work: jvm.redirected_session(args, work, "pipe"),
        lambda args, work: jvm.ended_during_read(args, work, "ctrl-c"),
        lambda args, work: jvm.ended_during_read(args, work, "exit"),
        lambda args, work: jvm.terminal_session(args, work, True, jvm.ECHO_ON_READS, "nonblock"),
        lambda args, work: jvm.terminal_session(args, work, True, jvm.ECHO_ON_READS, "prompt"),
        forked_during_read,
    ])


if __name__ == "__main__":
    sys.exit(main())
