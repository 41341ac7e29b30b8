#!/usr/bin/env python3
"""Bad input for libloftmeter.so.1 in a real JVM (-Xcheck:jni) on a real pseudo-terminal.

What reaches the reader is what the terminal's line discipline makes of the keys: its editing and flow
control keys act and are gone, every other control character is a byte of the word. Holds, for control
characters, a line of 10 000 characters, NUL bytes, bytes that are not UTF-8 and input that ends in the
middle of a line: the word or the key is the one the rules give, the rest of the line never reaches the next
read, nothing typed shows, and the terminal's settings are identical after every read.
"""
import sys

import jvm_console_test as jvm
from checks import run_sessions

EMPTY = "Zephrans_Config.emptyPassword"
INVALID = "Zephrans_Config.invalidPassword"
SCANF = "Zephrans_Config.scanf"
LONG = "L" * 9999 + "k"  # 10 000 characters; the terminal keeps the first 4095 of a line, the reader 17
EOF_KEY = b"\x04"


class Keys(bytes):
    """Bytes to type, shown short in the check lines."""

    def __repr__(self):
        raw = bytes(self)
        return repr(raw) if len(raw) <= 40 else f"{raw[:16]!r}...({len(raw)} bytes)"


# What is typed for one read (bytes as they go to the terminal), the password that must come back ("" for
# a failure) and the key recorded then (None: the one before stays).
READS = [
    # Control characters that the terminal passes on are part of the word; vertical tab and form feed
    # separate words as blanks do.
    (b"a\x01b\x02c\x1bd\x07e\n", "a\x01b\x02c\x1bd\x07e", None),
    (b"\x0b\x0cvt\x0cff rest\n", "vt", None),
    # Editing keys (erase, word erase, kill line) and flow control (stop, start output) act on the line.
    (b"typox\x7f\x7f\x7fpo\n", "typo", None),
    (b"wrong\x17right\n", "right", None),
    (b"garbage line\x15clean\n", "clean", None),
    (b"fl\x13ow\x11ed\n", "flowed", None),
    # A character taken literally (^V) reaches the reader: an interrupt character as a byte of the word.
    (b"lit\x16\x03x\n", "lit\x03x", None),
    # A line of 10 000 characters: its first 17 come back, the rest of it does not reach the next read.
    (LONG.encode() + b"\n", LONG[:17], None),
    (b"afterLong\n", "afterLong", None),
    ("\u00e9".encode() * 5000 + b"\n", "", INVALID),  # 17 bytes end inside a character
    # NUL bytes: a word that begins with one is empty, one inside a word ends it.
    (b"\x00hidden\n", "", EMPTY),
    (b"nu\x00ll\n", "nu", EMPTY),
    # Bytes that are not UTF-8: a stray byte, a cut sequence, an overlong form, an encoded surrogate.
    (b"ab\xffcd\n", "", INVALID),
    (b"cut\xc3\n", "", INVALID),
    (b"over\xc0\xafz\n", "", INVALID),
    (b"sur\xed\xa0\x80\n", "", INVALID),
    (b"fine\xc3\xa9\n", "fine\u00e9", INVALID),
    # Input that ends in the middle of a line: the characters before it are the word.
    (b"half" + EOF_KEY + EOF_KEY, "half", INVALID),
    (b"whole\n", "whole", INVALID),
    # End of input before a word fails that read only: the next one waits for the keyboard again.
    (EOF_KEY, "", SCANF),
    (b"again\n", "again", SCANF),
]
READS = [(Keys(typed), want, key) for typed, want, key in READS]


def main():
    return run_sessions(jvm.checks, ["java", "classes", "libdir"], "loftmeter-bad-input-", [
        lambda args, work: jvm.terminal_session(args, work, True, READS),
        lambda args, work: jvm.terminal_session(args, work, False, READS),
    ])


if __name__ == "__main__":
    sys.exit(main())
