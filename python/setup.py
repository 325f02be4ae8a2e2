"""Builds the extension sacorr._sacorr with the project's own CMake, in a build folder of its own,
with the engine compiled position-independent (SACORR_PYTHON), for the interpreter that installs
the package. Installed from the project's source tree:

    /usr/bin/python3 -m venv --system-site-packages VENV
    VENV/bin/pip install --no-index --no-build-isolation ./python
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

PROJECT = Path(__file__).resolve().parent.parent


def project_version():
    """The version of the project() line of the top CMakeLists.txt, the program's own."""
    text = (PROJECT / "CMakeLists.txt").read_text()
    return re.search(r"project\(sacorr VERSION (\S+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        folder = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(folder),
                        "-DCMAKE_BUILD_TYPE=Release", "-DSACORR_PYTHON=ON", "-DBUILD_TESTING=OFF",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={target}"], check=True)
        # CMAKE_BUILD_PARALLEL_LEVEL, when set, gives the jobs; else every processor.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(folder), "--target", "_sacorr", "--parallel", jobs],
                       check=True)


setup(version=project_version(),
      ext_modules=[CMakeExtension("sacorr._sacorr")],
      cmdclass={"build_ext": CMakeBuild})
