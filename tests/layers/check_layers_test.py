#!/usr/bin/env python3
"""scripts/check-layers.py on small source trees made for each case: it
passes a tree that keeps to its graph and names each kind of fault."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

LAYERS = "# lowest first\nLow:\nMid: Low\nTop: Mid Low\n"


class CheckLayersTest(unittest.TestCase):
    def run_on(self, files, layers=LAYERS):
        """Exit code and output of the check on a tree of the given files."""
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            for folder in ("Low", "Mid", "Top"):
                os.makedirs(os.path.join(src, folder))
            with open(os.path.join(src, "layers.txt"), "w") as f:
                f.write(layers)
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
                with open(os.path.join(src, path), "w") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_includes_down_the_graph_pass(self):
        code, out = self.run_on({
            "Low/low.h": "#pragma once\n#include <QString>\n#include \"lowpart.h\"\n",
            "Mid/mid.cpp": "#include \"mid.h\"\n#include \"Low/low.h\"\n  #  include <Low/low.h>\n",
            "Top/top.cpp": "#include \"Mid/mid.h\"\n#include \"Top/top.h\"\n// #include \"Top/../Low/x.h\"\n",
        })
        self.assertEqual(code, 0, out)
        self.assertIn("note: Top may include Low but does not", out)

    def test_faults_each_name_the_file_and_line(self):
        cases = [
            ("an include up the graph", {"Low/low.cpp": "\n#include \"Mid/mid.h\"\n"},
             "src/Low/low.cpp:2: 'Mid/mid.h': Low may include no other folder"),
            ("an edge left out of the graph", {"Mid/mid.cpp": "#include \"Top/top.h\"\n"},
             "src/Mid/mid.cpp:1: 'Top/top.h': Mid may include Low"),
            ("an include that climbs", {"Top/top.cpp": "#include \"../Low/low.h\"\n"},
             "src/Top/top.cpp:1: '../Low/low.h' climbs"),
            ("a climb hidden after a folder", {"Mid/mid.cpp": "#include \"Low/../Top/top.h\"\n"},
             "src/Mid/mid.cpp:1: 'Low/../Top/top.h' climbs"),
            ("a header that a form names", {"Low/page.ui": "<ui><header>Top/top.h</header></ui>\n"},
             "src/Low/page.ui:1: 'Top/top.h': Low may include"),
            ("a folder in a sub-folder", {"Low/deep/x.cpp": "#include <Top/top.h>\n"},
             "src/Low/deep/x.cpp:1: 'Top/top.h'"),
            ("a folder the graph does not declare", {"New/new.h": "#pragma once\n"},
             "src/New is not declared"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                code, out = self.run_on(files)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_graph_faults(self):
        cases = [
            ("a cycle", LAYERS.replace("Low:", "Low: Top"), "src/layers.txt: the folders include each other in a cycle: Low -> Top -> Low"),
            ("a folder that includes itself", LAYERS.replace("Low:", "Low: Low"), "Low names itself"),
            ("a folder named twice", LAYERS + "Top: Mid\n", "Top is named twice"),
            ("an unknown target", LAYERS.replace("Mid: Low", "Mid: Low Gone"), "Mid may include Gone, which"),
            ("a folder that is not there", LAYERS + "Gone:\n", "Gone is declared but src/Gone does not exist"),
            ("a line without a colon", LAYERS + "Top Mid\n", "expected 'Folder: Other Other ...'"),
        ]
        for name, layers, expected in cases:
            with self.subTest(name):
                code, out = self.run_on({}, layers)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
