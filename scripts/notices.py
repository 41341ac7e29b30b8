#!/usr/bin/env python3
"""Writes packaging/THIRD-PARTY-NOTICES.txt from the Debian copyright files of the runtime code that
the build links into the shipped binaries (the components scripts/sbom.py finds in the link maps):

  scripts/notices.py [OUT]

The file is kept in the repository, so that a package carries the same notices wherever it is built;
run this again when a compiler or C library package brings other terms, and review the change.
"""
import os
import re
import sys

DOC = "/usr/share/doc"


def paragraphs(path):
    return [p for p in re.split(r"\n\s*\n", open(path, encoding="utf-8").read()) if p.strip()]


def dep5(path, wanted):
    """The paragraphs of a machine-readable copyright file whose Files: field names one of `wanted`
    (prefixes), and every stand-alone License: paragraph that those paragraphs refer to."""
    taken, licenses, standalone = [], set(), {}
    for p in paragraphs(path):
        files = re.match(r"Files:((?:.*\n?)(?:[ \t]+.*\n?)*)", p)
        if files:
            names = files.group(1).split()
            if any(n == w or n.startswith(w) for n in names for w in wanted):
                taken.append(p)
                licenses |= set(re.findall(r"^License: (\S+)", p, re.M))
        else:
            m = re.match(r"License: (\S+)", p)
            if m:
                standalone[m.group(1)] = p
    referenced = []
    for name in sorted(licenses):
        for part in re.split(r"\s+(?:and|or)\s+", name):
            if part in standalone and standalone[part] not in referenced:
                referenced.append(standalone[part])
    return taken + referenced


def between(path, start, end):
    text = open(path, encoding="utf-8").read()
    i = text.index(start)
    j = text.index(end, i) if end else len(text)
    return text[i:j].rstrip()


def section(title, debian_package, body):
    rule = "=" * 78
    return f"{rule}\n{title}\n(from Debian's {DOC}/{debian_package}/copyright)\n{rule}\n\n{body.strip()}\n"


HEADER = """\
Third-party notices
===================

The VYX native components are licensed under the Apache License 2.0 (LICENSE).
The shipped binaries also hold small parts of the compilers' and C libraries'
runtime code, which the linker puts into every program of that platform. They
are named, with their versions, in each package's bill of materials
(the .spdx.json file it ships). Their terms follow.

- VYXService.exe, vyxctl.exe and loftmeter.dll (Windows, x64 and x86) are
  linked statically, so that they need no runtime DLL: the mingw-w64 runtime's
  start-up code and C runtime glue (crt2.o or dllcrt2.o, libmingw32,
  libmingwex and the import stubs of the system DLLs), and pieces of GCC's
  libgcc and libstdc++ (GCC Runtime Library Exception).
- The same files for Windows on Arm64 (arm64) are linked statically too, with
  the same mingw-w64 runtime built for arm64 from Debian's mingw-w64 source
  package, and, in place of GCC's, pieces of LLVM's runtimes built from
  Debian's llvm-toolchain-19 source package: compiler-rt's builtins and libc++
  with libc++abi (Apache License 2.0 with LLVM Exceptions; the Apache License
  2.0 is LICENSE.txt).
- libloftmeter.so.1 (Linux, glibc) links the system's C library dynamically
  and holds GCC's start-up files (crtbeginS.o, crtendS.o) and a few libgcc
  routines (GCC Runtime Library Exception), and glibc's crti.o and crtn.o.
- libloftmeter.so.1 (Linux, musl) links musl dynamically and holds musl's
  crti.o and crtn.o and GCC's start-up files and libgcc routines.
"""


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "packaging",
                                                             "THIRD-PARTY-NOTICES.txt")
    mingw = dep5(f"{DOC}/mingw-w64-x86-64-dev/copyright",
                 ["*", "mingw-w64-crt/", "mingw-w64-libraries/winpthreads/src"])
    gcc_copyright = f"{DOC}/gcc-12-base/copyright"
    gcc_exception = (between(gcc_copyright, "The following runtime libraries are licensed", "The libbacktrace")
                     + "\n\n" + between(gcc_copyright, "GCC RUNTIME LIBRARY EXCEPTION", "\n\nlibquadmath/"))
    glibc = between(f"{DOC}/libc6-dev/copyright", "* Most of the GNU C library", "* The utilities")
    musl = dep5(f"{DOC}/musl-dev/copyright", ["*", "crt/"])
    llvm = dep5(f"{DOC}/llvm-19/copyright", ["*"])
    parts = [HEADER,
             section("mingw-w64 runtime (mingw-w64-x86-64-dev, mingw-w64-i686-dev; arm64: built from the same source)", "mingw-w64-x86-64-dev",
                     "\n\n".join(mingw)),
             section("GCC runtime libraries: libgcc, libstdc++, crtbegin/crtend (gcc-mingw-w64, gcc-12)\n"
                     "GPL-3.0-or-later WITH GCC-exception-3.1", "gcc-12-base", gcc_exception),
             section("GNU C Library start-up files (libc6-dev)", "libc6-dev", glibc),
             section("musl start-up files (musl-dev)", "musl-dev", "\n\n".join(musl)),
             section("LLVM runtimes for Windows on Arm64: compiler-rt builtins, libc++, libc++abi\n"
                     "(built from the llvm-toolchain-19 source package) Apache-2.0 WITH LLVM-exception",
                     "llvm-19", "\n\n".join(llvm))]
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n\n".join(parts))


if __name__ == "__main__":
    main()
