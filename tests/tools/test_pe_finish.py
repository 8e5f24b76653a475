"""The release's finishing step on small PE files made here: an unsigned program is padded and
given its checksum; a signed one is refused and left byte for byte as it was."""

import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

FINISH = pathlib.Path(__file__).resolve().parents[2] / "tools" / "pe_finish.py"
PE_OFFSET = 0x40


def pe_image(magic: int, certificate_table: tuple, tail: int) -> bytes:
    """DOS header, PE signature, COFF header and an optional header with 16 data directories,
    then `tail` bytes of code (odd lengths leave the file off an 8-byte boundary)."""
    optional_fixed = 112 if magic == 0x20B else 96
    directories = bytearray(16 * 8)
    struct.pack_into("<II", directories, 4 * 8, *certificate_table)
    optional = bytearray(optional_fixed)
    struct.pack_into("<H", optional, 0, magic)
    optional += directories
    dos = bytearray(PE_OFFSET)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, PE_OFFSET)
    coff = struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, len(optional), 0x22)
    return bytes(dos) + b"PE\0\0" + coff + bytes(optional) + bytes(range(256))[:tail]


def checksum(data: bytes) -> int:
    return struct.unpack_from("<I", data, PE_OFFSET + 24 + 64)[0]


class PeFinishTest(unittest.TestCase):
    def finish(self, data: bytes):
        with tempfile.TemporaryDirectory() as directory:
            program = pathlib.Path(directory) / "program.exe"
            program.write_bytes(data)
            result = subprocess.run([sys.executable, str(FINISH), str(program)], capture_output=True, text=True)
            return result, program.read_bytes()

    def test_unsigned_programs_are_padded_and_given_their_checksum(self):
        for name, magic in (("PE32+", 0x20B), ("PE32", 0x10B)):
            with self.subTest(name):
                data = pe_image(magic, (0, 0), 13)
                result, finished = self.finish(data)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(finished) % 8, 0)
                self.assertEqual(finished[:PE_OFFSET + 88], data[:PE_OFFSET + 88])
                self.assertNotEqual(checksum(finished), 0)
                # Finishing a finished program changes nothing.
                again, refinished = self.finish(finished)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(refinished, finished)

    def test_signed_programs_are_refused_unchanged(self):
        for name, magic in (("PE32+", 0x20B), ("PE32", 0x10B)):
            with self.subTest(name):
                # A certificate table at the file's end, as a signer appends it.
                data = pe_image(magic, (0x1000, 0x18), 13)
                result, finished = self.finish(data)
                self.assertEqual(result.returncode, 1)
                self.assertIn("signed already", result.stderr)
                self.assertEqual(finished, data)


if __name__ == "__main__":
    unittest.main()
