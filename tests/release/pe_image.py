"""What the release checks read from a Windows program: imports, COFF header, version resource,
sections, resources and the fields that signing changes."""
import re
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

OBJDUMP = "x86_64-w64-mingw32-objdump"
WINDRES = "x86_64-w64-mingw32-windres"

# The DLLs that a program may import plainly: KnownDLLs of every supported Windows, which the
# loader maps, with their own imports, from the system's copies and never from the program's
# folder. They are the API the program calls and the C runtime that Windows itself ships.
KNOWN_DLLS = frozenset(
    name.lower()
    for name in ("KERNEL32.dll", "ADVAPI32.dll", "SHELL32.dll", "ole32.dll", "msvcrt.dll")
)
# System DLLs that are not KnownDLLs: imported late (delay-loaded), so that they are loaded after
# the program has limited the search to the system directory.
DELAY_LOADED_DLLS = frozenset(name.lower() for name in ("WINHTTP.dll", "bcrypt.dll"))


def imported_dlls(program: Path) -> list[str]:
    """Every DLL named by the import table (or a delay-load directory), as objdump reports them."""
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
    """DLLs that the program imports plainly although they are not KnownDLLs, and DLLs that it
    imports late although they are not the system DLLs meant to be imported late."""
    plain = {dll for dll in imported_dlls(program) if dll.lower() not in KNOWN_DLLS}
    late = {dll for dll in delay_imports(program) if dll.lower() not in DELAY_LOADED_DLLS}
    return sorted(plain | late)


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
    characteristics: int = 0


class PeImage:
    """The layout of a PE32+ image (or of a 32-bit PE32 one: the Inno Setup DLL) read from its
    bytes: sections, data directories, the fields that signing changes, and the resources."""

    def __init__(self, data: bytes):
        self.data = data
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        (self.machine, section_count, symbol_table, symbol_count, optional_size,
         self.file_characteristics) = struct.unpack_from("<HHxxxxIIHH", data, pe_offset + 4)
        optional = pe_offset + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic not in (0x20B, 0x10B):
            raise ValueError("not a PE32+ or PE32 image")
        # The size of an address in the image: 8 bytes in PE32+, 4 in PE32, whose optional header
        # holds a 32-bit image base (and a base of data before it) and 32-bit stack and heap sizes.
        self.pointer_size = 8 if magic == 0x20B else 4
        if self.pointer_size == 8:
            (self.image_base,) = struct.unpack_from("<Q", data, optional + 24)
        else:
            (self.image_base,) = struct.unpack_from("<I", data, optional + 28)
        (self.size_of_image,) = struct.unpack_from("<I", data, optional + 56)
        (self.dll_characteristics,) = struct.unpack_from("<H", data, optional + 70)
        self.checksum_offset = optional + 64
        directories_at = optional + (112 if self.pointer_size == 8 else 96)
        (directory_count,) = struct.unpack_from("<I", data, directories_at - 4)
        self.directory_offset = directories_at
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
            (characteristics,) = struct.unpack_from("<I", data, entry + 36)
            self.sections.append(Section(raw_name, virtual_address, virtual_size, raw_offset,
                                         raw_size, characteristics))

    # Index of the certificate table among the data directories; its "address" is a file offset.
    CERTIFICATE_TABLE = 4
    RESOURCE_TABLE = 2
    BASE_RELOCATION_TABLE = 5
    DEBUG_TABLE = 6
    LOAD_CONFIG_TABLE = 10
    IMPORT_TABLE = 1

    @property
    def pointer_format(self) -> str:
        return "<Q" if self.pointer_size == 8 else "<I"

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

DELAY_DESCRIPTOR = struct.Struct("<8I")  # attributes, name, module handle, IAT, INT, bound, unload, time

def ordinal_flag(image: "PeImage") -> int:
    """The bit of an import name table entry that makes it an ordinal."""
    return 1 << (8 * image.pointer_size - 1)

DLL_NAME = re.compile(r"^[A-Za-z0-9_.-]+\.dll$", re.IGNORECASE)
FUNCTION_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_@?$]*$")


def _mapped(image: PeImage, rva: int, length: int) -> int | None:
    """The file offset of `length` bytes at `rva`, when all of them lie in a section's file data."""
    for s in image.sections:
        if s.virtual_address <= rva and rva + length <= s.virtual_address + min(s.virtual_size, s.raw_size):
            return s.raw_offset + rva - s.virtual_address
    return None


def _c_string(image: PeImage, rva: int, limit: int = 256) -> str | None:
    at = _mapped(image, rva, 1)
    end = -1 if at is None else image.data.find(b"\0", at, at + limit)
    if end < 0:
        return None
    try:
        return image.data[at:end].decode("ascii")
    except UnicodeDecodeError:
        return None


def _u64_run(image: PeImage, rva: int) -> list[int] | None:
    """The address-sized values (64-bit, or 32-bit in PE32) from `rva` up to the terminating zero."""
    values = []
    size = image.pointer_size
    while True:
        at = _mapped(image, rva + size * len(values), size)
        if at is None:
            return None
        (value,) = struct.unpack_from(image.pointer_format, image.data, at)
        if value == 0:
            return values
        values.append(value)


def _delay_descriptor(image: PeImage, fields: tuple) -> tuple[str, list[str]] | None:
    attributes, name_rva, module_rva, iat_rva, int_rva, bound, unload, stamp = fields
    if attributes != 1 or (bound, unload, stamp) != (0, 0, 0) or _mapped(image, module_rva, image.pointer_size) is None:
        return None
    dll = _c_string(image, name_rva)
    names = _u64_run(image, int_rva)
    addresses = _u64_run(image, iat_rva)
    if dll is None or not DLL_NAME.match(dll) or not names or addresses is None or len(addresses) != len(names):
        return None
    functions = []
    for entry in names:
        if entry & ordinal_flag(image):
            functions.append(f"#{entry & 0xFFFF}")
            continue
        function = _c_string(image, entry + 2)  # after the 16-bit hint
        if function is None or not FUNCTION_NAME.match(function):
            return None
        functions.append(function)
    return dll, functions


def delay_imports(program: Path) -> dict[str, list[str]]:
    """The delay-loaded DLLs of the program and the functions imported from each.

    The descriptors are found by their layout wherever they lie, not through the delay-import
    data directory: the loader never reads that directory (the delay-load helper walks the
    descriptors itself), so a linker that leaves it empty, as GNU ld does, still links working
    late imports, and the import rules must see them either way. (The release's own directory,
    which lld fills for the tools that list imports, is checked apart.) A descriptor is RVA-based
    attributes, a DLL name, a module handle slot, and a name table and an address table of the
    same length whose names are hint/name entries."""
    image = PeImage(program.read_bytes())
    found: dict[str, list[str]] = {}
    for s in image.sections:
        for at in range(s.raw_offset, s.raw_offset + s.raw_size - DELAY_DESCRIPTOR.size + 1, 4):
            if image.data[at:at + 4] != b"\1\0\0\0":
                continue
            descriptor = _delay_descriptor(image, DELAY_DESCRIPTOR.unpack_from(image.data, at))
            if descriptor:
                found[descriptor[0]] = descriptor[1]
    return found


IMPORT_DESCRIPTOR = struct.Struct("<5I")  # name table, time stamp, forwarder chain, name, address table


def plain_imports(image: PeImage) -> dict[str, list[str]]:
    """The DLLs of the import table and the functions imported from each, read from the bytes."""
    table_rva, table_size = image.directories[PeImage.IMPORT_TABLE]
    found: dict[str, list[str]] = {}
    at = _mapped(image, table_rva, IMPORT_DESCRIPTOR.size) if table_size else None
    while at is not None:
        names_rva, _, _, name_rva, addresses_rva = IMPORT_DESCRIPTOR.unpack_from(image.data, at)
        if name_rva == 0:
            break
        entries = _u64_run(image, names_rva or addresses_rva) or []
        found[_c_string(image, name_rva) or "?"] = [
            f"#{entry & 0xFFFF}" if entry & ordinal_flag(image) else (_c_string(image, entry + 2) or "?")
            for entry in entries]
        at += IMPORT_DESCRIPTOR.size
    return found


IMAGE_REL_BASED_HIGHLOW = 3
IMAGE_REL_BASED_DIR64 = 10
TLS_TABLE = 9


def base_relocation_slots(image: PeImage) -> list[int]:
    """The RVA of every address slot (64-bit, or 32-bit in PE32) that the loader rebases: each
    holds an address in the image."""
    kind = IMAGE_REL_BASED_DIR64 if image.pointer_size == 8 else IMAGE_REL_BASED_HIGHLOW
    rva, size = image.directories[PeImage.BASE_RELOCATION_TABLE]
    if not rva or not size:
        return []
    at = image.file_offset(rva)
    end, slots = at + size, []
    while at + 8 <= end:
        page, block_size = struct.unpack_from("<II", image.data, at)
        if block_size < 8:
            break
        for i in range((block_size - 8) // 2):
            (entry,) = struct.unpack_from("<H", image.data, at + 8 + 2 * i)
            if entry >> 12 == kind:
                slots.append(page + (entry & 0xFFF))
        at += block_size
    return slots


def tls_callbacks(image: PeImage) -> list[int]:
    """The addresses of the TLS callbacks, which the loader calls at each thread's start and end."""
    rva, size = image.directories[TLS_TABLE]
    if not rva or not size:
        return []
    # After the raw data's start and end and the index's address: the callbacks' address.
    (callbacks,) = struct.unpack_from(image.pointer_format, image.data, image.file_offset(rva) + 3 * image.pointer_size)
    return _u64_run(image, callbacks - image.image_base) or [] if callbacks else []
