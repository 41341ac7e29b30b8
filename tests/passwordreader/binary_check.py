#!/usr/bin/env python3
"""Holds the shipped password reader's binary rules, read from the built file itself.

elf [--libc SONAME] [--machine NAME] LIB: libloftmeter.so.1 is built for the processor readelf names NAME
(default X86-64), has its soname, needs the C library alone (SONAME, default glibc's libc.so.6; musl's is
libc.so; glibc on AArch64 keeps the stack guard's value, __stack_chk_guard, in its dynamic loader, so there
the loader ld-linux-aarch64.so.1 is needed too, which every process of that platform has loaded), makes visible exactly the two JNI entry points with ReadPassword and PasswordError, and takes the
console calls from the C library. Hardened: full RELRO (a GNU_RELRO segment and every relocation resolved at
load, BIND_NOW), a stack guard (__stack_chk_fail), and with glibc its checked forms (_FORTIFY_SOURCE: the
wipe goes through __explicit_bzero_chk); musl's headers have no checked forms, so with --libc libc.so there
is none to find.
pe [--objdump TOOL] [--strip TOOL] [--stdcall] DLL: loftmeter.dll exports exactly the two JNI entry points by their plain
names and imports from system DLLs alone, the console calls from KERNEL32; it is loaded at a random address
(DYNAMIC_BASE, with its relocations; HIGH_ENTROPY_VA on x64) and its data is not executable (NX_COMPAT);
stripped with the toolchain's strip (--strip), as the packages ship it, it is at most 18 KiB; with
--stdcall (32-bit) each
entry point was compiled as standard call (its symbol carries the "@8" of its two arguments). Whether the
code keeps that convention at run time is held by the Windows test driver, which calls both entry points as
a standard-call caller does and checks the stack pointer afterwards.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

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
    want = [libc] + (["ld-linux-aarch64.so.1"] if libc == "libc.so.6" and machine == "AArch64" else [])
    expect(needed == want, f"NEEDED is the C library {' and its loader '.join(want)} only: {needed}")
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
                  ["explicit_bzero", "__explicit_bzero_chk"]):
        expect(any(c in undefined for c in calls), f"takes {calls[0]} from the C library")

    segments = re.findall(r"^\s*(\S+)\s+0x", run("readelf", "-l", "-W", lib), re.M)
    expect("GNU_RELRO" in segments, f"RELRO: a GNU_RELRO segment: {segments}")
    flags = re.findall(r"\((FLAGS(?:_1)?)\)\s+(?:Flags: )?(.*)$", dynamic, re.M)
    bind_now = any("BIND_NOW" in v.split() for k, v in flags if k == "FLAGS") or \
        any("NOW" in v.split() for k, v in flags if k == "FLAGS_1")
    expect(bind_now, f"full RELRO: every relocation resolved at load (BIND_NOW): {flags}")
    expect("__stack_chk_fail" in undefined, "stack guard: takes __stack_chk_fail from the C library")
    checked = sorted(n for n in undefined if re.match(r"__\w+_chk$", n) and n != "__stack_chk_fail")
    if libc == "libc.so.6":
        expect("__explicit_bzero_chk" in undefined and "explicit_bzero" not in undefined,
               f"_FORTIFY_SOURCE: the wipe goes through glibc's checked form: {checked}")
    else:
        expect(not checked, f"musl has no checked forms: {checked}")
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


DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x40, 0x100, 0x20
# The shipped DLL's size budget, stripped: one and a half times a DLL of one function from the same toolchain.
STRIPPED_BUDGET = 18432


def check_stripped_size(dll, strip):
    with tempfile.TemporaryDirectory(prefix="loftmeter-strip-") as work:
        stripped = os.path.join(work, "loftmeter.dll")
        run(strip, "-o", stripped, dll)
        size = os.path.getsize(stripped)
    expect(size <= STRIPPED_BUDGET, f"stripped as packaged: {size} bytes, at most {STRIPPED_BUDGET}")


def check_pe(dll, objdump):
    text = run(objdump, "-p", dll)
    magic = re.findall(r"^Magic\s+([0-9a-f]+)", text, re.M)
    characteristics = re.findall(r"^DllCharacteristics\s+([0-9a-f]+)", text, re.M)
    value = int(characteristics[0], 16) if len(characteristics) == 1 else 0
    wide = magic == ["020b"]  # PE32+, the x64 build
    want = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if wide else 0)
    expect(value & want == want, f"DllCharacteristics {value:#x} hold {want:#x} "
           f"(DYNAMIC_BASE, NX_COMPAT{', HIGH_ENTROPY_VA' if wide else ''}; magic {magic})")
    relocations = re.findall(r"^Entry 5 [0-9a-f]+ ([0-9a-f]+) Base Relocation Directory", text, re.M)
    expect(relocations and int(relocations[0], 16) > 0,
           f"DYNAMIC_BASE with the relocations to move it: {relocations}")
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
    parser.add_argument("--strip")
    parser.add_argument("--stdcall", action="store_true")
    parser.add_argument("--libc", default="libc.so.6")
    parser.add_argument("--machine", default="X86-64")
    parser.add_argument("file")
    args = parser.parse_args()
    if args.kind == "elf":
        check_elf(args.file, args.libc, args.machine)
    else:
        check_pe(args.file, args.objdump)
        if args.strip:
            check_stripped_size(args.file, args.strip)
        if args.stdcall:
            check_stdcall(args.file, args.objdump)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
