#!/usr/bin/env python3
"""Writes a deterministic pseudo-random payload: make_payload.py PATH SIZE SEED."""
import hashlib
import os
import sys


def main() -> int:
    path, size, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    block = 1 << 20
    with open(tmp, "wb") as out:
        counter = 0
        left = size
        while left > 0:
            chunk = hashlib.shake_256(f"{seed}:{counter}".encode()).digest(min(block, left))
            out.write(chunk)
            left -= len(chunk)
            counter += 1
    os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
