#!/usr/bin/env python3
"""libloftmeter.so.1 of a Linux build on a real pseudo-terminal, loaded by the C driver of its own platform
(dlopen, a stand-in JNIEnv) in the place of the JVM; --driver is its command line, which may begin with an
emulator (qemu-aarch64).

Runs the JVM tests' sessions and tables unchanged: from a terminal with the echo on and from one with the
echo off, every word and key as the rules give them, nothing typed shows, the terminal's settings are
identical after every read, the bad input of jvm_bad_input_test, and standard input from a file or a pipe
gives "Zephrans_Config.tcgetattr" with its bytes left unread.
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
    ])


if __name__ == "__main__":
    sys.exit(main())
