"""The include-layer check on small trees made here, each with the include it must catch or let
pass; the real tree is checked by its own ctest entry."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECKER = HERE / "include_layers.py"
# Written as configure writes the real one: left and right are siblings over cache, right skips
# cache, status stands above both in the order of the lines but uses neither.
GRAPH = """\
platform
src/base platform
src/cache platform src/base
src/left platform src/base src/cache
src/right platform src/base
src/status platform src/base src/cache
src/run platform src/base src/cache src/left src/right src/status
"""

# Files every fixture has; each case adds one file holding the line under test.
TREE = {
    "platform/win32.h": "#pragma once\n",
    "platform/posix/files.h": "#pragma once\n",
    "src/base/failure.h": "#pragma once\n",
    "src/cache/layout.h": "#pragma once\n",
    "src/left/left.h": "#pragma once\n",
    "src/right/right.h": "#pragma once\n",
    "src/status/report.h": "#pragma once\n",
    "src/run/driver.h": "#pragma once\n",
}

# (the file that includes, its include line, the offence expected or None)
CASES = [
    ("src/run/main.cpp", '#include "src/cache/layout.h"', None),
    ("src/run/main.cpp", '#include "src/left/left.h"', None),
    ("src/cache/layout.cpp", '#include "src/cache/layout.h"', None),
    ("src/cache/layout.cpp", '#include "layout.h"', None),
    ("src/cache/layout.cpp", '#include "platform/win32.h"', None),
    ("src/cache/layout.cpp", "#include <string>", None),
    ("src/cache/layout.cpp", '// #include "src/run/driver.h"', None),
    ("platform/posix/files.cpp", '#include "platform/posix/files.h"', None),
    ("src/cache/layout.cpp", '#include "src/run/driver.h"', "above"),
    ("src/cache/layout.cpp", '#  include "src/left/left.h"', "above"),
    ("src/cache/layout.cpp", '#include "../run/driver.h"', "above"),
    ("src/cache/layout.cpp", "#include <src/run/driver.h>", "above"),
    ("src/cache/layout.cpp", '#include "src/run/planned.h"', "above"),
    ("src/base/failure.cpp", '#include "src/cache/layout.h"', "above"),
    ("platform/posix/files.cpp", '#include "src/base/failure.h"', "above"),
    ("src/left/left.cpp", '#include "src/cache/layout.h"', None),
    ("src/left/left.cpp", '#include "src/right/right.h"', "not used by"),
    ("src/right/right.cpp", '#include "../left/left.h"', "not used by"),
    # Siblings in the graph, though status has the later line.
    ("src/status/report.cpp", '#include "src/left/left.h"', "not used by"),
    # Below right, but not among its uses.
    ("src/right/right.cpp", '#include "src/cache/layout.h"', "not used by"),
]


def make_tree(root, extra_path, extra_line):
    for path, text in TREE.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    (root / extra_path).write_text(f'#include <cstdint>\n{extra_line}\n\nint unit();\n')


def run_checker(root, graph=GRAPH):
    (root / "layer_graph.txt").write_text(graph)
    return subprocess.run([sys.executable, str(CHECKER), str(root), str(root / "layer_graph.txt")],
                          capture_output=True, text=True, timeout=60)


class IncludeLayers(unittest.TestCase):
    def test_each_include_is_judged_by_the_layers(self):
        for path, line, offence in CASES:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                make_tree(root, path, line)
                result = run_checker(root)
                self.assertEqual(result.stderr, "")
                if offence is None:
                    self.assertEqual((result.returncode, result.stdout), (0, ""))
                else:
                    self.assertEqual(result.returncode, 1)
                    lines = result.stdout.splitlines()
                    self.assertEqual(len(lines), 1, result.stdout)
                    self.assertTrue(lines[0].startswith(f"{path}:2: includes "), lines[0])
                    self.assertIn(f"from a layer {offence} ", lines[0])

    def test_every_offence_is_listed(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            make_tree(root, "src/base/failure.cpp", '#include "src/run/driver.h"\n#include "src/cache/layout.h"')
            (root / "src/left/deep").mkdir()
            (root / "src/left/deep/inner.h").write_text('#include "src/right/right.h"\n')
            result = run_checker(root)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(sorted(result.stdout.splitlines()), [
                "src/base/failure.cpp:2: includes src/run/driver.h from a layer above src/base (src/run)",
                "src/base/failure.cpp:3: includes src/cache/layout.h from a layer above src/base (src/cache)",
                "src/left/deep/inner.h:1: includes src/right/right.h from a layer not used by src/left (src/right)",
            ])

    def test_a_graph_that_cannot_hold_is_an_error_not_a_pass(self):
        # (the graph, what the error names)
        cases = [
            (GRAPH + "src/renamed platform\n", "no such layer folder: src/renamed"),
            (GRAPH + "src/late platform src/later\n", "src/late uses src/later, which has no line above it"),
            (GRAPH + "src/cache platform\n", "src/cache has a line already"),
            ("# nothing yet\n", "names no layer"),
        ]
        for graph, error in cases:
            with self.subTest(error=error), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                make_tree(root, "src/run/main.cpp", "")
                result = run_checker(root, graph)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn(error, result.stderr)

    def test_a_graph_that_is_absent_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            make_tree(root, "src/run/main.cpp", "")
            result = subprocess.run([sys.executable, str(CHECKER), str(root), str(root / "absent.txt")],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 2)
            self.assertIn("absent.txt", result.stderr)


if __name__ == "__main__":
    unittest.main()
