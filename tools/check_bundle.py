#!/usr/bin/env python3
"""Checks, before a setup ships, that a fetcher file is the one a built plugin or client starts:

    /usr/bin/python3 tools/check_bundle.py --fetcher quorvane-fetch.exe --caller QuorvaneFetch.dll
        [--caller quorvane-installer-client.exe ...]

Each caller holds the pin of the fetcher it was built with (the Authenticode digest of that
fetcher, tools/authenticode_digest.py), and starts no other. A signature added after the build,
by any Authenticode tool and with any key, leaves the pin as it is; any other changed byte of the
fetcher changes it, and the caller then refuses the fetcher on the customer's machine. A release
pipeline runs this after its own signing step, on the files it is about to bundle.

Exit code 0 when the fetcher is every caller's; 1 with a sentence on standard error for each
caller that would refuse it or that holds no pin; 2 for a usage error.
"""
import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from authenticode_digest import NotHashable, authenticode_digest  # noqa: E402
from fetcher_pin import embedded_pins  # noqa: E402

SHOWN_DIGITS = 16


def check(fetcher: Path, callers: list[Path]) -> list[str]:
    """The sentences of the refusals, one for each caller that would not start the fetcher."""
    try:
        pin = authenticode_digest(fetcher.read_bytes())
    except NotHashable as refusal:
        return [f"{fetcher} is not a well-formed Windows program ({refusal}), so no caller starts it: "
                "bundle the quorvane-fetch.exe that the build made."]
    problems = []
    for caller in callers:
        pins = embedded_pins(caller.read_bytes())
        if len(pins) != 1:
            problems.append(f"{caller} holds no fetcher pin: give the QuorvaneFetch.dll or "
                            "quorvane-installer-client.exe that the build made.")
        elif pins[0] != pin:
            problems.append(f"{fetcher} is not the fetcher that {caller} was built with (its pin begins "
                            f"{pin[:SHOWN_DIGITS]}, the caller's {pins[0][:SHOWN_DIGITS]}): bundle the "
                            "quorvane-fetch.exe of the same build, and change nothing in it after the build "
                            "but its signature.")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fetcher", type=Path, required=True)
    parser.add_argument("--caller", type=Path, action="append", required=True)
    arguments = parser.parse_args()
    try:
        problems = check(arguments.fetcher, arguments.caller)
    except OSError as failure:
        problems = [f"{failure.filename} cannot be read: {failure.strerror}."]
    for problem in problems:
        print(f"check_bundle.py: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"{arguments.fetcher} is the fetcher that " + ", ".join(map(str, arguments.caller)) +
          f" {'was' if len(arguments.caller) == 1 else 'were'} built with.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
