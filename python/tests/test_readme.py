"""The README's Python section runs as shown: its blocks between <!-- package: NAME --> and
<!-- end -->, a Python block and the text block it prints, run one after the other in one
interpreter, from a fresh folder that holds a copy of the examples, as from the project folder."""

import importlib.util
import re
import shutil
import subprocess
import sys

import pytest

from conftest import EXAMPLES, SOURCE

BLOCK = re.compile(r"<!-- package: (\S+) -->\n```python\n(.*?)```\n```text\n(.*?)```\n<!-- end -->",
                   re.S)
BETWEEN = "--- next block ---"


def readme_blocks():
    pages = [SOURCE / "README.md", SOURCE / "docs" / "guide.md"]
    return BLOCK.findall("\n".join(page.read_text() for page in pages))


def run_blocks(blocks, folder):
    shutil.copytree(EXAMPLES, folder / "examples")
    script = f"\nprint({BETWEEN!r})\n".join(code for _, code, _ in blocks)
    finished = subprocess.run([sys.executable, "-c", script], cwd=folder, capture_output=True,
                              text=True, timeout=120)
    assert finished.returncode == 0, finished.stderr
    return finished.stdout.split(BETWEEN + "\n")


def test_the_readme_blocks_print_what_is_shown(tmp_path):
    blocks = [b for b in readme_blocks() if b[0] != "plot"]
    assert [name for name, _, _ in blocks] == ["quick", "session", "options", "correlogram",
                                               "pairs"]
    printed = run_blocks(blocks, tmp_path)
    assert printed == [shown for _, _, shown in blocks]


@pytest.mark.skipif(importlib.util.find_spec("matplotlib") is None,
                    reason="matplotlib is not installed (Debian: python3-matplotlib)")
def test_the_readme_plot_is_drawn(tmp_path):
    blocks = readme_blocks()
    printed = run_blocks(blocks, tmp_path)
    assert printed[-1] == "" and (tmp_path / "correlograms.png").read_bytes()[:4] == b"\x89PNG"
