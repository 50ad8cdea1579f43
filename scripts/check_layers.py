#!/usr/bin/env python3
"""Checks that the engine's folders call one way and that its modules include no cycle.

The folders are ranked from the bottom up; a file may include headers of its own
folder, of a lower folder and of format/, never of a higher folder. A module is a
header with its source files (foo.h, foo.cpp, foo_win32.cpp); the modules' include
graph must have no cycle. Prints every violation and exits 1 when there is one.

Usage: check_layers.py [engine-folder]
"""
import os
import re
import sys

# Bottom first. format/ sits below all of them and includes none of them.
LAYERS = ["base", "text", "package", "system", "install", "wizard", "startup"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SUFFIXES = ("_win32", "_host")


def module_of(relative):
    stem = os.path.splitext(relative)[0]
    for suffix in SUFFIXES:
        if stem.endswith(suffix):
            return stem[: -len(suffix)]
    return stem


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "engine")
    problems = []
    edges = {}
    for layer in os.listdir(root):
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder) or layer == "resources":
            continue
        if layer not in LAYERS:
            problems.append(f"{layer}/: a folder without a place in the layers")
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            relative = f"{layer}/{name}"
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                top = target.split("/")[0]
                if top == "format" or "/" not in target:
                    continue
                if top not in LAYERS:
                    problems.append(f"{relative}: includes {target}, outside the engine's layers")
                    continue
                if LAYERS.index(top) > LAYERS.index(layer):
                    problems.append(f"{relative}: includes {target} from the higher layer {top}/")
                here, there = module_of(relative), module_of(target)
                if here != there:
                    edges.setdefault(here, set()).add(there)

    # Cycles between modules, found by a depth-first walk.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)

    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"engine layers: {' < '.join(LAYERS)}; {len(edges)} modules, no upward include, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
