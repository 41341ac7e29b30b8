#!/usr/bin/env python3
"""Writes the bill of materials that goes into a package: an SPDX 2.3 JSON document.

  sbom.py TREE --name PACKAGE --version V --output PATH [--build KEY=BUILD_DIR]... [--skip DIR]...
          [--comment FILE=TEXT]...

TREE is the package's content as it will be packed (the archive's unpacked tree, the DEB's data tree,
the MSI's stage folder, after strip and signing); the document is written to TREE/PATH, where the package
ships it. It describes the package by its file name PACKAGE, version and license, every other regular
file in TREE (SHA-1 and SHA-256, as SPDX 2.3 asks for the SHA-1; --skip leaves out a folder of TREE that
the package does not ship as files, such as the DEB's control folder DEBIAN; --comment notes where a
file goes, such as an MSI's custom-action DLL that is carried but not installed), and, for each binary,
the third-party code that the linker put into it or binds it to: the link map beside the binary in its
build tree (cmake/reproducible.cmake) names every object and archive member taken in; each is traced to
the Debian package that installed it (dpkg -S), named with that package's version on this machine and its
license. STATIC_LINK for code copied into the binary (start-up objects, archive members), DYNAMIC_LINK
for the shared libraries it names as needed (readelf -d).

A document inside a package cannot hold the checksum of the package file that holds it, so it names the
package without one; the files it lists are what the package's checksum would stand for.

A binary is matched to its build by its path: a path with an x64, x86 or arm64 folder to the build given
as KEY x64, x86 or arm64, any other to the one build given. The arm64 runtime, built here from Debian's
source packages (scripts/mingw-arm64-runtime), is named by those source packages and their versions. GoogleTest links only into the tests, which no
package ships, so it is in no document. Everything in it follows from the tree and the build
machine's packages: built again from the same sources, it is the same bytes (SOURCE_DATE_EPOCH is its
creation time).
"""
import argparse
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import time

# The license of each Debian source package whose code goes into the binaries, as SPDX expressions.
# mingw-w64's runtime is ZPL-2.1 with its start-up code in the public domain (THIRD-PARTY-NOTICES).
LICENSES = {
    "mingw-w64": "ZPL-2.1 AND LicenseRef-public-domain",
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-12": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-12-cross": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "glibc": "LGPL-2.1-or-later",
    "cross-toolchain-base": "LGPL-2.1-or-later",
    "musl": "MIT",
    "llvm-toolchain-19": "Apache-2.0 WITH LLVM-exception",
}
PUBLIC_DOMAIN = {"licenseId": "LicenseRef-public-domain", "name": "public domain",
                 "extractedText": "The mingw-w64 runtime's start-up code (mingw-w64-crt/crt) is in the public "
                                  "domain: see THIRD-PARTY-NOTICES in the package."}
OUR_LICENSE = "Apache-2.0"
BINARY = re.compile(r"(\.exe|\.dll|\.so(\.\d+)*)$")


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def tree_files(tree, skip, output):
    """{name relative to tree: bytes} of every regular file the package ships (links left out: they hold
    no bytes), the document itself and the skipped folders left out."""
    files = {}
    for base, dirs, names in os.walk(tree):
        rel = os.path.relpath(base, tree)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel, d)) not in skip]
        for n in names:
            full = os.path.join(base, n)
            name = os.path.normpath(os.path.join(rel, n))
            if not os.path.islink(full) and os.path.isfile(full) and name != output:
                files[name] = open(full, "rb").read()
    return dict(sorted(files.items()))


def built_runtime(path):
    """(name, version, source package) of a file of the Windows arm64 runtime, which
    scripts/mingw-arm64-runtime builds from Debian's source packages (its sysroot names their versions in
    VERSIONS), or None: LLVM's runtimes (libc++, libc++abi, libunwind, compiler-rt's builtins) come from
    llvm-toolchain-19, everything else (start-up objects, C runtime, import libraries) from mingw-w64."""
    folder = os.path.dirname(os.path.normpath(path))
    while folder != os.path.dirname(folder):
        versions = os.path.join(folder, "VERSIONS")
        if os.path.isfile(versions) and os.path.isfile(os.path.join(folder, "..", "complete")):
            known = dict(line.split() for line in open(versions) if line.strip())
            llvm = re.match(r"lib(c\+\+|c\+\+abi|unwind|clang_rt\.)", os.path.basename(path))
            source = "llvm-toolchain-19" if llvm else "mingw-w64"
            return f"{source}-arm64-runtime", known[source], source
        folder = os.path.dirname(folder)
    return None


def debian_package(path):
    """(package, version, source package) of the Debian package that installed path (or of the source
    package the arm64 runtime was built from), or None."""
    built = built_runtime(path)
    if built:
        return built
    candidates = [os.path.normpath(path), os.path.realpath(path)]
    candidates += [c.removeprefix("/usr") for c in candidates if c.startswith("/usr/lib")]
    for c in candidates:
        found = run("dpkg", "-S", c)
        if found.returncode == 0:
            name = found.stdout.split(": ")[0]
            query = run("dpkg-query", "-W", "-f", "${Version}\t${source:Package}", name)
            version, source = query.stdout.split("\t")
            return name, version, source
    return None


def linked(binary_name, build):
    """[(relationship, file on the build machine)] of what the link map of binary_name's target shows."""
    target = {"libloftmeter.so.1": "loftmeter"}.get(binary_name, re.sub(r"\.(exe|dll)$", "", binary_name))
    maps = glob.glob(os.path.join(build, "**", f"{target}.map"), recursive=True)
    maps = [m for m in maps if "/CMakeFiles/" not in m]
    if len(maps) != 1:
        raise SystemExit(f"sbom: one link map {target}.map in {build} expected: {maps}")
    text = open(maps[0]).read()
    found = []
    if text.startswith("Address "):
        return lld_linked(text, build)
    members = text.split("\nMemory Configuration")[0]
    for archive in sorted(set(re.findall(r"^(/\S+\.a)\(\S+\)$", members, re.M))):
        found.append(("STATIC_LINK", archive))
    for obj in sorted(set(re.findall(r"^LOAD (/\S+\.o)$", text, re.M))):
        found.append(("STATIC_LINK", obj))
    loaded = re.findall(r"^LOAD (/\S+\.so[.\d]*)$", text, re.M)
    output = re.search(r"^OUTPUT\((\S+) ", text, re.M)
    if output:
        built = os.path.join(os.path.dirname(maps[0]), output.group(1))
        if not os.path.exists(built):
            built = os.path.join(build, output.group(1))
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", run("readelf", "-d", built).stdout)
        for lib in needed:
            found += [("DYNAMIC_LINK", so) for so in loaded if os.path.basename(so) == lib][:1]
    return found


def archive_members(archive):
    return run("llvm-ar-19", "t", archive).stdout.split()


def lld_linked(text, build):
    """What lld's COFF link map shows: one line per input section, "FILE:(SECTION)" for an object given
    by its path, "MEMBER:(SECTION)" for an archive member, named without its archive. A member is found
    in the archives of the runtime folder whose lib/ the start-up objects came from (the C++ library
    without exceptions, lib/lean, first: the shipped programs link that one); members of the build's
    own archives are our code."""
    inputs = set(re.findall(r"^[0-9a-f]+ +[0-9a-f]+ +\d+ {9}(\S[^:\n]*?):\(", text, re.M))
    objects = sorted(f for f in inputs if f.startswith("/") and f.endswith(".o"))
    found = [("STATIC_LINK", o) for o in objects]
    ours = set()
    for archive in glob.glob(os.path.join(build, "**", "*.a"), recursive=True):
        ours.update(archive_members(archive))
    members = {f for f in inputs if not f.startswith("/") and "/" not in f and f not in ours
               and not f.startswith("internal .obj file")}  # the resources, ours
    archives = set()
    roots = {os.path.dirname(os.path.dirname(o)) for o in objects if os.path.basename(os.path.dirname(o)) == "lib"}
    for root in sorted(roots):
        every = sorted(glob.glob(os.path.join(root, "**", "*.a"), recursive=True))
        lean = [a for a in every if os.path.basename(os.path.dirname(a)) == "lean"]
        for archive in lean + [a for a in every if a not in lean]:
            held = members.intersection(archive_members(archive))
            if held:
                archives.add(archive)
                members -= held
    if members:
        raise SystemExit(f"sbom: link map members in no archive of the runtime: {sorted(members)}")
    return found + [("STATIC_LINK", a) for a in sorted(archives)]


def spdx_id(kind, text):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def document(tree, name, version, builds, skip=(), output=None, comments=None):
    comments = comments or {}
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    package_id = spdx_id("Package", name)
    files, relationships, components = [], [], {}
    sha1s = []
    for n, (fname, data) in enumerate(tree_files(tree, {os.path.normpath(d) for d in skip}, output).items()):
        file_id = f"SPDXRef-File-{n}"
        sha1 = hashlib.sha1(data).hexdigest()
        sha1s.append(sha1)
        files.append({"SPDXID": file_id, "fileName": "./" + fname,
                      "checksums": [{"algorithm": "SHA1", "checksumValue": sha1},
                                    {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}],
                      "licenseConcluded": "NOASSERTION",
                      "licenseInfoInFiles": ["NOASSERTION"], "copyrightText": "NOASSERTION"})
        if fname in comments:
            files[-1]["comment"] = comments[fname]
        relationships.append({"spdxElementId": package_id, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": file_id})
        base = os.path.basename(fname)
        if not BINARY.search(base):
            continue
        files[-1]["fileTypes"] = ["BINARY"]
        arch = next((a for a in ("x64", "x86", "arm64") if f"/{a}/" in f"/{fname}"), None)
        build = builds[arch] if arch in builds else (next(iter(builds.values())) if len(builds) == 1 else None)
        if build is None:
            raise SystemExit(f"sbom: no build given for {fname} ({sorted(builds)})")
        for relationship, source in linked(base, build):
            owner = debian_package(source)
            if owner is None:
                raise SystemExit(f"sbom: {source}, linked into {fname}, belongs to no Debian package")
            pkg, pkg_version, source_package = owner
            component = spdx_id("Package", f"{pkg}-{pkg_version}")
            components.setdefault(component, {
                "SPDXID": component, "name": pkg, "versionInfo": pkg_version,
                "supplier": "Organization: Debian", "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                "licenseConcluded": LICENSES.get(source_package, "NOASSERTION"),
                "licenseDeclared": LICENSES.get(source_package, "NOASSERTION"),
                "copyrightText": "NOASSERTION",
                "comment": f"Debian source package {source_package}; linked from: ",
                "_from": set()})
            components[component]["_from"].add(os.path.normpath(source))
            link = {"spdxElementId": file_id, "relationshipType": relationship, "relatedSpdxElement": component}
            if link not in relationships:
                relationships.append(link)
    for c in components.values():
        c["comment"] += ", ".join(sorted(c.pop("_from")))
    verification = hashlib.sha1("".join(sorted(sha1s)).encode()).hexdigest()
    package = {"SPDXID": package_id, "name": name, "versionInfo": version, "packageFileName": name,
               "supplier": "Organization: VYX", "downloadLocation": "NOASSERTION", "filesAnalyzed": True,
               "packageVerificationCode": {"packageVerificationCodeValue": verification,
                                           **({"packageVerificationCodeExcludedFiles": ["./" + output]}
                                              if output else {})},
               "licenseConcluded": OUR_LICENSE, "licenseDeclared": OUR_LICENSE,
               "licenseInfoFromFiles": ["NOASSERTION"], "copyrightText": "Copyright 2026 VYX",
               "primaryPackagePurpose": "INSTALL"}
    doc = {"spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
           "name": f"{name} {version}",
           "documentNamespace": f"https://spdx.org/spdxdocs/vyx/{name}-{verification}",
           "creationInfo": {"created": created, "creators": ["Organization: VYX", "Tool: vyx-sbom.py"]},
           "documentDescribes": [package_id],
           "packages": [package, *components.values()], "files": files,
           "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                              "relatedSpdxElement": package_id}, *relationships]}
    if any("LicenseRef-public-domain" in c["licenseDeclared"] for c in components.values()):
        doc["hasExtractedLicensingInfos"] = [PUBLIC_DOMAIN]
    return doc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("--name", required=True, help="the package's file name")
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True, help="where in TREE the package ships the document")
    parser.add_argument("--build", action="append", default=[], help="KEY=DIR: x64, x86 or any one key")
    parser.add_argument("--skip", action="append", default=[], help="a folder of TREE the package does not ship")
    parser.add_argument("--comment", action="append", default=[], help="FILE=TEXT: a note on one file")
    args = parser.parse_args()
    builds = dict(b.split("=", 1) for b in args.build)
    comments = dict(c.split("=", 1) for c in args.comment)
    output = os.path.normpath(args.output)
    doc = document(args.tree, args.name, args.version, builds, args.skip, output, comments)
    missing = sorted(set(comments) - {f["fileName"].removeprefix("./") for f in doc["files"]})
    if missing:
        raise SystemExit(f"sbom: --comment names files not in {args.tree}: {missing}")
    path = os.path.join(args.tree, output)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        json.dump(doc, out, indent=1, sort_keys=False)
        out.write("\n")


if __name__ == "__main__":
    sys.exit(main())
