"""A 1 from `wine` is Wine's answer, not the program's: when Wine cannot start a program it exits
with 1. Its start-up memory that cannot be mapped (STATUS_NO_MEMORY, c0000017) ends it so with
nothing on either stream unless err+virtual is on (conftest.py turns it on); an image that its
loader cannot map goes to the start-up fallback, which says "Application could not be started"
on standard output and exits 1. The fetcher answers 0 or 2 to 6 and the
installer client the fetcher's code or 64 to 66, never 1, so a run of either that ends with 1 is
the lane's failure: it is raised with Wine's words and the state of the prefix's server, never
compared as an exit code."""
import subprocess

WINE_COULD_NOT_START = 1


class WineDidNotStart(Exception):
    """Wine failed to start one of the lane's programs."""


def server_state(env):
    """Whether the prefix's wine server answers (wineserver -k 0 would stop it: this only asks)."""
    try:
        asked = subprocess.run(["wine", "cmd.exe", "/c", "exit", "7"], env=env, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "a program of the prefix did not end within 60 s"
    return "the prefix still starts programs" if asked.returncode == 7 else \
        f"the prefix starts no program either (cmd.exe /c exit 7 gave {asked.returncode})"


def check_started(command, returncode, stdout, stderr, env):
    """Raises WineDidNotStart for Wine's own exit code; otherwise the code is the program's."""
    if returncode != WINE_COULD_NOT_START:
        return
    def tail(text):
        return (text if isinstance(text, str) else text.decode("utf-8", "replace"))[-800:]
    raise WineDidNotStart(f"Wine did not start {' '.join(map(str, command))}: exit 1, which the program never "
                          f"answers; stdout {tail(stdout)!r}; stderr {tail(stderr)!r}; {server_state(env)}")
