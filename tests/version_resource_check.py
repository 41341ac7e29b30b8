#!/usr/bin/env python3
"""Holds the version resource of a shipped Windows binary, read back from the built file.

  version_resource_check.py --windres TOOL --description TEXT --version X.Y.Z FILE

The file's resources are decompiled with windres (which reads a PE file's resource section), and its one
VERSIONINFO must give the project version as file and product version (both the numbers and the strings),
the file type (application or DLL, from the file's extension), the product name, the given description,
and the file's own name as its original file name, in the one language its translation table names.
"""
import argparse
import os
import re
import subprocess
import sys

PRODUCT = "VYX native components"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windres", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("file")
    args = parser.parse_args()

    rc = subprocess.run([args.windres, "-J", "coff", "-O", "rc", "-i", args.file], check=True,
                        capture_output=True, text=True).stdout
    failures = []

    def expect(ok, what):
        print(("ok:   " if ok else "FAIL: ") + what)
        if not ok:
            failures.append(what)

    blocks = re.findall(r"^\S+ VERSIONINFO\n(.*?)^END$", rc, re.S | re.M)
    expect(len(blocks) == 1, f"one VERSIONINFO resource (found {len(blocks)})")
    if len(blocks) != 1:
        return 1
    info = blocks[0]
    numbers = (args.version.split(".") + ["0"] * 4)[:4]
    wanted = ", ".join(str(int(n)) for n in numbers)
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        got = re.search(rf"^\s*{field} (.*)$", info, re.M)
        expect(got is not None and got.group(1).strip() == wanted, f"{field} {wanted}: {got and got.group(1)}")
    file_type = "0x2" if args.file.lower().endswith(".dll") else "0x1"
    got = re.search(r"^\s*FILETYPE (\S+)", info, re.M)
    expect(got is not None and got.group(1) == file_type, f"FILETYPE {file_type}: {got and got.group(1)}")

    languages = re.findall(r'BLOCK "([0-9A-Fa-f]{8})"', info)
    translation = re.search(r'VALUE "Translation", (0x[0-9a-fA-F]+), (\d+)', info)
    expect(len(languages) == 1 and translation is not None and
           languages[0].upper() == "%04X%04X" % (int(translation.group(1), 16), int(translation.group(2))),
           f"one string table, in the language of the translation table: {languages}, "
           f"{translation and translation.groups()}")

    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', info))
    for key, value in (("ProductName", PRODUCT), ("FileDescription", args.description),
                       ("FileVersion", args.version), ("ProductVersion", args.version),
                       ("OriginalFilename", os.path.basename(args.file))):
        expect(values.get(key) == value, f'{key} "{value}": {values.get(key)!r}')
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
