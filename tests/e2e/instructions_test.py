"""The program's machine code: no fused multiply-add anywhere, since every product and every sum
must be rounded on its own; instructions beyond the x86-64 baseline only in the routines built
for AVX2 and AVX-512, which run only on processors that have them; and no linear-algebra or
threading library linked in. The program is linked statically, so its code holds the C
library's own variants of some routines, each built for one instruction set and named after it
(the C library chooses them at start-up by what the processor has, as it does when it is linked
as a shared library): those built for FMA are the only ones that may fuse."""

import platform
import re
import shutil
import subprocess
import unittest

import harness

FUSED = re.compile(r"^vf(n)?m(add|sub|addsub|subadd)")
# A routine built for FMA, and one built for wider vectors (AVX, AVX2, AVX-512 or its EVEX
# encoding), by its name.
BUILT_FOR_FMA = re.compile(r"_fma4?\b")
BUILT_FOR_WIDE = re.compile(r"avx|evex|_fma4?\b")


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
            if FUSED.match(mnemonic) and not BUILT_FOR_FMA.search(name):
                fused.add((name, mnemonic))
            # VEX and EVEX instructions all start with v; ymm, zmm and mask registers are AVX's.
            if mnemonic.startswith("v") or re.search(r"%([yz]mm|k[0-7]\b)", operands):
                if BUILT_FOR_WIDE.search(name):
                    wide_routines.add(name)
                else:
                    outside.add((name, mnemonic))
        self.assertEqual(fused, set())
        self.assertEqual(outside, set())
        self.assertTrue(any("sacorr" in name and "avx512" in name for name in wide_routines),
                        wide_routines)
        self.assertTrue(any("sacorr" in name and "avx2" in name for name in wide_routines),
                        wide_routines)
        self.assertFalse([name for name in wide_routines if "sacorr" in name and "fma" in name])

    def test_no_linear_algebra_or_threading_library(self):
        dynamic = subprocess.run(["objdump", "-p", harness.BINARY], capture_output=True,
                                 text=True, check=True).stdout
        for library in re.findall(r"NEEDED\s+(\S+)", dynamic):
            self.assertNotRegex(library, r"blas|lapack|gomp|omp\b|tbb")
        symbols = subprocess.run(["objdump", "-t", harness.BINARY], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("main", symbols)
        self.assertNotRegex(symbols, r"\b(cblas_|dgemm|GOMP_|omp_get|__kmpc|tbb)")

    def test_linked_statically_unless_sanitized(self):
        """A run starts with no loader and no shared library to map, which the sanitizers'
        runtime needs."""
        dynamic = subprocess.run(["objdump", "-p", harness.BINARY], capture_output=True,
                                 text=True, check=True).stdout
        needed = re.findall(r"NEEDED\s+(\S+)", dynamic)
        if harness.built_with_address_sanitizer():
            self.assertTrue(needed, dynamic)
        else:
            self.assertEqual(needed, [])


if __name__ == "__main__":
    harness.main()
