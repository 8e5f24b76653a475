"""The POSIX platform's record of writes, flushes and renames (W32_DURABILITY_RECORD), read back in order.

    cache.env["W32_DURABILITY_RECORD"] = str(path)
    ... run ...
    renames = renames_in(path)   # [Rename(source, target, written, flushed, write_through)]

A rename's file was `written` when this process changed its data before the rename, and
`flushed` when a flush of it came after the last such change: only then does a power cut after
the rename leave the new name with the data that was verified. `flushed_here` says that this
process flushed the file at all before the rename, which a file that an earlier process wrote
needs as much.
"""
import pathlib
from dataclasses import dataclass

VARIABLE = "W32_DURABILITY_RECORD"


@dataclass
class Rename:
    source: str
    target: str
    written: bool
    flushed: bool
    write_through: bool
    flushed_here: bool


def renames_in(path):
    dirty = {}  # identity -> whether a change waits for its flush
    flushed_ever = set()
    renames = []
    for line in pathlib.Path(path).read_text().splitlines():
        what, identity, *names = line.split(" ")
        if what == "write":
            dirty[identity] = True
        elif what == "flush":
            flushed_ever.add(identity)
            if identity in dirty:
                dirty[identity] = False
        elif what == "rename":
            source, target, write_through = names
            renames.append(Rename(source, target, identity in dirty, not dirty.get(identity, False),
                                  write_through == "1", identity in flushed_ever))
            flushed_ever.discard(identity)
            dirty.pop(identity, None)  # the file goes on under its new name; its changes are judged here
        else:
            raise AssertionError(f"not a record line: {line!r}")
    return renames
