#!/usr/bin/env python3
"""Copies a COFF archive or object, each relocation that reaches a function through its section's
symbol made to name the function's own symbol.

lld builds the Control Flow Guard function table of an object compiled without the guard from its
relocations: every relocation whose symbol is typed as a function adds that function. GNU as,
which assembled mingw-w64's libstdc++, libgcc and C runtime, writes many of them against the
symbol of the function's section instead (a vtable slot of std::bad_alloc::what names
`.text$_ZNKSt9bad_alloc4whatEv`, plus an addend), and a section symbol is no function: lld leaves
such functions out of the table, and an indirect call to one ends a guarded process.

The copy names, for each such relocation, the function symbol that the section symbol and the
addend reach (the external one where there are two), and takes the function's offset out of the
addend, so that the relocated value is unchanged. Sizes and every other byte stay as they are,
which keeps an archive's member offsets and its symbol index valid. Relocations that take no
function's address for a call stay as they are: those of unwind and debug sections, and in code
the direct calls and jumps (only an operand in memory form, `lea` and `mov` through rip, loads
an address). In a 32-bit x86 object every address is an absolute (or image-relative) relocation,
and a relative one is only ever a direct call or jump: those are what is rewritten there.

The same reading of address loads serves tools/guard_table_check.py, which checks a linked
program's guard function table against the objects that it took.

usage: coff_function_relocations.py INPUT OUTPUT   (an archive or one object)
       coff_function_relocations.py --list INPUT  (the relocations it would rewrite)
"""
import struct
import sys
from pathlib import Path

MACHINE_AMD64 = 0x8664
MACHINE_I386 = 0x14C
MACHINES = (MACHINE_AMD64, MACHINE_I386)
BIGOBJ_CLASS_ID = bytes.fromhex("c7a1bad1eebaa94baf20faf66aa4dcb8")
SCN_MEM_EXECUTE = 0x20000000
SCN_LNK_NRELOC_OVFL = 0x01000000
SYM_CLASS_EXTERNAL = 2
SYM_CLASS_STATIC = 3
SYM_DTYPE_FUNCTION = 2
# The relocations that hold an address (or a displacement to it) with an addend in place.
ADDEND_FORMATS = {1: "<q", 2: "<i", 3: "<i", 4: "<i", 5: "<i", 6: "<i", 7: "<i", 8: "<i", 9: "<i"}
# On x86: DIR32 and DIR32NB; REL32 (0x14) only calls or jumps, SECREL (0x0B) only debug data.
I386_ADDEND_FORMATS = {6: "<i", 7: "<i"}
# Unwind data (x64's .pdata and .xdata, x86's DWARF .eh_frame) and debug data.
UNTOUCHED_SECTIONS = (b".pdata", b".xdata", b".eh_frame", b".debug")
# The ModRM bytes of a rip-relative memory operand: mod 00, r/m 101, any register.
RIP_RELATIVE_MODRM = {0x05 | register << 3 for register in range(8)}


class CoffObject:
    """The parts of an x64 or x86 COFF object (plain or big) that the rewrite reads, over `data`."""

    def __init__(self, data: bytearray, base: int):
        self.data, self.base = data, base
        if struct.unpack_from("<HH", data, base) == (0, 0xFFFF):
            (self.machine,) = struct.unpack_from("<H", data, base + 6)
            count, self.symbol_table, self.symbol_count = struct.unpack_from("<III", data, base + 44)
            self.sections_at, self.symbol_size, section_format = base + 56, 20, "<i"
        else:
            self.machine, count = struct.unpack_from("<HH", data, base)
            self.symbol_table, self.symbol_count, optional = struct.unpack_from("<IIH", data, base + 8)
            self.sections_at, self.symbol_size, section_format = base + 20 + optional, 18, "<h"
        self.section_count = count
        self.section_format = section_format

    @staticmethod
    def is_object(data: bytes, base: int) -> bool:
        if struct.unpack_from("<H", data, base)[0] in MACHINES:
            return True
        # A big object, not a short import record (version 0) or another anonymous object.
        return (struct.unpack_from("<HHH", data, base) == (0, 0xFFFF, 2)
                and data[base + 12:base + 28] == BIGOBJ_CLASS_ID
                and struct.unpack_from("<H", data, base + 6)[0] in MACHINES)

    def section(self, number: int) -> tuple[bytes, int, int, int, int]:
        """Name, raw data offset, relocation offset, relocation count and characteristics."""
        at = self.sections_at + 40 * (number - 1)
        name = bytes(self.data[at:at + 8]).rstrip(b"\0")
        raw, relocations = struct.unpack_from("<II", self.data, at + 20)
        (count,) = struct.unpack_from("<H", self.data, at + 32)
        (characteristics,) = struct.unpack_from("<I", self.data, at + 36)
        if name.startswith(b"/"):
            name = self.long_name(int(name[1:]))
        if characteristics & SCN_LNK_NRELOC_OVFL:
            # The real count is in the first relocation, which is itself no relocation.
            (count,) = struct.unpack_from("<I", self.data, self.base + relocations)
            relocations += 10
            count -= 1
        return name, self.base + raw, self.base + relocations, count, characteristics

    def long_name(self, offset: int) -> bytes:
        strings = self.base + self.symbol_table + self.symbol_size * self.symbol_count
        end = self.data.index(b"\0", strings + offset)
        return bytes(self.data[strings + offset:end])

    def symbol_name(self, index: int) -> str:
        at = self.base + self.symbol_table + self.symbol_size * index
        short = bytes(self.data[at:at + 8])
        if short[:4] == b"\0\0\0\0":
            return self.long_name(struct.unpack_from("<I", short, 4)[0]).decode(errors="replace")
        return short.rstrip(b"\0").decode(errors="replace")

    def symbols(self):
        """(index, value, section number, type, storage class) of each symbol, aux records skipped."""
        index = 0
        while index < self.symbol_count:
            at = self.base + self.symbol_table + self.symbol_size * index
            (value,) = struct.unpack_from("<I", self.data, at + 8)
            (section,) = struct.unpack_from(self.section_format, self.data, at + 12)
            kind, storage, aux = struct.unpack_from("<HBB", self.data, at + 12 + (4 if self.symbol_size == 20 else 2))
            yield index, value, section, kind, storage, aux
            index += 1 + aux


def function_symbols(obj: CoffObject) -> tuple[dict, dict, dict]:
    """The object's section symbols (index: section number), its defined functions (index:
    (section number, value)) and the symbol that names each function's place, the external one
    where there are two."""
    section_symbols, functions, named = {}, {}, {}
    for index, value, section, kind, storage, aux in obj.symbols():
        if section <= 0:
            continue
        if storage == SYM_CLASS_STATIC and value == 0 and aux and kind == 0:
            section_symbols[index] = section  # the section's own symbol, with its definition
        elif (kind >> 4) & 3 == SYM_DTYPE_FUNCTION and storage in (SYM_CLASS_EXTERNAL, SYM_CLASS_STATIC):
            functions[index] = (section, value)
            known = named.get((section, value))
            if known is None or storage == SYM_CLASS_EXTERNAL and known[1] != SYM_CLASS_EXTERNAL:
                named[(section, value)] = (index, storage)
    return section_symbols, functions, {place: index for place, (index, _) in named.items()}


def address_loads(obj: CoffObject):
    """Each relocation that loads an address rather than calls or unwinds: those of every section
    but unwind and debug data, in code only a rip-relative memory operand. Yields the number and
    name of its section, the offset of the relocation record, of its place in the section and of
    its value in the data, its symbol and its addend's format."""
    data = obj.data
    x86 = obj.machine == MACHINE_I386
    formats = I386_ADDEND_FORMATS if x86 else ADDEND_FORMATS
    for number in range(1, obj.section_count + 1):
        name, raw, relocations, count, characteristics = obj.section(number)
        if name.startswith(UNTOUCHED_SECTIONS):
            continue
        code = characteristics & SCN_MEM_EXECUTE
        for i in range(count):
            at = relocations + 10 * i
            offset, symbol, kind = struct.unpack_from("<IIH", data, at)
            if kind not in formats:
                continue
            if code and not x86 and (offset == 0 or data[raw + offset - 1] not in RIP_RELATIVE_MODRM):
                continue
            yield number, name, at, offset, raw + offset, symbol, formats[kind]


def rewrite_object(data: bytearray, base: int, report) -> int:
    """Rewrites the object at `base` in place; answers how many relocations it changed."""
    obj = CoffObject(data, base)
    if obj.machine not in MACHINES:
        return 0
    section_symbols, _, named = function_symbols(obj)
    changed = 0
    for _, name, at, offset, value_at, symbol, addend_format in address_loads(obj):
        target_section = section_symbols.get(symbol)
        if target_section is None or not obj.section(target_section)[4] & SCN_MEM_EXECUTE:
            continue
        (addend,) = struct.unpack_from(addend_format, data, value_at)
        function = named.get((target_section, addend))
        if function is None:
            continue
        struct.pack_into("<I", data, at + 4, function)
        struct.pack_into(addend_format, data, value_at, 0)
        report(name, offset, obj.section(target_section)[0], addend)
        changed += 1
    return changed


def address_taken_functions(obj: CoffObject) -> dict[tuple[int, int], tuple[int, set[int]]]:
    """The functions whose address the object loads, through a function's symbol or through its
    section's symbol (as GNU as writes it): (section number, offset in it) -> (the symbol that
    names the function, the numbers of the sections that load the address)."""
    section_symbols, functions, named = function_symbols(obj)
    taken = {}
    for number, _, _, _, value_at, symbol, addend_format in address_loads(obj):
        (addend,) = struct.unpack_from(addend_format, obj.data, value_at)
        if symbol in functions:
            section, value = functions[symbol]
            place = (section, value + addend)
        elif symbol in section_symbols:
            place = (section_symbols[symbol], addend)
        else:
            continue
        if place in named:
            taken.setdefault(place, (named[place], set()))[1].add(number)
    return taken


def archive_members(data: bytes):
    """The name and data offset of each member of a System V (GNU) archive."""
    if data[:8] != b"!<arch>\n":
        raise ValueError("not an archive")
    at, long_names = 8, b""
    while at + 60 <= len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        name = header[:16].rstrip()
        if name == b"//":
            long_names = data[at + 60:at + 60 + size]
        elif name not in (b"/", b"/SYM64/"):
            if name.startswith(b"/"):
                start = int(name[1:])
                name = long_names[start:long_names.index(b"\n", start)]
            yield name.rstrip(b"/").decode(), at + 60
        at += 60 + size + (size & 1)


def objects(data: bytes) -> list[tuple[str | None, int]]:
    """The name (None for a lone object) and offset of each x64 or x86 object in an archive or object."""
    if data[:8] == b"!<arch>\n":
        return [(name, base) for name, base in archive_members(data) if CoffObject.is_object(data, base)]
    return [(None, 0)] if CoffObject.is_object(data, 0) else []


def rewrite(data: bytearray, report) -> int:
    return sum(rewrite_object(data, base, report) for _, base in objects(data))


def main(argv: list[str]) -> int:
    if len(argv) == 2 and argv[0] == "--list":
        data = bytearray(Path(argv[1]).read_bytes())
        rewrite(data, lambda section, offset, target, addend: print(
            f"{section.decode()}+{offset:#x} -> {target.decode()}+{addend:#x}"))
        return 0
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    data = bytearray(Path(argv[0]).read_bytes())
    rewrite(data, lambda *_: None)
    temporary = Path(argv[1] + ".tmp")
    temporary.write_bytes(data)
    temporary.replace(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
