#!/usr/bin/env python3
"""scripts/set-version on a copy of the files it changes: a new version reaches CMakeLists.txt and a new
changelog entry that Debian's tools read, and the build's check passes; a version that is malformed, not above the
current one or above what Windows Installer compares is refused and changes nothing; sources whose changelog names
another version than the project are refused by the build's check, which says both."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FILES = ("CMakeLists.txt", "packaging/deb/changelog", "scripts/set-version", "cmake/version_check.cmake")

failed = 0


def expect(ok, what):
    global failed
    print(("ok   " if ok else "FAIL ") + what)
    failed += not ok


def tree(top):
    for name in FILES:
        os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), os.path.join(top, name))


def contents(top):
    return {name: open(os.path.join(top, name), "rb").read() for name in FILES}


def project_version(top):
    for line in open(os.path.join(top, "CMakeLists.txt")):
        if line.startswith("project("):
            return line.split("VERSION", 1)[1].strip(" )\n")
    return None


def check(top):
    return subprocess.run(["cmake", f"-DVYX_SOURCE_DIR={top}", "-P", os.path.join(top, "cmake/version_check.cmake")],
                          capture_output=True, text=True)


def set_version(top, *args):
    return subprocess.run([os.path.join(top, "scripts/set-version"), *args], capture_output=True, text=True)


with tempfile.TemporaryDirectory() as work:
    top = os.path.join(work, "src tree")
    tree(top)
    current = project_version(top)
    expect(check(top).returncode == 0, f"the sources as they are pass the check ({current})")
    major, minor, patch = map(int, current.split("."))
    newer = f"{major}.{minor}.{patch + 1}"

    done = set_version(top, newer, "A release made by the test.")
    log = subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(top, "packaging/deb/changelog"), "-SVersion"],
                         capture_output=True, text=True).stdout.strip()
    changes = subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(top, "packaging/deb/changelog"),
                              "-SChanges"], capture_output=True, text=True).stdout
    expect(done.returncode == 0 and project_version(top) == newer and log == newer
           and "A release made by the test." in changes,
           f"set-version {newer}: the project and the changelog's newest entry: {project_version(top)}, {log}: "
           f"{done.stderr.strip()}")
    expect(check(top).returncode == 0, f"and the check passes: {check(top).stderr.strip()}")

    before = contents(top)
    for bad in ("", "1.0", "1.0.0.1", "01.0.9", "1.0.x", current, newer, f"{major}.{minor}.{patch}",
                "256.0.0", "1.256.0", "1.0.65536"):
        refused = set_version(top, bad)
        expect(refused.returncode == 2 and refused.stderr.startswith("set-version: ") and contents(top) == before,
               f"set-version {bad!r} is refused and changes nothing: {refused.returncode} {refused.stderr.strip()}")

    cmake_lists = os.path.join(top, "CMakeLists.txt")
    text = open(cmake_lists).read().replace(f"VERSION {newer})", f"VERSION {major}.{minor}.{patch + 2})")
    open(cmake_lists, "w").write(text)
    refused = check(top)
    expect(refused.returncode != 0 and f"{major}.{minor}.{patch + 2}" in refused.stderr and newer in refused.stderr
           and "scripts/set-version" in refused.stderr,
           f"a project version the changelog does not name is refused, with both: {refused.stderr.strip()[:300]}")

sys.exit(1 if failed else 0)
