#!/usr/bin/env python3
"""Unpacks each package that scripts/package made and holds what it ships.

  package_test.py PACKAGE_DIR [--version V] [--sleeper vyx_sleeper.exe] [--only KIND,...]

Windows ZIP: exactly the expected files; each VYXService.exe, vyxctl.exe and loftmeter.dll (x64, x86,
arm64) of the machine its folder names, with the import table, manifest and exports that the binaries' own checks hold, and
VYXService.exe within its size budget; the sample VYXService.dat and the install guide with Windows line
ends; the sample sets exactly the intended keys
(no comment line sets one) and names every key, and, read by the packaged VYXService.exe itself under
Wine (WINEPREFIX; arm64 under Wine for arm64 in a prefix of its own), comes back as exactly those
settings while the program, started from a console, ends with 1063.
One TGZ for each Linux platform (linux-x86_64, linux-aarch64, linux-x86_64-musl) and a DEB for amd64 and
for arm64, each library of its platform's ELF machine and C library; the aarch64 library is loaded by
Debian's arm64 JVM under qemu-aarch64, the musl one, for which there is no JVM here, by the tests' C driver
built with musl-gcc.
Linux TGZ and DEB: exactly the expected files, libloftmeter.so a link to libloftmeter.so.1, the soname,
needed libraries and visible symbols held by the library's own check, the license (the DEB's copyright
file in Debian's machine-readable form), the DEB's control fields (Depends: libc6 of at least the newest
GLIBC_ symbol version the library binds to, read with readelf), lintian clean on the DEB, and a
real JVM that loads the unpacked library by System.loadLibrary and calls both methods.
Windows installer packages (x64, x86): the files, the install folder, the binaries' checks and the custom
actions' DLL in the Binary table (system imports, hardening); then, under Wine's msiexec in WINEPREFIX: first
installs asked to register what cannot be (a missing start program, a value with a line end or an "=", an
account with a password, a servername cmd acts on inside quotes, a CONFIGFILE not there) fail with 1603, leave no program, service, product or key,
and their log names the cause in vyxctl's words; a first install given nothing installs the sample, registers
nothing and logs the check's report and how to register; an install with every key's property, ACCOUNT
"NT SERVICE\..." and STARTTYPE writes each value whole ("%" and ";" as data), registers the service, gives the
account its rights on VYXService.dat and the trace folder and nothing on the programs, and starts the service; a reinstall, a repair and an upgrade to the next version (built here, see below) with one property given
keep the registration as it was and the service running, change only that key, and replace the programs; the
old package's side of an upgrade as Windows runs it (UPGRADINGPRODUCTCODE given) stops the service and keeps
its registration, which the package installed again keeps as it is; the older package refused over the newer one; and the final removal that stops and removes the service and the
programs, leaves VYXService.dat, and says so in its log. Then a custom INSTALLDIR directly under C:\ with a blank:
a package made here with a refusing icacls.exe fails and registers nothing; the package itself registers
the service from a VYXService.dat put there first, and its removal, given no folder, stops and removes
the service and the programs there. Last, copies of the package with one more deferred step that fails (added
with msibuild), after VyxConfigure and after VyxStart: a first install, one over a VYXService.dat, a repair and an
upgrade to the next version each fail and leave the registration, VYXService.dat, the event-log source, the
files, the product and the running state as they were (what Wine's msiexec, which rolls back less, leaves
changed is printed); a removal whose vyxctl remove exits 6 fails and leaves the service and every program; an
upgrade that would have to register the service again with an account that needs a password fails. The next
version is set with scripts/set-version in a copy of the sources and built there; every public property the
package reads is in SecureCustomProperties.
Every shipped Windows binary: DYNAMIC_BASE with a relocation table, NX_COMPAT, and on x64 and arm64
HIGH_ENTROPY_VA.
Signing: scripts/package run again without a certificate (every Windows file unsigned, said in one line)
and with a self-signed one made here, as a PKCS#12 file with its password file and as a key and
certificate: every PE file of the ZIP and the MSIs (the custom actions' DLL too) and both MSIs carry a valid
signature from it.

Reproducible (last): every archive member's time and the MSIs' summary times are SOURCE_DATE_EPOCH (the
last commit's unless the environment sets one), every member owned by root; each package ships exactly
one bill of materials where it belongs (the MSI's: vyx.spdx.json, installed beside the programs, and
checked there too against the installed files), SPDX 2.3 with its required fields and SPDX's license
identifiers, naming the package with its version and license, every other file it ships with its
SHA-256 (an MSI's custom-action DLL from its Binary table too), and linking every binary to its licensed
runtime components; every package ships THIRD-PARTY-NOTICES as written. Then scripts/package runs on a copy of the sources in
another folder, with a blank in its path and builds of its own, under umask 077, the clock three days on,
another time zone and locale: every package must be the same bytes as those given,
and diffoscope's report is printed for each one that is not.

Prints one line per check, then "packages: N passed, M failed" (one per package).
"""
import argparse
import calendar
import hashlib
import io
import json
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import traceback
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "passwordreader"))
from checks import Checks  # noqa: E402

BINARY_CHECK = os.path.join(ROOT, "tests", "passwordreader", "binary_check.py")
SERVICE_CHECK = os.path.join(ROOT, "tests", "service", "check_binary.py")
# The Windows architectures the ZIP carries. binutils reads no arm64 PE file: the arm64 files are read
# through cmake/arm64-pe (binutils on a copy whose header names x64), their machine by LLVM's objdump.
WINDOWS_ARCHES = ("x64", "x86", "arm64")
OBJDUMP = {"x64": "x86_64-w64-mingw32-objdump", "x86": "i686-w64-mingw32-objdump",
           "arm64": os.path.join(ROOT, "cmake", "arm64-pe", "objdump")}
STRIP = {"x64": "x86_64-w64-mingw32-strip", "x86": "i686-w64-mingw32-strip", "arm64": "llvm-strip-19"}
FORMAT_READER = {"x64": OBJDUMP["x64"], "x86": OBJDUMP["x86"], "arm64": "llvm-objdump-19"}
# The service's size budget, stripped as packaged.
SERVICE_BUDGET = 65536
PE_FORMAT = {"x64": "pei-x86-64", "x86": "pei-i386", "arm64": "coff-arm64"}
KEYS = ["starttime", "maxtimeout", "incrementval", "stopcmd", "killcmd", "startcmd", "servername",
        "debuglog", "#debuglog"]
# The settings the sample makes, in its order; tracing stays off until the hash sign goes.
SAMPLE_SETTINGS = ["servername", "startcmd", "stopcmd", "killcmd", "maxtimeout", "incrementval", "starttime",
                   "#debuglog"]
ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = "1063"
# Each Linux platform: the processor as readelf names it, the C library it needs alone, the Debian
# architecture of its DEB (None: a TGZ only), and the JVM command that loads it (None: the musl driver).
LINUX_PLATFORMS = {
    "linux-x86_64": ("X86-64", "libc.so.6", "amd64", ["java"]),
    "linux-aarch64": ("AArch64", "libc.so.6", "arm64",
                      ["qemu-aarch64", "/usr/lib/jvm/java-17-openjdk-arm64/bin/java"]),
    "linux-x86_64-musl": ("X86-64", "libc.so", None, None),
}


# The loader's hardening each shipped Windows binary carries (objdump -p's DllCharacteristics): address
# space layout randomisation (with a relocation table to move by), no execution of data pages, and on x64
# the 64-bit randomisation range.
PE_HARDENING = {"x64": ["DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"], "x86": ["DYNAMIC_BASE", "NX_COMPAT"],
                "arm64": ["DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"]}


def pe_hardening(checks, where, binary, arch):
    dump = run(OBJDUMP[arch], "-p", binary).stdout
    m = re.search(r"^DllCharacteristics\s+[0-9a-fA-F]+\n((?:[ \t]+[A-Z_]+\n)*)", dump, re.M)
    flags = m.group(1).split() if m else []
    reloc = re.search(r"^Entry 5 [0-9a-fA-F]+ ([0-9a-fA-F]+) Base Relocation Directory", dump, re.M)
    relocations = int(reloc.group(1), 16) if reloc else 0
    missing = [f for f in PE_HARDENING[arch] if f not in flags]
    checks.expect(not missing and relocations > 0,
                  f"{where}: {', '.join(PE_HARDENING[arch])} and a relocation table: missing {missing}, "
                  f"relocations {relocations} bytes")


def linux_packages(version):
    """(kind, file name, check) of each Linux platform's TGZ and DEB."""
    found = []
    for platform, (_, _, deb_arch, _) in LINUX_PLATFORMS.items():
        found.append((f"tgz-{platform}", f"libloftmeter-jni-{version}-{platform}.tar.gz",
                      lambda c, p, v, w, platform=platform: check_tgz(c, p, v, w, platform)))
        if deb_arch:
            found.append((f"deb-{deb_arch}", f"libloftmeter-jni_{version}_{deb_arch}.deb",
                          lambda c, p, v, w, platform=platform: check_deb(c, p, v, w, platform)))
    return found


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def sub_check(checks, what, *cmd):
    """Runs one of the binaries' own check scripts; its lines are shown, its result is one check."""
    result = run(sys.executable, *cmd)
    for line in (result.stdout + result.stderr).splitlines():
        print("     | " + line)
    checks.expect(result.returncode == 0, what)


def files_under(top):
    """Every file and link below top, as relative paths with "/"."""
    found = set()
    for base, dirs, files in os.walk(top):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            found.add(os.path.relpath(os.path.join(base, name), top).replace(os.sep, "/"))
    return found


def property_line(line):
    """(key in lower case, value) as the service's reader splits a line, or None when it sets nothing."""
    body = line.lstrip("=")
    key, sep, rest = body.partition("=")
    value = rest.lstrip("=").split("=", 1)[0]
    if not key or not sep or not value:
        return None
    return key.lower(), value


def check_sample(checks, raw, where):
    checks.expect(raw.count(b"\r\n") == raw.count(b"\n") > 0, f"{where}: Windows line ends throughout")
    lines = raw.decode("ascii").replace("\r\n", "\n").rstrip("\n").split("\n")
    settings = [p[0] for p in map(property_line, lines) if p and p[0] in KEYS]
    checks.expect(settings == SAMPLE_SETTINGS, f"{where}: sets exactly {SAMPLE_SETTINGS}: {settings}")
    comments = [line for line in lines if not (property_line(line) and property_line(line)[0] in KEYS)]
    checks.expect(all(line.startswith("#") or not line for line in comments),
                  f"{where}: every line that sets nothing is a comment")
    named = " ".join(comments)
    missing = [k for k in KEYS if not re.search(r"(^|\s)" + re.escape(k) + r"(\s|$)", named)]
    checks.expect(not missing, f"{where}: a comment explains every key: missing {missing}")
    return [line for line in lines if property_line(line) and property_line(line)[0] in KEYS]


def sample_read_by_service(checks, unpacked, arch, settings_lines):
    """The packaged program, started from a console, reads and rewrites the sample beside it: x64 and
    x86 in the run's prefix (WINEPREFIX), arm64 under Wine for arm64 (scripts/lib/wine-arm64) in a
    prefix of its own."""
    if arch == "arm64":
        env = dict(os.environ, PATH=os.path.join(ROOT, "scripts", "lib", "wine-arm64") + os.pathsep + os.environ["PATH"],
                   WINEPREFIX=tempfile.mkdtemp(prefix="vyx-package-arm64.", dir=os.environ.get("TMPDIR")))
        try:
            with open(env["WINEPREFIX"] + ".boot.log", "w") as out:
                subprocess.run(["wineboot", "-i"], env=env, stdout=out, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, timeout=300)
            subprocess.run(["wineserver", "-w"], env=env, timeout=120)
            read_by_service(checks, unpacked, arch, settings_lines, env)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, timeout=120)
            shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
            os.unlink(env["WINEPREFIX"] + ".boot.log")
        return
    read_by_service(checks, unpacked, arch, settings_lines, dict(os.environ))


def read_by_service(checks, unpacked, arch, settings_lines, env):
    prefix = env.get("WINEPREFIX")
    if not prefix or not os.path.isdir(os.path.join(prefix, "drive_c")):
        checks.expect(False, f"{arch}: a Wine prefix to run VYXService.exe in (WINEPREFIX)")
        return
    folder = f"vyx-package-{arch}"
    app = os.path.join(prefix, "drive_c", folder)
    shutil.rmtree(app, ignore_errors=True)
    shutil.copytree(os.path.join(unpacked, "service", arch), app)
    log = os.path.join(app, "console.log")
    with open(log, "w") as out:  # never through a pipe: see scripts/lib/wine.sh
        subprocess.run(["wine", "cmd", "/c", f"C:\\{folder}\\VYXService.exe & echo exit=%ERRORLEVEL%"],
                       stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120, env=env)
    said = open(log, errors="replace").read().replace("\r", "")
    exits = re.findall(r"^exit=(\d+)", said, re.M)
    if not checks.expect(exits[-1:] == [ERROR_FAILED_SERVICE_CONTROLLER_CONNECT],
                         f"{arch}: VYXService.exe from a console ends with 1063: {exits}"):
        show_output("what Wine printed", said)
    rewritten = open(os.path.join(app, "VYXService.dat"), "rb").read()
    expected = "".join(line + "\r\n" for line in settings_lines).encode()
    checks.expect(rewritten == expected,
                  f"{arch}: the program rewrote the sample to exactly its settings: {rewritten!r}")
    shutil.rmtree(app, ignore_errors=True)


def license_text(line_end=b"\n"):
    """The repository's LICENSE with the given line ends."""
    return open(os.path.join(ROOT, "LICENSE"), "rb").read().replace(b"\n", line_end)


# The JSON Schemas of vyxctl's --json output, shipped beside vyxctl.exe as docs/schemas holds them.
SCHEMAS = ("vyxctl-status.schema.json", "vyxctl-check.schema.json")


def schemas_shipped(checks, what, folder):
    for schema in SCHEMAS:
        shipped = os.path.join(folder, schema)
        same = os.path.isfile(shipped) and open(shipped, "rb").read() == open(
            os.path.join(ROOT, "docs", "schemas", schema), "rb").read()
        checks.expect(same, f"{what}: {schema} beside vyxctl.exe, as docs/schemas holds it")


def check_zip(checks, path, version, work):
    top = f"vyx-{version}-windows"
    with zipfile.ZipFile(path) as z:
        z.extractall(work)
        names = {n for n in z.namelist() if not n.endswith("/")}
    expected = {f"{top}/INSTALL.txt", f"{top}/LICENSE.txt", f"{top}/THIRD-PARTY-NOTICES.txt",
                sbom_place(os.path.basename(path))}
    for arch in WINDOWS_ARCHES:
        expected |= {f"{top}/service/{arch}/VYXService.exe", f"{top}/service/{arch}/VYXService.dat",
                     f"{top}/loftmeter/{arch}/loftmeter.dll"}
        expected |= {f"{top}/service/{arch}/vyxctl.exe"}
        expected |= {f"{top}/service/{arch}/{schema}" for schema in SCHEMAS}
    expected.add(f"{top}/loftmeter/ConfigHandler.java")
    checks.expect(names == expected, f"zip: exactly the shipped files: {sorted(names ^ expected)} differ")
    unpacked = os.path.join(work, top)
    guide = open(os.path.join(unpacked, "INSTALL.txt"), "rb").read()
    checks.expect(b"\r\n" in guide and guide.count(b"\r\n") == guide.count(b"\n"),
                  "zip: INSTALL.txt with Windows line ends")
    checks.expect(b"sc create" in guide and version.encode() in guide,
                  "zip: INSTALL.txt tells how to register the service and names the version")
    checks.expect(open(os.path.join(unpacked, "LICENSE.txt"), "rb").read() == license_text(b"\r\n"),
                  "zip: LICENSE.txt is the license, Windows line ends")
    sample_class(checks, "zip", os.path.join(unpacked, "loftmeter", "ConfigHandler.java"))
    for arch in WINDOWS_ARCHES:
        schemas_shipped(checks, f"zip {arch}", os.path.join(unpacked, "service", arch))
    samples = [open(os.path.join(unpacked, "service", a, "VYXService.dat"), "rb").read() for a in WINDOWS_ARCHES]
    checks.expect(len(set(samples)) == 1, "zip: the same sample VYXService.dat beside every program")
    settings_lines = check_sample(checks, samples[0], "zip: sample VYXService.dat")
    for arch in WINDOWS_ARCHES:
        exe = os.path.join(unpacked, "service", arch, "VYXService.exe")
        dll = os.path.join(unpacked, "loftmeter", arch, "loftmeter.dll")
        ctl = os.path.join(unpacked, "service", arch, "vyxctl.exe")
        for binary in (exe, ctl, dll):
            header = run(FORMAT_READER[arch], "-f", binary).stdout
            checks.expect(f"file format {PE_FORMAT[arch]}" in header,
                          f"zip: {arch}/{os.path.basename(binary)} is {PE_FORMAT[arch]}")
            pe_hardening(checks, f"zip: {arch}/{os.path.basename(binary)}", binary, arch)
        sub_check(checks, f"zip: {arch} VYXService.exe imports system DLLs only, asInvoker manifest, "
                  f"at most {SERVICE_BUDGET} bytes stripped", SERVICE_CHECK, exe, OBJDUMP[arch], STRIP[arch],
                  str(SERVICE_BUDGET))
        sub_check(checks, f"zip: {arch} vyxctl.exe imports system DLLs only, asInvoker manifest",
                  SERVICE_CHECK, ctl, OBJDUMP[arch])
        sub_check(checks, f"zip: {arch} loftmeter.dll exports the two entry points undecorated",
                  BINARY_CHECK, "pe", "--objdump", OBJDUMP[arch], dll)
        sample_read_by_service(checks, unpacked, arch, settings_lines)


def check_linux_tree(checks, tree, kind, libdir, platform):
    """The library, its link and the Java note below tree; libdir is where the library lies."""
    machine, libc, _, java = LINUX_PLATFORMS[platform]
    lib = os.path.join(tree, libdir, "libloftmeter.so.1")
    link = os.path.join(tree, libdir, "libloftmeter.so")
    checks.expect(os.path.isfile(lib) and not os.path.islink(lib), f"{kind}: libloftmeter.so.1 is a file")
    checks.expect(os.path.islink(link) and os.readlink(link) == "libloftmeter.so.1",
                  f"{kind}: libloftmeter.so is a relative link to libloftmeter.so.1")
    sub_check(checks, f"{kind}: {machine}, soname, needs {libc} alone, visible symbols", BINARY_CHECK, "elf",
              "--libc", libc, "--machine", machine, lib)
    if java:
        java_loads(checks, kind, os.path.join(tree, libdir), java)
    else:
        musl_driver_loads(checks, kind, os.path.join(tree, libdir))


def musl_driver_loads(checks, kind, libdir):
    """The tests' C driver, built here with musl-gcc, loads the unpacked library and calls both entry
    points (standard input not a terminal)."""
    work = tempfile.mkdtemp(prefix="vyx-musl-")
    try:
        javac = os.path.realpath(shutil.which("javac") or "javac")
        include = os.path.join(os.path.dirname(os.path.dirname(javac)), "include")
        driver = os.path.join(work, "driver")
        built = run("musl-gcc", "-Wall", "-Wextra", "-Werror", "-o", driver, "-isystem", include, "-isystem",
                    os.path.join(include, "linux"), os.path.join(ROOT, "tests", "passwordreader", "linux_driver.c"))
        if built.returncode != 0:
            checks.expect(False, f"{kind}: the musl driver builds: {built.stderr.strip()}")
            return
        results = os.path.join(work, "results.txt")
        with open(os.devnull) as stdin:
            ran = subprocess.run([driver, libdir, results, "1", "rest"], stdin=stdin, capture_output=True,
                                 timeout=60)
        lines = open(results).read().splitlines() if os.path.exists(results) else []
        want = ["error Zephrans_Config.unknownPasswordError", "read 1 - Zephrans_Config.tcgetattr", "rest -"]
        checks.expect(ran.returncode == 0 and lines == want,
                      f"{kind}: a musl program loads it and both entry points answer (stdin not a terminal): "
                      f"{lines} {ran.stderr[:300]!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def java_loads(checks, kind, libdir, java):
    """A JVM loads the unpacked library by its plain name and binds both native methods."""
    work = tempfile.mkdtemp(prefix="vyx-java-")
    try:
        source = os.path.join(HERE, "java", "com", "zorvan", "storage", "loftmeter", "handlers",
                              "ConfigHandler.java")
        built = run("javac", "-d", work, source)
        if built.returncode != 0:
            checks.expect(False, f"{kind}: the Java class compiles: {built.stderr.strip()}")
            return
        with open(os.path.join(work, "out.txt"), "w") as out, open(os.devnull) as stdin:
            ran = subprocess.run([*java, "-Xcheck:jni", f"-Djava.library.path={libdir}", "-cp", work,
                                  "com.zorvan.storage.loftmeter.handlers.ConfigHandler"],
                                 stdin=stdin, stdout=out, stderr=subprocess.STDOUT, timeout=60)
        lines = open(os.path.join(work, "out.txt")).read().splitlines()
        want = ["before Zephrans_Config.unknownPasswordError", "read 0", "after Zephrans_Config.tcgetattr"]
        checks.expect(ran.returncode == 0 and lines == want,
                      f"{kind}: a JVM loads it and both methods answer (stdin not a terminal): {lines}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def sample_class(checks, kind, source, libdir=None, java=("java",)):
    """The shipped ConfigHandler.java compiles; given the library's folder, it runs there in the JVM `java`, prompts, fails
    to read (its input is not a terminal) and says so with the failure's key."""
    work = tempfile.mkdtemp(prefix="vyx-sample-")
    try:
        built = run("javac", "-d", work, source)
        checks.expect(built.returncode == 0,
                      f"{kind}: the sample ConfigHandler.java compiles: {built.stderr.strip()}")
        if built.returncode != 0 or libdir is None:
            return
        with open(os.path.join(work, "out.txt"), "w") as out, open(os.devnull) as stdin:
            ran = subprocess.run([*java, f"-Djava.library.path={libdir}", "-cp", work,
                                  "com.zorvan.storage.loftmeter.handlers.ConfigHandler"],
                                 stdin=stdin, stdout=out, stderr=subprocess.STDOUT, timeout=60)
        lines = open(os.path.join(work, "out.txt")).read().splitlines()
        want = ["Password: ",
                "No password read (Zephrans_Config.tcgetattr): the input is not a console (a pipe or a file)"]
        checks.expect(ran.returncode == 1 and lines == want,
                      f"{kind}: the sample prompts, reads and names the failure: {ran.returncode} {lines}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def keys_documented(checks, kind, library, note):
    """Every failure key that the shipped library can return is explained in the shipped note."""
    keys = set(re.findall(rb"Zephrans_Config\.[A-Za-z]+", open(library, "rb").read()))
    text = open(note, "rb").read()
    missing = sorted(k.decode() for k in keys if k not in text)
    checks.expect(keys and not missing, f"{kind}: JAVA.txt explains each of the library's {len(keys)} keys: "
                                        f"missing {missing}")


def check_tgz(checks, path, version, work, platform):
    top = f"libloftmeter-jni-{version}-{platform}"
    with tarfile.open(path) as t:
        members = {m.name: m for m in t.getmembers()}
        t.extractall(work)
    names = {n for n, m in members.items() if not m.isdir()}
    expected = {f"{top}/lib/jni/libloftmeter.so.1", f"{top}/lib/jni/libloftmeter.so",
                f"{top}/share/doc/libloftmeter-jni/JAVA.txt", f"{top}/share/doc/libloftmeter-jni/ConfigHandler.java",
                f"{top}/LICENSE", f"{top}/THIRD-PARTY-NOTICES", sbom_place(os.path.basename(path))}
    checks.expect(names == expected, f"tgz: exactly the shipped files: {sorted(names ^ expected)} differ")
    checks.expect(open(os.path.join(work, top, "LICENSE"), "rb").read() == license_text(),
                  "tgz: LICENSE is the license")
    check_linux_tree(checks, os.path.join(work, top), "tgz", "lib/jni", platform)
    java = LINUX_PLATFORMS[platform][3]
    sample_class(checks, "tgz", os.path.join(work, top, "share/doc/libloftmeter-jni/ConfigHandler.java"),
                 os.path.join(work, top, "lib/jni") if java else None, java)
    keys_documented(checks, "tgz", os.path.join(work, top, "lib/jni/libloftmeter.so.1"),
                    os.path.join(work, top, "share/doc/libloftmeter-jni/JAVA.txt"))


def glibc_floor(library):
    """The newest GLIBC_ version among those the library's symbol references need (readelf -V), or None."""
    listing = run("readelf", "-V", "--wide", library).stdout
    needed = listing[listing.find(".gnu.version_r"):]
    found = re.findall(r"Name: GLIBC_([0-9.]+)", needed)
    return max(found, key=lambda v: [int(x) for x in v.split(".")]) if found else None


def check_deb(checks, path, version, work, platform):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Section"):
        fields[name] = run("dpkg-deb", "-f", path, name).stdout.strip()
    want = {"Package": "libloftmeter-jni", "Version": version, "Architecture": LINUX_PLATFORMS[platform][2],
            "Section": "java"}
    depends = fields.pop("Depends")
    checks.expect(fields == want, f"deb: control fields {fields}")
    listing = run("dpkg-deb", "-c", path).stdout
    names = {line.split()[5].lstrip(".") for line in listing.splitlines() if not line.startswith("d")}
    doc = "/usr/share/doc/libloftmeter-jni/"
    expected = {"/usr/lib/jni/libloftmeter.so.1", "/usr/lib/jni/libloftmeter.so", doc + "JAVA.txt",
                doc + "ConfigHandler.java", doc + "copyright", doc + "changelog.gz", doc + "THIRD-PARTY-NOTICES",
                "/usr/share/lintian/overrides/libloftmeter-jni", "/" + sbom_place(os.path.basename(path))}
    checks.expect(names == expected, f"deb: exactly the shipped files: {sorted(names ^ expected)} differ")
    extracted = run("dpkg-deb", "-x", path, work)
    checks.expect(extracted.returncode == 0, f"deb: unpacks: {extracted.stderr.strip()}")
    floor = glibc_floor(os.path.join(work, "usr/lib/jni/libloftmeter.so.1"))
    checks.expect(floor is not None and depends == f"libc6 (>= {floor})",
                  f"deb: Depends names the C library from the newest symbol version it binds to "
                  f"(GLIBC_{floor}): {depends!r}")
    copyright_lines = open(os.path.join(work, doc.lstrip("/"), "copyright")).read().splitlines()
    checks.expect(copyright_lines[:1] == ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"]
                  and "License: Apache-2.0" in copyright_lines,
                  "deb: copyright in Debian's machine-readable form, Apache-2.0")
    # Errors and warnings fail it; overrides in the package say why they are there.
    linted = run("lintian", path)
    reported = [line for line in (linted.stdout + linted.stderr).splitlines() if re.match(r"^[EW]: ", line)]
    checks.expect(linted.returncode == 0 and not reported, f"deb: lintian reports nothing: {reported}")
    check_linux_tree(checks, work, "deb", "usr/lib/jni", platform)
    sample_class(checks, "deb", work + doc + "ConfigHandler.java", os.path.join(work, "usr/lib/jni"),
                 LINUX_PLATFORMS[platform][3])
    keys_documented(checks, "deb", os.path.join(work, "usr/lib/jni/libloftmeter.so.1"), work + doc + "JAVA.txt")



# -- The Windows installer packages ----------------------------------------------------------------------
# Each is installed under Wine's msiexec in the run's prefix, with a server name of its own, and taken
# through install, a start against the sample server, a reinstall, an upgrade to a newer package made
# here from its own files, and the removal.

MSI_FILES = {"VYXService.exe", "vyxctl.exe", "loftmeter.dll", "INSTALL.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
             "VYXService.dat.sample", "vyx.spdx.json", *SCHEMAS}
MSI_PROGRAM_FILES = {"x64": ("ProgramFiles64Folder", "Program Files"),
                     "x86": ("ProgramFilesFolder", "Program Files (x86)")}
MSI_WXS = os.path.join(ROOT, "packaging", "msi", "vyx.wxs")
MSI_TABLES = os.path.join(ROOT, "cmake", "msi_tables.cmake")
SERVICES_KEY = "HKLM\\System\\CurrentControlSet\\Services\\"
EVENTLOG_KEY = SERVICES_KEY + "EventLog\\Application\\"
# Where Windows Installer registers a product installed for the machine, under its packed code.
PRODUCTS_KEY = "HKLM\\Software\\Classes\\Installer\\Products\\"
SERVICE_RUNNING, SERVICE_STOPPED = 4, 1
# The installed folder's rights, as the install guide's icacls line sets them: the folder (with the trailing
# backslash that the installer gives a folder) and these arguments.
MSI_RIGHTS = ["/inheritance:r", "/grant:r", "*S-1-5-32-544:(OI)(CI)F", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-545:(OI)(CI)RX"]
# An icacls.exe that refuses, for a package made here in which it stands in for the system's.
ICACLS_REFUSER = os.path.join(HERE, "icacls_refuser.c")
# Prints a path's DACL as GetNamedSecurityInfoA gives it.
DACL_PROBE = os.path.join(HERE, "dacl_probe.c")
SERVICE_ACCOUNT = os.path.join(HERE, "service_account.c")
MINGW_GCC = {"x64": "x86_64-w64-mingw32-gcc", "x86": "i686-w64-mingw32-gcc"}
# An install that fails ends with 1603 (ERROR_INSTALL_FAILURE); seen from Linux, wine's own exit status keeps
# only its low 8 bits (67).
MSI_FAILED = {1603, 1603 & 0xFF}
# Wine's msiexec ends an install whose EXE custom action failed with 1627 (ERROR_FUNCTION_FAILED).
WINE_ACTION_FAILED = {1627, 1627 & 0xFF}
# The public properties the package reads: the administrator's (INSTALL.txt), the folder found in the registry,
# the Upgrade table's.
MSI_PUBLIC_PROPERTIES = {"SERVERNAME", "STARTCMD", "STOPCMD", "KILLCMD", "MAXTIMEOUT", "INCREMENTVAL", "STARTTIME",
                         "DEBUGLOG", "CONFIGFILE", "ACCOUNT", "STARTTYPE", "INSTALLDIR", "VYX_INSTALLED_DIR",
                         "VYX_OLDER_FOUND", "VYX_NEWER_FOUND"}
VYX_KEY = "HKLM\\Software\\VYX\\vyx\\"
# The keys an administrator sets, which nothing but the administrator changes (starttime is learned).
ADMIN_KEYS = ("servername", "startcmd", "stopcmd", "killcmd", "maxtimeout", "incrementval", "debuglog")
# The custom actions' DLL, in the package's Binary table, and the only DLLs it may import.
MSI_ACTIONS = "Binary.VyxActions"
MSI_ACTIONS_IMPORTS = {"ADVAPI32.dll", "KERNEL32.dll", "msi.dll", "msvcrt.dll"}


def msi_properties(props):
    """msiexec's PROPERTY=value arguments, each value one argument as it stands."""
    return [f"{k}={v}" for k, v in props.items()]


def settings_of(raw):
    """The administrator's keys that a VYXService.dat sets, as the service reads them."""
    lines = (raw or b"").decode("latin-1").replace("\r\n", "\n").split("\n")
    return {k: v for k, v in (p for p in map(property_line, lines) if p) if k in ADMIN_KEYS}


def sample_server_command(prefix, sleeper, server, folder="vyx-msi-server"):
    """The sample server's folder (C:\\FOLDER), its program as a command names it (quoted when FOLDER holds a
    blank), and its stop command's marker file (the path here, and as Windows names it)."""
    server_dir = os.path.join(prefix, "drive_c", folder)
    os.makedirs(server_dir, exist_ok=True)
    shutil.copy(sleeper, os.path.join(server_dir, "vyx_sleeper.exe"))
    quoted = (lambda path: f'"{path}"') if " " in folder else (lambda path: path)
    return (server_dir, quoted(f"C:\\{folder}\\vyx_sleeper.exe"),
            (os.path.join(server_dir, f"{server}-stop.txt"), quoted(f"C:\\{folder}\\{server}-stop.txt")))


def msi_table(path, table):
    """The rows of one table of an MSI file, as lists of columns (the three header lines left out)."""
    out = run("msiinfo", "export", path, table).stdout.replace("\r", "").splitlines()
    return [line.split("\t") for line in out[3:] if line]


def show_output(what, text, lines=20):
    """The last lines of a program's output, below a failed check."""
    for line in text.splitlines()[-lines:]:
        print(f"     | {what}: {line}")


def wine_to_file(log, *args, timeout=300):
    """One Wine command, its output in LOG (never a pipe: see scripts/lib/wine.sh); its exit code."""
    with open(log, "w") as out:
        return subprocess.run(["wine", *args], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              timeout=timeout).returncode


def reg_values(work, key):
    """The values of a registry key as {name: data}, or None when the key does not exist."""
    log = os.path.join(work, "reg.log")
    if wine_to_file(log, "reg", "query", key) != 0:
        return None
    values = {}
    for line in open(log, errors="replace").read().replace("\r", "").splitlines():
        m = re.match(r"^\s+(\S+)\s+REG_\w+\s+(.*)$", line)
        if m:
            values[m.group(1)] = m.group(2)
    return values


def service_state(work, name):
    log = os.path.join(work, "query.log")
    wine_to_file(log, "sc", "query", name)
    m = re.search(r"STATE\s*:\s*(\d+)", open(log, errors="replace").read())
    return int(m.group(1)) if m else None


def wait_for(what, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if what():
            return True
        time.sleep(0.2)
    return what()


def read_bytes(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return None


def packed_code(code):
    """A product code as the installer's registry keys spell it: each group's hex digits reversed, the last
    two groups byte by byte."""
    groups = code.strip("{}").split("-")
    tail = "".join(groups[3:])
    return "".join(g[::-1] for g in groups[:3]) + "".join(tail[i:i + 2][::-1] for i in range(0, len(tail), 2))


def newer_version(version):
    parts = version.split(".")
    return ".".join(parts[:-1] + [str(int(parts[-1]) + 1)])


def make_msi(sources, arch, version, out, wxs=MSI_WXS):
    """A package made here as cmake/msi.cmake makes one: wixl on the files in SOURCES, then the rows wixl cannot
    write. The errors of whichever step failed, or ""."""
    made = subprocess.run(["wixl", "-a", arch, "-D", f"Arch={arch}", "-D", f"Version={version}", "-D", "ProductCode=*",
                           "-o", out, wxs], cwd=sources, capture_output=True, text=True)
    if made.returncode == 0:
        made = subprocess.run(["cmake", f"-DVYX_MSI_FILE={out}", f"-DVYX_MSI_WXS={wxs}", "-P", MSI_TABLES],
                              capture_output=True, text=True)
    return "" if made.returncode == 0 else (made.stderr.strip() or made.stdout.strip())[-300:] or "failed"


def msiexec(checks, work, what, *args, succeeds=True, fails=MSI_FAILED):
    """One silent msiexec run, a check that it succeeded unless told otherwise; its exit code and log."""
    log = os.path.join(work, f"msiexec-{what}.log")
    debug = os.environ.get("WINEDEBUG")
    os.environ["WINEDEBUG"] = "-all,fixme+icacls"  # Wine's icacls reports its arguments (icacls_calls)
    try:
        rc = wine_to_file(os.path.join(work, f"msiexec-{what}.out"), "msiexec", *args, "/qn", "/l*v", log)
    finally:
        if debug is None:
            del os.environ["WINEDEBUG"]
        else:
            os.environ["WINEDEBUG"] = debug
    if succeeds:
        checks.expect(rc == 0, f"{what}: msiexec {' '.join(args)} /qn ends with 0: {rc}")
    if rc not in ({0} if succeeds else fails):
        show_output("what Wine printed", (read_bytes(os.path.join(work, f"msiexec-{what}.out")) or b"").decode(
            "latin-1").replace("\r", ""))
    raw = read_bytes(log) or b""
    return rc, raw.decode("utf-16", "replace") if raw.startswith(b"\xff\xfe") else raw.decode("latin-1")


def icacls_calls(work, what):
    """The arguments of each icacls.exe run during the msiexec run WHAT, as Wine's own icacls (which changes
    nothing) reports them in its output (WINEDEBUG fixme+icacls, see msiexec) after its own path."""
    out = open(os.path.join(work, f"msiexec-{what}.out"), errors="replace").read()
    calls = []
    for line in re.findall(r"fixme:icacls:main stub: (.*)", out):
        args = [re.sub(r"\\(.)", r"\1", a) for a in re.findall(r'"((?:[^"\\]|\\.)*)"', line)]
        calls.append(args[1:])
    return calls


def sample_server(prefix, sleeper, server, folder="vyx-msi-server"):
    """A VYXService.dat whose commands run the sample server (its stop command marks a file), and that file."""
    _, command, (marker, marker_win) = sample_server_command(prefix, sleeper, server, folder)
    text = "".join(line + "\r\n" for line in [
        f"servername={server}", f"startcmd={command} 500 0", f"stopcmd={command} 500 0 {marker_win}",
        f"killcmd={command} 0 0", "maxtimeout=60", "incrementval=7", "starttime=30"]).encode()
    return text, marker


# Where a failing action is put in a copy of a package: after VyxConfigure (between VyxStop and VyxStart), and
# after VyxStart.
MSI_FAILS_AT = {"after VyxConfigure": 4004, "after VyxStart": 4007}


def failing_copy(path, work, sequence):
    """A copy of the package with one more deferred action at SEQUENCE, on an install, that fails: the installed
    vyxctl.exe given a verb it does not know. It is another package, so it has a package code of its own."""
    out = os.path.join(work, f"failing-{sequence}-{os.path.basename(path)}")
    shutil.copy(path, out)
    run("msibuild", out,
        "-q", "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
              "('VyxTestFails', 3106, 'INSTALLDIR', '\"[INSTALLDIR]vyxctl.exe\" no-such-verb')",
        "-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
              f"('VyxTestFails', 'NOT REMOVE', {sequence})", check=True)
    summary = run("msiinfo", "suminfo", out, check=True).stdout
    fields = [re.search(rf"^{f}: (.*)$", summary, re.M).group(1) for f in ("Subject", "Author", "Template")]
    run("msibuild", out, "-s", *fields, "{" + str(uuid.uuid4()).upper() + "}", check=True)
    return out


def copy_sources(dest):
    """The sources as git lists them (tracked and new files, not ignored ones), copied to DEST."""
    listed = run("git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard").stdout
    for name in filter(None, listed.split("\0")):
        if os.path.isfile(os.path.join(ROOT, name)):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), os.path.join(dest, name))


def build_version(work, arch, version):
    """The MSI of VERSION, as a release makes it: scripts/set-version in a copy of the sources, then the
    Windows build of ARCH's package target there. Its path, and what failed (or "")."""
    source = os.path.join(work, f"sources {version}")
    copy_sources(source)
    steps = [[os.path.join(source, "scripts", "set-version"), version, "The package test's next version."],
             ["cmake", "--preset", f"mingw-{arch}"],
             ["cmake", "--build", "--preset", f"mingw-{arch}", "-j", str(os.cpu_count() or 2), "--target", "msi"]]
    for step in steps:
        done = subprocess.run(step, cwd=source, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            return None, f"{' '.join(step)}: {(done.stdout + done.stderr).strip()[-400:]}"
    return os.path.join(source, "build", f"mingw-{arch}", "msi", f"vyx-{version}-{arch}.msi"), ""


def check_msi(checks, path, version, work, arch, sleeper):
    dir_id, program_files = MSI_PROGRAM_FILES[arch]
    properties = dict(row[:2] for row in msi_table(path, "Property"))
    checks.expect(properties.get("ProductVersion") == version,
                  f"msi {arch}: ProductVersion {properties.get('ProductVersion')}")
    secure = set(properties.get("SecureCustomProperties", "").split(";"))
    checks.expect(MSI_PUBLIC_PROPERTIES <= secure,
                  f"msi {arch}: every public property it reads is in SecureCustomProperties, so that a managed "
                  f"install passes it on: {sorted(MSI_PUBLIC_PROPERTIES - secure)} missing")
    names = {row[2] for row in msi_table(path, "File")}
    checks.expect(names == MSI_FILES, f"msi {arch}: exactly the shipped files: {sorted(names ^ MSI_FILES)} differ")
    directories = {row[0]: row[1:] for row in msi_table(path, "Directory")}
    checks.expect(directories.get("INSTALLDIR") == [dir_id, "vyx"],
                  f"msi {arch}: installs into {program_files}\\vyx: {directories.get('INSTALLDIR')}")

    extracted = os.path.join(work, "extracted")
    run("msiextract", "-C", extracted, path)
    files = next((base for base, _, names in os.walk(extracted) if "VYXService.exe" in names), extracted)
    shipped = {name: read_bytes(os.path.join(files, name)) for name in MSI_FILES}
    # The custom actions' DLL, beside the files, so that the packages made here from them carry it too.
    actions = os.path.join(files, "vyxmsi.dll")
    with open(actions, "wb") as out:
        subprocess.run(["msiinfo", "extract", path, MSI_ACTIONS], stdout=out, stderr=subprocess.DEVNULL)
    imports = set(re.findall(r"DLL Name: (\S+)", run(OBJDUMP[arch], "-p", actions).stdout))
    checks.expect(imports and imports <= MSI_ACTIONS_IMPORTS,
                  f"msi {arch}: the custom actions' DLL imports system DLLs only: {sorted(imports)}")
    pe_hardening(checks, f"msi {arch}: vyxmsi.dll", actions, arch)
    for name in ("VYXService.exe", "vyxctl.exe", "loftmeter.dll"):
        header = run(OBJDUMP[arch], "-f", os.path.join(files, name)).stdout
        checks.expect(f"file format {PE_FORMAT[arch]}" in header, f"msi {arch}: {name} is {PE_FORMAT[arch]}")
        pe_hardening(checks, f"msi {arch}: {name}", os.path.join(files, name), arch)
    for exe in ("VYXService.exe", "vyxctl.exe"):
        sub_check(checks, f"msi {arch}: {exe} imports system DLLs only, asInvoker manifest",
                  SERVICE_CHECK, os.path.join(files, exe), OBJDUMP[arch])
    sub_check(checks, f"msi {arch}: loftmeter.dll exports the two entry points undecorated",
              BINARY_CHECK, "pe", "--objdump", OBJDUMP[arch], os.path.join(files, "loftmeter.dll"))
    checks.expect(shipped["LICENSE.txt"] == license_text(b"\r\n"),
                  f"msi {arch}: LICENSE.txt is the license, Windows line ends")
    check_sample(checks, shipped["VYXService.dat.sample"], f"msi {arch}: VYXService.dat.sample")

    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(os.path.join(prefix, "drive_c")):
        checks.expect(False, f"msi {arch}: a Wine prefix to install it in (WINEPREFIX)")
        return
    installed = os.path.join(prefix, "drive_c", program_files, "vyx")
    installed_win = f"C:\\{program_files}\\vyx"
    exe_path = f"C:\\{program_files}\\vyx\\VYXService.exe"
    dat = os.path.join(installed, "VYXService.dat")
    server = f"msi{arch}"
    service = server + "Service"

    def installed_files():
        return {name for name in os.listdir(installed)} if os.path.isdir(installed) else set()

    def product_registered(code):
        return reg_values(work, PRODUCTS_KEY + packed_code(code)) is not None

    def machine():
        """What an install that fails must leave as it found it."""
        return {"registration": reg_values(work, SERVICES_KEY + service),
                "event source": reg_values(work, EVENTLOG_KEY + service), "state": service_state(work, service),
                "VYXService.dat": read_bytes(dat), "files": sorted(installed_files()),
                "VYXService.exe": hashlib.sha256(read_bytes(exe_file) or b"").hexdigest(),
                "products": sorted(c for c in products if product_registered(c))}

    def fails_as_it_found(what, package, *args, wine_keeps=(), again=lambda: None):
        """The package, with a failing action put after VyxConfigure and after VyxStart, run with ARGS: each run
        fails and leaves the machine as it found it (a service that ran runs again). WINE_KEEPS: what Wine's
        msiexec is known to leave changed, shown and not held."""
        for where, sequence in MSI_FAILS_AT.items():
            before = machine()
            rc, log = msiexec(checks, work, f"fails-{what}-{sequence}", "/i", failing_copy(package, work, sequence),
                              *args, succeeds=False, fails=MSI_FAILED | WINE_ACTION_FAILED)
            wait_for(lambda: machine()["state"] == before["state"], 60)
            after = machine()
            differ = {k: (before[k], after[k]) for k in before if before[k] != after[k]}
            if rc in WINE_ACTION_FAILED:
                print(f"     | Wine: the install whose EXE action failed ended with 1627, not 1603")
            checks.expect(rc in MSI_FAILED | WINE_ACTION_FAILED
                          and not {k: v for k, v in differ.items() if k not in wine_keeps},
                          f"msi {arch}: {what} that fails {where}: {rc}, and everything as it was: {differ} differ")
            for key in set(differ) & set(wine_keeps):
                print(f"     | Wine: {what} that fails {where} leaves {key} changed "
                      f"({'its log holds no line of a rollback action' if 'Rollback:' not in log else 'rolled back'})"
                      f": {str(differ[key])[:300]}")
            again()  # the machine as it was for the next, where Wine's msiexec left it changed

    product_code = properties.get("ProductCode")
    products = [product_code]
    exe_file = os.path.join(installed, "VYXService.exe")
    server_dir, command, marker = sample_server_command(prefix, sleeper, server)
    # The trace in a folder of its own, which install makes: Modify goes on no folder that holds the server.
    trace_win = f"C:\\vyx-msi-logs-{arch}\\trace %PATH%;{arch}.log"
    given = {"SERVERNAME": server, "STARTCMD": f"{command} 500 0", "STOPCMD": f"{command} 500 0 {marker[1]}",
             "KILLCMD": f"{command} 0 0", "MAXTIMEOUT": "60", "INCREMENTVAL": "7", "STARTTIME": "30",
             "DEBUGLOG": trace_win}

    # First installs asked to register what cannot be: each fails (1603), is rolled back, leaves no program, no
    # registration and no key, and its log names the cause in vyxctl's own words.
    refused = [
        ("a start command whose program is missing",
         given | {"STARTCMD": f"C:\\vyx-msi-server\\missing-{arch}.exe 500 0"},
         f"startcmd: program not found: C:\\vyx-msi-server\\missing-{arch}.exe"),
        ("a value that would add a line", given | {"STOPCMD": f"{command} 500 0\r\nservername=evil"},
         "vyxctl: --set stopcmd: a value is not empty and holds no \"=\" or line end"),
        ("a value the reader would cut", given | {"MAXTIMEOUT": "60=1"},
         "vyxctl: --set maxtimeout: a value is not empty and holds no \"=\" or line end"),
        ("an account the system does not know", given | {"ACCOUNT": ".\\vyxnobody"},
         "no account of that name is known to this machine or its domain"),
        # Wine's account database knows the prefix's own user (the Unix one) and the built-in accounts.
        ("an account that needs a password", given | {"ACCOUNT": ".\\" + pwd.getpwuid(os.getuid()).pw_name},
         "an account with a password is refused (register it with vyxctl install --account"),
        ("a servername cmd acts on inside quotes", given | {"SERVERNAME": "hi!"},
         "vyxctl: servername hi!: a server name holds no"),
        ("a CONFIGFILE that is not there", {"CONFIGFILE": "C:\\vyx-msi-server\\none.dat"},
         "Cannot copy C:\\vyx-msi-server\\none.dat to "),
    ]
    for i, (case, props, said) in enumerate(refused):
        rc, log = msiexec(checks, work, f"refused-{i}", "/i", path, *msi_properties(props), succeeds=False)
        checks.expect(rc in MSI_FAILED and said in log and "the install is rolled back" in log,
                      f"msi {arch}: {case}: the install fails ({rc}) and its log says why: {said!r}")
        checks.expect(installed_files() == set() and reg_values(work, SERVICES_KEY + service) is None
                      and reg_values(work, SERVICES_KEY + "evilService") is None
                      and not product_registered(product_code) and reg_values(work, VYX_KEY + arch) is None,
                      f"msi {arch}: {case}: no program, no service, no product, no key: {sorted(installed_files())}")

    # A first install asked to register, that fails after the registration: nothing of it is left.
    fails_as_it_found("a first install", path,
                      *msi_properties(given | {"ACCOUNT": f"NT SERVICE\\{service}", "STARTTYPE": "demand"}))

    # A first install given nothing: the programs and the sample as VYXService.dat, no service, and the log
    # says how to register, after the check's report of the sample's placeholder commands.
    rc, log = msiexec(checks, work, "install", "/i", path)
    checks.expect(installed_files() == MSI_FILES | {"VYXService.dat"},
                  f"msi {arch}: {installed} holds the shipped files and VYXService.dat: {sorted(installed_files())}")
    checks.expect(all(read_bytes(os.path.join(installed, n)) == shipped[n] for n in MSI_FILES),
                  f"msi {arch}: the installed files are the package's")
    installed_bytes = {n: read_bytes(os.path.join(installed, n)) for n in MSI_FILES}
    try:
        wrong = sbom_mismatches(json.loads(installed_bytes["vyx.spdx.json"] or b""), installed_bytes, "vyx.spdx.json",
                                not_installed={"vyxmsi.dll"})
    except ValueError as e:
        wrong = [f"vyx.spdx.json: {e}"]
    checks.expect(not wrong, f"msi {arch}: the installed vyx.spdx.json lists every installed file with its "
                             f"SHA-256: {wrong} differ")
    schemas_shipped(checks, f"msi {arch}", installed)
    checks.expect(read_bytes(dat) == shipped["VYXService.dat.sample"], f"msi {arch}: VYXService.dat is the sample")
    checks.expect(icacls_calls(work, "install") == [[installed_win + "\\"] + MSI_RIGHTS],
                  f"msi {arch}: the folder's rights set by icacls, inherited ones removed: {icacls_calls(work, 'install')}")
    checks.expect(reg_values(work, SERVICES_KEY + "app1Service") is None and "vyxctl| error: line" in log
                  and "The service is not registered" in log and f'"{installed_win}\\vyxctl.exe" install' in log,
                  f"msi {arch}: no service registered; the log holds the check's errors and how to register")
    msiexec(checks, work, "remove-unregistered", "/x", path)
    checks.expect(installed_files() == {"VYXService.dat"}, f"msi {arch}: its removal leaves VYXService.dat alone")
    # The same with a VYXService.dat there before: its bytes are put back.
    fails_as_it_found("a first install over a VYXService.dat", path, *msi_properties(given))

    # Installed with the properties: each value lands in its key's line whole ("%" and ";" are data),
    # the service is registered with the account and the start type given, and it starts.
    account = f"NT SERVICE\\{service}"
    rc, log = msiexec(checks, work, "install-given", "/i", path,
                      *msi_properties(given | {"ACCOUNT": account, "STARTTYPE": "demand"}))
    settings = dict(p for p in map(property_line, (read_bytes(dat) or b"").decode("latin-1").splitlines()) if p)
    wanted = {k.lower(): v for k, v in given.items()}
    checks.expect({k: settings.get(k) for k in wanted} == wanted,
                  f"msi {arch}: every given key's line holds its value whole: {settings}")
    registration = reg_values(work, SERVICES_KEY + service) or {}
    checks.expect(registration.get("ImagePath") == f'"{exe_path}"' and registration.get("ObjectName") == account
                  and registration.get("Start") == "0x3",
                  f"msi {arch}: {service} registered quoted, as {account}, demand start: {registration}")
    source = reg_values(work, EVENTLOG_KEY + service) or {}
    checks.expect(source.get("EventMessageFile") == exe_path and source.get("TypesSupported") == "0x7",
                  f"msi {arch}: the event-log source {service}: {source}")
    checks.expect("vyxctl| Installed " + service in log, f"msi {arch}: vyxctl's report is in the MSI log")
    # The package gives the account what the service writes (vyxctl install --grant), and the log says so.
    # Wine keeps no DACL for a file: it maps the one set onto the Unix mode (the account's allow entry becomes
    # the group's bits) and GetNamedSecurityInfoA then gives the DACL it derives from that mode, without the
    # account's entry, where Windows gives the entry itself. dacl_probe.exe prints what Wine gives.
    granted = [f"vyxctl| Granted {account} (RD,WD,AD,REA,WEA,RA,WA,RC,S) on {installed_win}\\VYXService.dat",
               f"vyxctl| Granted {account} (OI)(CI)M on C:\\vyx-msi-logs-{arch}"]
    checks.expect(all(line in log for line in granted),
                  f"msi {arch}: the log says the account was given its rights on VYXService.dat and the trace folder")
    modes = {name: os.stat(os.path.join(installed, name)).st_mode for name in ("VYXService.dat", "VYXService.exe",
                                                                               "vyxctl.exe")}
    checks.expect(modes["VYXService.dat"] & stat.S_IWGRP
                  and not any(modes[n] & stat.S_IWGRP for n in ("VYXService.exe", "vyxctl.exe"))
                  and not os.stat(installed).st_mode & stat.S_IWGRP,
                  f"msi {arch}: the grant reached VYXService.dat alone (Wine: group write), not the programs or "
                  f"their folder: { {n: oct(m) for n, m in modes.items()} }")
    probe = os.path.join(work, "dacl_probe.exe")
    built = run(MINGW_GCC[arch], "-Wall", "-Wextra", "-Werror", "-O2", "-o", probe, DACL_PROBE)
    if built.returncode == 0:
        wine_to_file(os.path.join(work, "dacl.txt"), probe, f"{installed_win}\\VYXService.dat")
        for line in open(os.path.join(work, "dacl.txt"), errors="replace").read().splitlines():
            if not re.search(r":fixme:|:err:", line):
                print(f"     | Wine's DACL of VYXService.dat after the grant: {line}")
    wine_to_file(os.path.join(work, "sc-start.log"), "sc", "start", service)
    checks.expect(wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60),
                  f"msi {arch}: sc start {service}: RUNNING")
    trace = os.path.join(prefix, "drive_c", f"vyx-msi-logs-{arch}", f"trace %PATH%;{arch}.log")
    checks.expect(wait_for(lambda: os.path.exists(trace), 30),
                  f"msi {arch}: the service traces to the DEBUGLOG path as given, %PATH% unexpanded")

    # The same package again, then a repair (REINSTALL=ALL REINSTALLMODE=amus, what /fa stands for: Wine's
    # msiexec answers /fa with 1605): the registration as it was, the service running again, the file as the
    # service keeps it.
    for what, args in (("reinstall", ("/i", path)), ("repair", ("/i", path, "REINSTALL=ALL", "REINSTALLMODE=amus"))):
        kept = read_bytes(dat)
        rc, log = msiexec(checks, work, what, *args)
        checks.expect(reg_values(work, SERVICES_KEY + service) == registration,
                      f"msi {arch}: the {what} leaves the registration as it was: {reg_values(work, SERVICES_KEY + service)}")
        checks.expect(wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60),
                      f"msi {arch}: {service} runs after the {what}")
        checks.expect(settings_of(read_bytes(dat)) == settings_of(kept),
                      f"msi {arch}: the {what} leaves VYXService.dat's settings")

    # The next version, made as a release is: scripts/set-version in a copy of the sources, then the package
    # built there. It replaces the older product and its programs with the service stopped, keeps the
    # registration as it is and starts the service again; the one key given changes, nothing else.
    newer = newer_version(version)
    newer_msi, made = build_version(work, arch, newer)
    checks.expect(not made, f"msi {arch}: version {newer}, set with scripts/set-version, builds its package: {made}")
    if made:
        return
    newer_files = os.path.join(work, f"extracted-{newer}")
    run("msiextract", "-C", newer_files, newer_msi)
    marked = next((read_bytes(os.path.join(base, "VYXService.exe")) for base, _, names in os.walk(newer_files)
                   if "VYXService.exe" in names), None)
    checks.expect(marked not in (None, shipped["VYXService.exe"]),
                  f"msi {arch}: the {newer} package's VYXService.exe is another program than {version}'s")
    new_code = dict(row[:2] for row in msi_table(newer_msi, "Property")).get("ProductCode")
    products.append(new_code)
    stops_before = (read_bytes(marker[0]) or b"").split().count(b"end")
    before = settings_of(read_bytes(dat))
    rc, log = msiexec(checks, work, "upgrade", "/i", newer_msi, "INCREMENTVAL=9")
    checks.expect(icacls_calls(work, "upgrade") == [[installed_win + "\\"] + MSI_RIGHTS],
                  f"msi {arch}: the upgrade set the rights of the same folder")
    checks.expect(read_bytes(os.path.join(installed, "VYXService.exe")) == marked,
                  f"msi {arch}: the upgrade installed the newer VYXService.exe")
    # Windows' installer runs the old package's removal with UPGRADINGPRODUCTCODE set, and that removal
    # keeps the service; Wine's sets no UPGRADINGPRODUCTCODE, the removal removes it, and the new package
    # registers it again as VyxPrepare found it. Either way it ends as it was.
    kept_whole = f"vyxctl| Kept the registration of {service} as it is" in log
    print(f"     | the upgrade {'kept the registration' if kept_whole else 'registered the removed service again'}")
    checks.expect(reg_values(work, SERVICES_KEY + service) == registration,
                  f"msi {arch}: after the upgrade the registration is as it was: "
                  f"{reg_values(work, SERVICES_KEY + service)}")
    checks.expect((read_bytes(marker[0]) or b"").split().count(b"end") > stops_before
                  and wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60),
                  f"msi {arch}: {service} was stopped for the upgrade and runs again")
    checks.expect(settings_of(read_bytes(dat)) == before | {"incrementval": "9"},
                  f"msi {arch}: the upgrade changed only the incrementval line: {settings_of(read_bytes(dat))}")
    registered = {code: product_registered(code) for code in (product_code, new_code)}
    checks.expect(registered == {product_code: False, new_code: True},
                  f"msi {arch}: the newer product replaced the older one: {registered}")

    # The old package's side of an upgrade as Windows' installer runs it (REMOVE=ALL with UPGRADINGPRODUCTCODE,
    # which Wine's RemoveExistingProducts does not set): the service stopped, its registration left whole, the
    # programs gone; the package installed again then keeps that registration as it is.
    stops_before = (read_bytes(marker[0]) or b"").split().count(b"end")
    msiexec(checks, work, "upgrade-old-side", "/x", newer_msi, f"UPGRADINGPRODUCTCODE={product_code}")
    checks.expect(reg_values(work, SERVICES_KEY + service) == registration
                  and reg_values(work, EVENTLOG_KEY + service) is not None
                  and service_state(work, service) == SERVICE_STOPPED
                  and (read_bytes(marker[0]) or b"").split().count(b"end") == stops_before + 1,
                  f"msi {arch}: removed with UPGRADINGPRODUCTCODE, the package stops {service} and leaves it "
                  f"registered as it was: {reg_values(work, SERVICES_KEY + service)}")
    checks.expect(installed_files() == {"VYXService.dat"}, f"msi {arch}: and takes its programs away")
    rc, log = msiexec(checks, work, "upgrade-new-side", "/i", newer_msi)
    checks.expect(reg_values(work, SERVICES_KEY + service) == registration
                  and f"vyxctl| Kept the registration of {service} as it is" in log,
                  f"msi {arch}: installed again, the package keeps that registration as it is")
    wine_to_file(os.path.join(work, "sc-start2.log"), "sc", "start", service)
    checks.expect(wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60),
                  f"msi {arch}: sc start {service}: RUNNING")

    # The older package refuses to install over the newer one, and changes nothing.
    kept = read_bytes(dat)
    rc, log = msiexec(checks, work, "downgrade", "/i", path, succeeds=False)
    checks.expect(rc != 0 and f"VYX_NEWER_FOUND = {new_code}" in log,
                  f"msi {arch}: the older package finds the newer one installed and refuses: {rc}")
    checks.expect(read_bytes(os.path.join(installed, "VYXService.exe")) == marked and read_bytes(dat) == kept,
                  f"msi {arch}: and leaves the newer programs and the edited file")


    # The final removal stops the running service, removes it and the programs, leaves VYXService.dat, and says
    # so in its log.
    stops_before = (read_bytes(marker[0]) or b"").split().count(b"end")
    rc, log = msiexec(checks, work, "remove", "/x", newer_msi)
    checks.expect(reg_values(work, SERVICES_KEY + service) is None and reg_values(work, EVENTLOG_KEY + service) is None,
                  f"msi {arch}: {service} and its event-log source are gone")
    checks.expect((read_bytes(marker[0]) or b"").split().count(b"end") == stops_before + 1,
                  f"msi {arch}: the removal stopped the service first: {read_bytes(marker[0])}")
    checks.expect(f"vyxctl| Removed {service}" in log and "VYXService.dat is kept" in log,
                  f"msi {arch}: the removal's log says what it removed and what it kept")
    checks.expect(installed_files() == {"VYXService.dat"},
                  f"msi {arch}: only VYXService.dat is left in {installed}: {sorted(installed_files())}")
    checks.expect(settings_of(read_bytes(dat)) == settings_of(kept), f"msi {arch}: the removal left VYXService.dat")
    shutil.rmtree(installed, ignore_errors=True)
    check_msi_custom_folder(checks, path, version, arch, work, prefix, sleeper, files, properties.get("ProductCode"))

    # Last, as they leave Wine's installer data changed where its msiexec rolls nothing back: a repair, an
    # upgrade and a removal of the running service, each failing part-way.
    msiexec(checks, work, "install-again", "/i", path, *msi_properties(given | {"ACCOUNT": account}))
    wine_to_file(os.path.join(work, "sc-start-again.log"), "sc", "start", service)
    registration = reg_values(work, SERVICES_KEY + service) or {}
    checks.expect(wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60),
                  f"msi {arch}: installed again, {service} runs")
    # (v: the given package, not the cached one, as a repair with a changed package is run.) Wine's msiexec runs
    # no rollback for a repair: the service stays stopped, VYXService.dat as the failed repair left it, and the
    # failing copy cached; a repair with the package itself caches it again.
    def repaired():
        msiexec(checks, work, "repair-recache", "/i", path, "REINSTALL=ALL", "REINSTALLMODE=vamus")
        if service_state(work, service) != SERVICE_RUNNING:
            wine_to_file(os.path.join(work, "sc-start-repaired.log"), "sc", "start", service)
        checks.expect(wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60),
                      f"msi {arch}: {service} runs after the repair with the package itself")

    fails_as_it_found("a repair", path, "REINSTALL=ALL", "REINSTALLMODE=vamus", "INCREMENTVAL=9",
                      wine_keeps=("state", "VYXService.dat"), again=repaired)
    # Windows Installer rolls back the old product's removal with the rest (RemoveExistingProducts inside the
    # transaction); Wine's msiexec runs that removal as an install of its own, which stays done.
    def reinstalled():
        if not product_registered(product_code):
            msiexec(checks, work, "upgrade-failed-reinstall", "/i", path)
            wine_to_file(os.path.join(work, "sc-start-again.log"), "sc", "start", service)
            wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60)

    fails_as_it_found("an upgrade", newer_msi, "INCREMENTVAL=9",
                      wine_keeps=("files", "VYXService.exe", "products", "state"), again=reinstalled)
    # A removal whose vyxctl remove fails (a stand-in that exits 6, as vyxctl does when the service did not stop
    # in time) fails, and leaves the service registered and its programs in place.
    ctl = os.path.join(installed, "vyxctl.exe")
    real_ctl = read_bytes(ctl)
    exits6 = os.path.join(work, "exits6.c")
    open(exits6, "w").write('#include <stdio.h>\nint main(void) { puts("vyxctl: stand-in: left installed"); return 6; }\n')
    built = run(MINGW_GCC[arch], "-o", ctl, exits6)
    rc, log = msiexec(checks, work, "remove-fails", "/x", path, succeeds=False)
    checks.expect(built.returncode == 0 and rc in MSI_FAILED and "vyxctl| vyxctl: stand-in: left installed" in log,
                  f"msi {arch}: a removal whose vyxctl remove exits 6 fails ({rc}), with vyxctl's words in its log")
    checks.expect(reg_values(work, SERVICES_KEY + service) == registration,
                  f"msi {arch}: and leaves the service registered as it was: {reg_values(work, SERVICES_KEY + service)}")
    checks.expect(installed_files() >= MSI_FILES,
                  f"msi {arch}: and leaves the programs in place: {sorted(MSI_FILES - installed_files())} gone")
    if not product_registered(product_code):
        print(f"     | Wine: the failed removal leaves the product unregistered (Windows Installer rolls that back too)")
    reinstalled()
    open(ctl, "wb").write(real_ctl)

    # An upgrade that has to register the service again (Wine's msiexec removes it with the old version) with an
    # account that needs a password, which no property carries: it fails, and the old version's service is left
    # as it was (Windows Installer rolls the old version's removal back; Wine's msiexec does not, shown).
    user = ".\\" + pwd.getpwuid(os.getuid()).pw_name
    changer = os.path.join(work, "service_account.exe")
    run(MINGW_GCC[arch], "-Wall", "-Wextra", "-Werror", "-O2", "-o", changer, SERVICE_ACCOUNT)
    wine_to_file(os.path.join(work, "service-account.log"), changer, service, user, "x")
    with_password = reg_values(work, SERVICES_KEY + service) or {}
    rc, log = msiexec(checks, work, "upgrade-password", "/i", newer_msi, succeeds=False)
    now = reg_values(work, SERVICES_KEY + service)
    kept = rc == 0 and f"vyxctl| Kept the registration of {service} as it is" in log
    print(f"     | the upgrade {'kept the registration' if kept else 'had to register it again'}: {rc}")
    # Kept: nothing to register again, the upgrade stands. Registered again: it fails, its log says why, and
    # what is left of the service is the old one's (Wine's msiexec keeps the old version's removal: none).
    checks.expect(with_password.get("ObjectName") == user
                  and (now == with_password if kept else
                       rc in MSI_FAILED and "an account with a password is refused" in log
                       and now in (None, with_password)),
                  f"msi {arch}: an upgrade that cannot register {service} again as {user} fails (1603) and leaves "
                  f"no other registration: {rc} {now}")
    if not kept and now is None:
        print(f"     | Wine: the failed upgrade leaves {service} removed by the old version's removal, which Wine "
              f"does not roll back")
    if product_registered(product_code):
        msiexec(checks, work, "remove-last", "/x", path)
    shutil.rmtree(installed, ignore_errors=True)


def check_msi_custom_folder(checks, path, version, arch, work, prefix, sleeper, sources, product_code):
    """INSTALLDIR given: a folder directly under C:\\ (whose inherited rights would let every user write it), with
    a blank in its path, and a VYXService.dat put there first, which the package keeps and registers. A
    failing rights step fails the install and registers nothing; the removal, given no folder, finds the
    custom one, stops and removes the service and the programs there."""
    folder_win = f"C:\\vyx apps\\{arch}"
    folder = os.path.join(prefix, "drive_c", "vyx apps", arch)
    exe_path = folder_win + "\\VYXService.exe"
    server = f"custom{arch}"
    service = server + "Service"
    os.makedirs(folder, exist_ok=True)
    # Its commands' program in a folder with a blank, quoted in the file (no property could carry it whole
    # under every installer).
    prepared, marker = sample_server(prefix, sleeper, server, "vyx msi server")
    dat = os.path.join(folder, "VYXService.dat")
    open(dat, "wb").write(prepared)

    def files():
        return set(os.listdir(folder)) if os.path.isdir(folder) else set()

    def product_registered():
        return reg_values(work, PRODUCTS_KEY + packed_code(product_code)) is not None

    # The package made anew from the shipped source and files, with a refusing icacls.exe in its place.
    refuser_dir = os.path.join(prefix, "drive_c", "vyx-icacls")
    os.makedirs(refuser_dir, exist_ok=True)
    built = run(MINGW_GCC[arch], "-Wall", "-Wextra", "-Werror", "-O2", "-o", os.path.join(refuser_dir, "icacls.exe"),
                ICACLS_REFUSER)
    wxs = open(MSI_WXS).read()
    refusing = wxs.replace("[$(var.SystemFolder)]icacls.exe", "[WindowsVolume]vyx-icacls\\icacls.exe")
    refusing_wxs = os.path.join(work, "refusing.wxs")
    open(refusing_wxs, "w").write(refusing)
    refusing_msi = os.path.join(work, f"refusing-{arch}.msi")
    made = make_msi(sources, arch, version, refusing_msi, refusing_wxs)
    checks.expect(built.returncode == 0 and not made and refusing != wxs,
                  f"msi {arch}: a package whose icacls.exe refuses: {built.stderr.strip()} {made}")
    rc, _ = msiexec(checks, work, "custom-refused", "/i", refusing_msi, f"INSTALLDIR={folder_win}", succeeds=False)
    calls_log = os.path.join(refuser_dir, "calls.txt")
    calls = [line.split(" | ") for line in open(calls_log).read().splitlines()] if os.path.exists(calls_log) else []
    shutil.rmtree(refuser_dir, ignore_errors=True)
    checks.expect(calls == [[folder_win + "\\"] + MSI_RIGHTS],
                  f"msi {arch}: INSTALLDIR={folder_win}: icacls is given that folder and the rights: {calls}")
    refused_code = dict(row[:2] for row in msi_table(refusing_msi, "Property")).get("ProductCode")
    checks.expect(rc != 0 and reg_values(work, SERVICES_KEY + service) is None
                  and reg_values(work, PRODUCTS_KEY + packed_code(refused_code)) is None,
                  f"msi {arch}: icacls refusing fails the install ({rc}), no service and no product registered")
    checks.expect(files() == {"VYXService.dat"} and read_bytes(dat) == prepared,
                  f"msi {arch}: and the programs rolled back, the prepared VYXService.dat left: {sorted(files())}")

    msiexec(checks, work, "custom-install", "/i", path, f"INSTALLDIR={folder_win}")
    checks.expect(icacls_calls(work, "custom-install") == [[folder_win + "\\"] + MSI_RIGHTS],
                  f"msi {arch}: the rights of {folder_win} set by icacls: {icacls_calls(work, 'custom-install')}")
    checks.expect(files() == MSI_FILES | {"VYXService.dat"} and read_bytes(dat) == prepared,
                  f"msi {arch}: the programs in {folder_win}, the prepared VYXService.dat kept: {sorted(files())}")
    default = os.path.join(prefix, "drive_c", MSI_PROGRAM_FILES[arch][1], "vyx")
    checks.expect(not os.path.exists(default), f"msi {arch}: nothing in the default folder")
    registration = reg_values(work, SERVICES_KEY + service) or {}
    checks.expect(registration.get("ImagePath") == f'"{exe_path}"',
                  f"msi {arch}: the package registered {service} from the prepared file, quoted: "
                  f"{registration.get('ImagePath')}")
    wine_to_file(os.path.join(work, "sc-start-custom.log"), "sc", "start", service)
    checks.expect(wait_for(lambda: service_state(work, service) == SERVICE_RUNNING, 60),
                  f"msi {arch}: sc start {service}: RUNNING")

    msiexec(checks, work, "custom-remove", "/x", path)
    checks.expect(reg_values(work, SERVICES_KEY + service) is None and reg_values(work, EVENTLOG_KEY + service) is None,
                  f"msi {arch}: the removal found {folder_win}: {service} and its event-log source are gone")
    checks.expect((read_bytes(marker) or b"").split() == [b"start", b"end"],
                  f"msi {arch}: the removal stopped the service first: {read_bytes(marker)}")
    checks.expect(files() == {"VYXService.dat"} and not product_registered(),
                  f"msi {arch}: only VYXService.dat is left in {folder_win}, the product is gone: {sorted(files())}")
    shutil.rmtree(os.path.join(prefix, "drive_c", "vyx apps"), ignore_errors=True)


# -- Signing ---------------------------------------------------------------------------------------------
# scripts/package is run again here into a folder of its own, on the same builds: without a certificate,
# and with a throwaway self-signed one made here in each of the two forms it takes. Every shipped PE file
# (the ZIP's and each MSI's) and both MSIs must then carry a valid signature from that certificate.

SIGNING_VARIABLES = ("VYX_SIGN_PKCS12", "VYX_SIGN_KEY", "VYX_SIGN_CERT", "VYX_SIGN_PASSWORD_FILE",
                     "VYX_SIGN_TIMESTAMP_URL")
UNSIGNED_LINE = "== unsigned: no certificate given (VYX_SIGN_PKCS12, or VYX_SIGN_KEY and VYX_SIGN_CERT)"


def windows_files(out, version, work):
    """(label, path) of each shipped Windows file of the packages in out: the ZIP's and each MSI's PE files,
    and the MSIs themselves."""
    found = []
    unpacked = os.path.join(work, "zip")
    with zipfile.ZipFile(os.path.join(out, f"vyx-{version}-windows.zip")) as z:
        z.extractall(unpacked)
    for base, _, names in os.walk(unpacked):
        found += [(f"zip {os.path.relpath(os.path.join(base, n), unpacked)}", os.path.join(base, n))
                  for n in sorted(names) if n.endswith((".exe", ".dll"))]
    for arch in ("x64", "x86"):
        msi = os.path.join(out, f"vyx-{version}-{arch}.msi")
        found.append((f"msi {arch}", msi))
        extracted = os.path.join(work, f"msi-{arch}")
        run("msiextract", "-C", extracted, msi)
        for base, _, names in os.walk(extracted):
            found += [(f"msi {arch} {n}", os.path.join(base, n)) for n in sorted(names) if n.endswith((".exe", ".dll"))]
        actions = os.path.join(work, f"vyxmsi-{arch}.dll")
        with open(actions, "wb") as stream:
            subprocess.run(["msiinfo", "extract", msi, MSI_ACTIONS], stdout=stream)
        found.append((f"msi {arch} {MSI_ACTIONS}", actions))
    return found


def check_signed(checks, version, work):
    subject = f"/CN=VYX package test {os.getpid()}-{os.urandom(4).hex()}"
    key, cert, p12, password = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "cert.p12", "password.txt"))
    open(password, "w").write("throwaway " + os.urandom(4).hex() + "\n")
    made = [run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                "-subj", subject, "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"),
            run("openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", f"file:{password}")]
    checks.expect(all(m.returncode == 0 for m in made),
                  f"signed: openssl makes a self-signed certificate: {[m.stderr[-200:] for m in made if m.returncode]}")
    ways = [("no certificate", {}),
            ("a PKCS#12 file and its password file", {"VYX_SIGN_PKCS12": p12, "VYX_SIGN_PASSWORD_FILE": password}),
            ("a key and its certificate", {"VYX_SIGN_KEY": key, "VYX_SIGN_CERT": cert})]
    for i, (way, variables) in enumerate(ways):
        out, log = os.path.join(work, f"out-{i}"), os.path.join(work, f"package-{i}.log")
        env = {k: v for k, v in os.environ.items() if k not in SIGNING_VARIABLES} | variables
        with open(log, "w") as said:
            rc = subprocess.run([os.path.join(ROOT, "scripts", "package"), out], env=env, stdout=said,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
        lines = open(log).read().splitlines()
        unsigned = [line for line in lines if "unsigned" in line]
        checks.expect(rc == 0 and unsigned == ([UNSIGNED_LINE] if not variables else []),
                      f"signed: scripts/package with {way} ends with 0, unsigned said once only without one: "
                      f"{rc} {unsigned} {lines[-3:] if rc else ''}")
        if rc != 0:
            continue
        files = windows_files(out, version, os.path.join(work, f"files-{i}"))
        checks.expect(len(files) == 3 * len(WINDOWS_ARCHES) + 2 * 5,
                      f"signed: {way}: three PE files in the ZIP for each of {', '.join(WINDOWS_ARCHES)}, "
                      f"five files each MSI (its custom actions' DLL among them): "
                      f"{[label for label, _ in files]}")
        for package in (f"vyx-{version}-windows.zip", f"vyx-{version}-x64.msi", f"vyx-{version}-x86.msi"):
            shipped, place = sbom_package_files(os.path.join(out, package)), sbom_place(package)
            try:
                wrong = sbom_mismatches(json.loads(shipped.get(place, b"")), shipped, place)
            except ValueError as e:
                wrong = [f"{place}: {e}"]
            checks.expect(not wrong, f"signed: {way}: {package}'s bill of materials has its files as shipped: "
                                     f"{wrong} differ")
        for label, path in files:
            verified = run("osslsigncode", "verify", "-CAfile", cert, "-in", path)
            said = verified.stdout + verified.stderr
            if variables:
                checks.expect(verified.returncode == 0 and "Signature verification: ok" in said
                              and f"Subject: {subject}\n" in said,
                              f"signed: {way}: {label} carries a valid signature by {subject}: {said[-300:]!r}")
            else:
                checks.expect(verified.returncode != 0 and "Unable to extract existing signature" in said,
                              f"signed: {way}: {label} carries no signature: {said[-200:]!r}")


# -- Reproducible packages and their bills of materials ---------------------------------------------------
# The sources as they are here (tracked and new files, no build) are copied to another folder whose path has
# a blank, and scripts/package is run there on builds of its own, with reprotest's variations: another
# folder, umask 077, the clock three days on (libfaketime), another time zone and locale. Every package and
# every bill of materials must be the same bytes as the ones given; diffoscope reports where one is not.

# The clock runs three days ahead (libfaketime) for everything but file times, which the build's tools compare.
REBUILD_VARIATIONS = {"TZ": "Pacific/Chatham", "LC_ALL": "fr_FR.UTF-8", "NO_FAKE_STAT": "1"}
REBUILD_CLOCK = ["faketime", "-f", "+3d"]
SPDX_DOCUMENT_FIELDS = ["spdxVersion", "dataLicense", "SPDXID", "name", "documentNamespace", "creationInfo"]
SPDX_PACKAGE_FIELDS = ["name", "SPDXID", "downloadLocation", "filesAnalyzed", "versionInfo", "licenseConcluded",
                       "licenseDeclared", "copyrightText"]
SPDX_FILE_FIELDS = ["fileName", "SPDXID", "checksums", "licenseConcluded", "copyrightText"]
# SPDX's lists of license and exception identifiers, as Debian ships them (node-spdx-license-ids,
# node-spdx-exceptions).
SPDX_LICENSE_IDS = "/usr/share/nodejs/spdx-license-ids/index.json"
SPDX_EXCEPTION_IDS = "/usr/share/nodejs/spdx-exceptions/index.json"


def unknown_licenses(doc):
    """The identifiers in the document's license expressions that are neither on SPDX's lists nor a
    LicenseRef- that the document defines."""
    known = set(json.load(open(SPDX_LICENSE_IDS))) | set(json.load(open(SPDX_EXCEPTION_IDS)))
    known |= {"NOASSERTION", "NONE"} | {i.get("licenseId") for i in doc.get("hasExtractedLicensingInfos", [])}
    expressions = [e.get(f) for e in doc.get("packages", []) + doc.get("files", [])
                   for f in ("licenseConcluded", "licenseDeclared")] + [doc.get("dataLicense")]
    words = {w for e in expressions if e for w in re.split(r"[\s()]+", e) if w and w not in ("AND", "OR", "WITH")}
    return sorted(words - known)


def source_date_epoch():
    """The time the packages must carry: the environment's SOURCE_DATE_EPOCH, else the last commit's."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(run("git", "-C", ROOT, "log", "-1", "--format=%ct").stdout.strip())


def package_names(version):
    return ([f"vyx-{version}-windows.zip", f"vyx-{version}-x64.msi", f"vyx-{version}-x86.msi"]
            + [name for _, name, _ in linux_packages(version)])


def check_times(checks, packages, version):
    """Every archive member carries SOURCE_DATE_EPOCH (the ZIP's DOS time in UTC, to its two seconds)."""
    epoch = source_date_epoch()
    for name in package_names(version):
        path = os.path.join(packages, name)
        if name.endswith(".zip"):
            with zipfile.ZipFile(path) as z:
                times = {calendar.timegm(i.date_time + (0, 0, 0)) for i in z.infolist()}
            want = {epoch + epoch % 2}  # DOS times have two-second steps; zip rounds up
        elif name.endswith(".msi"):
            info = run("msiinfo", "suminfo", path, env=dict(os.environ, TZ="UTC")).stdout
            stamps = set(re.findall(r"^(?:Created|Last saved): (.*)$", info, re.M))
            times = {calendar.timegm(time.strptime(s, "%a %b %d %H:%M:%S %Y")) for s in stamps}
            want = {epoch}
        else:
            data = open(path, "rb").read() if name.endswith(".tar.gz") else \
                subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True).stdout
            with tarfile.open(fileobj=io.BytesIO(data)) as t:
                times = {m.mtime for m in t.getmembers()} | {f"{m.uid}:{m.gid}" for m in t.getmembers()}
            want = {epoch, "0:0"}
        checks.expect(times == want, f"reproducible: {name}: every time SOURCE_DATE_EPOCH {epoch}, owner root: "
                                     f"{sorted(map(str, times))}")


def sbom_place(name):
    """Where the package named name ships its bill of materials: at the top of an archive, with the package's
    own name; in a DEB's documentation folder; beside the programs an MSI installs, one name for every version."""
    if name.endswith(".msi"):
        return "vyx.spdx.json"
    if name.endswith(".deb"):
        return f"usr/share/doc/libloftmeter-jni/{name.removesuffix('.deb')}.spdx.json"
    stem = name.removesuffix(".zip").removesuffix(".tar.gz")
    return f"{stem}/{stem}.spdx.json"


def sbom_mismatches(doc, shipped, own, not_installed=()):
    """The files that the document and shipped ({name: bytes}) do not agree on: listed with another SHA-256,
    listed but not shipped, or shipped but not listed. own, the document itself, is in no list; not_installed
    may be listed without being in shipped (an MSI's custom-action DLL, next to the installed files)."""
    listed = {f.get("fileName", "").removeprefix("./"): {c["algorithm"]: c["checksumValue"] for c in f["checksums"]}
              for f in doc.get("files", [])}
    return sorted(n for n in (set(listed) | set(shipped)) - {own}
                  if not (n in not_installed and n not in shipped)
                  and (n not in shipped or listed.get(n, {}).get("SHA256") != hashlib.sha256(shipped[n]).hexdigest()))


def check_sbom(checks, packages, version):
    """The one bill of materials each package ships: SPDX 2.3's required fields, the package by name, version
    and license, every other file it ships with its SHA-256, every binary linked to its runtime components,
    and the notices shipped."""
    for name in package_names(version):
        path = os.path.join(packages, name)
        shipped = sbom_package_files(path)
        place = sbom_place(name)
        found = sorted(n for n in shipped if n.endswith(".spdx.json"))
        checks.expect(found == [place], f"sbom: {name}: one bill of materials, {place}: {found}")
        try:
            doc = json.loads(shipped[place])
        except (KeyError, ValueError) as e:
            checks.expect(False, f"sbom: {name}: {place} parses: {e!r}")
            continue
        missing = [f for f in SPDX_DOCUMENT_FIELDS if f not in doc]
        created = doc.get("creationInfo", {})
        checks.expect(not missing and doc.get("spdxVersion") == "SPDX-2.3" and doc.get("dataLicense") == "CC0-1.0"
                      and doc.get("SPDXID") == "SPDXRef-DOCUMENT" and created.get("creators")
                      and created.get("created") == time.strftime("%Y-%m-%dT%H:%M:%SZ",
                                                                   time.gmtime(source_date_epoch())),
                      f"sbom: {name}: an SPDX 2.3 document with its required fields: missing {missing}")
        packages_by_id = {p.get("SPDXID"): p for p in doc.get("packages", [])}
        files_by_id = {f.get("SPDXID"): f for f in doc.get("files", [])}
        unknown = unknown_licenses(doc)
        checks.expect(not unknown, f"sbom: {name}: every license an SPDX identifier or one it defines: {unknown}")
        incomplete = [p.get("SPDXID") for p in packages_by_id.values() if any(f not in p for f in SPDX_PACKAGE_FIELDS)]
        incomplete += [f.get("SPDXID") for f in files_by_id.values() if any(k not in f for k in SPDX_FILE_FIELDS)]
        checks.expect(not incomplete, f"sbom: {name}: every package and file with its required fields: {incomplete}")
        described = [packages_by_id.get(i, {}) for i in doc.get("documentDescribes", [])]
        own = described[0] if len(described) == 1 else {}
        checks.expect(own.get("name") == name and own.get("packageFileName") == name
                      and own.get("versionInfo") == version and own.get("licenseDeclared") == "Apache-2.0",
                      f"sbom: {name}: describes the package, {version}, Apache-2.0")
        wrong = sbom_mismatches(doc, shipped, place)
        checks.expect(len(shipped) > 1 and not wrong,
                      f"sbom: {name}: every other shipped file with its SHA-256: {wrong} differ")
        relationships = doc.get("relationships", [])
        ids = {f["fileName"].removeprefix("./"): i for i, f in files_by_id.items()}
        binaries = [n for n in shipped if re.search(r"\.(exe|dll|so\.1)$", n)]
        for binary in binaries:
            linked = {packages_by_id.get(r["relatedSpdxElement"], {}).get("name", "?").split(":")[0]
                      for r in relationships if r["spdxElementId"] == ids.get(binary)
                      and r["relationshipType"] == "STATIC_LINK"}
            # arm64: the runtime built from Debian's mingw-w64 and llvm-toolchain-19 sources.
            want = ({"mingw-w64-arm64-runtime", "llvm-toolchain-19-arm64-runtime"} if "/arm64/" in binary
                    else {"mingw-w64-x86-64-dev", "gcc-mingw-w64-x86-64-posix"} if "x64" in binary or "x64" in name
                    else {"mingw-w64-i686-dev", "gcc-mingw-w64-i686-posix"} if binary.endswith((".exe", ".dll"))
                    else set())
            licensed = all(packages_by_id.get(r["relatedSpdxElement"], {}).get("licenseDeclared", "NOASSERTION")
                           != "NOASSERTION" for r in relationships if r["spdxElementId"] == ids.get(binary)
                           and r["relationshipType"].endswith("_LINK"))
            checks.expect(linked and want <= linked and licensed,
                          f"sbom: {name}: {binary} statically linked to {sorted(want) or 'the start-up files'}, "
                          f"each with a license: {sorted(linked)}")
        notices = [n for n in shipped if os.path.basename(n).startswith("THIRD-PARTY-NOTICES")]
        text = open(os.path.join(ROOT, "packaging", "THIRD-PARTY-NOTICES.txt"), "rb").read()
        line_end = b"\r\n" if name.startswith("vyx-") else b"\n"
        checks.expect(len(notices) == 1 and shipped[notices[0]] == text.replace(b"\n", line_end),
                      f"notices: {name}: THIRD-PARTY-NOTICES shipped as written: {notices}")


def sbom_package_files(path):
    """{path inside the package: bytes} of every regular file in it, unpacked by the packages' own tools; of
    an MSI, the files it installs by name, and the custom actions' DLL from its Binary table as vyxmsi.dll."""
    with tempfile.TemporaryDirectory(prefix="vyx-sbom-") as work:
        if path.endswith(".zip"):
            run("unzip", "-q", path, "-d", work)
        elif path.endswith(".tar.gz"):
            run("tar", "-xzf", path, "-C", work)
        elif path.endswith(".deb"):
            run("dpkg-deb", "-x", path, work)
        else:
            run("msiextract", "-C", work, path)
            files = {os.path.basename(name): open(os.path.join(work, name), "rb").read() for name in files_under(work)}
            files["vyxmsi.dll"] = subprocess.run(["msiinfo", "extract", path, MSI_ACTIONS], capture_output=True).stdout
            return files
        return {name: open(os.path.join(work, name), "rb").read() for name in files_under(work)
                if not os.path.islink(os.path.join(work, name))}


def check_reproducible(checks, packages, version, work):
    check_times(checks, packages, version)
    check_sbom(checks, packages, version)
    source = os.path.join(work, "second clone", "vyx")
    copy_sources(source)
    out = os.path.join(work, "packages")
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(source_date_epoch()), **REBUILD_VARIATIONS)
    env = {k: v for k, v in env.items() if k not in SIGNING_VARIABLES}
    log = os.path.join(work, "package.log")
    started = time.monotonic()
    with open(log, "w") as said:
        rc = subprocess.run([*REBUILD_CLOCK, os.path.join(source, "scripts", "package"), out], env=env, stdout=said,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, preexec_fn=lambda: os.umask(0o077),
                            cwd=work).returncode
    print(f"     | the second build took {time.monotonic() - started:.0f} s")
    checks.expect(rc == 0, f"reproducible: scripts/package in {source} ends with 0: {rc} "
                           f"{open(log).read().splitlines()[-5:] if rc else ''}")
    if rc != 0:
        return
    for name in package_names(version):
        first, second = os.path.join(packages, name), os.path.join(out, name)
        same = os.path.isfile(second) and open(first, "rb").read() == open(second, "rb").read()
        checks.expect(same, f"reproducible: {name} is the same bytes when built again")
        if not same and os.path.isfile(second):
            report = subprocess.run(["diffoscope", "--no-progress", "--text", "-", first, second],
                                    capture_output=True, text=True, timeout=900, stdin=subprocess.DEVNULL)
            for line in report.stdout.splitlines()[:400]:
                print("     | " + line)


def project_version():
    """The version every package is built with: project(... VERSION X.Y.Z) in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as lists:
        return re.search(r"^project\(.*\bVERSION ([0-9.]+)\)", lists.read(), re.M).group(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("packages")
    parser.add_argument("--version", default=project_version(),
                        help="the packages' version (default: project(VERSION) in CMakeLists.txt)")
    parser.add_argument("--sleeper", default=os.path.join(ROOT, "build", "mingw-x64", "tests", "winservice",
                                                          "vyx_sleeper.exe"),
                        help="the sample server's command that the installed services run")
    parser.add_argument("--only", help="the kinds to check, comma-separated (zip, msi-x64, signed, ...)")
    args = parser.parse_args()
    v = args.version
    packages = [
        ("zip", f"vyx-{v}-windows.zip", check_zip),
        *linux_packages(v),
    ]
    for arch in ("x64", "x86"):
        packages.append((f"msi-{arch}", f"vyx-{v}-{arch}.msi",
                         lambda checks, path, version, work, arch=arch: check_msi(checks, path, version, work, arch,
                                                                                  args.sleeper)))
    packages.append(("signed", None, lambda checks, path, version, work: check_signed(checks, version, work)))
    packages.append(("reproducible", None,
                     lambda checks, path, version, work: check_reproducible(checks, args.packages, version, work)))
    if args.only:
        packages = [p for p in packages if p[0] in args.only.split(",")]
    passed = failed = 0
    for kind, name, check in packages:
        checks = Checks()
        path = os.path.join(args.packages, name or "")
        print(f"== {kind}: {name or 'scripts/package run again'}", flush=True)
        if name and not os.path.isfile(path):
            checks.expect(False, f"{kind}: {path} exists")
        else:
            with tempfile.TemporaryDirectory(prefix=f"vyx-{kind}-") as work:
                try:
                    check(checks, path, v, work)
                except Exception as stopped:  # one kind's fault leaves the others to be checked
                    for line in traceback.format_exc().splitlines():
                        print(f"     | {line}")
                    checks.expect(False, f"{kind}: the checks ran to their end: {stopped!r}")
        if checks.exit_code() == 0:
            passed += 1
        else:
            failed += 1
    print(f"packages: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
