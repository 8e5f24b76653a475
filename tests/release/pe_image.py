"""What the release checks read from a Windows program: imports, COFF header, version resource,
sections, resources and the fields that signing changes."""
import re
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

OBJDUMP = "x86_64-w64-mingw32-objdump"
WINDRES = "x86_64-w64-mingw32-windres"

# The DLLs that every Windows installation has in System32: the API the program calls and the C
# runtime that Windows itself ships (not a redistributable one).
SYSTEM_DLLS = frozenset(
    name.lower()
    for name in ("KERNEL32.dll", "WINHTTP.dll", "bcrypt.dll", "ADVAPI32.dll", "SHELL32.dll",
                 "ole32.dll", "msvcrt.dll")
)


def imported_dlls(program: Path) -> list[str]:
    """Every DLL named by the import table or the delay-load table, as objdump reports them."""
    dump = subprocess.run([OBJDUMP, "-p", str(program)], check=True, capture_output=True,
                          text=True).stdout
    return re.findall(r"^\s*DLL Name:\s*(\S+)\s*$", dump, re.MULTILINE)


def data_directory_sizes(program: Path) -> dict[str, int]:
    """Size of each data directory of the optional header, by objdump's name ("Delay Import")."""
    dump = subprocess.run([OBJDUMP, "-p", str(program)], check=True, capture_output=True,
                          text=True).stdout
    entries = re.findall(r"^Entry [0-9a-f]\s+[0-9a-f]+\s+([0-9a-f]+)\s+(.+?) Directory", dump,
                         re.MULTILINE)
    return {name: int(size, 16) for size, name in entries}


def foreign_imports(program: Path) -> list[str]:
    return sorted({dll for dll in imported_dlls(program) if dll.lower() not in SYSTEM_DLLS})


class CoffHeader:
    """The fields of the PE file header that tell whether a program is stamped and stripped."""

    def __init__(self, program: Path):
        data = program.read_bytes()
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError(f"{program} is not a PE image")
        (self.machine, self.section_count, self.timestamp, self.symbol_table_offset,
         self.symbol_count) = struct.unpack_from("<HHIII", data, pe_offset + 4)


def section_names(program: Path) -> list[str]:
    dump = subprocess.run([OBJDUMP, "-h", str(program)], check=True, capture_output=True,
                          text=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)", dump, re.MULTILINE)


def version_strings(program: Path) -> dict[str, str]:
    """The StringFileInfo values of the version resource, and FILEVERSION as "a,b,c,d"."""
    rc = subprocess.run([WINDRES, "-J", "coff", "-i", str(program), "-O", "rc"], check=True,
                        capture_output=True, text=True).stdout
    values = dict(re.findall(r'^\s*VALUE\s+"([^"]+)",\s*"([^"]*)"\s*$', rc, re.MULTILINE))
    numbers = re.search(r"^\s*FILEVERSION\s+(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", rc, re.MULTILINE)
    if numbers:
        values["FILEVERSION"] = ",".join(numbers.groups())
    return values


RT_MANIFEST = 24
RT_VERSION = 16


@dataclass
class Section:
    name: str
    virtual_address: int
    virtual_size: int
    raw_offset: int
    raw_size: int


class PeImage:
    """The layout of a PE32+ image read from its bytes: sections, data directories, the fields
    that signing changes, and the resources."""

    def __init__(self, data: bytes):
        self.data = data
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        (section_count, symbol_table, symbol_count, optional_size) = struct.unpack_from(
            "<2xHxxxxIIH", data, pe_offset + 4)
        optional = pe_offset + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        (self.image_base,) = struct.unpack_from("<Q", data, optional + 24)
        self.checksum_offset = optional + 64
        (directory_count,) = struct.unpack_from("<I", data, optional + 108)
        self.directory_offset = optional + 112
        self.directories = [struct.unpack_from("<II", data, self.directory_offset + 8 * i)
                            for i in range(directory_count)]
        strings = symbol_table + 18 * symbol_count
        self.sections = []
        for i in range(section_count):
            entry = optional + optional_size + 40 * i
            raw_name = data[entry:entry + 8].rstrip(b"\0").decode("ascii")
            if raw_name.startswith("/"):  # a long name, kept in the COFF string table
                start = strings + int(raw_name[1:])
                raw_name = data[start:data.index(b"\0", start)].decode("ascii")
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, entry + 8)
            self.sections.append(Section(raw_name, virtual_address, virtual_size, raw_offset,
                                         raw_size))

    # Index of the certificate table among the data directories; its "address" is a file offset.
    CERTIFICATE_TABLE = 4
    RESOURCE_TABLE = 2

    @property
    def certificate_entry_offset(self) -> int:
        return self.directory_offset + 8 * self.CERTIFICATE_TABLE

    def section(self, name: str) -> Section:
        return next(s for s in self.sections if s.name == name)

    def file_offset(self, rva: int) -> int:
        for s in self.sections:
            if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size):
                return s.raw_offset + rva - s.virtual_address
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def resource(self, type_id: int, name_id: int) -> tuple[int, bytes]:
        """File offset and bytes of a resource given by numeric type and name (first language)."""
        root_rva = self.directories[self.RESOURCE_TABLE][0]
        root = self.file_offset(root_rva)

        def entry(directory: int, wanted: int | None) -> int:
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or (not key & 0x80000000 and key == wanted):
                    return target
            raise KeyError(f"no resource entry {wanted}")

        by_name = root + (entry(root, type_id) & 0x7FFFFFFF)
        by_language = root + (entry(by_name, name_id) & 0x7FFFFFFF)
        leaf = root + entry(by_language, None)
        data_rva, size = struct.unpack_from("<II", self.data, leaf)
        offset = self.file_offset(data_rva)
        return offset, self.data[offset:offset + size]

    def debuglink(self) -> tuple[str, int]:
        """The file name and CRC-32 that the .gnu_debuglink section names."""
        s = self.section(".gnu_debuglink")
        content = self.data[s.raw_offset:s.raw_offset + s.virtual_size]
        name = content[:content.index(b"\0")]
        crc_at = (len(name) + 1 + 3) // 4 * 4
        (crc,) = struct.unpack_from("<I", content, crc_at)
        return name.decode(), crc
