"""The Inno Setup compiler that the build host uses: npm's innosetup package, pinned, in a folder of
the machine's tool cache ($QUORVANE_TOOL_CACHE, /var/cache/quorvane by default). tools/setup.sh
installs it there; run as a program, this prints the package and the folder for it:

    /usr/bin/python3 tools/inno-plugin/inno_compiler.py   # -> innosetup@6.4.1 /var/cache/quorvane/...
"""
import os
from pathlib import Path

VERSION = "6.4.1"
PACKAGE = f"innosetup@{VERSION}"
FOLDER = Path(os.environ.get("QUORVANE_TOOL_CACHE", "/var/cache/quorvane")) / f"innosetup-{VERSION}"
# ISCC.exe, a 32-bit program that the 32-bit Wine runs; QUORVANE_ISCC names another.
ISCC = Path(os.environ.get("QUORVANE_ISCC", FOLDER / "node_modules" / "innosetup" / "bin" / "ISCC.exe"))

if __name__ == "__main__":
    print(PACKAGE, FOLDER)
