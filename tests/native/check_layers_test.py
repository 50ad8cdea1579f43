#!/usr/bin/env python3
"""The layer check refuses an upward include and a cycle, and accepts a clean tree."""
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]

CASES = [
    # (name, {file: text}, expected exit, expected words in the output)
    ("clean", {"base/a.h": "", "text/b.cpp": '#include "base/a.h"\n#include "format/x.h"\n'}, 0, ["no cycle"]),
    ("upward", {"base/a.cpp": '#include "wizard/w.h"\n', "wizard/w.h": ""}, 1,
     ["base/a.cpp: includes wizard/w.h from the higher layer wizard/"]),
    ("cycle", {"system/a.h": "", "system/a.cpp": '#include "system/b.h"\n', "system/b.h": "",
               "system/b_win32.cpp": '#include "system/a.h"\n'}, 1,
     ["include cycle: system/a -> system/b -> system/a"]),
    ("unknown folder", {"extra/e.h": ""}, 1, ["extra/: a folder without a place in the layers"]),
]

failures = 0
for name, files, code, words in CASES:
    with tempfile.TemporaryDirectory() as root:
        for relative, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(relative)), exist_ok=True)
            with open(os.path.join(root, relative), "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        missing = [w for w in words if w not in run.stdout]
        if run.returncode != code or missing:
            failures += 1
            print(f"{name}: exit {run.returncode} (wanted {code}), missing {missing}\n{run.stdout}")
sys.exit(1 if failures else 0)
