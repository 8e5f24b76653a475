"""The binary rules, proven on small programs: one built with every mitigation passes them all,
and each program built without one mitigation fails exactly the rules for it.

The programs are built as the release is (clang 19 and lld 19 for x86_64-w64-mingw32, the
mingw-w64 C runtime and libssp, a load configuration of the program's own for Control Flow
Guard), then one setting is taken away or one fault put in. The x86 rows build the same program
as the 32-bit Inno Setup DLL is built (i686-w64-mingw32, NO_SEH).
"""
import shutil
import subprocess
from dataclasses import dataclass, field, replace
from pathlib import Path

import pytest

from binary_rules import (RULES, STACK_COOKIE, check_image, failed_rules, guard_fields, guard_function_table,
                          load_target, stored_function_addresses)
from pe_image import PeImage
from signing_pki import make_test_pki

CLANG = "clang-19"
LINKER = "lld-19"
OSSLSIGNCODE = "osslsigncode"
COMMAND_TIMEOUT = 120

# Two functions keep an array on the stack, the second inside a struct; the first is also called
# through a pointer, which Control Flow Guard checks. OPT_OUT takes one function out of the stack
# protector; OWN_COOKIE brings a fixed cookie (OWN_COOKIE_VALUE) and failure routine instead of
# libssp's seeded one.
PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>

#ifdef OWN_COOKIE
#ifndef OWN_COOKIE_VALUE
#define OWN_COOKIE_VALUE 0x595e9fbd94fda766u
#endif
uintptr_t __stack_chk_guard = OWN_COOKIE_VALUE;
void __stack_chk_fail(void) { abort(); }
#endif
#ifdef OPT_OUT
#define UNPROTECTED __attribute__((no_stack_protector))
#else
#define UNPROTECTED
#endif

typedef int (*measure_fn)(const char *);

__attribute__((noinline)) int measure_text(const char *text) {
  char copy[64];
  strncpy(copy, text, sizeof copy - 1);
  copy[sizeof copy - 1] = 0;
  return (int)strlen(copy);
}

struct digit_buffer {
  size_t count;
  char digits[32];
};

__attribute__((noinline)) UNPROTECTED int count_digits(const char *text) {
  struct digit_buffer buffer = {0};
  for (; *text && buffer.count < sizeof buffer.digits; ++text)
    if (*text >= '0' && *text <= '9') buffer.digits[buffer.count++] = *text;
  return (int)fwrite(buffer.digits, 1, buffer.count, stdout);
}

static const measure_fn measures[] = {measure_text, count_digits};

#ifdef UNCHECKED_TABLE
extern int (*const unchecked_operations[])(int);
#define UNCHECKED(value) unchecked_operations[0](value)
#else
#define UNCHECKED(value) (value)
#endif

int main(int argc, char **argv) {
  volatile measure_fn chosen = measure_text;
  const char *text = argc > 1 ? argv[1] : BUILD_TEXT;
  printf(" %d\n", UNCHECKED(chosen(text) + measures[argc & 1](text)));
  return 0;
}
"""

# The 64-bit load configuration (320 bytes): the guard check and dispatch pointers with their
# defaults (a check that accepts every target, a dispatch that jumps to it), the tables that lld
# fills for --guard-cf, and, when asked, a security cookie of the given value.
LOAD_CONFIG = r"""
    .text
    .p2align 4
accept_every_target:
    ret
    .p2align 4
jump_to_target:
    jmp *%rax

    .data
    .p2align 3
load_config_cookie:
    .quad {cookie_value}

    .section .rdata,"dr"
    .p2align 3
    .globl __guard_check_icall_fptr
__guard_check_icall_fptr:
    .quad accept_every_target
    .globl __guard_dispatch_icall_fptr
__guard_dispatch_icall_fptr:
    .quad jump_to_target
    .p2align 3
    .globl _load_config_used
_load_config_used:
    .long 320
    .zero 84
    .quad {cookie_address}
    .zero 16
    .quad __guard_check_icall_fptr
    .quad __guard_dispatch_icall_fptr
    .quad __guard_fids_table
    .quad __guard_fids_count
    .long __guard_flags
    .zero 12
    .quad __guard_iat_table
    .quad __guard_iat_count
    .quad __guard_longjmp_table
    .quad __guard_longjmp_count
    .zero 128
"""
DEFAULT_COOKIE = "0x00002B992DDFA232"

# The 32-bit load configuration (192 bytes): a check pointer only (on x86 a guarded call checks
# its target and then calls it itself), the tables, and the cookie. C names carry an underscore.
LOAD_CONFIG_X86 = r"""
    .text
    .p2align 4
accept_every_target:
    ret

    .data
    .p2align 2
load_config_cookie:
    .long {cookie_value}

    .section .rdata,"dr"
    .p2align 2
    .globl ___guard_check_icall_fptr
___guard_check_icall_fptr:
    .long accept_every_target
    .p2align 2
    .globl __load_config_used
__load_config_used:
    .long 192
    .zero 56
    .long {cookie_address}
    .long 0
    .long 0
    .long ___guard_check_icall_fptr
    .long 0
    .long ___guard_fids_table
    .long ___guard_fids_count
    .long ___guard_flags
    .zero 12
    .long ___guard_iat_table
    .long ___guard_iat_count
    .long ___guard_longjmp_table
    .long ___guard_longjmp_count
    .zero 72
"""
DEFAULT_COOKIE_X86 = "0xBB40E64E"

# A table of function pointers from a compiler without Control Flow Guard (gcc): lld does not
# list such an object's functions as guard targets, so the checked call in main would end the
# process on a Windows that enforces the guard. GNU as names them through their section's
# symbol; so does it the function whose address pick_operation loads in code, and the one that
# negate_twice only calls.
UNCHECKED_OBJECT = r"""
int twice(int value) { return 2 * value; }
static int thrice(int value) { return 3 * value; }
__attribute__((noinline)) int negate(int value) { return -value; }
__attribute__((noinline)) int halve(int value) { return value / 2; }
int (*const unchecked_operations[])(int) = { twice, thrice };
int (*pick_operation(int which))(int) { return which ? negate : twice; }
int negate_twice(int value) { return halve(negate(negate(value))); }
"""
GCC = {False: "x86_64-w64-mingw32-gcc", True: "i686-w64-mingw32-gcc"}
TARGET = {False: "x86_64-w64-mingw32", True: "i686-w64-mingw32"}
NAME_FUNCTIONS = Path(__file__).resolve().parents[2] / "tools" / "coff_function_relocations.py"


@dataclass(frozen=True)
class Build:
    """How one test program is built; each field is one mitigation or one fault."""
    protector: bool = True
    guard_cf: bool = True
    pdb: bool = True
    cet_compat: bool = True
    defines: tuple[str, ...] = ()
    linker_options: tuple[str, ...] = ()
    cookie: str | None = None  # a load configuration cookie of this value
    cookie_symbol: str | None = None  # or the load configuration names this symbol as its cookie
    unchecked_table: bool = False  # a function table from an object built without the guard
    unchecked_flags: tuple[str, ...] = ()  # gcc's options for that object
    unchecked_named_by_function: bool = False  # its relocations made to name the functions
    text: str = "build one 2026"
    x86: bool = False  # a 32-bit image
    no_seh: bool = True  # an x86 image marked NO_SEH


def build_program(directory: Path, build: Build) -> Path:
    directory.mkdir(parents=True)
    (directory / "program.c").write_text(PROGRAM)
    cookie_symbol = build.cookie_symbol and ("_" + build.cookie_symbol if build.x86 else build.cookie_symbol)
    cookie_address = cookie_symbol or ("load_config_cookie" if build.cookie else "0")
    (directory / "load_config.s").write_text((LOAD_CONFIG_X86 if build.x86 else LOAD_CONFIG).format(
        cookie_value=build.cookie or "0", cookie_address=cookie_address))
    compile_flags = ["-O2", f'-DBUILD_TEXT="{build.text}"', *(f"-D{d}" for d in build.defines)]
    link_flags = [f"-fuse-ld={LINKER}", "-static", "-s"]
    inputs = ["program.c", "load_config.s"]
    if build.unchecked_table:
        (directory / "unchecked.c").write_text(UNCHECKED_OBJECT)
        run_in(directory, [GCC[build.x86], "-O2", *build.unchecked_flags, "-c", "unchecked.c", "-o", "unchecked.o"])
        if build.unchecked_named_by_function:
            run_in(directory, ["/usr/bin/python3", str(NAME_FUNCTIONS), "unchecked.o", "named.o"])
            Path(directory / "named.o").replace(directory / "unchecked.o")
        inputs.append("unchecked.o")
        compile_flags.append("-DUNCHECKED_TABLE")
    if build.protector:
        compile_flags.append("-fstack-protector-strong")
        if "OWN_COOKIE" not in build.defines:
            link_flags.append("-lssp")
    if build.guard_cf:
        compile_flags.append("-mguard=cf")
        link_flags.append("-Wl,--guard-cf")
    if build.pdb:
        compile_flags += ["-g", "-gcodeview"]
        link_flags.append("-Wl,--pdb=program.pdb")
    if build.cet_compat and not build.x86:
        link_flags.append("-Wl,-Xlink=/cetcompat")
    if build.x86 and build.no_seh:
        link_flags.append("-Wl,--no-seh")
    for option in build.linker_options:  # whole, since -Wl, would split it at its commas
        link_flags += ["-Xlinker", option]
    run_in(directory, [CLANG, f"--target={TARGET[build.x86]}", *compile_flags, *inputs, *link_flags,
                       "-o", "program.exe"])
    return directory / "program.exe"


def run_in(directory: Path, args: list[str]) -> None:
    done = subprocess.run(args, cwd=directory, capture_output=True, text=True,
                          timeout=COMMAND_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr


def without_base_relocations(directory: Path, build: Build) -> Path:
    """A program still marked DYNAMIC_BASE whose relocation directory is emptied: the loader
    cannot move it, whatever the flag says."""
    program = build_program(directory, build)
    target = load_target(program)
    data = bytearray(target.image.data)
    entry = target.image.directory_offset + 8 * PeImage.BASE_RELOCATION_TABLE
    data[entry:entry + 8] = bytes(8)
    program.write_bytes(data)
    return program


def with_pdb_of_another_build(directory: Path, build: Build) -> Path:
    program = build_program(directory, build)
    other = build_program(directory.with_name(directory.name + "-other"),
                          replace(build, text="build two 2027"))
    shutil.copy(other.with_suffix(".pdb"), program.with_suffix(".pdb"))
    return program


PDB_RULES = {"ERR997.ExceptionLoadingPdb", "BA2011.EnableStackProtection",
             "BA2013.InitializeStackProtection", "BA2014.DoNotDisableStackProtectionForFunctions"}

# (row, how the program is built, how it is made, the rules it must fail: exactly these)
ROWS = [
    ("every-mitigation", Build(), build_program, set()),
    ("image-base-below-4gib", Build(linker_options=("--image-base=0x10000000",)), build_program,
     {"BA2001.LoadImageAboveFourGigabyteAddress"}),
    ("no-dynamicbase", Build(linker_options=("--no-dynamicbase",)), build_program,
     {"BA2009.EnableAddressSpaceLayoutRandomization", "BA2008.EnableControlFlowGuard"}),
    # Without relocations lld drops DYNAMIC_BASE too, and the guard needs it.
    ("relocations-stripped", Build(linker_options=("--disable-reloc-section",)), build_program,
     {"BA2009.EnableAddressSpaceLayoutRandomization", "BA2008.EnableControlFlowGuard"}),
    ("dynamicbase-without-relocations", Build(), without_base_relocations,
     {"BA2009.EnableAddressSpaceLayoutRandomization"}),
    ("no-high-entropy-va", Build(linker_options=("--disable-high-entropy-va",)), build_program,
     {"BA2015.EnableHighEntropyVirtualAddresses"}),
    ("no-nxcompat", Build(linker_options=("--disable-nxcompat",)), build_program,
     {"BA2016.MarkImageAsNXCompatible"}),
    ("no-control-flow-guard", Build(guard_cf=False), build_program,
     {"BA2008.EnableControlFlowGuard"}),
    ("function-table-outside-the-guard-table", Build(unchecked_table=True), build_program,
     {"BA2008.EnableControlFlowGuard"}),
    ("no-stack-protector", Build(protector=False), build_program,
     {"BA2011.EnableStackProtection", "BA2014.DoNotDisableStackProtectionForFunctions"}),
    ("one-function-without-protector", Build(defines=("OPT_OUT",)), build_program,
     {"BA2014.DoNotDisableStackProtectionForFunctions"}),
    ("cookie-fixed-and-never-seeded", Build(defines=("OWN_COOKIE",)), build_program,
     {"BA2013.InitializeStackProtection"}),
    ("load-config-cookie-modified", Build(cookie="0x1234"), build_program,
     {"BA2012.DoNotModifyStackProtectionCookie"}),
    ("load-config-cookie-default", Build(cookie=DEFAULT_COOKIE), build_program, set()),
    # The release's form: the checks' own cookie is the load configuration's, which the loader seeds.
    ("stack-cookie-seeded-by-the-loader", Build(defines=("OWN_COOKIE", f"OWN_COOKIE_VALUE={DEFAULT_COOKIE}u"),
                                                cookie_symbol=STACK_COOKIE), build_program, set()),
    ("stack-cookie-default-but-not-the-loaders", Build(defines=("OWN_COOKIE", f"OWN_COOKIE_VALUE={DEFAULT_COOKIE}u")),
     build_program, {"BA2013.InitializeStackProtection"}),
    ("loader-seeds-another-cookie", Build(defines=("OWN_COOKIE",), cookie=DEFAULT_COOKIE), build_program,
     {"BA2013.InitializeStackProtection"}),
    ("stack-cookie-in-load-config-not-default", Build(defines=("OWN_COOKIE",), cookie_symbol=STACK_COOKIE),
     build_program, {"BA2012.DoNotModifyStackProtectionCookie", "BA2013.InitializeStackProtection"}),
    ("writable-code", Build(linker_options=("-Xlink=/section:.text,RWE",)), build_program,
     {"BA2021.DoNotMarkWritableSectionsAsExecutable"}),
    ("shared-writable-data", Build(linker_options=("-Xlink=/section:.data,RWS",)), build_program,
     {"BA2019.DoNotMarkWritableSectionsAsShared"}),
    # Read-only data merged into code: the import tables and the guard pointers with it.
    ("imports-in-code", Build(linker_options=("-Xlink=/merge:.rdata=.text",)), build_program,
     {"BA2010.DoNotMarkImportsSectionAsExecutable", "BA2008.EnableControlFlowGuard"}),
    ("no-cet-compat", Build(cet_compat=False), build_program, {"BA2025.EnableShadowStack"}),
    ("no-pdb", Build(pdb=False), build_program, PDB_RULES),
    ("pdb-of-another-build", Build(), with_pdb_of_another_build, PDB_RULES),
    # 32-bit images: no image base above 4 GiB, no high entropy and no shadow stack exist for them.
    ("x86-every-mitigation", Build(x86=True), build_program, set()),
    ("x86-neither-no-seh-nor-safe-handlers", Build(x86=True, no_seh=False), build_program,
     {"BA2018.EnableSafeSEH"}),
    ("x86-no-control-flow-guard", Build(x86=True, guard_cf=False), build_program,
     {"BA2008.EnableControlFlowGuard"}),
    ("x86-function-table-outside-the-guard-table", Build(x86=True, unchecked_table=True), build_program,
     {"BA2008.EnableControlFlowGuard"}),
    ("x86-no-stack-protector", Build(x86=True, protector=False), build_program,
     {"BA2011.EnableStackProtection", "BA2014.DoNotDisableStackProtectionForFunctions"}),
    ("x86-stack-cookie-seeded-by-the-loader",
     Build(x86=True, defines=("OWN_COOKIE", f"OWN_COOKIE_VALUE={DEFAULT_COOKIE_X86}u"), cookie_symbol=STACK_COOKIE),
     build_program, set()),
    ("x86-stack-cookie-in-load-config-not-default", Build(x86=True, defines=("OWN_COOKIE",), cookie_symbol=STACK_COOKIE),
     build_program, {"BA2012.DoNotModifyStackProtectionCookie", "BA2013.InitializeStackProtection"}),
    ("x86-writable-code", Build(x86=True, linker_options=("-Xlink=/section:.text,RWE",)), build_program,
     {"BA2021.DoNotMarkWritableSectionsAsExecutable"}),
    ("x86-no-dynamicbase", Build(x86=True, linker_options=("--no-dynamicbase",)), build_program,
     {"BA2009.EnableAddressSpaceLayoutRandomization", "BA2008.EnableControlFlowGuard"}),
]


def test_every_rule_has_a_row_that_fails_it():
    """A rule that no program fails proves nothing (signing has rows of its own below)."""
    failed = set().union(*(expected for *_, expected in ROWS))
    assert failed | {"BA2022.SignSecurely"} == set(RULES)


@pytest.mark.parametrize("row, build, make, expected", ROWS, ids=[row[0] for row in ROWS])
def test_each_rule_fails_exactly_on_its_program(tmp_path, row, build, make, expected):
    program = make(tmp_path / row, build)
    failures = failed_rules(program)
    assert set(failures) == expected, failures


def test_the_missing_pdb_is_named(tmp_path):
    program = build_program(tmp_path / "program", Build())
    program.with_suffix(".pdb").unlink()
    assert check_image(program)["ERR997.ExceptionLoadingPdb"] == ["no PDB program.pdb beside the image"]


def test_guard_table_holds_the_functions_called_through_pointers(tmp_path):
    target = load_target(build_program(tmp_path / "program", Build()))
    called = {target.public_rva(name) for name in ("measure_text", "count_digits")}
    assert None not in called
    assert called <= set(guard_function_table(target, guard_fields(target)))
    # The table in data is seen: both functions are among the addresses the image stores.
    assert called <= set(stored_function_addresses(target))
    unchecked = load_target(build_program(tmp_path / "unchecked", Build(unchecked_table=True)))
    twice = unchecked.public_rva("twice")
    assert twice in stored_function_addresses(unchecked)
    assert twice not in guard_function_table(unchecked, guard_fields(unchecked))
    # Without the guard the linker writes no table, and the rule sees none.
    unguarded = load_target(build_program(tmp_path / "unguarded", Build(guard_cf=False)))
    assert guard_function_table(unguarded, guard_fields(unguarded)) == []


# ---------------------------------------------------------------------------------------------
# Signing: with a key given, the image must carry an Authenticode signature of SHA-256 that
# covers its bytes.
# ---------------------------------------------------------------------------------------------

SIGNING_PASSWORD = "rule check: a battery of 9 staples"


@pytest.fixture(scope="module")
def signing_pki(tmp_path_factory):
    return make_test_pki(tmp_path_factory.mktemp("rules-pki"), SIGNING_PASSWORD)


@pytest.fixture(scope="module")
def unsigned_program(tmp_path_factory) -> Path:
    return build_program(tmp_path_factory.mktemp("signing") / "program", Build())


def sign(program: Path, pki, digest: str, directory: Path) -> Path:
    """A signed copy in `directory`, under the program's name and with its PDB beside it."""
    into = directory / program.name
    done = subprocess.run([OSSLSIGNCODE, "sign", "-pkcs12", str(pki.pkcs12), "-readpass",
                           str(pki.password_file), "-h", digest, "-in", str(program), "-out",
                           str(into)], capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    shutil.copy(program.with_suffix(".pdb"), into.with_suffix(".pdb"))
    return into


def flip_code_byte(program: Path) -> Path:
    target = load_target(program)
    data = bytearray(target.image.data)
    data[target.image.section(".text").raw_offset + 0x40] ^= 0x01
    program.write_bytes(data)
    return program


@pytest.mark.parametrize("digest, spoil, expected", [
    ("sha256", None, set()),
    ("sha512", None, set()),
    ("sha1", None, {"BA2022.SignSecurely"}),
    ("sha256", flip_code_byte, {"BA2022.SignSecurely"}),
], ids=["sha256", "sha512", "sha1", "sha256-code-changed-after-signing"])
def test_signing_rule_when_a_key_is_given(signing_pki, unsigned_program, tmp_path, digest, spoil,
                                          expected):
    program = sign(unsigned_program, signing_pki, digest, tmp_path)
    if spoil:
        spoil(program)
    assert set(failed_rules(program, signing_expected=True)) == expected


def test_an_unsigned_image_fails_only_when_a_key_was_given(unsigned_program):
    assert failed_rules(unsigned_program, signing_expected=False) == {}
    assert failed_rules(unsigned_program, signing_expected=True) == {
        "BA2022.SignSecurely": ["the image carries no Authenticode signature"]}


def test_the_gate_command_reports_each_rule_and_fails_on_a_finding(tmp_path):
    good = build_program(tmp_path / "good", Build())
    bad = build_program(tmp_path / "bad", Build(cet_compat=False))
    command = ["/usr/bin/python3", str(Path(__file__).with_name("binary_rules.py"))]
    passed = subprocess.run([*command, str(good)], capture_output=True, text=True,
                            timeout=COMMAND_TIMEOUT)
    assert passed.returncode == 0, passed.stdout
    assert passed.stdout.splitlines() == [f"program.exe: {rule}: pass" for rule in RULES]
    failed = subprocess.run([*command, str(good), str(bad)], capture_output=True, text=True,
                            timeout=COMMAND_TIMEOUT)
    assert failed.returncode == 1
    assert ("program.exe: BA2025.EnableShadowStack: fail: no CET_COMPAT in the extended DLL "
            "characteristics") in failed.stdout.splitlines()
