"""pip install of the Python module corviso, without network:

    python3 -m venv --system-site-packages ~/cv        # numpy, pybind11, setuptools from Debian
    ~/cv/bin/python -m pip install --no-build-isolation .

The extension is built by the project's CMake (the target corviso_python of python/CMakeLists.txt) in
build-pip/, for the interpreter that runs this file, and packed with the Python files of python/corviso/.
Needs what the library needs (cmake, g++, libsndfile1-dev, nlohmann-json3-dev) and pybind11-dev.
"""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(ROOT, "build-pip", "cmake")
        jobs = os.environ.get("JOBS", "2")
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DCORVISO_PYTHON_EXECUTABLE=" + sys.executable, "-DCORVISO_PYTHON_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", build, "--target", "corviso_python", "-j" + jobs])
        built = glob.glob(os.path.join(build, "python", "corviso", "_corviso*.so"))
        if not built:
            raise RuntimeError("the CMake build made no corviso/_corviso module (is pybind11-dev installed?)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="corviso",
    version="1.1.0",
    description="Chord recognition: corviso.recognise on sound files and numpy arrays",
    packages=["corviso"],
    package_dir={"": "python"},
    package_data={"corviso": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("corviso._corviso")],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    extras_require={"dask": ["dask", "distributed"], "pandas": ["pandas"]},
    options={"build": {"build_base": os.path.join("build-pip", "setuptools")}},
    python_requires=">=3.8",
    zip_safe=False,
)
