"""What a caller writes down that cannot be built from the contract's lists (an Inno Setup script's
constants, the DLL's description of its callback) held to those lists, and the reader of the lists
that the other tests check against."""
import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from cases import caller_contract  # noqa: E402

SAMPLE_SCRIPT = ROOT / "tools" / "inno-plugin" / "sample_setup.iss"
DLL_HEADER = ROOT / "tools" / "inno-plugin" / "inno_functions.h"


def script_constants(prefix):
    """{name after the prefix: value} of the script's integer constants Stage* or Exit*."""
    return {name: int(value) for name, value in re.findall(r"^\s*" + prefix + r"(\w+) = (\d+);", SAMPLE_SCRIPT.read_text(),
                                                           re.MULTILINE)}


def test_the_sample_scripts_stage_numbers_are_the_places_of_the_contracts_stages():
    constants = script_constants("Stage")
    assert constants, f"no Stage constants in {SAMPLE_SCRIPT}"
    words = caller_contract.stage_words()
    for name, number in constants.items():
        assert name.lower() in words, f"Stage{name} names no stage of the contract"
        assert number == words.index(name.lower()), f"Stage{name} = {number}"


def test_the_sample_scripts_exit_codes_are_the_contracts():
    codes = {name.lower(): value for name, value in caller_contract.exit_codes().items()}
    constants = {name: value for name, value in script_constants("Exit").items() if name.lower() in codes}
    assert constants, f"no Exit constant of a contract name in {SAMPLE_SCRIPT}"
    for name, value in constants.items():
        assert value == codes[name.lower()], f"Exit{name} = {value}"


def test_the_dlls_description_of_the_callback_numbers_every_stage_in_the_contracts_order():
    comment = " ".join(line.lstrip("/ ") for line in DLL_HEADER.read_text().splitlines() if line.startswith("//"))
    described = re.search(r"progress line: Stage ([^;]*);", comment)
    assert described, f"no numbered stages in {DLL_HEADER}"
    pairs = [(int(number), word) for number, word in re.findall(r"(\d+) (\w+)", described.group(1))]
    assert pairs == list(enumerate(caller_contract.stage_words()))


HEADER_TEXT = caller_contract.HEADER.read_text()


@pytest.mark.parametrize("text, message", [
    ("", "no QUORVANE_STAGES"),
    (HEADER_TEXT.replace("#define QUORVANE_STAGES(X)", "#define QUORVANE_STAGE_LIST(X)"), "no QUORVANE_STAGES"),
    # The entries in a form the reader does not know: an empty list, never a silent one.
    (re.sub(r'X\((\w+), "(\w+)", (true|false)\)', r'X(\1, "\2")', HEADER_TEXT), "an empty QUORVANE_STAGES"),
], ids=["no-header-text", "list-renamed", "entries-of-another-form"])
def test_a_stage_list_that_cannot_be_read_fails(text, message):
    with pytest.raises(AssertionError, match=message):
        caller_contract.stages(text)


def test_the_reader_sees_an_entry_added_to_each_list():
    added = HEADER_TEXT.replace('  X(error, "error", true)', '  X(error, "error", true)             \\\n  X(merging, "merging", false)')
    added = added.replace("  X(urlPolicy, UrlPolicy, 6)", "  X(urlPolicy, UrlPolicy, 6)        \\\n  X(quota, Quota, 7)")
    assert caller_contract.stages(added)[-1] == ("merging", False)
    assert caller_contract.exit_codes(added)["quota"] == 7
    assert caller_contract.stages() == caller_contract.stages(HEADER_TEXT)
