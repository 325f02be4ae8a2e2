"""The modules use one another one way, each through its one interface header: an entry (the
program's driver, the Python extension, the R package's calls) uses the run layer, the report, the text layer and the
engine's typed values; the run layer uses the engine; the report uses the text layer and reads
the run layer's outcome; the engine and the text layer use nothing else of ours. A file that includes another module's header, or a header of another module that
is not its interface, is named with its line."""

import glob
import os
import re
import unittest

import harness

INCLUDE = re.compile(r'\s*#\s*include\s+"([a-z_]+)/([^"]+)"')

# The interface header of each module, the one file another module may include.
INTERFACE = {
    "textio": "textio.h",
    "stats": "stats.h",
    "run": "run.h",
    "report": "report.h",
    "driver": "driver.h",
}

# The modules whose interface each folder of sources may include, beside its own headers.
MAY_USE = {
    "src/textio": set(),
    "src/stats": set(),
    "src/run": {"stats"},
    "src/report": {"textio", "run"},
    "src/driver": {"textio", "run", "report", "stats"},
    "python/src": {"run", "report", "textio", "stats"},
    "r/src": {"run", "stats"},
    # The web page's engine calls the command line's runs, so that its results and messages are
    # the command line's.
    "web/src": {"driver", "run"},
}


def sources(folder):
    root = os.path.join(harness.SOURCE, folder)
    for path in sorted(glob.glob(os.path.join(root, "**", "*.*"), recursive=True)):
        if path.endswith((".h", ".cc")):
            yield path


def own_module(folder):
    return folder.split("/")[1] if folder.startswith("src/") else None


class ModuleDependenciesTest(unittest.TestCase):
    def test_each_module_includes_only_the_interfaces_it_may_use(self):
        wrong = []
        for folder, allowed in MAY_USE.items():
            for path in sources(folder):
                with open(path) as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) == own_module(folder):
                            continue
                        module, header = match.groups()
                        if module not in allowed or INTERFACE.get(module) != header:
                            wrong.append(f"{os.path.relpath(path, harness.SOURCE)}:{number}: "
                                         f"{module}/{header}")
        self.assertEqual(wrong, [], "includes of a module not to be used, or not its interface")

    def test_every_folder_of_sources_is_held_to_the_rule(self):
        found = {os.path.relpath(os.path.dirname(p), harness.SOURCE)
                 for p in glob.glob(os.path.join(harness.SOURCE, "src", "*", "*.*"))}
        self.assertEqual(found - set(MAY_USE), set(), "folders of src/ that no rule names")


if __name__ == "__main__":
    harness.main()
