#!/usr/bin/env python3
"""Unpacks each package that scripts/package made and holds what it ships.

  package_test.py PACKAGE_DIR [--version V]

Windows ZIP: exactly the expected files; each VYXService.exe, vyxctl.exe and loftmeter.dll of the width
its folder names, with the import table, manifest and exports that the binaries' own checks hold; the sample
VYXService.dat and the install guide with Windows line ends; the sample sets exactly the intended keys
(no comment line sets one) and names every key, and, read by the packaged VYXService.exe itself under
Wine (WINEPREFIX), comes back as exactly those settings while the program, started from a console, ends
with 1063.
One TGZ for each Linux platform (linux-x86_64, linux-aarch64, linux-x86_64-musl) and a DEB for amd64 and
for arm64, each library of its platform's ELF machine and C library; the aarch64 library is loaded by
Debian's arm64 JVM under qemu-aarch64, the musl one, for which there is no JVM here, by the tests' C driver
built with musl-gcc.
Linux TGZ and DEB: exactly the expected files, libloftmeter.so a link to libloftmeter.so.1, the soname,
needed libraries and visible symbols held by the library's own check, the DEB's control fields, and a
real JVM that loads the unpacked library by System.loadLibrary and calls both methods.

Prints one line per check, then "packages: N passed, M failed" (one per package).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "passwordreader"))
from checks import Checks  # noqa: E402

BINARY_CHECK = os.path.join(ROOT, "tests", "passwordreader", "binary_check.py")
SERVICE_CHECK = os.path.join(ROOT, "tests", "service", "check_binary.py")
OBJDUMP = {"x64": "x86_64-w64-mingw32-objdump", "x86": "i686-w64-mingw32-objdump"}
PE_FORMAT = {"x64": "pei-x86-64", "x86": "pei-i386"}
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
    """The packaged program, started from a console, reads and rewrites the sample beside it."""
    prefix = os.environ.get("WINEPREFIX")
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
                       stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
    exits = re.findall(r"^exit=(\d+)", open(log, errors="replace").read().replace("\r", ""), re.M)
    checks.expect(exits[-1:] == [ERROR_FAILED_SERVICE_CONTROLLER_CONNECT],
                  f"{arch}: VYXService.exe from a console ends with 1063: {exits}")
    rewritten = open(os.path.join(app, "VYXService.dat"), "rb").read()
    expected = "".join(line + "\r\n" for line in settings_lines).encode()
    checks.expect(rewritten == expected,
                  f"{arch}: the program rewrote the sample to exactly its settings: {rewritten!r}")
    shutil.rmtree(app, ignore_errors=True)


def check_zip(checks, path, version, work):
    top = f"vyx-{version}-windows"
    with zipfile.ZipFile(path) as z:
        z.extractall(work)
        names = {n for n in z.namelist() if not n.endswith("/")}
    expected = {f"{top}/INSTALL.txt"}
    for arch in ("x64", "x86"):
        expected |= {f"{top}/service/{arch}/VYXService.exe", f"{top}/service/{arch}/VYXService.dat",
                     f"{top}/loftmeter/{arch}/loftmeter.dll"}
        expected |= {f"{top}/service/{arch}/vyxctl.exe"}
    checks.expect(names == expected, f"zip: exactly the shipped files: {sorted(names ^ expected)} differ")
    unpacked = os.path.join(work, top)
    guide = open(os.path.join(unpacked, "INSTALL.txt"), "rb").read()
    checks.expect(b"\r\n" in guide and guide.count(b"\r\n") == guide.count(b"\n"),
                  "zip: INSTALL.txt with Windows line ends")
    checks.expect(b"sc create" in guide and version.encode() in guide,
                  "zip: INSTALL.txt tells how to register the service and names the version")
    samples = [open(os.path.join(unpacked, "service", a, "VYXService.dat"), "rb").read() for a in ("x64", "x86")]
    checks.expect(samples[0] == samples[1], "zip: the same sample VYXService.dat beside both programs")
    settings_lines = check_sample(checks, samples[0], "zip: sample VYXService.dat")
    for arch in ("x64", "x86"):
        exe = os.path.join(unpacked, "service", arch, "VYXService.exe")
        dll = os.path.join(unpacked, "loftmeter", arch, "loftmeter.dll")
        ctl = os.path.join(unpacked, "service", arch, "vyxctl.exe")
        for binary in (exe, ctl, dll):
            header = run(OBJDUMP[arch], "-f", binary).stdout
            checks.expect(f"file format {PE_FORMAT[arch]}" in header,
                          f"zip: {arch}/{os.path.basename(binary)} is {PE_FORMAT[arch]}")
        sub_check(checks, f"zip: {arch} VYXService.exe imports system DLLs only, asInvoker manifest",
                  SERVICE_CHECK, exe, OBJDUMP[arch])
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


def check_tgz(checks, path, version, work, platform):
    top = f"libloftmeter-jni-{version}-{platform}"
    with tarfile.open(path) as t:
        members = {m.name: m for m in t.getmembers()}
        t.extractall(work)
    names = {n for n, m in members.items() if not m.isdir()}
    expected = {f"{top}/lib/jni/libloftmeter.so.1", f"{top}/lib/jni/libloftmeter.so",
                f"{top}/share/doc/libloftmeter-jni/JAVA.txt"}
    checks.expect(names == expected, f"tgz: exactly the shipped files: {sorted(names ^ expected)} differ")
    check_linux_tree(checks, os.path.join(work, top), "tgz", "lib/jni", platform)


def check_deb(checks, path, version, work, platform):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Section"):
        fields[name] = run("dpkg-deb", "-f", path, name).stdout.strip()
    want = {"Package": "libloftmeter-jni", "Version": version, "Architecture": LINUX_PLATFORMS[platform][2],
            "Depends": "libc6",
            "Section": "java"}
    checks.expect(fields == want, f"deb: control fields {fields}")
    listing = run("dpkg-deb", "-c", path).stdout
    names = {line.split()[5].lstrip(".") for line in listing.splitlines() if not line.startswith("d")}
    expected = {"/usr/lib/jni/libloftmeter.so.1", "/usr/lib/jni/libloftmeter.so",
                "/usr/share/doc/libloftmeter-jni/JAVA.txt"}
    checks.expect(names == expected, f"deb: exactly the shipped files: {sorted(names ^ expected)} differ")
    extracted = run("dpkg-deb", "-x", path, work)
    checks.expect(extracted.returncode == 0, f"deb: unpacks: {extracted.stderr.strip()}")
    check_linux_tree(checks, work, "deb", "usr/lib/jni", platform)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("packages")
    parser.add_argument("--version", default="1.0.0")
    args = parser.parse_args()
    v = args.version
    packages = [
        ("zip", f"vyx-{v}-windows.zip", check_zip),
        *linux_packages(v),
    ]
    passed = failed = 0
    for kind, name, check in packages:
        checks = Checks()
        path = os.path.join(args.packages, name)
        print(f"== {kind}: {name}", flush=True)
        if not os.path.isfile(path):
            checks.expect(False, f"{kind}: {path} exists")
        else:
            with tempfile.TemporaryDirectory(prefix=f"vyx-{kind}-") as work:
                check(checks, path, v, work)
        if checks.exit_code() == 0:
            passed += 1
        else:
            failed += 1
    print(f"packages: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
