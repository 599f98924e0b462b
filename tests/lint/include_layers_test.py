#!/usr/bin/env python3
"""The layer check on small trees of its own: what it lets through, what it
refuses, and the table faults it reports."""
import contextlib
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_include_layers  # noqa: E402

TABLE = """\
top: middle
middle: ground
ground:
"""

TREE = {
    "top/door.cpp": '#include "middle/fill.h"\n',
    "middle/fill.h": '#include "ground/host.h"\n#include <string>\n',
    "ground/host.h": "",
}


@contextlib.contextmanager
def tree_of(files, table):
    with tempfile.TemporaryDirectory() as folder:
        previous = os.getcwd()
        os.chdir(folder)
        try:
            for path, text in {**files, "layers.txt": table}.items():
                os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
                with open(path, "w", encoding="utf-8") as each:
                    each.write(text)
            yield
        finally:
            os.chdir(previous)


def problems_of(files, table):
    with tree_of(files, table):
        sources = sorted(path for path in files if not path.endswith(".txt"))
        return check_include_layers.check(check_include_layers.Table("layers.txt"), sources)[0]


class IncludeLayers(unittest.TestCase):
    def test_lets_layers_through_and_refuses_what_runs_back_up(self):
        cases = [
            ("a tree that follows its layers", TREE, TABLE, []),
            ("a file includes two layers down, its own folder and a system header",
             {**TREE, "top/door.cpp": '#include "ground/host.h"\n#include "door.h"\n#include "gtest/gtest.h"\n',
              "top/door.h": ""},
             TABLE, []),
            ("an include that runs back up is refused at its line",
             {**TREE, "ground/host.h": '// the ground\n#include "top/door.h"\n', "top/door.h": ""},
             TABLE, ["ground/host.h:2: includes top/door.h from top, which is not below ground"]),
            ("an exception lets only the file it names include upward",
             {**TREE, "ground/host.h": '#include "middle/fill.h"\n',
              "ground/other.h": '#include "middle/fill.h"\n'},
             TABLE + "ground/host.h -> middle/fill.h\n",
             ["ground/other.h:1: includes middle/fill.h from middle, which is not below ground"]),
            ("an exception that no include needs is reported",
             TREE, TABLE + "ground/host.h -> middle/fill.h\n",
             ["layers.txt:4: no include needs the exception ground/host.h -> middle/fill.h"]),
            ("a line that runs back up makes a loop",
             TREE, TABLE.replace("ground:", "ground: top"), ["a loop: "]),
            ("a folder without a line, and a line without a folder",
             {**TREE, "stray/file.cpp": ""}, TABLE + "gone: ground\n",
             ["stray/file.cpp: no line of layers.txt holds its folder", "layers.txt:4: no file is in gone"]),
        ]
        for name, files, table, expected in cases:
            with self.subTest(name):
                problems = problems_of(files, table)
                self.assertEqual(len(problems), len(expected), problems)
                for problem, start in zip(problems, expected):
                    self.assertIn(start, problem)


if __name__ == "__main__":
    unittest.main()
