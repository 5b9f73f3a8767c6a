#!/usr/bin/env python3
"""The folders of tool/ stand one above another: a file includes headers
of its own folder and of the folders below it, never of one above it or
beside it, and no files include one another in a circle.

Usage: tests/check_layers.py [ROOT]
"""
import os
import re
import sys

# From the top down; folders on one line stand side by side.
FLOORS = [["cli"], ["batch", "put"], ["cut"], ["run"], ["write"], ["words"],
          ["disk"], ["sums"]]
FLOOR = {folder: k for k, row in enumerate(FLOORS) for folder in row}
INCLUDE = re.compile(r'^#include "([a-z_]+)/([a-z_]+\.h)"', re.M)


def units(root):
    """Each source file of tool/, as folder/stem, with what it includes."""
    found = {}
    tool = os.path.join(root, "tool")
    for folder in sorted(os.listdir(tool)):
        path = os.path.join(tool, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(path, name), encoding="utf-8") as f:
                    text = f.read()
                unit = folder + "/" + os.path.splitext(name)[0]
                found.setdefault(unit, set()).update(
                    (inc_folder, inc_folder + "/" + inc[:-2])
                    for inc_folder, inc in INCLUDE.findall(text)
                    if inc_folder in FLOOR or inc_folder == folder)
    return found


def check(root):
    failures = []
    graph = units(root)
    for unit, includes in sorted(graph.items()):
        folder = unit.split("/")[0]
        if folder not in FLOOR:
            failures.append(f"tool/{folder}/ stands on no floor of FLOORS")
            continue
        for inc_folder, inc in sorted(includes):
            if inc_folder != folder and FLOOR[inc_folder] <= FLOOR[folder]:
                failures.append(f"{unit} includes {inc}: {inc_folder}/ does "
                                f"not stand below {folder}/")
    # A circle of files: a unit that reaches itself again.
    state = {}

    def visit(unit, path):
        state[unit] = "open"
        for _, inc in sorted(graph.get(unit, ())):
            if inc == unit:
                continue
            if state.get(inc) == "open":
                circle = path[path.index(inc):] + [inc]
                failures.append("a circle: " + " -> ".join(circle))
            elif inc not in state:
                visit(inc, path + [inc])
        state[unit] = "done"

    for unit in sorted(graph):
        if unit not in state:
            visit(unit, [unit])
    return failures


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    failures = check(root)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
