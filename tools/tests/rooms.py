#!/usr/bin/env python3
"""The tool's rooms use only the rooms below them: every #include "x.h" of a file in
tools/src/ROOM names a header of ROOM or of a room listed before it in tools/src/CMakeLists.txt.
Exit status 0 when they do; otherwise one line per include that reaches up or sideways.
  rooms.py TOOLS_SRC_DIR"""
import os
import re
import sys


def main(src):
    with open(os.path.join(src, "CMakeLists.txt")) as f:
        text = f.read()
    rooms = re.search(r"foreach\(room ([\w ]+)\)", text).group(1).split()
    rooms.append("commands")  # added after the others, when the programs are built
    rank = {room: i for i, room in enumerate(rooms)}
    home = {}
    for room in rooms:
        for name in os.listdir(os.path.join(src, room)):
            if name.endswith(".h"):
                home[name] = room
    problems = []
    for room in rooms:
        for name in sorted(os.listdir(os.path.join(src, room))):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(src, room, name)) as f:
                for number, line in enumerate(f, 1):
                    m = re.match(r'\s*#include "([^"]+)"', line)
                    if m and m.group(1) in home and rank[home[m.group(1)]] > rank[room]:
                        problems.append("%s/%s:%d includes %s of the room %s above it" %
                                        (room, name, number, m.group(1), home[m.group(1)]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
