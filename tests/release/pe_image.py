"""What the release checks read from a Windows program: imports, COFF header, version resource."""
import re
import struct
import subprocess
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
