"""The mitigations at run time, under Wine, in a test-only program built like every Windows
program of this build (tests/wine/guard_probe.cpp): the stack cookie that the loader draws, and
Control Flow Guard on an indirect call through a corrupted function pointer."""
from conftest import WINDOWS_BUILD

PROBE = WINDOWS_BUILD / "wine" / "guard_probe.exe"
DEFAULT_COOKIE = 0x00002B992DDFA232
STATUS_STACK_BUFFER_OVERRUN = 0xC0000409  # a fast-fail, how an enforcing guard ends the process


def probe(wine, *arguments: str) -> tuple[int, dict[str, str]]:
    assert PROBE.exists(), f"{PROBE} is not built"
    done = wine.run(PROBE, arguments)
    lines = done.stdout.decode().split()
    return done.returncode & 0xFFFFFFFF, dict(line.split("=", 1) for line in lines if "=" in line)


def test_loader_draws_a_fresh_stack_cookie_for_each_process(wine):
    cookies = [int(probe(wine)[1]["cookie"], 16) for _ in range(2)]
    assert DEFAULT_COOKIE not in cookies and 0 not in cookies
    assert cookies[0] != cookies[1]


def test_stack_overrun_ends_the_process_before_the_function_returns(wine):
    code, seen = probe(wine, "overrun")
    assert seen["filled"] == "64"  # the in-bounds call returned, the overrun reached its end
    assert "returned" not in seen
    # Wine hands the status to the host as an 8-bit exit status: 0x09 of 0xC0000409.
    assert code in (STATUS_STACK_BUFFER_OVERRUN, STATUS_STACK_BUFFER_OVERRUN & 0xFF)


def test_indirect_call_through_a_corrupted_pointer(wine):
    code, seen = probe(wine)
    # The guard's pointers are read-only data, and the table names the address-taken function
    # but not the entry that the corrupted pointer holds.
    assert seen["dispatch_slot"] == "readonly"
    assert (seen["valid_in_table"], seen["stray_in_table"]) == ("1", "0")
    assert (seen["valid_call"], seen["valid_recorded"]) == ("41", "1")
    if seen["dispatch"] == "system":
        # The loader installed its guard: the corrupted call ends the process before its target.
        assert code == STATUS_STACK_BUFFER_OVERRUN
        assert "stray_ran" not in seen and "corrupted_call" not in seen
    else:
        # Wine 8 enforces no guard: the image's own dispatch stays. The call still goes through
        # the guard's dispatch with the corrupted target, which a Windows with the guard refuses
        # (it is not in the table, checked above).
        assert seen["dispatch"] == "image"
        assert (seen["stray_recorded"], seen["stray_ran"], code) == ("1", "1", 0)
