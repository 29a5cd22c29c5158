#!/usr/bin/env python3
"""Fails when a folder under src/ includes a folder it may not.

src/layers.txt says, for each folder under src/, which other folders its
files may include ("Folder: Other Other ..."). The folders must not include
each other in a cycle, so the file itself is checked for one too: a new edge
that would close a cycle cannot be allowed there either. Every include in
src/ that names a folder (#include "Folder/x.h", or a header a .ui form
names) must be allowed for the file's own folder, and no include may climb
with "..": an include reaches another folder only by that folder's name.
Every folder under src/ must be named in the file, so that a new folder
gets its place in the graph when it is made.

Usage: scripts/check-layers.py [SRC_DIR]   (default ./src)
Exits 0 when every include is allowed, 1 with one line per fault otherwise.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ui")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
UI_HEADER = re.compile(r"<header[^>]*>\s*([^<\s]+)\s*</header>")


def read_layers(path, shown):
    """The allowed graph: {folder: set of folders it may include}, and faults."""
    graph, faults = {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            folder, colon, rest = line.partition(":")
            folder = folder.strip()
            if not colon or not folder or " " in folder:
                faults.append(f"{shown}:{number}: expected 'Folder: Other Other ...'")
                continue
            if folder in graph:
                faults.append(f"{shown}:{number}: {folder} is named twice")
            graph[folder] = set(rest.split())
            if folder in graph[folder]:
                faults.append(f"{shown}:{number}: {folder} names itself")
    for folder, targets in sorted(graph.items()):
        for target in sorted(targets - graph.keys()):
            faults.append(f"{shown}: {folder} may include {target}, which the file does not declare")
    return graph, faults


def find_cycle(graph):
    """One cycle of the graph as a list of folders, or None."""
    state = {}  # 1 on the current path, 2 done
    path = []

    def visit(folder):
        state[folder] = 1
        path.append(folder)
        for target in sorted(graph.get(folder, ())):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state:
                cycle = visit(target)
                if cycle:
                    return cycle
        path.pop()
        state[folder] = 2
        return None

    for folder in sorted(graph):
        if folder not in state:
            cycle = visit(folder)
            if cycle:
                return cycle
    return None


def includes(path):
    """(line number, included name) for every include of a source or form."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if path.endswith(".ui"):
        for match in UI_HEADER.finditer(text):
            yield text.count("\n", 0, match.start()) + 1, match.group(1)
        return
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1)


def check(src):
    layers = os.path.relpath(os.path.join(src, "layers.txt"), os.path.dirname(src))
    graph, faults = read_layers(os.path.join(src, "layers.txt"), layers)
    cycle = find_cycle(graph)
    if cycle:
        faults.append(f"{layers}: the folders include each other in a cycle: {' -> '.join(cycle)}")

    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in graph:
            faults.append(f"{layers}: src/{folder} is not declared")
    for folder in sorted(graph.keys() - set(folders)):
        faults.append(f"{layers}: {folder} is declared but src/{folder} does not exist")

    used = set()
    for folder in folders:
        for directory, _, names in os.walk(os.path.join(src, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, os.path.dirname(src))
                for number, included in includes(path):
                    parts = included.replace("\\", "/").split("/")
                    if ".." in parts:
                        faults.append(f"{shown}:{number}: '{included}' climbs out of its folder;"
                                      " name the folder instead")
                        continue
                    target = parts[0]
                    if len(parts) < 2 or target == folder or target not in folders:
                        continue
                    used.add((folder, target))
                    if target not in graph.get(folder, ()):
                        allowed = " ".join(sorted(graph.get(folder, ()))) or "no other folder"
                        faults.append(f"{shown}:{number}: '{included}': {folder} may include {allowed}"
                                      f" (src/layers.txt), not {target}")
    return faults, used, graph


def main():
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src"))
    faults, used, graph = check(src)
    for fault in faults:
        print(fault)
    # An edge declared but not used is allowed; said so, so that the graph
    # can be kept as narrow as the code.
    for folder, targets in sorted(graph.items()):
        for target in sorted(targets):
            if (folder, target) not in used:
                print(f"note: {folder} may include {target} but does not")
    if faults:
        print(f"include layers: {len(faults)} fault(s)")
        return 1
    print(f"include layers: {len(used)} folder edges, all allowed, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
