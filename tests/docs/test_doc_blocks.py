"""The documents' shell blocks, each run as written or claimed by what runs it (doc_blocks.py);
and the check itself on small trees that hold each fault it is for."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from doc_blocks import check  # noqa: E402

SOURCE_ROOT = Path(__file__).resolve().parents[2]


def test_every_shell_block_of_every_document_runs_as_written():
    checked, problems = check(SOURCE_ROOT)
    assert checked, "no shell block found in the documents"
    assert not problems, "\n".join(problems)


RUNNER = "#!/usr/bin/env bash\nbash tools/test.sh --ci\nrun(readme_example(\"named-example\"))\n"

# Each tree: its files, and the problems the check must find (empty: none).
TREES = {
    "a block that runs": ({"README.md": "```sh\ntrue   # nothing\nmkdir made && test -d made\n```\n"}, []),
    "a block that does not run": (
        {"README.md": "Text.\n\n```bash\ntrue\nfalse\n```\n"}, ["README.md:3: exits 1 as written"]),
    "a command that does not exist": (
        {"doc/GUIDE.md": "```console\nno-such-command-here --flag\n```\n"}, ["doc/GUIDE.md:1: exits 127"]),
    "a usage block is no command": ({"README.md": "```text\nbash run.sh [--runs N] <dir>\n```\n\n```sh\ntrue\n```\n"}, []),
    "a block its runner runs": (
        {"README.md": "<!-- runs in: ci/run -->\n```sh\nbash tools/test.sh   # every test\n```\n",
         "ci/run": RUNNER}, []),
    "a block its runner reads by name": (
        {"README.md": "<!-- runs in: ci/run -->\n<!-- named-example -->\n```sh\nanything at all\n```\n",
         "ci/run": RUNNER}, []),
    "a claimed line its runner lacks": (
        {"README.md": "<!-- runs in: ci/run -->\n```sh\nbash tools/test.sh\nbash tools/demo.sh\n```\n",
         "ci/run": RUNNER}, ["README.md:2: ci/run does not run `bash tools/demo.sh`"]),
    "a name its runner does not read": (
        {"README.md": "<!-- runs in: ci/run -->\n<!-- other-example -->\n```sh\nanything at all\n```\n",
         "ci/run": RUNNER}, ["README.md:3: ci/run does not run `anything at all`"]),
    "an excerpt as the file has it": (
        {"README.md": "<!-- excerpt: src/a.cpp -->\n```cpp\nint b();\nint c();\n```\n",
         "src/a.cpp": "int a();\nint b();\nint c();\n"}, []),
    "an excerpt the file has drifted from": (
        {"README.md": "<!-- excerpt: src/a.cpp -->\n```cpp\nint b();\nint c();\n```\n",
         "src/a.cpp": "int a();\nint b(int);\nint c();\n"}, ["README.md:2: the excerpt is not lines of src/a.cpp"]),
    "an excerpt whose lines are not one after another": (
        {"README.md": "<!-- excerpt: src/a.cpp -->\n```cpp\nint a();\nint c();\n```\n",
         "src/a.cpp": "int a();\nint b();\nint c();\n"}, ["README.md:2: the excerpt is not lines of src/a.cpp"]),
    "an excerpt of a file that is gone": (
        {"README.md": "<!-- excerpt: src/gone.cpp -->\n```cpp\nint a();\n```\n"},
        ["README.md:2: the file it quotes, src/gone.cpp, does not exist"]),
    "a runner that does not exist": (
        {"README.md": "<!-- runs in: ci/gone -->\n```sh\nbash tools/test.sh\n```\n"},
        ["README.md:2: its runner ci/gone does not exist"]),
}


@pytest.mark.parametrize("name", TREES)
def test_the_check_on_a_tree(tmp_path, name):
    files, expected = TREES[name]
    for path, text in files.items():
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(text)
    checked, problems = check(tmp_path)
    assert len(checked) == 1, checked  # each tree holds one command block or excerpt; a usage block is none
    assert len(problems) == len(expected), problems
    for problem, start in zip(problems, expected):
        assert problem.startswith(start), problems
    assert not any(tmp_path.glob("made")), "a block ran in the tree itself, not in a scratch copy"
