"""Fails when a source file includes from a layer that its own does not use.

    include_layers.py ROOT GRAPH

GRAPH is the layer graph that configure writes (src/CMakeLists.txt): one line per layer, the
lowest first, naming its folder (relative to ROOT) and then the folders of the layers it uses,
each of which has a line above. A file may include from its own folder and from the folders its
layer uses; any other listed folder is an offence, "above" when that layer uses this one, directly
or through others, and "not used by" otherwise (a sibling, or a layer below that is not declared).
An include is resolved as the compiler resolves a quoted one here: beside the including file
first, then from ROOT. Includes of files outside every listed folder (the system's, the standard
library's) are not judged. Prints one line per offending include and exits 1 if there is any; a
graph that cannot be read, or names a folder that does not exist, exits 2.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


class GraphError(Exception):
    pass


def read_graph(path):
    """{folder: the folders it uses}, in the order of the file."""
    uses = {}
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), start=1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        folder, used = words[0], words[1:]
        if folder in uses:
            raise GraphError(f"{path}:{number}: {folder} has a line already")
        for name in used:
            if name not in uses:
                raise GraphError(f"{path}:{number}: {folder} uses {name}, which has no line above it")
        uses[folder] = used
    if not uses:
        raise GraphError(f"{path} names no layer")
    return uses


class Layers:
    def __init__(self, root, uses):
        self.root = pathlib.Path(root).resolve()
        self.uses = {pathlib.PurePosixPath(folder.strip("/")): {pathlib.PurePosixPath(u.strip("/")) for u in used}
                     for folder, used in uses.items()}

    def reaches(self, start, goal):
        """Whether start uses goal, directly or through other layers."""
        pending, seen = [start], set()
        while pending:
            folder = pending.pop()
            for used in self.uses[folder]:
                if used == goal:
                    return True
                if used not in seen:
                    seen.add(used)
                    pending.append(used)
        return False

    def folder_of(self, path):
        """The listed folder that holds path (the deepest one), or None."""
        try:
            relative = pathlib.PurePosixPath(path.resolve().relative_to(self.root).as_posix())
        except ValueError:
            return None
        for parent in relative.parents:
            if parent in self.uses:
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
            if target is None or target == own or target in self.uses[own]:
                continue
            why = "a layer above" if self.reaches(target, own) else "a layer not used by"
            place = source.resolve().relative_to(self.root).as_posix()
            yield f"{place}:{number}: includes {written} from {why} {own} ({target})"

    def check(self):
        found = []
        for folder in sorted(self.uses):
            for source in sorted((self.root / folder).rglob("*")):
                if source.suffix in SOURCE_SUFFIXES and source.is_file() and self.folder_of(source) == folder:
                    found.extend(self.offences(source))
        return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        layers = Layers(argv[1], read_graph(argv[2]))
    except (OSError, GraphError) as error:
        print(f"no layer graph: {error}", file=sys.stderr)
        return 2
    missing = [str(folder) for folder in layers.uses if not (layers.root / folder).is_dir()]
    if missing:
        print("no such layer folder: " + ", ".join(missing), file=sys.stderr)
        return 2
    found = layers.check()
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
