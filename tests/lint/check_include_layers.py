#!/usr/bin/env python3
"""Checks every #include "..." of the given files against the table of layers.

A file may include from its own folder, from the folders on its folder's line
of the table and, through them, from every folder below those; and along an
exception line, which names the one including file and the one included file.
Run from the source folder, with the files relative to it:

    check_include_layers.py TABLE FILE...

Table lines (a '#' starts a comment):

    folder: the folders right below it
    including/file.h -> included/file.h

A folder is a path in the tree (plugin, collector/store) or a file's path
without its extensions (host/outcome for host/outcome.h); a file belongs to
the longest one that holds it.
"""
import os
import re
import sys

# The folders on the build's include path: the source folder and the kit's
# headers (the top CMakeLists.txt).
SEARCHED = ("", "kit/include")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Table:
    def __init__(self, path):
        self.path = path
        self.below = {}  # folder -> the folders right below it
        self.row_line = {}  # folder -> its line in the table
        self.exceptions = {}  # (including file, included file) -> its line
        self.problems = []
        with open(path, encoding="utf-8") as table:
            for number, line in enumerate(table, 1):
                self.read_line(number, line.split("#", 1)[0].strip())
        for folder, below in self.below.items():
            for each in below:
                if each not in self.below:
                    self.problems.append(
                        f"{path}:{self.row_line[folder]}: {folder} stands on {each}, which has no line")
        self.find_cycle()

    def read_line(self, number, text):
        if not text:
            return
        if "->" in text:
            source, _, target = (part.strip() for part in text.partition("->"))
            self.exceptions[(source, target)] = number
        elif ":" in text:
            folder, _, below = text.partition(":")
            folder = folder.strip()
            if folder in self.below:
                self.problems.append(f"{self.path}:{number}: {folder} has a second line")
            self.below[folder] = below.split()
            self.row_line[folder] = number
        else:
            self.problems.append(f"{self.path}:{number}: neither 'folder: folders' nor 'file -> file'")

    def find_cycle(self):
        # A line that names a folder above its own would let both include
        # each other: the table must stay a set of layers.
        state = {}  # folder -> "open" while its folders below are walked, then "done"

        def walk(folder, trail):
            state[folder] = "open"
            for each in self.below.get(folder, []):
                if state.get(each) == "open":
                    cycle = trail[trail.index(each):] + [each]
                    self.problems.append(f"{self.path}:{self.row_line[folder]}: a loop: {' -> '.join(cycle)}")
                elif each not in state:
                    walk(each, trail + [each])
            state[folder] = "done"

        for folder in self.below:
            if folder not in state:
                walk(folder, [folder])

    def folder_of(self, path):
        stem = os.path.join(os.path.dirname(path), os.path.basename(path).split(".", 1)[0])
        holding = [f for f in self.below if stem == f or path.startswith(f + "/")]
        return max(holding, key=len) if holding else None

    def reachable(self, folder):
        seen, todo = set(), list(self.below.get(folder, []))
        while todo:
            each = todo.pop()
            if each not in seen:
                seen.add(each)
                todo.extend(self.below.get(each, []))
        return seen


def resolved(including, name):
    """The project's file that the include names, or None for a system header
    or one the build generates."""
    for base in (os.path.dirname(including),) + SEARCHED:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def check(table, files):
    problems = list(table.problems)
    used_exceptions, used_folders, count = set(), set(), 0
    for path in files:
        folder = table.folder_of(path)
        if folder is None:
            problems.append(f"{path}: no line of {table.path} holds its folder")
            continue
        used_folders.add(folder)
        allowed = table.reachable(folder) | {folder}
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                target = match and resolved(path, match.group(1))
                if not target:
                    continue
                count += 1
                target_folder = table.folder_of(target)
                if target_folder in allowed:
                    continue
                if (path, target) in table.exceptions:
                    used_exceptions.add((path, target))
                    continue
                problems.append(f"{path}:{number}: includes {target} from {target_folder or 'no folder of the table'}, "
                                f"which is not below {folder} in {table.path}")
    for (source, target), number in table.exceptions.items():
        if (source, target) not in used_exceptions:
            problems.append(f"{table.path}:{number}: no include needs the exception {source} -> {target} "
                            "any more: remove it")
    for folder, number in table.row_line.items():
        if folder not in used_folders:
            problems.append(f"{table.path}:{number}: no file is in {folder}")
    return problems, count


def main(arguments):
    if len(arguments) < 2:
        print("usage: check_include_layers.py TABLE FILE...", file=sys.stderr)
        return 2
    table = Table(arguments[0])
    problems, count = check(table, arguments[1:])
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{count} includes of {len(arguments) - 1} files follow {table.path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
