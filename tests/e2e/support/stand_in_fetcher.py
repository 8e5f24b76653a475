#!/usr/bin/python3
"""Takes the fetcher's place for a caller under test on the Linux build and tells what the caller
gave it (tests/wine/stand_in_fetcher.cpp is the same for the Windows build). Its command line is
ignored; the environment says what it does:

    QF_STAND_IN_LINES   lines to write to standard output first, separated by ';'
    QF_STAND_IN_REPORT  a file to write the descriptor list to (standard output when not set)
    QF_STAND_IN_EXIT    its exit code (0 when not set)

The list has one line for each open descriptor: `handle FD TARGET`, TARGET as /proc shows it,
and then `directory PATH`, the working directory it started in.
"""
import os
import sys


def descriptors():
    listed = []
    for name in sorted(os.listdir("/proc/self/fd"), key=int):
        try:
            listed.append(f"handle {name} {os.readlink(f'/proc/self/fd/{name}')}")
        except FileNotFoundError:  # the listing's own descriptor, closed by now
            pass
    return listed


def main():
    # Listed before anything here opens a file of its own.
    listed = descriptors()
    out = os.fdopen(1, "w", closefd=False)
    lines = os.environ.get("QF_STAND_IN_LINES", "")
    if lines:
        out.write(lines.replace(";", "\n") + "\n")
    report = os.environ.get("QF_STAND_IN_REPORT")
    text = "".join(line + "\n" for line in listed) + f"directory {os.getcwd()}\n"
    if report:
        with open(report, "w") as f:
            f.write(text)
    else:
        out.write(text)
    out.flush()
    sys.exit(int(os.environ.get("QF_STAND_IN_EXIT", "0")))


if __name__ == "__main__":
    main()
