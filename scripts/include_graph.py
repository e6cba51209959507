#!/usr/bin/env python3
"""Prints which folders of Kelvane's code include headers of which other folders, and finds loops.

Reads the `#include "folder/..."` lines of the C++ files in the named folders (by default the
frame format both programs share, frame_format, the plug-in's own: module, autostart, source,
lsl, overlay, and kelvane-align's align) and prints one line per folder-to-folder edge with the
files that make it. A loop between folders (a folder that,
through its includes, ends up including itself) is printed with its members; with --check the
program then exits with status 1, so that a build can refuse one.

With --pending FOLDER, a loop through that folder is reported and makes the program exit with
status 77 (a skipped test to CTest) instead of 1: for a folder whose includes are being turned
around on another branch.

Usage: include_graph.py [--root DIR] [--check] [--pending FOLDER]... [FOLDER...]
"""

import argparse
import pathlib
import re
import sys

DEFAULT_FOLDERS = ["frame_format", "module", "autostart", "source", "lsl", "overlay", "align"]
SKIPPED = 77
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def folder_edges(root, folders):
    """Maps (from_folder, to_folder) to the sorted list of "file -> header" lines behind it."""
    edges = {}
    for folder in folders:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".cpp", ".h", ".in"):
                continue
            for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
                match = INCLUDE.match(line)
                if not match or match.group(1) == folder or match.group(1) not in folders:
                    continue
                header = line.split('"')[1]
                edges.setdefault((folder, match.group(1)), []).append(
                    f"{folder}/{path.name} -> {header}")
    return edges


def loops(folders, edges):
    """The strongly connected groups of more than one folder (Tarjan's algorithm), sorted."""
    successors = {folder: sorted(to for (frm, to) in edges if frm == folder) for folder in folders}
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []

    def visit(folder):
        index[folder] = low[folder] = len(index)
        stack.append(folder)
        on_stack.add(folder)
        for successor in successors[folder]:
            if successor not in index:
                visit(successor)
                low[folder] = min(low[folder], low[successor])
            elif successor in on_stack:
                low[folder] = min(low[folder], index[successor])
        if low[folder] == index[folder]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == folder:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for folder in folders:
        if folder not in index:
            visit(folder)
    return sorted(groups)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--check", action="store_true", help="exit 1 when folders include in a loop")
    parser.add_argument("--pending", action="append", default=[],
                        help="a loop through this folder skips (77) instead of failing")
    parser.add_argument("folders", nargs="*", default=DEFAULT_FOLDERS)
    arguments = parser.parse_args()

    folders = [folder for folder in arguments.folders if (arguments.root / folder).is_dir()]
    edges = folder_edges(arguments.root, folders)
    for (frm, to), lines in sorted(edges.items()):
        print(f"{frm} -> {to} ({len(lines)})")
        for line in sorted(lines):
            print(f"    {line}")
    groups = loops(folders, edges)
    for group in groups:
        pairs = [f"{frm}->{to}" for (frm, to) in sorted(edges) if frm in group and to in group]
        print(f"LOOP among {', '.join(group)}: {' '.join(pairs)}")
    if not groups:
        print("no loops")
    if not groups or not arguments.check:
        return 0
    if all(set(group) & set(arguments.pending) for group in groups):
        print(f"every loop passes through {', '.join(arguments.pending)}, whose includes are pending")
        return SKIPPED
    return 1


if __name__ == "__main__":
    sys.exit(main())
