"""The program's machine code: no fused multiply-add anywhere, since every product and every sum
must be rounded on its own; instructions beyond the x86-64 baseline only in the routines built
for AVX2 and AVX-512, which run only on processors that have them; and no linear-algebra or
threading library linked in."""

import platform
import re
import shutil
import subprocess
import unittest

import harness

FUSED = re.compile(r"^vf(n)?m(add|sub|addsub|subadd)")


def functions_and_instructions():
    """(function name, mnemonic, operands) of every instruction of the binary."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", harness.BINARY],
                             capture_output=True, text=True, check=True).stdout
    name = ""
    for line in listing.splitlines():
        if re.match(r"^[0-9a-f]+ <", line):
            name = line
            continue
        fields = line.split("\t")
        if len(fields) >= 2 and fields[1].strip():
            mnemonic, _, operands = fields[1].strip().partition(" ")
            yield name, mnemonic, operands


@unittest.skipIf(platform.machine() != "x86_64", "the checks are for x86-64 code")
@unittest.skipIf(shutil.which("objdump") is None, "objdump is not installed")
class MachineCode(unittest.TestCase):
    def test_no_fused_multiply_add_and_wide_instructions_only_in_their_routines(self):
        fused = set()
        outside = set()
        wide_routines = set()
        for name, mnemonic, operands in functions_and_instructions():
            if FUSED.match(mnemonic):
                fused.add((name, mnemonic))
            # VEX and EVEX instructions all start with v; ymm, zmm and mask registers are AVX's.
            if mnemonic.startswith("v") or re.search(r"%([yz]mm|k[0-7]\b)", operands):
                if "avx" in name:
                    wide_routines.add(name)
                else:
                    outside.add((name, mnemonic))
        self.assertEqual(fused, set())
        self.assertEqual(outside, set())
        self.assertTrue(any("avx512" in name for name in wide_routines), wide_routines)
        self.assertTrue(any("avx2" in name for name in wide_routines), wide_routines)

    def test_no_linear_algebra_or_threading_library(self):
        dynamic = subprocess.run(["objdump", "-p", harness.BINARY], capture_output=True,
                                 text=True, check=True).stdout
        needed = re.findall(r"NEEDED\s+(\S+)", dynamic)
        self.assertTrue(needed, dynamic)
        for library in needed:
            self.assertNotRegex(library, r"blas|lapack|gomp|omp\b|tbb")


if __name__ == "__main__":
    harness.main()
