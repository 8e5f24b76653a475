#!/usr/bin/env python3
"""Checks that a linked program's guard function table holds every function whose address the
toolchain's objects that it links take.

lld puts a function of an object built without the guard into the table only when a relocation
names the function's own symbol (tools/coff_function_relocations.py makes the toolchain's
archives do so). This reads which objects of the given archives and object files the link took,
and where each of their sections landed, from lld's map (-Map), finds in each linked section the
addresses of functions that it loads (through the function's symbol or through its section's
symbol), and compares them with the table of the program's load configuration. A function whose
section or whose every loading section the link dropped is not in the program and not asked for.

usage: guard_table_check.py PROGRAM MAP INPUT...   (INPUT: an archive or an object file the link read)
Exit status 0 when every such function is in the table, 1 with the missing ones listed, 2 when
the map names none of the inputs' objects (then nothing would have been checked).
"""
import re
import struct
import sys
from pathlib import Path

from coff_function_relocations import CoffObject, address_taken_functions, objects

# A line of lld's map for one input section: address, size, alignment, "file:(section)". An
# archive's member is named by its member name alone.
MAP_SECTION = re.compile(r"^([0-9a-f]+) ([0-9a-f]+) +[0-9]+ {9}(\S.*):\((.*)\)$")
DIRECTORY_LOAD_CONFIG = 10
# Where the load configuration keeps the table, its count and the flags: 64-bit and 32-bit images.
LOAD_CONFIG_GUARD_FIELDS = {0x20B: (0x80, "<QQ", 0x90), 0x10B: (0x50, "<II", 0x58)}
GUARD_CF_FUNCTION_TABLE_PRESENT = 0x400


def guard_function_table(program: bytes) -> set[int]:
    """The RVAs in the guard function table of a 64-bit or 32-bit PE image."""
    header = struct.unpack_from("<I", program, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", program, header + 6)
    optional = header + 24
    (magic,) = struct.unpack_from("<H", program, optional)
    guard_table, guard_format, guard_flags = LOAD_CONFIG_GUARD_FIELDS[magic]
    if magic == 0x20B:
        (image_base,) = struct.unpack_from("<Q", program, optional + 24)
        directories = optional + 112
    else:
        (image_base,) = struct.unpack_from("<I", program, optional + 28)
        directories = optional + 96
    config_rva, config_size = struct.unpack_from("<II", program, directories + 8 * DIRECTORY_LOAD_CONFIG)
    table = optional + optional_size

    def file_offset(rva: int) -> int:
        for i in range(sections):
            size, start, raw_size, raw = struct.unpack_from("<IIII", program, table + 40 * i + 8)
            if start <= rva < start + max(size, raw_size):
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    if config_size < guard_flags + 4:
        return set()
    config = file_offset(config_rva)
    table_va, count = struct.unpack_from(guard_format, program, config + guard_table)
    (flags,) = struct.unpack_from("<I", program, config + guard_flags)
    if not flags & GUARD_CF_FUNCTION_TABLE_PRESENT or not table_va:
        return set()
    stride, start = 4 + (flags >> 28), file_offset(table_va - image_base)
    return {struct.unpack_from("<I", program, start + stride * i)[0] for i in range(count)}


def linked_sections(map_text: str) -> dict[tuple[str, str], list[tuple[int, int]]]:
    """(file, section name) -> the (RVA, size) of each such section that the link kept."""
    placed = {}
    for line in map_text.splitlines():
        match = MAP_SECTION.match(line)
        if match:
            rva, size, file, section = match.groups()
            placed.setdefault((file, section), []).append((int(rva, 16), int(size, 16)))
    return placed


def section_rva(placed, file: str, obj: CoffObject, number: int) -> int | None:
    """Where the link put the object's section `number`, or None if it took no such section."""
    name, _, _, _, _ = obj.section(number)
    at = obj.sections_at + 40 * (number - 1)
    (size,) = struct.unpack_from("<I", obj.data, at + 16)
    matches = [rva for rva, placed_size in placed.get((file, name.decode(errors="replace")), [])
               if placed_size == size]
    return matches[0] if len(matches) == 1 else None


def missing_functions(program: Path, map_file: Path, inputs: list[Path]) -> tuple[int, int, list[str]]:
    """How many linked objects and address-taken functions there are, and the missing ones."""
    table = guard_function_table(program.read_bytes())
    placed = linked_sections(map_file.read_text(errors="replace"))
    linked_files = {file for file, _ in placed}
    object_count, function_count, missing = 0, 0, []
    for source in inputs:
        data = source.read_bytes()
        for member, base in objects(data):
            file = member if member is not None else next(
                (f for f in linked_files if Path(f).resolve() == source.resolve()), None)
            if file not in linked_files:
                continue
            obj = CoffObject(bytearray(data), base)
            object_count += 1
            for (section, offset), (symbol, loaders) in address_taken_functions(obj).items():
                rva = section_rva(placed, file, obj, section)
                if rva is None or all(section_rva(placed, file, obj, n) is None for n in loaders):
                    continue
                function_count += 1
                if rva + offset not in table:
                    where = f"{source.name}({member})" if member is not None else str(source)
                    missing.append(f"{where}: {obj.symbol_name(symbol)} at {rva + offset:#x}")
    return object_count, function_count, missing


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(next(line for line in __doc__.splitlines() if line.startswith("usage:")), file=sys.stderr)
        return 2
    program, map_file, inputs = Path(argv[0]), Path(argv[1]), [Path(a) for a in argv[2:]]
    object_count, function_count, missing = missing_functions(program, map_file, inputs)
    if object_count == 0:
        print(f"the link map {map_file} names no object of the inputs: nothing was checked", file=sys.stderr)
        return 2
    if missing:
        print(f"the guard function table of {program} lacks {len(missing)} of the {function_count} "
              f"functions whose address the {object_count} linked toolchain objects take:", file=sys.stderr)
        for line in missing:
            print(f"  {line}", file=sys.stderr)
        return 1
    print(f"{function_count} functions whose address the {object_count} linked toolchain objects take, "
          f"all in the guard function table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
