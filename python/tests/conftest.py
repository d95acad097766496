"""Fixtures of the Python tests: the built programs, and short songs rendered with render_chords."""

import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("CORVISO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("CORVISO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# Chord label files for render_chords: "time<TAB>chord", the last time ends the song.
SONG_A = "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj7\n8\tN\n9\n"
SONG_B = "0\tDMin\n1,5\tGMaj7\n3\tCMaj\n4,5\tAMin7\n6\tBbMaj\n7,5\n"


def program(name):
    return os.path.join(BUILD, name)


def run(args, cwd=None, check=True):
    """Runs a program with an argument list; returns the CompletedProcess (text)."""
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if check and p.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args, p.returncode, p.stderr))
    return p


def render(folder, name, labels, *options):
    txt = os.path.join(folder, name + ".labels")
    with open(txt, "w") as f:
        f.write(labels)
    wav = os.path.join(folder, name + ".wav")
    run([program("render_chords"), txt, wav] + list(options))
    return wav


@pytest.fixture(scope="session")
def songs(tmp_path_factory):
    """Rendered songs: a (stereo, 44100 Hz), b (mono, 22050 Hz), long1/long2 (30 s each), mp3 (of a)."""
    d = str(tmp_path_factory.mktemp("songs"))
    out = {
        "a": render(d, "a", SONG_A, "-c", "2"),
        "b": render(d, "b", SONG_B, "-r", "22050"),
    }
    for i, labels in ((1, SONG_A), (2, SONG_B)):
        # Three times a song, one after another: long enough to keep a core busy for a while.
        lines = [l.split("\t") for l in labels.strip().split("\n")]
        end = float(lines[-1][0].replace(",", "."))
        text = "".join("%g\t%s\n" % (float(t.replace(",", ".")) + k * end, c)
                       for k in range(3) for t, c in lines[:-1]) + "%g\n" % (3 * end)
        out["long%d" % i] = render(d, "long%d" % i, text)
    if shutil.which("lame"):
        mp3 = os.path.join(d, "a.mp3")
        run(["lame", "--quiet", out["a"], mp3])
        out["mp3"] = mp3
    return out


@pytest.fixture
def corviso_program():
    return program("corviso")


@pytest.fixture(scope="session")
def python():
    return sys.executable
