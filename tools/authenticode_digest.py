#!/usr/bin/env python3
"""Prints the pin of a Windows program: the SHA-256 of the image as Authenticode hashes it.

The hash leaves out the optional header's CheckSum field, the certificate table's entry of the
data directories and the certificate table itself; where the image does not end on an 8-byte
boundary, the zeros a signer writes before the table are hashed in their place. So signing the
program, signing it again with another key or removing its signature leaves the pin as it is,
and any other changed byte changes it. It is the digest that `osslsigncode verify` calculates.

Only an image of one shape is hashed, the shape in which every Authenticode tool hashes the same
bytes: the sections' raw data follows the headers in order without a gap, and the certificate
table, when there is one, holds one signature and fills the end of the file. Any other file is
refused (exit code 1, with a sentence) rather than hashed one way here and another by a signer.

usage: authenticode_digest.py PROGRAM
"""
import hashlib
import struct
import sys
from pathlib import Path

PE_HEADER_OFFSET_FIELD = 0x3C
PE_SIGNATURE = b"PE\0\0"
COFF_HEADER_SIZE = 20
SIZE_OF_HEADERS_FIELD = 60  # in both forms of the optional header
CHECKSUM_FIELD = 64
DIRECTORY_ENTRY_SIZE = 8
CERTIFICATE_TABLE_ENTRY = 4
SECTION_HEADER_SIZE = 40
CERTIFICATE_ALIGNMENT = 8
WIN_CERTIFICATE_HEADER_SIZE = 8
# Magic: (offset of NumberOfRvaAndSizes, offset of the data directories).
OPTIONAL_HEADER_FORMS = {0x10B: (92, 96), 0x20B: (108, 112)}


class NotHashable(ValueError):
    """The file is not an image whose Authenticode hash is defined; the message says why."""


def _field(data: bytes, fmt: str, offset: int, what: str) -> int:
    if offset + struct.calcsize(fmt) > len(data):
        raise NotHashable(f"the file ends inside its {what}")
    return struct.unpack_from(fmt, data, offset)[0]


def hashed_ranges(data: bytes) -> list[tuple[int, int]]:
    """The (start, end) ranges of the file that the hash covers, in order; then zeros up to the
    next multiple of 8 bytes."""
    if data[:2] != b"MZ":
        raise NotHashable("it is not a Windows program (no MZ header)")
    pe_header = _field(data, "<I", PE_HEADER_OFFSET_FIELD, "DOS header")
    if data[pe_header:pe_header + 4] != PE_SIGNATURE:
        raise NotHashable("it has no PE signature where its DOS header points")
    section_count = _field(data, "<H", pe_header + 6, "COFF header")
    optional_size = _field(data, "<H", pe_header + 4 + 16, "COFF header")
    optional = pe_header + 4 + COFF_HEADER_SIZE
    if optional + optional_size > len(data):
        raise NotHashable("the file ends inside its optional header")
    magic = _field(data, "<H", optional, "optional header") if optional_size >= 2 else None
    if magic not in OPTIONAL_HEADER_FORMS:
        raise NotHashable("its optional header is neither PE32 nor PE32+")
    count_field, directories = OPTIONAL_HEADER_FORMS[magic]
    if optional_size < directories:
        raise NotHashable("its optional header is too short for its data directories")
    directory_count = _field(data, "<I", optional + count_field, "optional header")
    if not CERTIFICATE_TABLE_ENTRY < directory_count <= (optional_size - directories) // DIRECTORY_ENTRY_SIZE:
        raise NotHashable("its data directories have no certificate table entry or run past the optional header")
    checksum = optional + CHECKSUM_FIELD
    certificate_entry = optional + directories + CERTIFICATE_TABLE_ENTRY * DIRECTORY_ENTRY_SIZE
    size_of_headers = _field(data, "<I", optional + SIZE_OF_HEADERS_FIELD, "optional header")

    section_table = optional + optional_size
    if section_table + section_count * SECTION_HEADER_SIZE > size_of_headers:
        raise NotHashable("its section table runs past SizeOfHeaders")
    if size_of_headers > len(data):
        raise NotHashable("its SizeOfHeaders runs past the end of the file")
    sections = sorted(struct.unpack_from("<II", data, section_table + i * SECTION_HEADER_SIZE + 16)[::-1]
                      for i in range(section_count))
    sections_end = size_of_headers
    for pointer, size in sections:
        if size == 0:
            continue
        if pointer != sections_end:
            raise NotHashable("its sections' data do not follow one another without a gap or an overlap")
        sections_end += size
    if sections_end > len(data):
        raise NotHashable("its sections run past the end of the file")

    table_offset, table_size = struct.unpack_from("<II", data, certificate_entry)
    if (table_offset, table_size) == (0, 0):
        end = len(data)
    else:
        if table_offset % CERTIFICATE_ALIGNMENT or table_offset < sections_end:
            raise NotHashable("its certificate table is misaligned or overlaps its sections")
        if table_offset + table_size != len(data):
            raise NotHashable("its certificate table is not at the end of the file")
        length = _field(data, "<I", table_offset, "certificate table") if table_size >= 8 else 0
        if length < WIN_CERTIFICATE_HEADER_SIZE or -(-length // CERTIFICATE_ALIGNMENT) * CERTIFICATE_ALIGNMENT != table_size:
            raise NotHashable("its certificate table does not hold exactly one signature")
        end = table_offset
    return [(0, checksum), (checksum + 4, certificate_entry),
            (certificate_entry + DIRECTORY_ENTRY_SIZE, end)]


def authenticode_digest(data: bytes) -> str:
    """64 lowercase hexadecimal digits; raises NotHashable."""
    digest = hashlib.sha256()
    ranges = hashed_ranges(data)
    for start, end in ranges:
        digest.update(data[start:end])
    digest.update(bytes(-ranges[-1][1] % CERTIFICATE_ALIGNMENT))
    return digest.hexdigest()


def fetcher_pin(data: bytes) -> str:
    """The pin a caller checks its fetcher by: the Authenticode digest of a Windows program (a
    file that starts with "MZ"); the plain SHA-256 of any other file, the programs of the Linux
    build. Windows starts no such file as a program, and its SHA-256 is no Authenticode digest of
    a program unless SHA-256 is broken."""
    if data[:2] != b"MZ":
        return hashlib.sha256(data).hexdigest()
    return authenticode_digest(data)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    program = Path(sys.argv[1])
    try:
        print(authenticode_digest(program.read_bytes()))
    except NotHashable as refusal:
        print(f"authenticode_digest.py: {program} has no pin: {refusal}.", file=sys.stderr)
        return 1
    except OSError as failure:
        print(f"authenticode_digest.py: {program} cannot be read: {failure.strerror}.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
