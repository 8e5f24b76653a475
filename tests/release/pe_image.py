"""What the release checks read from a Windows program: imports, COFF header, version resource."""
import re
import struct
import subprocess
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


class PeImage:
    """Sections of a PE32+ image and reads at relative virtual addresses (RVAs)."""

    def __init__(self, program: Path):
        self.data = program.read_bytes()
        (pe_offset,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError(f"{program} is not a PE image")
        section_count, optional_size = struct.unpack_from("<H12xH", self.data, pe_offset + 6)
        table = pe_offset + 24 + optional_size
        self.sections = []  # (rva, virtual size, file offset, raw size)
        for index in range(section_count):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
                "<IIII", self.data, table + 40 * index + 8)
            self.sections.append((rva, virtual_size, raw_offset, raw_size))

    def offset(self, rva: int, length: int = 1) -> int | None:
        for start, virtual_size, raw_offset, raw_size in self.sections:
            if start <= rva and rva + length <= start + min(virtual_size, raw_size):
                return raw_offset + rva - start
        return None

    def c_string(self, rva: int, limit: int = 256) -> str | None:
        at = self.offset(rva)
        if at is None:
            return None
        end = self.data.find(b"\0", at, at + limit)
        if end < 0:
            return None
        try:
            return self.data[at:end].decode("ascii")
        except UnicodeDecodeError:
            return None

    def u64_run(self, rva: int) -> list[int] | None:
        """The 64-bit values from `rva` up to the terminating zero."""
        values = []
        while True:
            at = self.offset(rva + 8 * len(values), 8)
            if at is None:
                return None
            (value,) = struct.unpack_from("<Q", self.data, at)
            if value == 0:
                return values
            values.append(value)


DELAY_DESCRIPTOR = struct.Struct("<8I")  # attributes, name, module handle, IAT, INT, bound, unload, time
ORDINAL_FLAG = 1 << 63
DLL_NAME = re.compile(r"^[A-Za-z0-9_.-]+\.dll$", re.IGNORECASE)
FUNCTION_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_@?$]*$")


def _delay_descriptor_functions(image: PeImage, fields: tuple) -> tuple[str, list[str]] | None:
    attributes, name_rva, module_rva, iat_rva, int_rva, bound, unload, stamp = fields
    if attributes != 1 or (bound, unload, stamp) != (0, 0, 0) or image.offset(module_rva, 8) is None:
        return None
    dll = image.c_string(name_rva)
    names = image.u64_run(int_rva)
    addresses = image.u64_run(iat_rva)
    if dll is None or not DLL_NAME.match(dll) or not names or addresses is None or len(addresses) != len(names):
        return None
    functions = []
    for entry in names:
        if entry & ORDINAL_FLAG:
            functions.append(f"#{entry & 0xFFFF}")
            continue
        function = image.c_string(entry + 2)  # after the 16-bit hint
        if function is None or not FUNCTION_NAME.match(function):
            return None
        functions.append(function)
    return dll, functions


def delay_imports(program: Path) -> dict[str, list[str]]:
    """The delay-loaded DLLs of the program and the functions imported from each.

    GNU ld leaves the delay-import data directory of the PE header empty, and the loader never
    reads it (the C runtime's helper walks the descriptors itself), so the descriptors are found
    by their layout: RVA-based attributes, a DLL name, a module handle slot, and a name table and
    an address table of the same length whose names are hint/name entries."""
    image = PeImage(program)
    found: dict[str, list[str]] = {}
    for _, _, raw_offset, raw_size in image.sections:
        for at in range(raw_offset, raw_offset + raw_size - DELAY_DESCRIPTOR.size + 1, 4):
            if image.data[at:at + 4] != b"\1\0\0\0":
                continue
            descriptor = _delay_descriptor_functions(image, DELAY_DESCRIPTOR.unpack_from(image.data, at))
            if descriptor:
                found[descriptor[0]] = descriptor[1]
    return found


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
