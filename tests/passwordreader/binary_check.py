#!/usr/bin/env python3
"""Holds the shipped password reader's binary rules, read from the built file itself.

elf [--libc SONAME] [--machine NAME] LIB: libloftmeter.so.1 is built for the processor readelf names NAME
(default X86-64), has its soname, needs the C library alone (SONAME, default glibc's libc.so.6; musl's is
libc.so), makes visible exactly the two JNI entry points with ReadPassword and PasswordError, and takes the
console calls from the C library.
pe [--objdump TOOL] [--stdcall] DLL: loftmeter.dll exports exactly the two JNI entry points by their plain
names and imports from system DLLs alone, the console calls from KERNEL32; with --stdcall (32-bit) each
entry point was compiled as standard call (its symbol carries the "@8" of its two arguments). Whether the
code keeps that convention at run time is held by the Windows test driver, which calls both entry points as
a standard-call caller does and checks the stack pointer afterwards.
"""
import argparse
import os
import re
import subprocess
import sys

from checks import Checks

ENTRY_POINTS = {
    "Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword",
    "Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError",
}
checks = Checks()
expect = checks.expect


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def check_elf(lib, libc="libc.so.6", machine="X86-64"):
    header = re.findall(r"^\s*Machine:\s+(.*?)\s*$", run("readelf", "-h", "-W", lib), re.M)
    expect(len(header) == 1 and header[0].split()[-1] == machine, f"built for {machine}: {header}")
    dynamic = run("readelf", "-d", "-W", lib)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
    soname = re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", dynamic)
    expect(needed == [libc], f"NEEDED is the C library {libc} only: {needed}")
    expect(soname == ["libloftmeter.so.1"], f"soname libloftmeter.so.1: {soname}")

    defined, undefined = set(), set()
    for line in run("readelf", "--dyn-syms", "-W", lib).splitlines():
        f = line.split()
        if len(f) < 8 or not f[0].endswith(":"):
            continue
        name = f[7].split("@")[0]
        if f[6] == "UND":
            undefined.add(name)
        elif f[4] in ("GLOBAL", "WEAK") and f[5] in ("DEFAULT", "PROTECTED"):
            defined.add(name)
    expect(defined == ENTRY_POINTS | {"ReadPassword", "PasswordError"},
           f"visible: the entry points, ReadPassword, PasswordError: {sorted(defined)}")
    expect(not any(n.startswith(("_Z", "__cxa_throw", "__gxx", "_Unwind")) for n in undefined),
           f"no C++ runtime or unwinder needed: {sorted(undefined)}")
    for calls in (["tcgetattr"], ["tcsetattr"], ["poll"], ["getchar", "getc", "_IO_getc"], ["strdup"],
                  ["explicit_bzero"]):
        expect(any(c in undefined for c in calls), f"takes {calls[0]} from the C library")
    # A read waits in poll, never inside a stream call that holds standard input's lock.
    expect(not any("scanf" in n for n in undefined), f"no scanf: {sorted(n for n in undefined if 'scanf' in n)}")

    link = os.path.join(os.path.dirname(lib), "libloftmeter.so")
    expect(os.path.islink(link) and os.readlink(link) == "libloftmeter.so.1",
           "libloftmeter.so links to libloftmeter.so.1")


def check_stdcall(dll, objdump):
    symbols = run(objdump, "-t", dll)
    for name in sorted(ENTRY_POINTS):
        decorated = re.findall(rf"\s_?({name}@\d+)$", symbols, re.M)
        expect(decorated == [name + "@8"], f"{name} is compiled as standard call: {decorated}")


def check_pe(dll, objdump):
    text = run(objdump, "-p", dll)
    exports_part = text.split("[Ordinal/Name Pointer] Table", 1)
    exports = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", exports_part[1].split("\n\n", 1)[0], re.M)
                  if len(exports_part) == 2 else [])
    expect(exports == ENTRY_POINTS, f"exports exactly the two entry points, undecorated: {sorted(exports)}")

    imports = {}
    for block in re.split(r"\n\s*DLL Name: ", text)[1:]:
        name, _, rest = block.partition("\n")
        functions = re.findall(r"^\s+[0-9a-f]+\s+(?:\d+\s+)?([A-Za-z_]\w*)\s*$", rest.split("\n\n", 1)[0], re.M)
        imports[name.strip().lower()] = set(functions)
    system = lambda d: d in ("kernel32.dll", "msvcrt.dll") or d.startswith("api-ms-win-crt-")
    expect(imports and all(system(d) for d in imports), f"imports system DLLs only: {sorted(imports)}")
    kernel = imports.get("kernel32.dll", set())
    for call in ("GetStdHandle", "GetConsoleMode", "SetConsoleMode", "GetConsoleCP", "MultiByteToWideChar"):
        expect(call in kernel, f"takes {call} from KERNEL32")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["elf", "pe"])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--stdcall", action="store_true")
    parser.add_argument("--libc", default="libc.so.6")
    parser.add_argument("--machine", default="X86-64")
    parser.add_argument("file")
    args = parser.parse_args()
    if args.kind == "elf":
        check_elf(args.file, args.libc, args.machine)
    else:
        check_pe(args.file, args.objdump)
        if args.stdcall:
            check_stdcall(args.file, args.objdump)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
