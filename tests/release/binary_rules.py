"""The binary rules that a Windows release gate applies to an x64 image, or to a 32-bit x86 one
(the Inno Setup DLL), under the rule ids of Microsoft's binary analyzer (BinSkim), read from the
image's bytes and its PDB beside it. Rules for what a 32-bit image cannot have (an image base
above 4 GiB, high-entropy addresses, the CET shadow stack) pass it as not applicable; safe
exception handlers apply to it alone (BA2018, tests/release/README.md).

`check_image` answers, for each rule id, the findings against it: an empty list is a pass. The
stack-protector rules follow the analyzer's intent for an image of clang and mingw-w64 rather
than of MSVC: the checks are those of -fstack-protector (a per-function cookie compared before
the return, failures to __stack_chk_fail), and the cookie is __stack_chk_guard: seeded by the
loader when the load configuration names it, as the release's does, or by libssp at start-up.
"""
import hashlib
import struct
import sys
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from authenticode_digest import CERTIFICATE_ALIGNMENT, NotHashable, hashed_ranges  # noqa: E402
from pdb_file import PdbError, PdbFile, read_pdb
from pe_image import PeImage, base_relocation_slots, plain_imports, tls_callbacks

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020

DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020
DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
DLLCHARACTERISTICS_NX_COMPAT = 0x0100
DLLCHARACTERISTICS_NO_SEH = 0x0400
DLLCHARACTERISTICS_GUARD_CF = 0x4000

SCN_MEM_SHARED = 0x10000000
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000

IMPORT_ADDRESS_TABLE = 12  # the data directory of the import address table

DEBUG_TYPE_CODEVIEW = 2
DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
EX_DLLCHARACTERISTICS_CET_COMPAT = 0x0001
DEBUG_ENTRY = struct.Struct("<IIHHIIII")  # characteristics, stamp, versions, type, size, RVA, offset

GUARD_CF_INSTRUMENTED = 0x00000100
GUARD_CF_FUNCTION_TABLE_PRESENT = 0x00000400
GUARD_CF_FUNCTION_TABLE_STRIDE_SHIFT = 28


@dataclass(frozen=True)
class LoadConfigLayout:
    """Offsets in the load configuration of an image of one address size."""
    security_cookie: int
    handler_table: int  # SEHandlerTable, SEHandlerCount: 32-bit images only
    handler_count: int
    guard_check: int
    guard_dispatch: int
    guard_table: int
    guard_count: int
    guard_flags: int
    # The value a cookie named in the load configuration must keep for the loader to seed it.
    default_cookie: int


LOAD_CONFIG = {
    8: LoadConfigLayout(88, 96, 104, 112, 120, 128, 136, 144, 0x00002B992DDFA232),
    4: LoadConfigLayout(60, 64, 68, 72, 76, 80, 84, 88, 0xBB40E64E),
}

STACK_CHECK_FAILURE = "__stack_chk_fail"
STACK_COOKIE = "__stack_chk_guard"
# Where libssp takes the cookie's entropy from at start-up, and the other system sources.
RANDOM_SOURCES = {("advapi32.dll", "CryptGenRandom"), ("advapi32.dll", "SystemFunction036"),
                  ("bcrypt.dll", "BCryptGenRandom")}

WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SECURE_DIGESTS = {"2.16.840.1.101.3.4.2.1": "SHA-256", "2.16.840.1.101.3.4.2.2": "SHA-384",
                  "2.16.840.1.101.3.4.2.3": "SHA-512"}
HASHLIB_NAMES = {"SHA-256": "sha256", "SHA-384": "sha384", "SHA-512": "sha512"}

RULES = (
    "BA2001.LoadImageAboveFourGigabyteAddress",
    "BA2008.EnableControlFlowGuard",
    "BA2009.EnableAddressSpaceLayoutRandomization",
    "BA2010.DoNotMarkImportsSectionAsExecutable",
    "BA2011.EnableStackProtection",
    "BA2012.DoNotModifyStackProtectionCookie",
    "BA2013.InitializeStackProtection",
    "BA2014.DoNotDisableStackProtectionForFunctions",
    "BA2015.EnableHighEntropyVirtualAddresses",
    "BA2016.MarkImageAsNXCompatible",
    "BA2018.EnableSafeSEH",
    "BA2019.DoNotMarkWritableSectionsAsShared",
    "BA2021.DoNotMarkWritableSectionsAsExecutable",
    "BA2022.SignSecurely",
    "BA2025.EnableShadowStack",
    # The analyzer's verdict when it cannot load the image's PDB: every rule above that reads the
    # PDB goes unevaluated, so a gate treats it as a failure of its own.
    "ERR997.ExceptionLoadingPdb",
)


@dataclass
class Target:
    """An image under the rules, with what the rules read from it and its PDB."""
    path: Path
    image: PeImage
    pdb: PdbFile | None
    pdb_problem: str

    def section_of(self, rva: int):
        return next((s for s in self.image.sections
                     if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size)),
                    None)

    @property
    def is_x86(self) -> bool:
        return self.image.pointer_size == 4

    @property
    def layout(self) -> LoadConfigLayout:
        return LOAD_CONFIG[self.image.pointer_size]

    def u64_at(self, rva: int) -> int | None:
        """The address-sized value at `rva` (64-bit, or 32-bit in a 32-bit image)."""
        section = self.section_of(rva)
        if section is None:
            return None
        offset = rva - section.virtual_address
        if offset + self.image.pointer_size > section.raw_size:
            return 0  # beyond the file's data: zero-filled when mapped
        return struct.unpack_from(self.image.pointer_format, self.image.data, section.raw_offset + offset)[0]

    def config_pointer(self, config: bytes, offset: int) -> int:
        return struct.unpack_from(self.image.pointer_format, config, offset)[0]

    def load_config(self) -> bytes | None:
        rva, size = self.image.directories[PeImage.LOAD_CONFIG_TABLE]
        if not rva or not size:
            return None
        at = self.image.file_offset(rva)
        (declared,) = struct.unpack_from("<I", self.image.data, at)
        return self.image.data[at:at + min(declared, size)]

    def public_rva(self, name: str) -> int | None:
        """Where the PDB's public symbol of the C name `name` lies (on x86 C names carry a leading
        underscore)."""
        if self.is_x86:
            name = "_" + name
        place = self.pdb.public_symbols().get(name) if self.pdb else None
        if place is None or not 1 <= place[0] <= len(self.image.sections):
            return None
        return self.image.sections[place[0] - 1].virtual_address + place[1]

    def rva_of(self, virtual_address: int) -> int:
        return virtual_address - self.image.image_base


def debug_entries(image: PeImage) -> list[tuple[int, bytes]]:
    """The type and data of each entry of the debug directory."""
    rva, size = image.directories[PeImage.DEBUG_TABLE]
    if not rva or not size:
        return []
    at = image.file_offset(rva)
    entries = []
    for i in range(size // DEBUG_ENTRY.size):
        fields = DEBUG_ENTRY.unpack_from(image.data, at + DEBUG_ENTRY.size * i)
        kind, data_size, _, raw_offset = fields[4:8]
        entries.append((kind, image.data[raw_offset:raw_offset + data_size]))
    return entries


def codeview_record(image: PeImage) -> tuple[bytes, int, str] | None:
    """The GUID bytes, age and PDB path of the image's RSDS CodeView record."""
    for kind, data in debug_entries(image):
        if kind == DEBUG_TYPE_CODEVIEW and data[:4] == b"RSDS" and len(data) >= 25:
            (age,) = struct.unpack_from("<I", data, 20)
            return data[4:20], age, data[24:].split(b"\0", 1)[0].decode("utf-8", "replace")
    return None


def matching_pdb(path: Path, image: PeImage) -> tuple[PdbFile | None, str]:
    """The PDB beside the image that its CodeView record names, when its GUID and age match."""
    record = codeview_record(image)
    if record is None:
        return None, "the image has no CodeView (RSDS) record in a debug directory"
    guid, age, pdb_path = record
    beside = path.parent / PureWindowsPath(pdb_path.replace("/", "\\")).name
    if not beside.is_file():
        return None, f"no PDB {beside.name} beside the image"
    try:
        pdb = read_pdb(beside)
        pdb_guid, pdb_age = pdb.identity
    except (PdbError, struct.error) as problem:
        return None, f"{beside.name} is no readable PDB: {problem}"
    if (pdb_guid.bytes_le, pdb_age) != (guid, age):
        return None, (f"{beside.name} is of another build: GUID {pdb_guid} age {pdb_age}, the image "
                      f"names {guid.hex()} age {age}")
    return pdb, ""


def load_target(path: Path) -> Target:
    image = PeImage(path.read_bytes())
    pdb, problem = matching_pdb(path, image)
    return Target(path, image, pdb, problem)


# ---------------------------------------------------------------------------------------------
# The rules. Each answers a list of findings; none is a pass.
# ---------------------------------------------------------------------------------------------

def ba2001_high_image_base(t: Target) -> list[str]:
    if t.is_x86:
        return [] if t.image.machine == IMAGE_FILE_MACHINE_I386 else [f"machine {t.image.machine:#x} is not x86"]
    if t.image.machine != IMAGE_FILE_MACHINE_AMD64:
        return [f"machine {t.image.machine:#x} is not x64"]
    if t.image.image_base < 1 << 32:
        return [f"preferred image base {t.image.image_base:#x} lies below 4 GiB"]
    return []


def ba2009_aslr(t: Target) -> list[str]:
    findings = _unmarked(t.image.dll_characteristics,
                         {DLLCHARACTERISTICS_DYNAMIC_BASE: "not marked DYNAMIC_BASE"})
    relocations = t.image.directories[PeImage.BASE_RELOCATION_TABLE]
    if t.image.file_characteristics & IMAGE_FILE_RELOCS_STRIPPED or not relocations[1]:
        findings.append("its base relocations are stripped: the loader cannot move it")
    return findings


def _unmarked(value: int, wanted: dict[int, str]) -> list[str]:
    """The finding for each flag of `wanted` that `value` lacks."""
    return [finding for flag, finding in wanted.items() if not value & flag]


def ba2015_high_entropy(t: Target) -> list[str]:
    if t.is_x86:
        return []  # a 32-bit address space has no high entropy to give
    return (_unmarked(t.image.dll_characteristics,
                      {DLLCHARACTERISTICS_HIGH_ENTROPY_VA: "not marked HIGH_ENTROPY_VA"})
            + _unmarked(t.image.file_characteristics,
                        {IMAGE_FILE_LARGE_ADDRESS_AWARE: "not LARGE_ADDRESS_AWARE"}))


def ba2016_nx(t: Target) -> list[str]:
    return _unmarked(t.image.dll_characteristics, {DLLCHARACTERISTICS_NX_COMPAT: "not marked NX_COMPAT"})


def _executable(t: Target, rva: int) -> bool:
    section = t.section_of(rva)
    return bool(section and section.characteristics & SCN_MEM_EXECUTE)


@dataclass
class GuardFields:
    check: int
    dispatch: int
    table: int
    count: int
    flags: int


def guard_fields(t: Target) -> GuardFields | None:
    config = t.load_config()
    layout = t.layout
    if config is None or len(config) < layout.guard_flags + 4:
        return None
    pointers = (t.config_pointer(config, at) for at in (
        layout.guard_check, layout.guard_dispatch, layout.guard_table, layout.guard_count))
    return GuardFields(*pointers, struct.unpack_from("<I", config, layout.guard_flags)[0])


def guard_function_table(t: Target, guard: GuardFields) -> list[int]:
    """The RVAs that the guard function table lets an indirect call reach."""
    if not guard.flags & GUARD_CF_FUNCTION_TABLE_PRESENT or not guard.table:
        return []
    stride = 4 + (guard.flags >> GUARD_CF_FUNCTION_TABLE_STRIDE_SHIFT)
    start = t.image.file_offset(t.rva_of(guard.table))
    return [struct.unpack_from("<I", t.image.data, start + stride * i)[0]
            for i in range(guard.count)]


def ba2008_control_flow_guard(t: Target) -> list[str]:
    findings = _unmarked(t.image.dll_characteristics, {
        DLLCHARACTERISTICS_GUARD_CF: "not marked GUARD_CF",
        DLLCHARACTERISTICS_DYNAMIC_BASE: "GUARD_CF needs DYNAMIC_BASE"})
    guard = guard_fields(t)
    if guard is None:
        return findings + ["no load configuration that reaches the guard fields"]
    # On x86 a guarded call passes its target to the check and calls it itself: no dispatch.
    pointers = (("check", guard.check),) if t.is_x86 else (("check", guard.check), ("dispatch", guard.dispatch))
    for name, pointer in pointers:
        slot = t.rva_of(pointer)
        target = t.u64_at(slot) if pointer else None
        if not pointer or target is None:
            findings.append(f"the guard {name} function pointer is not in the image")
        elif t.section_of(slot).characteristics & SCN_MEM_EXECUTE:
            findings.append(f"the guard {name} function pointer lies in code")
        elif not _executable(t, t.rva_of(target)):
            findings.append(f"the guard {name} function pointer does not name code of the image")
    if not guard.flags & GUARD_CF_INSTRUMENTED:
        findings.append("guard flags lack CF_INSTRUMENTED")
    targets = guard_function_table(t, guard)
    if not targets:
        return findings + ["no guard function table"]
    if targets != sorted(set(targets)):
        findings.append("the guard function table is not sorted")
    outside = [rva for rva in targets if not _executable(t, rva)]
    if outside:
        findings.append(f"{len(outside)} guard table entries are not code, first {outside[0]:#x}")
    uncovered = sorted(name for rva, name in stored_function_addresses(t).items()
                       if rva not in set(targets))
    if uncovered:
        findings.append(f"{len(uncovered)} functions whose address the image stores (vtables, "
                        f"function tables) are no valid guard targets: {', '.join(uncovered[:6])}")
    return findings


def stored_function_addresses(t: Target) -> dict[int, str]:
    """The functions (by RVA, named from the PDB) whose start address the image keeps in data:
    vtables, tables of callbacks, pointers. An indirect call through any of them from checked
    code must find the target in the guard table.

    Left out: import address slots (calls through them are not checked; the loader fills them),
    the TLS callbacks, which only the loader and the C runtime's start-up call, and the DWARF
    unwind tables of a 32-bit image (.eh_frame, whose function addresses the unwinder reads and
    never calls)."""
    if not t.pdb:
        return {}  # nothing to name them by; ERR997 says why
    publics = {}
    for name, (segment, offset) in t.pdb.public_symbols().items():
        if 1 <= segment <= len(t.image.sections):
            publics[t.image.sections[segment - 1].virtual_address + offset] = name
    callbacks = {address - t.image.image_base for address in tls_callbacks(t.image)}
    found = {}
    for slot in base_relocation_slots(t.image):
        if _executable(t, slot) or publics.get(slot, "").startswith("__imp_"):
            continue
        if t.section_of(slot).name.startswith(".eh_fram"):  # the image keeps 8 bytes of a name
            continue
        target = (t.u64_at(slot) or 0) - t.image.image_base
        if target in publics and _executable(t, target) and target not in callbacks:
            found[target] = publics[target]
    return found


def _needs_pdb(t: Target) -> list[str]:
    return [] if t.pdb else [f"not evaluated without the matching PDB: {t.pdb_problem}"]


def ba2011_stack_protection(t: Target) -> list[str]:
    """Every module with a stack array has stack-protector checks, and they end in the
    failure routine of the image."""
    if not t.pdb:
        return _needs_pdb(t)
    findings = []
    if t.public_rva(STACK_CHECK_FAILURE) is None:
        findings.append(f"no {STACK_CHECK_FAILURE} in the image")
    modules: dict[str, list] = {}
    for function in t.pdb.functions():
        modules.setdefault(function.module, []).append(function)
    checked = [m for m, fs in modules.items() if any(f.stack_arrays for f in fs)]
    if not checked:
        findings.append("no function of the image keeps an array on its stack: nothing to judge by")
    for module in checked:
        if not any(f.security_checks for f in modules[module]):
            findings.append(f"module {module} was built without stack-protector checks")
    return findings


def ba2014_protection_in_every_function(t: Target) -> list[str]:
    if not t.pdb:
        return _needs_pdb(t)
    return [f"{f.name} ({f.module}) keeps {', '.join(f.stack_arrays)} on its stack without checks"
            for f in t.pdb.functions() if f.stack_arrays and not f.security_checks]


def load_config_cookie(t: Target) -> int | None:
    """The RVA of the security cookie that the load configuration names, if it names one."""
    config = t.load_config()
    if config is None or len(config) < t.layout.security_cookie + t.image.pointer_size:
        return None
    cookie = t.config_pointer(config, t.layout.security_cookie)
    return t.rva_of(cookie) if cookie else None


def _writable(t: Target, rva: int) -> bool:
    section = t.section_of(rva)
    return bool(section and section.characteristics & SCN_MEM_WRITE)


def ba2012_cookie_unmodified(t: Target) -> list[str]:
    """A cookie named in the load configuration keeps the value by which the loader knows to
    seed it, in writable data."""
    rva = load_config_cookie(t)
    if rva is None:
        return []
    if not _writable(t, rva):
        return [f"the security cookie at {rva + t.image.image_base:#x} is not in writable data of "
                "the image"]
    value = t.u64_at(rva)
    if value != t.layout.default_cookie:
        return [f"the security cookie holds {value:#x}, not the default the loader replaces"]
    return []


def ba2013_cookie_initialised(t: Target) -> list[str]:
    """The cookie that the checks compare is seeded before it is first compared: by the loader,
    as the load configuration's security cookie with the default value the loader replaces, or
    at start-up from a system random source, zero in the file (libssp's constructor calls
    CryptGenRandom)."""
    if not t.pdb:
        return _needs_pdb(t)
    rva = t.public_rva(STACK_COOKIE)
    if rva is None:
        return []  # no stack protection, which BA2011 judges
    if not _writable(t, rva):
        return [f"{STACK_COOKIE} is not in writable data"]
    if rva == load_config_cookie(t) and t.u64_at(rva) == t.layout.default_cookie:
        return []  # the loader replaces it with a random value when it maps the image
    findings = []
    if t.u64_at(rva) != 0:
        findings.append(f"{STACK_COOKIE} is fixed at build time ({t.u64_at(rva):#x})")
    imported = {(dll.lower(), function) for dll, functions in plain_imports(t.image).items()
                for function in functions}
    if not imported & RANDOM_SOURCES:
        findings.append(f"nothing seeds {STACK_COOKIE}: the image imports no system random source")
    return findings


def ba2010_imports_not_executable(t: Target) -> list[str]:
    """The loader writes the import address table: where it lies must not be code."""
    findings = []
    for name, index in (("import directory", PeImage.IMPORT_TABLE),
                        ("import address table", IMPORT_ADDRESS_TABLE)):
        rva, size = t.image.directories[index]
        if size and _executable(t, rva):
            findings.append(f"the {name} lies in executable section {t.section_of(rva).name}")
    return findings


def ba2019_no_shared_writable(t: Target) -> list[str]:
    both = SCN_MEM_SHARED | SCN_MEM_WRITE
    return [f"section {s.name} is shared and writable" for s in t.image.sections
            if s.characteristics & both == both]


def ba2021_no_writable_executable(t: Target) -> list[str]:
    both = SCN_MEM_EXECUTE | SCN_MEM_WRITE
    return [f"section {s.name} is writable and executable" for s in t.image.sections
            if s.characteristics & both == both]


def ba2018_safe_exception_handlers(t: Target) -> list[str]:
    """A 32-bit image lets the system take only its registered handlers for structured
    exceptions: a safe handler table in the load configuration, or NO_SEH for an image that
    registers none (then no address in it is taken for a handler). x64 images unwind by table."""
    if not t.is_x86:
        return []
    if t.image.dll_characteristics & DLLCHARACTERISTICS_NO_SEH:
        return []
    config = t.load_config()
    layout = t.layout
    if config is None or len(config) < layout.handler_count + 4:
        return ["neither NO_SEH nor a load configuration that reaches the safe handler table"]
    table, count = t.config_pointer(config, layout.handler_table), t.config_pointer(config, layout.handler_count)
    if not table or not count:
        return ["neither NO_SEH nor a safe exception handler table"]
    return []


def ba2025_shadow_stack(t: Target) -> list[str]:
    if t.is_x86:
        return []  # the shadow stack protects x64 processes only
    for kind, data in debug_entries(t.image):
        if kind == DEBUG_TYPE_EX_DLLCHARACTERISTICS and len(data) >= 4:
            if struct.unpack_from("<I", data, 0)[0] & EX_DLLCHARACTERISTICS_CET_COMPAT:
                return []
    return ["no CET_COMPAT in the extended DLL characteristics"]


def err997_matching_pdb(t: Target) -> list[str]:
    return [] if t.pdb else [t.pdb_problem]


# ---------------------------------------------------------------------------------------------
# Authenticode, read with a small DER reader.
# ---------------------------------------------------------------------------------------------

def _der(data: bytes, at: int) -> tuple[int, int, int]:
    """Tag, start of content and end of the DER element at `at`."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + length


def _children(data: bytes, start: int, end: int) -> list[tuple[int, int, int]]:
    found = []
    while start < end:
        element = _der(data, start)
        found.append(element)
        start = element[2]
    return found


def _oid(data: bytes, start: int, end: int) -> str:
    raw = data[start:end]
    parts, value = [raw[0] // 40, raw[0] % 40], 0
    for byte in raw[1:]:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(map(str, parts))


def _algorithm(data: bytes, element: tuple[int, int, int]) -> str:
    _, start, end = element
    _, oid_start, oid_end = _children(data, start, end)[0]
    return _oid(data, oid_start, oid_end)


def authenticode_digest(image: PeImage, name: str) -> bytes:
    """The image's Authenticode hash with the digest algorithm `name`, over the ranges that the
    callers' pin covers (tools/authenticode_digest.py); raises NotHashable."""
    digest = hashlib.new(name)
    ranges = hashed_ranges(image.data)
    for start, end in ranges:
        digest.update(image.data[start:end])
    digest.update(bytes(-ranges[-1][1] % CERTIFICATE_ALIGNMENT))
    return digest.digest()


def authenticode_findings(image: PeImage) -> list[str]:
    table_offset, table_size = image.directories[PeImage.CERTIFICATE_TABLE]
    if not table_size:
        return ["the image carries no Authenticode signature"]
    data = image.data
    length, revision, kind = struct.unpack_from("<IHH", data, table_offset)
    if (revision, kind) != (WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA):
        return [f"the certificate table holds no PKCS#7 signature (revision {revision:#x}, type {kind})"]
    blob = data[table_offset + 8:table_offset + length]
    try:
        _, start, end = _der(blob, 0)
        content_type, explicit = _children(blob, start, end)[:2]
        if _oid(blob, *content_type[1:]) != OID_SIGNED_DATA:
            return ["the signature is not PKCS#7 signed data"]
        _, start, end = _children(blob, *explicit[1:])[0]
        fields = _children(blob, start, end)
        digest_algorithms = [_algorithm(blob, e) for e in _children(blob, *fields[1][1:])]
        encapsulated = _children(blob, *fields[2][1:])
        if _oid(blob, *encapsulated[0][1:]) != OID_SPC_INDIRECT_DATA:
            return ["the signed content is not Authenticode indirect data"]
        indirect = _children(blob, *encapsulated[1][1:])[0]
        digest_info = _children(blob, *indirect[1:])[1]
        algorithm_element, digest_element = _children(blob, *digest_info[1:])
        image_algorithm = _algorithm(blob, algorithm_element)
        signed_digest = blob[digest_element[1]:digest_element[2]]
        signers = _children(blob, *fields[-1][1:])
        signer_algorithms = [_algorithm(blob, _children(blob, *s[1:])[2]) for s in signers]
    except (IndexError, ValueError, struct.error) as problem:
        return [f"the signature cannot be read: {problem}"]
    findings = [f"digest algorithm {oid} is not SHA-256 or stronger"
                for oid in sorted(set(digest_algorithms + signer_algorithms + [image_algorithm]))
                if oid not in SECURE_DIGESTS]
    if not findings:
        try:
            computed = authenticode_digest(image, HASHLIB_NAMES[SECURE_DIGESTS[image_algorithm]])
        except NotHashable as problem:
            return [f"the image has no Authenticode hash: {problem}"]
        if computed != signed_digest:
            findings.append("the signed digest is not the image's: the image changed after signing")
    return findings


def ba2022_signed(t: Target, signing_expected: bool) -> list[str]:
    if not signing_expected:
        return []
    return authenticode_findings(t.image)


CHECKS = {
    "BA2001.LoadImageAboveFourGigabyteAddress": ba2001_high_image_base,
    "BA2008.EnableControlFlowGuard": ba2008_control_flow_guard,
    "BA2009.EnableAddressSpaceLayoutRandomization": ba2009_aslr,
    "BA2010.DoNotMarkImportsSectionAsExecutable": ba2010_imports_not_executable,
    "BA2011.EnableStackProtection": ba2011_stack_protection,
    "BA2012.DoNotModifyStackProtectionCookie": ba2012_cookie_unmodified,
    "BA2013.InitializeStackProtection": ba2013_cookie_initialised,
    "BA2014.DoNotDisableStackProtectionForFunctions": ba2014_protection_in_every_function,
    "BA2015.EnableHighEntropyVirtualAddresses": ba2015_high_entropy,
    "BA2016.MarkImageAsNXCompatible": ba2016_nx,
    "BA2018.EnableSafeSEH": ba2018_safe_exception_handlers,
    "BA2019.DoNotMarkWritableSectionsAsShared": ba2019_no_shared_writable,
    "BA2021.DoNotMarkWritableSectionsAsExecutable": ba2021_no_writable_executable,
    "BA2025.EnableShadowStack": ba2025_shadow_stack,
    "ERR997.ExceptionLoadingPdb": err997_matching_pdb,
}


def check_image(path: Path, signing_expected: bool = False) -> dict[str, list[str]]:
    """The findings of every rule against the image at `path` (with its PDB beside it)."""
    target = load_target(path)
    results = {rule: check(target) for rule, check in CHECKS.items()}
    results["BA2022.SignSecurely"] = ba2022_signed(target, signing_expected)
    return {rule: results[rule] for rule in RULES}


def failed_rules(path: Path, signing_expected: bool = False) -> dict[str, list[str]]:
    return {rule: findings for rule, findings in check_image(path, signing_expected).items()
            if findings}


def main(argv: list[str]) -> int:
    """`binary_rules.py [--signed] PROGRAM.exe...`: one line per rule and program; exit 1 when
    any rule fails."""
    signed = "--signed" in argv
    programs = [Path(arg) for arg in argv if arg != "--signed"]
    if not programs:
        print("usage: binary_rules.py [--signed] PROGRAM.exe...", file=sys.stderr)
        return 2
    failed = False
    for program in programs:
        for rule, findings in check_image(program, signing_expected=signed).items():
            print(f"{program.name}: {rule}: {'fail: ' + '; '.join(findings) if findings else 'pass'}")
            failed |= bool(findings)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
