"""pip install from the checkout, without network, as a new user does it: the installed package imports
from a plain interpreter outside the source tree and analyses a song."""

import os
import subprocess
import sys

from conftest import BUILD, SOURCE


def test_pip_install_gives_a_working_module(songs, tmp_path):
    target = tmp_path / "site"
    # The build folder of this test run is configured already: setup.py packs its module instead of
    # building the library a second time.
    env = dict(os.environ, CORVISO_CMAKE_BUILD_DIR=os.path.abspath(BUILD), PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    p = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                        "--target", str(target), os.path.abspath(SOURCE)],
                       capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert p.returncode == 0, p.stdout[-2000:] + p.stderr[-2000:]
    installed = sorted(os.listdir(target / "corviso"))
    for name in ("__init__.py", "__init__.pyi", "__main__.py", "dask.py", "py.typed"):
        assert name in installed, installed
    assert any(n.startswith("_corviso") and n.endswith(".so") for n in installed), installed

    # A fresh interpreter that sees only the installed package (not build/python, not the checkout).
    script = ("import corviso, sys; r = corviso.recognise(sys.argv[1]); "
              "print(corviso.__file__); print(r.to_lab(), end='')")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(target)
    run = subprocess.run([sys.executable, "-c", script, songs["a"]], capture_output=True, text=True, env=env,
                         cwd=str(tmp_path))
    assert run.returncode == 0, run.stderr
    where, lab = run.stdout.split("\n", 1)
    assert where.startswith(str(target)), where
    expected = subprocess.run([os.path.join(BUILD, "corviso"), "--accurate", "-k", "--format", "lab", songs["a"],
                               str(tmp_path) + "/"], capture_output=True, text=True)
    assert expected.returncode == 0, expected.stderr
    with open(tmp_path / "a.lab") as f:
        assert lab == f.read()
