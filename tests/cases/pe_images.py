"""Small PE images for the pin (tools/authenticode_digest.py and the callers' C++ alike): one
well-formed image, the same signed, re-signed and otherwise changed, and the malformed forms
whose hash is not defined and which both implementations refuse.

`python3 pe_images.py DIRECTORY` writes each case as DIRECTORY/<id>.exe and an index,
DIRECTORY/index.txt, of lines "<id> <pin or 'refused'>" with the Python implementation's answer,
which the C++ rows (tests/unit/client) must give too.
"""
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from authenticode_digest import NotHashable, authenticode_digest  # noqa: E402

PE_OFFSET = 0x40
OPTIONAL = PE_OFFSET + 24
DIRECTORIES = OPTIONAL + 112                 # PE32+
CERTIFICATE_ENTRY = DIRECTORIES + 4 * 8
SECTION_TABLE = OPTIONAL + 112 + 16 * 8
HEADERS = 0x200
# (name, raw data pointer, raw data size): two sections with data and one without (.bss).
SECTIONS = [(b".text", HEADERS, 0x200), (b".data", HEADERS + 0x200, 0x200), (b".bss", 0, 0)]


def image(sections=SECTIONS, directory_count=16, magic=0x20B, section_count=None) -> bytearray:
    data = bytearray(HEADERS)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, PE_OFFSET)
    data[PE_OFFSET:PE_OFFSET + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", data, PE_OFFSET + 4, 0x8664, section_count or len(sections), 0, 0, 0, 112 + 16 * 8,
                     0x22)
    struct.pack_into("<H", data, OPTIONAL, magic)
    struct.pack_into("<I", data, OPTIONAL + 60, HEADERS)
    struct.pack_into("<I", data, OPTIONAL + 108, directory_count)
    for index, (name, pointer, size) in enumerate(sections):
        struct.pack_into("<8sIIIIIIHHI", data, SECTION_TABLE + index * 40, name, size, 0x1000 * (index + 1),
                         size, pointer, 0, 0, 0, 0, 0x60000020)
    for _, pointer, size in sections:
        data[len(data):] = bytes(max(0, pointer + size - len(data)))
        data[pointer:pointer + size] = bytes((pointer + i) * 7 % 251 for i in range(size))
    return data


def sign(data: bytes, blob: bytes = b"a PKCS#7 blob", count: int = 1) -> bytearray:
    """A certificate table as a signer appends it: padding to 8 bytes, then `count` WIN_CERTIFICATE
    entries, each padded to 8 bytes; the entry in the data directories and a new checksum."""
    signed = bytearray(data) + bytes(-len(data) % 8)
    offset = len(signed)
    for _ in range(count):
        entry = struct.pack("<IHH", 8 + len(blob), 0x0200, 0x0002) + blob
        signed += entry + bytes(-len(entry) % 8)
    struct.pack_into("<II", signed, CERTIFICATE_ENTRY, offset, len(signed) - offset)
    struct.pack_into("<I", signed, OPTIONAL + 64, 0x1234567)
    return signed


def changed(data: bytes, offset: int, value: int) -> bytearray:
    result = bytearray(data)
    result[offset] = value
    return result


def with_u32(data: bytes, offset: int, value: int) -> bytearray:
    result = bytearray(data)
    struct.pack_into("<I", result, offset, value)
    return result


UNSIGNED = bytes(image())
SIGNED = bytes(sign(UNSIGNED))
ODD = UNSIGNED + b"xyz"  # data after the last section, off an 8-byte boundary

# The well-formed cases: (id, image, id of the case whose pin it must have, or None: its own).
SAME_PIN = [
    ("unsigned", UNSIGNED, None),
    ("signed", SIGNED, "unsigned"),
    ("re-signed", bytes(sign(UNSIGNED, b"another key's signature, longer than the first")), "unsigned"),
    ("checksum-changed", bytes(with_u32(UNSIGNED, OPTIONAL + 64, 0xDEADBEEF)), "unsigned"),
    ("odd-length", ODD, None),
    ("odd-length-signed", bytes(sign(ODD)), "odd-length"),
]
# Changed bytes that the pin must see: (id, image).
OTHER_PIN = [
    ("code-byte-changed", bytes(changed(SIGNED, HEADERS + 0x10, SIGNED[HEADERS + 0x10] ^ 1))),
    ("header-byte-changed", bytes(changed(SIGNED, OPTIONAL + 70, 1))),  # Subsystem
    ("data-after-sections", UNSIGNED + bytes(8)),
]
# The forms whose hash is not defined: (id, image).
MALFORMED = [
    ("truncated-dos-header", UNSIGNED[:0x30]),
    ("no-mz", bytes(changed(UNSIGNED, 0, ord("X")))),
    ("pe-offset-past-end", bytes(with_u32(UNSIGNED, 0x3C, len(UNSIGNED) + 8))),
    ("no-pe-signature", bytes(changed(UNSIGNED, PE_OFFSET, ord("X")))),
    ("truncated-optional-header", UNSIGNED[:OPTIONAL + 40]),
    ("unknown-magic", bytes(image(magic=0x107))),
    ("no-certificate-entry", bytes(image(directory_count=4))),
    ("directories-past-optional-header", bytes(image(directory_count=17))),
    ("section-table-past-headers", bytes(image(section_count=5))),
    ("size-of-headers-past-end", bytes(with_u32(UNSIGNED, OPTIONAL + 60, len(UNSIGNED) + 0x200))),
    ("section-past-end", UNSIGNED[:-0x10]),
    ("section-gap", bytes(image(sections=[(b".text", HEADERS, 0x200), (b".data", HEADERS + 0x400, 0x200)]))),
    ("sections-overlap", bytes(image(sections=[(b".text", HEADERS, 0x200), (b".data", HEADERS + 0x100, 0x200)]))),
    ("certificate-table-not-at-end", SIGNED + bytes(16)),
    ("certificate-table-past-end", bytes(with_u32(SIGNED, CERTIFICATE_ENTRY + 4, len(SIGNED) - len(UNSIGNED) + 8))),
    ("certificate-table-misaligned", bytes(with_u32(with_u32(sign(UNSIGNED + bytes(4)), CERTIFICATE_ENTRY,
                                                             len(UNSIGNED) + 4), CERTIFICATE_ENTRY + 4,
                                                    len(SIGNED) + 8 - len(UNSIGNED) - 4))),
    ("certificate-table-overlaps-sections", bytes(with_u32(with_u32(SIGNED, CERTIFICATE_ENTRY, HEADERS + 0x200),
                                                           CERTIFICATE_ENTRY + 4, len(SIGNED) - HEADERS - 0x200))),
    ("second-certificate-table", bytes(sign(UNSIGNED, count=2))),
    ("certificate-entry-without-size", bytes(with_u32(SIGNED, CERTIFICATE_ENTRY + 4, 0))),
]


def answer(data: bytes) -> str:
    try:
        return authenticode_digest(data)
    except NotHashable:
        return "refused"


def main() -> int:
    directory = Path(sys.argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    cases = [(name, data) for name, data, _ in SAME_PIN] + OTHER_PIN + MALFORMED
    for name, data in cases:
        (directory / f"{name}.exe").write_bytes(data)
    (directory / "index.txt").write_text("".join(f"{name} {answer(data)}\n" for name, data in cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
