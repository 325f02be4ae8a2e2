"""The engine's folders include one another one way: the pair passes' wing (src/stats/pairs/) and
the grid route's (src/stats/grid/) may each use their own headers, the statistics' and the
machine's, the statistics (src/stats/) the machine's only,
and the machine (src/stats/machine/: the team of threads, the vector sets) nothing of the module
but its interface, stats/stats.h. A file that includes against that order is named with its
line."""

import glob
import os
import re
import unittest

import harness

INCLUDE = re.compile(r'\s*#\s*include\s+"(stats/[^"]+)"')
INTERFACE = "stats/stats.h"


def folder_of(header):
    """The engine's folder of an included header: "pairs", "grid", "machine" or "" for the statistics."""
    parts = header.split("/")
    return parts[1] if len(parts) == 3 else ""


# What the files of each folder may include, by the included header's folder.
MAY_INCLUDE = {
    "": {"", "machine"},
    "pairs": {"pairs", "", "machine"},
    "grid": {"grid", "", "machine"},
    "machine": {"machine"},
}


def engine_files():
    root = os.path.join(harness.SOURCE, "src", "stats")
    for path in sorted(glob.glob(os.path.join(root, "**", "*.*"), recursive=True)):
        if path.endswith((".h", ".cc")):
            yield os.path.relpath(os.path.dirname(path), root).replace(".", ""), path


class EngineLayoutTest(unittest.TestCase):
    def test_every_include_of_the_engine_points_one_way(self):
        wrong = []
        folders = set()
        for folder, path in engine_files():
            folders.add(folder)
            with open(path) as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1) == INTERFACE:
                        continue
                    if folder_of(match.group(1)) not in MAY_INCLUDE.get(folder, set()):
                        wrong.append(f"{os.path.relpath(path, harness.SOURCE)}:{number}: "
                                     f"{match.group(1)}")
        self.assertEqual(folders, set(MAY_INCLUDE), "the engine's folders")
        self.assertEqual(wrong, [], "includes against the engine's order")


if __name__ == "__main__":
    harness.main()
