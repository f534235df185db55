#!/usr/bin/env python3
"""The per-EDM check sizes written outside C++, checked against the "check" records of
docs/vectors.txt: Python's _EDM_SIZE and the Wireshark dissector's CheckSize must give every EDM
the check bytes its record gives it (width / 8), and none to an EDM without a record.

    wire_copies.py docs/vectors.txt python/kivo/_codec.py tools/wireshark/kivo.lua

Reads the sources as text (nothing is imported or run), exits 1 naming each copy that differs."""

import ast
import re
import sys


def from_vectors(path):
    sizes = [0] * 8
    with open(path, encoding="utf-8") as f:
        for line in f:
            columns = [c.strip() for c in line.split("|")]
            if columns[0] == "check":
                sizes[int(columns[1])] = int(columns[3]) // 8
    return sizes


def from_python(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == "_EDM_SIZE" for t in node.targets):
            return list(ast.literal_eval(node.value))
    raise SystemExit(f"{path}: no _EDM_SIZE")


def from_lua(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # local CheckSize = { [0] = a, b, c, ... }: [0] first, then 1, 2, ... in order.
    m = re.search(r"local\s+CheckSize\s*=\s*\{\s*\[0\]\s*=\s*([^}]*)\}", text)
    if not m:
        raise SystemExit(f"{path}: no CheckSize table")
    return [int(v) for v in m.group(1).replace("\n", " ").split(",") if v.strip()]


def main():
    vectors, python, lua = sys.argv[1:4]
    want = from_vectors(vectors)
    failed = False
    for name, got in (("python _EDM_SIZE", from_python(python)), ("lua CheckSize", from_lua(lua))):
        if got != want:
            print(f"FAIL {name}: {got}, the check records give {want}")
            failed = True
        else:
            print(f"ok   {name}: {got}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
