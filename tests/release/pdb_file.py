"""What the binary rules read from a program database (PDB): its identity (GUID and age), the
public symbols, and for each function of the modules with debug information whether it carries
stack-protector checks and whether it keeps an array in its stack frame.

A PDB is a multi-stream file (MSF 7.00): a superblock names the block size and the blocks of the
stream directory, which lists every stream's size and blocks. Stream 1 is the PDB information
stream, 2 the type stream, 3 the debug information stream with the module list; each module has
its own symbol stream, and the public symbols live in the symbol record stream.
"""
import struct
import uuid
from dataclasses import dataclass, field
from pathlib import Path

MSF_MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL_STREAM = 0xFFFFFFFF

INFO_STREAM, TYPE_STREAM, DEBUG_INFO_STREAM = 1, 2, 3

# Symbol record kinds.
S_END = 0x0006
S_FRAMEPROC = 0x1012
S_PUB32 = 0x110E
S_LPROC32, S_GPROC32 = 0x110F, 0x1110
S_LPROC32_ID, S_GPROC32_ID = 0x1146, 0x1147
S_REGREL32 = 0x1111
S_LOCAL = 0x113E
S_DEFRANGE_FRAMEPOINTER_REL = 0x1142
S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE = 0x1144
S_DEFRANGE_REGISTER_REL = 0x1145
PROCEDURES = (S_LPROC32, S_GPROC32, S_LPROC32_ID, S_GPROC32_ID)

# Type record kinds, and the kinds of the entries of a field list.
LF_MODIFIER = 0x1001
LF_FIELDLIST = 0x1203
LF_ARRAY, LF_CLASS, LF_STRUCTURE, LF_UNION = 0x1503, 0x1504, 0x1505, 0x1506
LF_BCLASS, LF_VBCLASS, LF_IVBCLASS, LF_INDEX, LF_VFUNCTAB = 0x1400, 0x1401, 0x1402, 0x1404, 0x1409
LF_ENUMERATE, LF_MEMBER, LF_STMEMBER, LF_METHOD, LF_NESTTYPE, LF_ONEMETHOD = (
    0x1502, 0x150D, 0x150E, 0x150F, 0x1510, 0x1511)
LF_PAD0 = 0xF0
FIRST_TYPE_INDEX = 0x1000
PROPERTY_FORWARD_REFERENCE = 0x0080
PROPERTY_HAS_UNIQUE_NAME = 0x0200
METHOD_INTRODUCING_VIRTUAL, METHOD_PURE_INTRODUCING = 4, 6
# Bytes that follow a numeric leaf of each kind (LF_CHAR .. LF_UQUADWORD).
NUMERIC_LEAF_SIZES = {0x8000: 1, 0x8001: 2, 0x8002: 2, 0x8003: 4, 0x8004: 4, 0x8009: 8, 0x800A: 8}

# CodeView register numbers of the stack and frame pointers (x64).
CV_AMD64_RBP, CV_AMD64_RSP = 334, 335

# S_FRAMEPROC flags: the function has stack-protector checks (and the strong form).
FRAME_SECURITY_CHECKS = 1 << 8
FRAME_STRICT_SECURITY_CHECKS = 1 << 12


class PdbError(ValueError):
    pass


@dataclass
class Function:
    name: str
    module: str
    security_checks: bool = False
    stack_arrays: list[str] = field(default_factory=list)


class PdbFile:
    def __init__(self, data: bytes):
        if not data.startswith(MSF_MAGIC):
            raise PdbError("not an MSF 7.00 program database")
        self.data = data
        (self.block_size, _, block_count, directory_bytes, _, block_map) = struct.unpack_from(
            "<6I", data, len(MSF_MAGIC))
        if self.block_size not in (512, 1024, 2048, 4096) or block_count * self.block_size > len(data):
            raise PdbError("the superblock does not fit the file")
        directory_blocks = self._u32s(block_map * self.block_size,
                                      -(-directory_bytes // self.block_size))
        directory = self._gather(directory_blocks, directory_bytes)
        (stream_count,) = struct.unpack_from("<I", directory, 0)
        sizes = struct.unpack_from(f"<{stream_count}I", directory, 4)
        at = 4 + 4 * stream_count
        self._streams: list[tuple[int, ...] | None] = []
        for size in sizes:
            if size == NIL_STREAM:
                self._streams.append(None)
                continue
            count = -(-size // self.block_size)
            self._streams.append((size, *struct.unpack_from(f"<{count}I", directory, at)))
            at += 4 * count

    def _u32s(self, offset: int, count: int) -> tuple[int, ...]:
        return struct.unpack_from(f"<{count}I", self.data, offset)

    def _gather(self, blocks, size: int) -> bytes:
        content = b"".join(self.data[b * self.block_size:(b + 1) * self.block_size] for b in blocks)
        if len(content) < size:
            raise PdbError("a stream runs past the end of the file")
        return content[:size]

    def stream(self, index: int) -> bytes:
        if index >= len(self._streams) or self._streams[index] is None:
            raise PdbError(f"the PDB has no stream {index}")
        size, *blocks = self._streams[index]
        return self._gather(blocks, size)

    @property
    def identity(self) -> tuple[uuid.UUID, int]:
        """The GUID and age that the CodeView record of the matching image names."""
        info = self.stream(INFO_STREAM)
        (_, _, age) = struct.unpack_from("<3I", info, 0)
        return uuid.UUID(bytes_le=info[12:28]), age

    # The debug information stream: its header, then the module list.
    def _debug_info(self) -> tuple[bytes, int, int]:
        dbi = self.stream(DEBUG_INFO_STREAM)
        (symbol_records,) = struct.unpack_from("<H", dbi, 20)
        (module_info_size,) = struct.unpack_from("<i", dbi, 24)
        return dbi, symbol_records, module_info_size

    def public_symbols(self) -> dict[str, tuple[int, int]]:
        """Each public symbol's section number (1-based) and offset in that section."""
        _, records_stream, _ = self._debug_info()
        found = {}
        for kind, record in _records(self.stream(records_stream), 0):
            if kind == S_PUB32:
                _, offset, segment = struct.unpack_from("<IIH", record, 0)
                found[_name(record, 10)] = (segment, offset)
        return found

    def modules(self) -> list[tuple[str, int]]:
        """Each module's object name and its symbol stream (NIL_STREAM & 0xFFFF when none)."""
        dbi, _, size = self._debug_info()
        at, end = 64, 64 + size
        found = []
        while at < end:
            (stream,) = struct.unpack_from("<H", dbi, at + 34)
            (symbol_bytes,) = struct.unpack_from("<I", dbi, at + 36)
            name_end = dbi.index(b"\0", at + 64)
            object_end = dbi.index(b"\0", name_end + 1)
            found.append((dbi[at + 64:name_end].decode("utf-8", "replace"),
                          stream if symbol_bytes else 0xFFFF))
            at = (object_end + 1 + 3) & ~3
        return found

    def _array_types(self) -> set[int]:
        """Type indices of what -fstack-protector-strong protects: an array, or a class, struct
        or union that holds one in a member or a base, also through const/volatile modifiers and
        forward references."""
        tpi = self.stream(TYPE_STREAM)
        (header_size, first, _) = struct.unpack_from("<III", tpi, 4)
        records = {}
        for index, (kind, record) in enumerate(_records(tpi, header_size), first):
            records[index] = (kind, record)
        definitions = {}  # unique name -> the index of the complete definition
        for index, (kind, record) in records.items():
            aggregate = _aggregate(kind, record)
            if aggregate and not aggregate[1] & PROPERTY_FORWARD_REFERENCE:
                definitions[aggregate[2]] = index
        verdicts: dict[int, bool] = {}

        def holds_array(index: int, depth: int = 0) -> bool:
            if index < FIRST_TYPE_INDEX or index not in records or depth > 64:
                return False
            if index in verdicts:
                return verdicts[index]
            verdicts[index] = False  # a type that holds itself (through a pointer) is no array
            kind, record = records[index]
            if kind == LF_ARRAY:
                verdict = True
            elif kind == LF_MODIFIER:
                verdict = holds_array(struct.unpack_from("<I", record, 0)[0], depth + 1)
            elif aggregate := _aggregate(kind, record):
                field_list, properties, name = aggregate
                if properties & PROPERTY_FORWARD_REFERENCE:
                    verdict = name in definitions and holds_array(definitions[name], depth + 1)
                else:
                    verdict = any(holds_array(member, depth + 1)
                                  for member in _field_types(records.get(field_list)))
            else:
                verdict = False
            verdicts[index] = verdict
            return verdict

        return {index for index in records if holds_array(index)}

    def functions(self) -> list[Function]:
        """The functions of every module that has a symbol stream, with what its frame holds.

        A local of array type counts as a stack array when one of its locations lies relative to
        the frame or stack pointer; locals of functions inlined into another lie in that
        function's frame, so they are counted for it."""
        arrays = self._array_types()
        found = []
        for module, stream in self.modules():
            if stream == 0xFFFF:
                continue
            function, local, end = None, None, 0
            for kind, record, offset in _records_at(self.stream(stream), 4):
                if function and offset >= end:
                    function = None
                if kind in PROCEDURES and function is None:
                    (end,) = struct.unpack_from("<I", record, 4)
                    function = Function(_name(record, 35), module)
                    found.append(function)
                elif function is None:
                    continue
                elif kind == S_FRAMEPROC:
                    (flags,) = struct.unpack_from("<I", record, 22)
                    function.security_checks |= bool(flags & FRAME_SECURITY_CHECKS)
                elif kind == S_LOCAL:
                    (type_index,) = struct.unpack_from("<I", record, 0)
                    local = _name(record, 6) if type_index in arrays else None
                elif kind in (S_DEFRANGE_FRAMEPOINTER_REL, S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE):
                    if local:
                        function.stack_arrays.append(local)
                        local = None
                elif kind == S_DEFRANGE_REGISTER_REL:
                    (register,) = struct.unpack_from("<H", record, 0)
                    if local and register in (CV_AMD64_RBP, CV_AMD64_RSP):
                        function.stack_arrays.append(local)
                        local = None
                elif kind == S_REGREL32:
                    _, type_index, register = struct.unpack_from("<IIH", record, 0)
                    if type_index in arrays and register in (CV_AMD64_RBP, CV_AMD64_RSP):
                        function.stack_arrays.append(_name(record, 10))
        return found


def _numeric_size(record: bytes, at: int) -> int:
    """The length of the numeric leaf at `at`: a value below 0x8000 stands for itself."""
    (leaf,) = struct.unpack_from("<H", record, at)
    return 2 + NUMERIC_LEAF_SIZES.get(leaf, 0) if leaf >= 0x8000 else 2


def _aggregate(kind: int, record: bytes) -> tuple[int, int, str] | None:
    """The field list, properties and unique name (else name) of a class, struct or union."""
    if kind in (LF_CLASS, LF_STRUCTURE):
        _, properties, field_list = struct.unpack_from("<HHI", record, 0)
        names = 16
    elif kind == LF_UNION:
        _, properties, field_list = struct.unpack_from("<HHI", record, 0)
        names = 8
    else:
        return None
    at = names + _numeric_size(record, names)
    name = _name(record, at)
    if properties & PROPERTY_HAS_UNIQUE_NAME:
        name = _name(record, at + len(name.encode()) + 1)
    return field_list, properties, name


def _field_types(field_list) -> list[int]:
    """The types of the data members and base classes in a field list (statics excluded)."""
    if field_list is None or field_list[0] != LF_FIELDLIST:
        return []
    record, at, found = field_list[1], 0, []
    while at + 2 <= len(record):
        (kind,) = struct.unpack_from("<H", record, at)
        if kind == LF_MEMBER:
            found.append(struct.unpack_from("<I", record, at + 4)[0])
            at += 8 + _numeric_size(record, at + 8)
            at = record.index(b"\0", at) + 1
        elif kind == LF_BCLASS:
            found.append(struct.unpack_from("<I", record, at + 4)[0])
            at += 8 + _numeric_size(record, at + 8)
        elif kind in (LF_VBCLASS, LF_IVBCLASS):
            at += 12
            at += _numeric_size(record, at)
            at += _numeric_size(record, at)
        elif kind in (LF_INDEX, LF_VFUNCTAB):
            at += 8
        elif kind == LF_ENUMERATE:
            at += 4 + _numeric_size(record, at + 4)
            at = record.index(b"\0", at) + 1
        elif kind in (LF_STMEMBER, LF_METHOD, LF_NESTTYPE):
            at = record.index(b"\0", at + 8) + 1
        elif kind == LF_ONEMETHOD:
            (attributes,) = struct.unpack_from("<H", record, at + 2)
            introducing = (attributes >> 2 & 7) in (METHOD_INTRODUCING_VIRTUAL, METHOD_PURE_INTRODUCING)
            at = record.index(b"\0", at + 8 + (4 if introducing else 0)) + 1
        else:
            break  # a kind this reader does not know: judge by the members read so far
        while at < len(record) and record[at] >= LF_PAD0:
            at += 1
    return found


def _records_at(stream: bytes, start: int):
    """(kind, record body, offset of the record) for each record from `start` on."""
    at = start
    while at + 4 <= len(stream):
        length, kind = struct.unpack_from("<HH", stream, at)
        if length < 2:
            break
        yield kind, stream[at + 4:at + 2 + length], at
        at += 2 + length


def _records(stream: bytes, start: int):
    for kind, record, _ in _records_at(stream, start):
        yield kind, record


def _name(record: bytes, at: int) -> str:
    end = record.find(b"\0", at)
    return record[at:end if end >= 0 else len(record)].decode("utf-8", "replace")


def read_pdb(path: Path) -> PdbFile:
    return PdbFile(path.read_bytes())
