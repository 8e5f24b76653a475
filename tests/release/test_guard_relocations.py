"""The toolchain's libraries in the guard function table: tools/coff_function_relocations.py,
proven on an object that gcc builds as it built libstdc++ (-ffunction-sections) and as it built
the C runtime (one .text), linked as the release links (clang 19, lld 19, --guard-cf); and
tools/guard_table_check.py, which configure runs on a probe linked with the rewritten archives.
"""
import re
import subprocess

import pytest

from binary_rules import failed_rules, guard_fields, guard_function_table, load_target
from test_binary_rules import COMMAND_TIMEOUT, NAME_FUNCTIONS, Build, build_program

GUARD_TABLE_CHECK = NAME_FUNCTIONS.with_name("guard_table_check.py")

# (form, gcc's options, whether a function whose address code loads is seen: GNU as resolves a
# reference within one section itself, so no relocation tells the linker of it)
FORMS = [
    ("function-sections", ("-ffunction-sections",), True),
    ("one-text-section", (), False),
]
FORM_IDS = [form[0] for form in FORMS]
# The x86-64 programs, and the 32-bit ones that the Inno Setup DLL is built as (whose address
# loads are absolute relocations, and whose relative ones are calls and jumps only).
MACHINES = pytest.mark.parametrize("x86", [False, True], ids=["x64", "x86"])


def unchecked_build(flags, named: bool, **fields) -> Build:
    return Build(unchecked_table=True, unchecked_flags=flags, unchecked_named_by_function=named,
                 **fields)


def stored_table(target, name: str, count: int) -> list[int]:
    """The RVAs that the image's table `name` holds."""
    start = target.public_rva(name)
    assert start is not None, f"{name} is not in the PDB"
    size = target.image.pointer_size
    return [target.u64_at(start + size * i) - target.image.image_base for i in range(count)]


@MACHINES
@pytest.mark.parametrize("form, flags, code_seen", FORMS, ids=FORM_IDS)
def test_every_function_the_unguarded_object_takes_is_a_guard_target(tmp_path, form, flags,
                                                                       code_seen, x86):
    target = load_target(build_program(tmp_path / "named", unchecked_build(flags, True, x86=x86)))
    targets = set(guard_function_table(target, guard_fields(target)))
    table = stored_table(target, "unchecked_operations", 2)
    assert set(table) <= targets  # twice, and thrice that no public name shows
    # On x86 an address in code is absolute, so it has a relocation even within one section.
    assert (target.public_rva("negate") in targets) == (code_seen or x86)
    # A function that is only called is no target: calls and unwind data take no address.
    assert target.public_rva("halve") not in targets
    assert failed_rules(target.path) == {}
    # The same object as gcc left it: the table's functions are missing.
    before = load_target(build_program(tmp_path / "as-built", unchecked_build(flags, False, x86=x86)))
    missing = set(stored_table(before, "unchecked_operations", 2))
    assert not missing & set(guard_function_table(before, guard_fields(before)))
    assert set(failed_rules(before.path)) == {"BA2008.EnableControlFlowGuard"}


@MACHINES
@pytest.mark.parametrize("form, flags, code_seen", FORMS, ids=FORM_IDS)
def test_the_rewritten_object_links_to_the_same_program(tmp_path, form, flags, code_seen, x86):
    """Every relocated value stays as it was: without the guard (and a link time in the image),
    both objects give one image."""
    programs = [build_program(tmp_path / str(named), unchecked_build(
        flags, named, guard_cf=False, pdb=False, linker_options=("--no-insert-timestamp",), x86=x86))
        for named in (False, True)]
    assert programs[0].read_bytes() == programs[1].read_bytes()
    originals = [path.with_name("unchecked.o").read_bytes() for path in programs]
    assert len(originals[0]) == len(originals[1]) and originals[0] != originals[1]


def test_an_archive_is_rewritten_member_by_member(tmp_path):
    """Each object member comes out as the object alone would, every other byte (here a text
    member) as it was, so member offsets and the symbol index stay valid."""
    program = build_program(tmp_path / "objects", unchecked_build(("-ffunction-sections",), False))
    source, member = program.with_name("program.c"), program.with_name("unchecked.o")
    archive, named = tmp_path / "libunchecked.a", tmp_path / "libnamed.a"
    run = lambda *args: subprocess.run(args, capture_output=True, check=True,
                                       timeout=COMMAND_TIMEOUT).stdout
    run("llvm-ar-19", "rcD", str(archive), str(source), str(member))
    run("/usr/bin/python3", str(NAME_FUNCTIONS), str(member), str(tmp_path / "named.o"))
    run("/usr/bin/python3", str(NAME_FUNCTIONS), str(archive), str(named))
    assert run("llvm-ar-19", "p", str(named), "unchecked.o") == (tmp_path / "named.o").read_bytes()
    assert run("llvm-ar-19", "p", str(named), "program.c") == source.read_bytes()
    assert len(named.read_bytes()) == len(archive.read_bytes())
    listing = run("/usr/bin/python3", str(NAME_FUNCTIONS), "--list", str(archive))
    assert listing.decode().splitlines() == [
        ".text$pick_operation+0x3 -> .text$negate+0x0",
        ".text$pick_operation+0xa -> .text$twice+0x0",
        ".rdata+0x0 -> .text$twice+0x0",
        ".rdata+0x8 -> .text$thrice+0x0"]
    assert run("/usr/bin/python3", str(NAME_FUNCTIONS), "--list", str(named)) == b""


@pytest.mark.parametrize("form, flags, code_seen", FORMS, ids=FORM_IDS)
def test_the_guard_table_check_names_each_function_the_link_left_out(tmp_path, form, flags,
                                                                      code_seen):
    """The check finds what the object takes the address of, in either form of its relocations,
    at the place the map gives its section, and names the functions the table lacks."""
    taken = {"twice", "thrice"} | ({"negate"} if code_seen else set())
    for named, missing in ((True, set()), (False, taken)):
        program = build_program(tmp_path / str(named), unchecked_build(
            flags, named, linker_options=("-Map=program.map",)))
        done = guard_table_check(program, "unchecked.o")
        assert done.returncode == (1 if missing else 0), done.stdout + done.stderr
        listed = set(re.findall(r"^  unchecked\.o: (\w+) at 0x[0-9a-f]+$", done.stderr, re.MULTILINE))
        assert listed == missing
        assert f"{len(taken)} functions whose address the 1 linked toolchain objects take" in (
            done.stdout + done.stderr)
    # An object that the link did not take leaves nothing checked, which is a failure.
    (program.parent / "other.o").write_bytes((program.parent / "unchecked.o").read_bytes())
    done = guard_table_check(program, "other.o")
    assert done.returncode == 2 and "nothing was checked" in done.stderr


def guard_table_check(program, *inputs) -> subprocess.CompletedProcess:
    return subprocess.run(
        ["/usr/bin/python3", str(GUARD_TABLE_CHECK), program.name, "program.map", *inputs],
        cwd=program.parent, capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
