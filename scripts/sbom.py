#!/usr/bin/env python3
"""Writes the bill of materials of one package: an SPDX 2.3 JSON document, PACKAGE.spdx.json beside it.

  sbom.py PACKAGE --version V [--build KEY=BUILD_DIR]...

The document describes the package file itself (name, version, SHA-256, license), every file it ships
(SHA-1 and SHA-256, as SPDX 2.3 asks for the SHA-1), and, for each shipped binary, the third-party code
that the linker put into it or binds it to: the link map beside the binary in its build tree
(cmake/reproducible.cmake) names every object and archive member taken in; each is traced to the
Debian package that installed it (dpkg -S), named with that package's version on this machine and its
license. STATIC_LINK for code copied into the binary (start-up objects, archive members), DYNAMIC_LINK
for the shared libraries it names as needed (readelf -d).

A binary is matched to its build by its path: a path with an x64 or x86 folder to the build given as
KEY x64 or x86, any other to the one build given. GoogleTest links only into the tests, which no
package ships, so it is in no document. Everything in it follows from the package and the build
machine's packages: built again from the same sources, it is the same bytes (SOURCE_DATE_EPOCH is its
creation time).
"""
import argparse
import glob
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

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
}
PUBLIC_DOMAIN = {"licenseId": "LicenseRef-public-domain", "name": "public domain",
                 "extractedText": "The mingw-w64 runtime's start-up code (mingw-w64-crt/crt) is in the public "
                                  "domain: see THIRD-PARTY-NOTICES in the package."}
OUR_LICENSE = "Apache-2.0"
BINARY = re.compile(r"(\.exe|\.dll|\.so(\.\d+)*)$")


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def package_files(path):
    """{name: bytes} of every regular file the package ships (links left out: they hold no bytes)."""
    files = {}
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    elif path.endswith(".tar.gz"):
        with tarfile.open(path) as t:
            files = {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
    elif path.endswith(".deb"):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            files = {m.name.removeprefix("./"): t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
    elif path.endswith(".msi"):
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["msiextract", "-C", work, path], capture_output=True, check=True)
            for base, _, names in os.walk(work):
                for n in names:
                    full = os.path.join(base, n)
                    files[os.path.relpath(full, work)] = open(full, "rb").read()
    else:
        raise SystemExit(f"sbom: {path}: not a package kind this knows")
    return dict(sorted(files.items()))


def debian_package(path):
    """(package, version, source package) of the Debian package that installed path, or None."""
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


def spdx_id(kind, text):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def document(path, version, builds):
    name = os.path.basename(path)
    raw = open(path, "rb").read()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    package_id = spdx_id("Package", name)
    files, relationships, components = [], [], {}
    sha1s = []
    for n, (fname, data) in enumerate(package_files(path).items()):
        file_id = f"SPDXRef-File-{n}"
        sha1 = hashlib.sha1(data).hexdigest()
        sha1s.append(sha1)
        files.append({"SPDXID": file_id, "fileName": "./" + fname,
                      "checksums": [{"algorithm": "SHA1", "checksumValue": sha1},
                                    {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}],
                      "licenseConcluded": "NOASSERTION",
                      "licenseInfoInFiles": ["NOASSERTION"], "copyrightText": "NOASSERTION"})
        relationships.append({"spdxElementId": package_id, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": file_id})
        base = os.path.basename(fname)
        if not BINARY.search(base):
            continue
        files[-1]["fileTypes"] = ["BINARY"]
        arch = next((a for a in ("x64", "x86") if f"/{a}/" in f"/{fname}"), None)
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
               "packageVerificationCode": {"packageVerificationCodeValue": verification},
               "checksums": [{"algorithm": "SHA256", "checksumValue": hashlib.sha256(raw).hexdigest()}],
               "licenseConcluded": OUR_LICENSE, "licenseDeclared": OUR_LICENSE,
               "licenseInfoFromFiles": ["NOASSERTION"], "copyrightText": "Copyright 2026 VYX",
               "primaryPackagePurpose": "INSTALL"}
    doc = {"spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
           "name": f"{name} {version}",
           "documentNamespace": f"https://spdx.org/spdxdocs/vyx/{name}-{hashlib.sha256(raw).hexdigest()}",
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
    parser.add_argument("package")
    parser.add_argument("--version", required=True)
    parser.add_argument("--build", action="append", default=[], help="KEY=DIR: x64, x86 or any one key")
    args = parser.parse_args()
    builds = dict(b.split("=", 1) for b in args.build)
    doc = document(args.package, args.version, builds)
    with open(args.package + ".spdx.json", "w") as out:
        json.dump(doc, out, indent=1, sort_keys=False)
        out.write("\n")


if __name__ == "__main__":
    sys.exit(main())
