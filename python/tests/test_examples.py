"""The examples in examples/python/, run as a user runs them."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE

EXAMPLES = os.path.join(SOURCE, "examples", "python")


def test_evaluate_folder(songs, tmp_path):
    folder, refs = tmp_path / "songs", tmp_path / "refs"
    folder.mkdir()
    refs.mkdir()
    shutil.copy(songs["a"], folder / "a.wav")
    (refs / "a.lab").write_text("0 2 C:maj\n2 4 A:min\n4 6 F:maj\n6 8 G:7\n8 9 N\n")
    p = subprocess.run([sys.executable, os.path.join(EXAMPLES, "evaluate_folder.py"), str(folder), str(refs)],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert p.stdout.startswith("a ") and "mean majmin" in p.stdout
    assert float(p.stdout.split()[-4]) > 0.9


def test_chromagram(songs, tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "c.png"
    p = subprocess.run([sys.executable, os.path.join(EXAMPLES, "chromagram.py"), songs["a"], str(png)],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
