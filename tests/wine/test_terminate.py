"""Every way into std::terminate ends a Windows program of ours with exit code 5, the code of an
unexpected error, silently: never abort()'s 3, which the installer reads as a network failure."""
import pytest
from conftest import WINDOWS_BUILD

PROBE = WINDOWS_BUILD / "wine" / "terminate_probe.exe"
UNEXPECTED = 5


@pytest.mark.parametrize("mode", ["noexcept-throw", "direct", "throw-while-unwinding", "joinable-thread",
                                  "bare-rethrow"])
def test_a_terminate_ends_the_program_with_the_unexpected_exit_code(wine, mode):
    assert PROBE.is_file(), f"{PROBE} is not built"
    result = wine.run(PROBE, [mode], timeout=60)
    assert result.returncode == UNEXPECTED, result
    assert result.stdout == b""
    assert b"terminate called" not in result.stderr
