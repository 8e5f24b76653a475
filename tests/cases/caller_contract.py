"""The lists of src/base/caller_contract.h, read from the header: the program and its callers are
built from those lists, so the tests check against them, not against a copy. A list that cannot
be read fails the test that asked for it."""

import pathlib
import re

HEADER = pathlib.Path(__file__).resolve().parents[2] / "src" / "base" / "caller_contract.h"


def _entries(list_name, entry_pattern, text=None):
    text = HEADER.read_text() if text is None else text
    block = re.search(r"^#define " + list_name + r"\([^)]*\)((?:.*\\\n)*.*)$", text, re.MULTILINE)
    assert block, f"no {list_name} in {HEADER}"
    entries = re.findall(entry_pattern, block.group(1))
    assert entries, f"an empty {list_name} in {HEADER}"
    return entries


def stages(text=None):
    """(word, whether its line may carry a failure's code) of each stage, in the list's order,
    which is also the order of the stage numbers."""
    return tuple((word, carries == "true")
                 for word, carries in _entries("QUORVANE_STAGES", r'X\(\w+, "([^"]*)", (true|false)\)', text))


def stage_words(text=None):
    return tuple(word for word, _ in stages(text))


def exit_codes(text=None):
    """The exit code of each name of the list, as {name: value}."""
    return {name: int(value) for name, value in _entries("QUORVANE_EXIT_CODES", r"X\((\w+), \w+, (\d+)\)", text)}
