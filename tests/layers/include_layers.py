"""Fails when a source file includes from a layer above its own, or from a layer that stands
beside its own.

    include_layers.py ROOT LEVEL...

Each LEVEL names the folders of one layer (relative to ROOT, joined by commas when several stand
side by side), the lowest first. A file may include from its own folder and from the folders of
lower levels; a folder that shares a level with another may not include from it. An include is
resolved as the compiler resolves a quoted one here: beside the including file first, then from
ROOT. Includes of files outside every listed folder (the system's, the standard library's) are not
judged. Prints one line per offending include and exits 1 if there is any.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


class Layers:
    def __init__(self, root, levels):
        self.root = pathlib.Path(root).resolve()
        self.level_of = {}
        for rank, level in enumerate(levels):
            for folder in level.split(","):
                self.level_of[pathlib.PurePosixPath(folder.strip("/"))] = rank

    def folder_of(self, path):
        """The listed folder that holds path (the deepest one), or None."""
        try:
            relative = pathlib.PurePosixPath(path.resolve().relative_to(self.root).as_posix())
        except ValueError:
            return None
        for parent in relative.parents:
            if parent in self.level_of:
                return parent
        return None

    def resolve(self, including_file, written, quoted):
        candidates = [self.root / written]
        if quoted:
            candidates.insert(0, including_file.parent / written)
        for candidate in candidates:
            if candidate.is_file():
                return candidate
        # A file that does not exist (yet) is judged by the folder its name points to from ROOT,
        # where every include of ours is written from, and else from beside the including file.
        if self.folder_of(self.root / written) is not None:
            return self.root / written
        return candidates[0]

    def offences(self, source):
        own = self.folder_of(source)
        if own is None:
            return
        text = source.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            written = match.group(2)
            target = self.folder_of(self.resolve(source, written, match.group(1) == '"'))
            if target is None or target == own:
                continue
            if self.level_of[target] > self.level_of[own]:
                why = "a layer above"
            elif self.level_of[target] == self.level_of[own]:
                why = "a layer beside"
            else:
                continue
            place = source.resolve().relative_to(self.root).as_posix()
            yield f"{place}:{number}: includes {written} from {why} {own} ({target})"

    def check(self):
        found = []
        for folder in sorted(self.level_of):
            for source in sorted((self.root / folder).rglob("*")):
                if source.suffix in SOURCE_SUFFIXES and source.is_file() and self.folder_of(source) == folder:
                    found.extend(self.offences(source))
        return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    layers = Layers(argv[1], argv[2:])
    missing = [str(folder) for folder in layers.level_of if not (layers.root / folder).is_dir()]
    if missing:
        print("no such layer folder: " + ", ".join(missing), file=sys.stderr)
        return 2
    found = layers.check()
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
