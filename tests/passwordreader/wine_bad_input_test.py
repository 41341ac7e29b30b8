#!/usr/bin/env python3
"""Bad input for loftmeter.dll under Wine, on a real console (the Windows test driver on a pseudo-terminal).

Wine's console edits the line itself and hands the program the finished line in the console's code page.
Holds, for control characters, a line of 10 000 characters, NUL bytes and bytes that are not UTF-8: the word
or the key is the one the rules give for what the console delivers, the rest of the line never reaches the
next read, nothing typed shows, and the console mode is the same after every read. End of input cannot be
typed on Wine's console (Ctrl+Z is one of its editing keys, and a closed terminal ends the program), so the
Linux build's test covers that case alone.

The Wine prefix is the one named by WINEPREFIX; without it the launcher makes its own.
"""
import sys

import wine_console_test as wine
from checks import run_sessions
from jvm_bad_input_test import Keys

INVALID = "Zephrans_Config.invalidPassword"

# What is typed for one read, the word that must come back (None for a failure) and the key recorded then
# (None: the one before stays).
READS = [
    # Control characters that the console passes on are part of the word; a tab ends it.
    (b"a\x01b\x02c\x07d\x0ee\x10f\r", "a\x01b\x02c\x07d\x0ee\x10f", None),
    (b"tab\tsep\r", "tab", None),
    # The console's erase key acts on the line.
    (b"typox\x7f\x7f\x7fpo\r", "typo", None),
    # A line of 10 000 characters is too long a word; the rest of it does not reach the next read.
    (b"L" * 9999 + b"k\r", None, INVALID),
    (b"after\r", "after", INVALID),
    # Bytes that are not UTF-8 reach the program as "?", as the console decodes them.
    (b"ab\xffcd\r", "ab?cd", INVALID),
    (b"cut\xc3\r", "cut?", INVALID),
    # The console drops NUL bytes.
    (b"\x00x\r", "x", INVALID),
    (b"n\x00u\r", "nu", INVALID),
]
READS = [(Keys(typed), want, key) for typed, want, key in READS]


def main():
    return run_sessions(wine.checks, wine.OPTIONS, "loftmeter-wine-bad-input-", [
        lambda args, work: wine.console_session(args, work, READS),
    ], wine.FLAGS)


if __name__ == "__main__":
    sys.exit(main())
