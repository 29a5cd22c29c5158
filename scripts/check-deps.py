#!/usr/bin/env python3
"""Fails when the build or the tests use a Debian package that
scripts/install-deps.sh does not bring to a new machine.

What counts as used: every file CMake found (CMakeCache.txt), every shared
library the built programs load (ldd), and every program the tests, the
benchmarks and the scripts name that resolves on this machine. Each is mapped
to its package with dpkg -S; the package must be one that install-deps.sh
names, one they depend on, or part of every Debian system (priority
required). A machine where something was installed by hand therefore fails
here too, instead of passing CI and failing on a new machine.

Usage: scripts/check-deps.py [BUILD_DIR]   (default ./build)
"""
import os
import re
import shutil
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))


def run(args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def listed_packages():
    out = run(["bash", os.path.join(root, "scripts/install-deps.sh"), "--list"])
    return set(out.split())


def closure(packages):
    """The listed packages with everything they depend on, as installed here."""
    out = run(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
               "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *sorted(packages)])
    names = {line.strip() for line in out.splitlines() if line and not line.startswith(" ")}
    # Virtual packages show as <name>; what provides them is listed beneath.
    return {n.split(":")[0] for n in names if not n.startswith("<")} | packages


def base_system():
    out = run(["dpkg-query", "-W", "-f=${Package} ${Priority} ${Essential}\n"])
    return {f[0] for f in (line.split() for line in out.splitlines())
            if len(f) >= 2 and (f[1] == "required" or (len(f) > 2 and f[2] == "yes"))}


def file_owners():
    """Every installed file and the package it came with, from dpkg's own lists."""
    owners = {}
    info = "/var/lib/dpkg/info"
    for name in os.listdir(info):
        if not name.endswith(".list"):
            continue
        package = name[:-len(".list")].split(":")[0]
        with open(os.path.join(info, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                owners.setdefault(line.rstrip("\n"), package)
    return owners


def owner(owners, path):
    """The package that installed path, trying the merged-/usr spellings too."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/"):
            candidates.append(p[4:])
        elif p.startswith(("/lib", "/bin", "/sbin")):
            candidates.append("/usr" + p)
    for p in candidates:
        if p in owners:
            return owners[p]
    return None


def cmake_files():
    used = set()
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
        for line in cache:
            m = re.match(r"^[A-Za-z0-9_.-]+:(?:FILEPATH|PATH|STRING|INTERNAL)=(/usr/.*)$", line.strip())
            if not m:
                continue
            for value in m.group(1).split(";"):
                if value.startswith("/usr/") and os.path.isfile(value) and not value.startswith("/usr/local/"):
                    used.add(value)
    return used


def elf_files():
    for top, _, files in os.walk(build):
        for name in files:
            path = os.path.join(top, name)
            if os.path.islink(path) or not os.access(path, os.X_OK):
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def loaded_libraries():
    used = set()
    for exe in elf_files():
        for m in re.finditer(r"=> (/\S+)", run(["ldd", exe])):
            used.add(m.group(1))
    return used


def named_programs():
    """Programs that the tests, benchmarks and scripts name in quotes or as a command."""
    words = set()
    for top in ("tests", "bench", "scripts", "fuzz", "docs"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".cpp", ".h", ".sh", ".py")):
                    continue
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                words.update(re.findall(r'"([a-z][a-z0-9._+-]{1,30})"', text))
                if name.endswith(".sh"):
                    words.update(re.findall(r"(?:^|[|;&(]|\$\()\s*([a-z][a-z0-9._+-]{1,30})\b", text, re.M))
    used = set()
    for word in words:
        path = shutil.which(word, path="/usr/bin:/usr/sbin:/bin:/sbin")
        if path:
            used.add(path)
    return used


def main():
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        sys.exit(f"check-deps: {build} is not a configured build folder")
    listed = listed_packages()
    if not listed:
        sys.exit("check-deps: scripts/install-deps.sh --list named no package")
    allowed = closure(listed) | base_system()
    owners = file_owners()
    missing = {}
    unowned = 0
    for path in sorted(cmake_files() | loaded_libraries() | named_programs()):
        if path.startswith(build) or path.startswith(root) or not os.path.isfile(path):
            continue
        package = owner(owners, path)
        if package is None:
            unowned += 1
            continue
        # The package stage installs and removes our own package; a copy
        # left installed is not a dependency.
        if package not in allowed and package != "tarnwick":
            missing.setdefault(package, []).append(path)
    if missing:
        print("Used by the build or the tests, but not installed by scripts/install-deps.sh:")
        for package, paths in sorted(missing.items()):
            print(f"  {package}: {', '.join(paths[:3])}{' ...' if len(paths) > 3 else ''}")
        sys.exit(1)
    print(f"every package the build and the tests use is installed by scripts/install-deps.sh "
          f"({len(listed)} named, {len(allowed)} with their dependencies and the base system)")


main()
