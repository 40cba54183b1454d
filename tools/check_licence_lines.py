#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Check that every source file of the tree names its licence.

Every C and C++ source, header, script, CMake file and man page must carry
an "SPDX-License-Identifier: MIT" line among its first three lines.  The
files are those git tracks when the tree is a checkout, otherwise every
file below the tree except build folders.

Usage: check_licence_lines.py [--add] [TREE]
  --add   insert the line where it is missing instead of reporting it
"""
import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: MIT"
SOURCE_ENDINGS = (".cpp", ".h", ".c", ".py", ".sh", ".cmake", ".in", ".1", ".map", ".supp")
SOURCE_NAMES = ("CMakeLists.txt", "run")


def comment_for(path):
    if path.endswith((".map", ".map.in")):
        return None
    if path.endswith((".cpp", ".h", ".c")):
        return "// "
    if path.endswith(".1"):
        return '.\\" '
    return "# "


def tracked_files(tree):
    try:
        out = subprocess.run(["git", "-C", tree, "ls-files", "-z"], capture_output=True,
                             check=True).stdout
        return [f for f in out.decode().split("\0") if f]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for root, dirs, files in os.walk(tree):
            dirs[:] = [d for d in dirs if not d.startswith(("build", ".git"))]
            found += [os.path.relpath(os.path.join(root, f), tree) for f in files]
        return found


def is_source(path):
    name = os.path.basename(path)
    return name in SOURCE_NAMES or name.endswith(SOURCE_ENDINGS)


def main(argv):
    add = "--add" in argv
    args = [a for a in argv if a != "--add"]
    tree = args[0] if args else os.path.join(os.path.dirname(__file__), "..")
    missing = []
    for rel in sorted(tracked_files(tree)):
        if not is_source(rel):
            continue
        path = os.path.join(tree, rel)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError):
            continue
        if any(TAG in line for line in text.split("\n")[:3]):
            continue
        if not add:
            missing.append(rel)
            continue
        lead = comment_for(rel)
        line = "/* " + TAG + " */\n" if lead is None else lead + TAG + "\n"
        if text.startswith("#!"):
            first, _, rest = text.partition("\n")
            text = first + "\n" + line + rest
        else:
            text = line + text
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    for rel in missing:
        print(f"{rel}: no '{TAG}' line among its first three lines")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
