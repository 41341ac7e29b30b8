#!/usr/bin/env python3
"""Holds what a shipped program (VYXService.exe, vyxctl.exe) needs to start on
a clean Windows, and its size budget.

  check_binary.py PROGRAM.exe OBJDUMP [STRIP BUDGET]

- Its import table names only system DLLs: KERNEL32 and ADVAPI32, and the C
  runtime (msvcrt or the api-ms-win-crt set).
- It carries exactly one application manifest, as the process manifest
  resource (type 24, id 1), and that manifest requests "asInvoker".
- Given a budget: stripped with the toolchain's STRIP, as the packages ship
  it, it is at most BUDGET bytes.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

ALLOWED = re.compile(r"^(kernel32|advapi32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$", re.IGNORECASE)
RT_MANIFEST = 24


def imports(exe, objdump):
    out = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return re.findall(r"DLL Name: (\S+)", out)


def resource_entries(data, base, offset):
    """(id or name offset, is_directory, target offset) of one resource directory."""
    named, ids = struct.unpack_from("<HH", data, base + offset + 12)
    out = []
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
        out.append((None if name & 0x80000000 else name, bool(target & 0x80000000), target & 0x7FFFFFFF))
    return out


def manifests(exe):
    """Every resource of type 24 as (id, bytes)."""
    data = open(exe, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 8 * 2)
    if resource_size == 0:
        return []
    table = optional + optional_size

    def to_offset(rva):
        for i in range(sections):
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rva - vaddr + rawptr
        raise SystemExit("RVA 0x%x lies in no section" % rva)

    base = to_offset(resource_rva)
    found = []
    for type_id, is_dir, type_dir in resource_entries(data, base, 0):
        if type_id != RT_MANIFEST or not is_dir:
            continue
        for res_id, is_dir2, lang_dir in resource_entries(data, base, type_dir):
            for _, _, entry in resource_entries(data, base, lang_dir) if is_dir2 else []:
                rva, size = struct.unpack_from("<II", data, base + entry)
                start = to_offset(rva)
                found.append((res_id, data[start:start + size]))
    return found


def stripped_size(exe, strip):
    with tempfile.TemporaryDirectory(prefix="vyx-strip-") as work:
        stripped = os.path.join(work, os.path.basename(exe))
        subprocess.run([strip, "-o", stripped, exe], check=True)
        return os.path.getsize(stripped)


def main():
    exe, objdump = sys.argv[1], sys.argv[2]
    strip, budget = (sys.argv[3], int(sys.argv[4])) if len(sys.argv) == 5 else (None, None)
    failures = []
    dlls = imports(exe, objdump)
    print("imports:", ", ".join(dlls))
    for dll in dlls:
        if not ALLOWED.match(dll):
            failures.append("imports a DLL that is not a system DLL: " + dll)
    for needed in ("kernel32.dll", "advapi32.dll"):
        if needed not in (d.lower() for d in dlls):
            failures.append("does not import " + needed)

    found = manifests(exe)
    print("manifest resources (type 24):", [res_id for res_id, _ in found])
    if [res_id for res_id, _ in found] != [1]:
        failures.append("expected exactly one manifest resource, id 1")
    for _, text in found:
        if not re.search(rb'<requestedExecutionLevel\s+level="asInvoker"', text):
            failures.append("the manifest does not request asInvoker")

    if budget is not None:
        size = stripped_size(exe, strip)
        print("stripped as packaged: %d bytes, budget %d" % (size, budget))
        if size > budget:
            failures.append("stripped as packaged it is %d bytes, more than its budget of %d" % (size, budget))

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
