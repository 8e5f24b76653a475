"""Every shell block of every document is a command that something runs as written.

A block fenced ```sh, ```bash, ```shell or ```console is a command. Either:
  - it is unmarked, and this check runs it: bash -euo pipefail in a scratch copy of the tree,
    so that whatever it writes stays there; it must exit 0;
  - or it is marked, on the line just before its fence (other markers may sit between):
        <!-- runs in: .ci/run tests/release/test_release.py -->
    by the scripts or tests that run it where this check cannot (a full build, the demo, a
    benchmark of minutes). Then each of its command lines must stand verbatim in one of those
    files, or the block carries a name of its own (<!-- symbol-store-example -->) that the
    runner quotes to read the block out of the document.
A block that shows a usage, with placeholders ([--runs N], <dir>), is not a command: it is
fenced ```text.

A block of any fence marked as an excerpt of a source file,
        <!-- excerpt: tools/installer-client/fetcher_process.cpp -->
must equal lines of that file, one after another, as they stand: a quote that cannot go stale.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

COMMAND_FENCES = {"sh", "bash", "shell", "console"}
MARKER = re.compile(r"^<!--\s*(.*?)\s*-->\s*$")
RUNS_IN = re.compile(r"^runs in:\s*(.+)$")
EXCERPT = re.compile(r"^excerpt:\s*(\S+)$")
# A trailing comment: a '#' after blanks, outside the command itself.
TRAILING_COMMENT = re.compile(r"\s+#\s.*$")


@dataclass
class Block:
    document: Path
    line: int  # of the opening fence, from 1
    text: str
    markers: list[str] = field(default_factory=list)

    @property
    def source(self) -> str | None:
        """The file this block quotes, when it is an excerpt."""
        for marker in self.markers:
            quoted = EXCERPT.match(marker)
            if quoted:
                return quoted.group(1)
        return None

    @property
    def runners(self) -> list[str]:
        for marker in self.markers:
            claim = RUNS_IN.match(marker)
            if claim:
                return claim.group(1).split()
        return []

    def where(self, root: Path) -> str:
        return f"{self.document.relative_to(root)}:{self.line}"


def documents(root: Path) -> list[Path]:
    """The tree's documents: what git tracks or would track; every .md below root elsewhere."""
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.md"], capture_output=True, text=True)
    if listed.returncode == 0:
        found = {root / name for name in listed.stdout.splitlines()}
        return sorted(path for path in found if path.is_file())
    return sorted(path for path in root.rglob("*.md") if ".git" not in path.parts)


def fenced_blocks(document: Path) -> list[tuple[str, Block]]:
    """Every fenced block: its fence's language and the block with the markers above it."""
    lines = document.read_text().splitlines()
    blocks, index = [], 0
    while index < len(lines):
        fence = re.match(r"^(`{3,})\s*([\w-]*)", lines[index])
        if not fence:
            index += 1
            continue
        end = next((j for j in range(index + 1, len(lines)) if lines[j].startswith(fence.group(1))),
                   len(lines))
        markers, above = [], index - 1
        while above >= 0 and MARKER.match(lines[above]):
            markers.insert(0, MARKER.match(lines[above]).group(1))
            above -= 1
        blocks.append((fence.group(2), Block(document, index + 1, "\n".join(lines[index + 1:end]) + "\n", markers)))
        index = end + 1
    return blocks


def command_blocks(document: Path) -> list[Block]:
    return [block for language, block in fenced_blocks(document) if language in COMMAND_FENCES]


def excerpt_blocks(document: Path) -> list[Block]:
    return [block for _, block in fenced_blocks(document) if block.source]


def excerpt_problems(block: Block, root: Path) -> list[str]:
    path = root / block.source
    if not path.is_file():
        return [f"{block.where(root)}: the file it quotes, {block.source}, does not exist"]
    quoted, source = block.text.splitlines(), path.read_text().splitlines()
    if not quoted or not any(source[start:start + len(quoted)] == quoted for start in range(len(source))):
        return [f"{block.where(root)}: the excerpt is not lines of {block.source} as they stand"]
    return []


def command_lines(text: str) -> list[str]:
    commands = []
    for line in text.splitlines():
        line = TRAILING_COMMENT.sub("", line).strip()
        if line and not line.startswith("#"):
            commands.append(line)
    return commands


def claim_problems(block: Block, root: Path) -> list[str]:
    texts = []
    for runner in block.runners:
        path = root / runner
        if not path.is_file():
            return [f"{block.where(root)}: its runner {runner} does not exist"]
        texts.append(path.read_text())
    names = [marker for marker in block.markers if not RUNS_IN.match(marker)]
    if any(f'"{name}"' in text or f"'{name}'" in text for name in names for text in texts):
        return []
    return [f"{block.where(root)}: {' '.join(block.runners)} does not run `{command}`"
            for command in command_lines(block.text) if not any(command in text for text in texts)]


def scratch_copy(root: Path, into: Path) -> Path:
    copy = into / "tree"
    ignore = shutil.ignore_patterns(".git", "build", "build-*")
    shutil.copytree(root, copy, ignore=ignore, symlinks=True)
    return copy


def run_problems(block: Block, root: Path, scratch: Path) -> list[str]:
    environment = dict(os.environ, HOME=str(scratch / "home"))
    (scratch / "home").mkdir(exist_ok=True)
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", block.text], cwd=scratch / "tree",
                          env=environment, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode == 0:
        return []
    output = (done.stdout + done.stderr).strip().splitlines()[-5:]
    return [f"{block.where(root)}: exits {done.returncode} as written"
            + "".join(f"\n    {line}" for line in output)]


def check(root: Path) -> tuple[list[str], list[str]]:
    """Returns what was checked, one line per block, and the problems found."""
    root = root.resolve()
    checked, problems = [], []
    with tempfile.TemporaryDirectory(prefix="doc-blocks-") as temporary:
        scratch = None
        for document in documents(root):
            for block in excerpt_blocks(document):
                checked.append(f"{block.where(root)}: an excerpt of {block.source}")
                problems += excerpt_problems(block, root)
            for block in command_blocks(document):
                if block.runners:
                    checked.append(f"{block.where(root)}: claimed by {' '.join(block.runners)}")
                    problems += claim_problems(block, root)
                    continue
                if scratch is None:
                    scratch = Path(temporary)
                    scratch_copy(root, scratch)
                checked.append(f"{block.where(root)}: run")
                problems += run_problems(block, root, scratch)
    return checked, problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", type=Path)
    root = parser.parse_args().root
    checked, problems = check(root)
    print("\n".join(checked))
    print("\n".join(problems), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
