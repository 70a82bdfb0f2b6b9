#!/usr/bin/env python3
"""Keeps the layer order of QxVM: a source may include headers of its own
layer and of the layers below it, never of a layer above.

    scripts/check_layers.py [ROOT]     (ROOT: the source tree, default: this checkout)

Every project #include ("folder/file.h") of every C++ source and .def file
under the layer folders is checked against LAYERS, a table from folder to
layer: each top folder is one layer (`libs/`, what scripts call, sits above
`vm/`, which sits above the platform folders). A file in a tests/
folder belongs to the layer of the code it tests. The check also fails on a
source in a folder the table does not name (add the folder to the table when
you create it) and on an include cycle between folders of the same layer
(the groups of `libs/` are folders of their own).
Exit status 0 when the order holds, 1 with one line per fault otherwise.
CTest runs it as the test `layer_check`.
"""
import os
import re
import sys
from collections import defaultdict

# Layers, lowest first. Names are shown in the messages. Every top folder is
# one layer, so the include graph between top folders follows this order;
# docs/ARCHITECTURE.md draws the same table.
LAYER_NAMES = [
    "core", "typed values", "devices", "storage", "terminal", "communications", "security",
    "vm", "libraries", "program", "tools",
]
CORE, TYPED, DEVICES, STORAGE, TERMINAL, COMM, SECURITY, VM, LIBS, PROGRAM, TOOLS = range(len(LAYER_NAMES))

# Folder -> layer. comm/ and security/ are written by later work; their
# places are fixed here so that what comes knows where it goes.
LAYERS = {
    "core": CORE,
    "typed": TYPED,
    "devices": DEVICES,
    "storage": STORAGE,
    "terminal": TERMINAL,
    "terminal/gtk": TERMINAL,  # the window: linked into the program only
    "comm": COMM,
    "security": SECURITY,
    "vm": VM,
    "libs": LIBS,              # every libs/<group>/ is a folder of its own in the graph
    "startup": PROGRAM,
    "tools": TOOLS,
    "fuzz": TOOLS,
}

SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp", ".def", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SKIP_DIRS = {".git", "apps", "bench", "build", "docs", "scripts", "cmake", "assets"}


def folder_of(path):
    """The folder a path relative to the root belongs to (a key of LAYERS, or
    libs/<group>), or None when the table does not name it."""
    parts = path.split("/")[:-1]
    # A tests/ folder (and anything below it) counts as the folder it sits in.
    if "tests" in parts:
        parts = parts[: parts.index("tests")]
    if len(parts) >= 2 and parts[0] == "libs":
        return "libs/" + parts[1]
    while parts:
        key = "/".join(parts)
        if key in LAYERS:
            return key
        parts.pop()
    return None


def layer_of(folder):
    return LAYERS[folder.split("/")[0]] if folder.startswith("libs/") else LAYERS[folder]


def sources(root):
    for top in sorted(os.listdir(root)):
        if top in SKIP_DIRS or top.startswith(".") or top.startswith("build"):
            continue
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def find_cycle(graph):
    """One cycle of the folder graph as a list of folders, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    graph = defaultdict(set)
    checked = 0
    for path in sources(root):
        src_folder = folder_of(path)
        if src_folder is None:
            faults.append(f"{path}: folder not in the layer table of scripts/check_layers.py")
            continue
        checked += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if "/" not in target:
                    continue  # a header beside the source (none today) or a system header
                dst_folder = folder_of(target)
                if dst_folder is None:
                    faults.append(f"{path}:{number}: includes {target}, a folder not in the layer table")
                    continue
                src_layer, dst_layer = layer_of(src_folder), layer_of(dst_folder)
                if dst_layer > src_layer:
                    faults.append(
                        f"{path}:{number}: includes {target}: {dst_folder}/ ({LAYER_NAMES[dst_layer]}) "
                        f"is above {src_folder}/ ({LAYER_NAMES[src_layer]})")
                elif dst_folder != src_folder and "/tests/" not in "/" + path:
                    graph[src_folder].add(dst_folder)
    cycle = find_cycle(graph)
    if cycle:
        faults.append("include cycle between folders: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} fault(s) in {checked} files")
        return 1
    print(f"layer check: {checked} files, no include of a higher layer, no cycle between folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
