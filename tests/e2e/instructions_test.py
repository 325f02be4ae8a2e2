"""The program's machine code: no fused multiply-add anywhere, since every product and every sum
must be rounded on its own; instructions beyond the x86-64 baseline of the program's own code
only in the sections that hold its kernels built for AVX2 and AVX-512 (sacorr_avx2 and
sacorr_avx512), which run only on processors that have them, whatever the kernels are called;
and no linear-algebra or threading library linked in. The program is linked statically, so its code holds the C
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
# A routine of the C library built for FMA, and one built for wider vectors (AVX, AVX2, AVX-512 or
# its EVEX encoding), by its name.
BUILT_FOR_FMA = re.compile(r"_fma4?\b")
BUILT_FOR_WIDE = re.compile(r"avx|evex|_fma4?\b")


KERNEL_SECTIONS = {"sacorr_avx2", "sacorr_avx512"}


def instructions():
    """(section, function name, mnemonic, operands) of every instruction of the binary."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", harness.BINARY],
                             capture_output=True, text=True, check=True).stdout
    section = name = ""
    for line in listing.splitlines():
        found = re.match(r"^Disassembly of section (\S+):", line)
        if found:
            section = found.group(1)
            continue
        if re.match(r"^[0-9a-f]+ <", line):
            name = line
            continue
        fields = line.split("\t")
        if len(fields) >= 2 and fields[1].strip():
            mnemonic, _, operands = fields[1].strip().partition(" ")
            yield section, name, mnemonic, operands


def is_wide(mnemonic, operands):
    # VEX and EVEX instructions all start with v; ymm, zmm and mask registers are AVX's.
    return mnemonic.startswith("v") or re.search(r"%([yz]mm|k[0-7]\b)", operands)


@unittest.skipIf(platform.machine() != "x86_64", "the checks are for x86-64 code")
@unittest.skipIf(shutil.which("objdump") is None, "objdump is not installed")
class MachineCode(unittest.TestCase):
    def test_no_fused_multiply_add_and_wide_instructions_only_in_the_kernel_sections(self):
        fused = set()
        outside = set()
        wide_sections = set()
        for section, name, mnemonic, operands in instructions():
            ours = section in KERNEL_SECTIONS or "sacorr::" in name
            if FUSED.match(mnemonic) and (ours or not BUILT_FOR_FMA.search(name)):
                fused.add((section, name, mnemonic))
            if not is_wide(mnemonic, operands):
                continue
            if section in KERNEL_SECTIONS:
                wide_sections.add(section)
            elif ours or not BUILT_FOR_WIDE.search(name):
                outside.add((section, name, mnemonic))
        self.assertEqual(fused, set())
        self.assertEqual(outside, set())
        self.assertEqual(wide_sections, KERNEL_SECTIONS)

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
