#!/usr/bin/env python3
"""Finishes a linked Windows program for release, in place: the form that signing keeps.

An Authenticode signature is appended as the certificate table, which starts on an 8-byte
boundary, and a signer writes the PE checksum; removing the signature recomputes the checksum
and keeps the padding. So the release is padded with zeros to a multiple of 8 bytes and carries
its real checksum (the linker leaves the field 0): then the unsigned release is exactly what
remains of the signed one without its signature.

A signed program is refused (exit code 1) and left as it is.

usage: pe_finish.py PROGRAM
"""
import struct
import sys
from pathlib import Path


def checksum_offset(data: bytes) -> int:
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    # Signature (4) and COFF header (20); CheckSum is at offset 64 of both optional header forms.
    return pe_offset + 24 + 64


def certificate_table(data: bytes) -> tuple:
    """The (offset, size) of the certificate table's directory entry: not (0, 0) once signed."""
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    # The data directories follow 96 bytes of a PE32 or 112 of a PE32+ optional header; the
    # certificate table is the fifth entry.
    directories = optional + (112 if magic == 0x20B else 96)
    return struct.unpack_from("<II", data, directories + 4 * 8)


def pe_checksum(data: bytes) -> int:
    """The sum of the file's 16-bit words with end-around carry, the field itself counted as 0,
    plus the file's length."""
    offset = checksum_offset(data)
    image = bytearray(data)
    image[offset:offset + 4] = b"\0\0\0\0"
    if len(image) % 2:
        image.append(0)
    total = sum(struct.unpack(f"<{len(image) // 2}H", image))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    program = Path(sys.argv[1])
    data = bytearray(program.read_bytes())
    checksum_offset(data)  # refuses what is not a PE image
    # Padding and a new checksum would break the signature of a signed file: it is finished
    # before it is signed, never after.
    if certificate_table(data) != (0, 0):
        print(f"pe_finish.py: {program} is signed already; it is left unchanged", file=sys.stderr)
        return 1
    data.extend(bytes(-len(data) % 8))
    struct.pack_into("<I", data, checksum_offset(data), pe_checksum(data))
    program.write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
