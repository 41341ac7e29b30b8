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
"""
import sys

import jvm_bad_input_test as bad
import jvm_console_test as jvm
from checks import run_sessions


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
    ])


if __name__ == "__main__":
    sys.exit(main())
