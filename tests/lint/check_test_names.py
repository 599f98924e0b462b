#!/usr/bin/env python3
"""Checks that every GoogleTest name keeps the project's one style: the suite
in CamelCase for what is tested, the test a snake_case sentence of what it
shows. A name in the other style is printed with its file and line.

    check_test_names.py FILE...
"""
import re
import sys

TEST = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST)\(\s*(\w+)\s*,\s*(\w+)\s*\)")
SUITE_STYLE = re.compile(r"[A-Z][A-Za-z0-9]*\Z")
TEST_STYLE = re.compile(r"[a-z0-9]+(?:_[a-z0-9]+)*\Z")


def faults(path, text):
    for match in TEST.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        suite, test = match.groups()
        if not SUITE_STYLE.match(suite):
            yield f"{path}:{line}: suite {suite} is not CamelCase"
        if not TEST_STYLE.match(test):
            yield f"{path}:{line}: test {suite}.{test} is not a snake_case sentence"


def main(paths):
    found = []
    for path in paths:
        with open(path, encoding="utf-8") as source:
            found.extend(faults(path, source.read()))
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
