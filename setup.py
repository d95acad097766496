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
# setuptools' own build files go beside the CMake build: build-pip/ here, or the given build folder.
PIP_BASE = os.path.join(os.path.abspath(os.environ["CORVISO_CMAKE_BUILD_DIR"]), "pip") \
    if os.environ.get("CORVISO_CMAKE_BUILD_DIR") else os.path.join("build-pip", "setuptools")


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # CORVISO_CMAKE_BUILD_DIR: a build folder configured already (for this interpreter); its target is
        # brought up to date and packed, nothing is configured again (the installed-module test does this).
        given = os.environ.get("CORVISO_CMAKE_BUILD_DIR")
        build = os.path.abspath(given) if given else os.path.join(ROOT, "build-pip", "cmake")
        jobs = os.environ.get("JOBS", "2")
        if given and not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
            raise RuntimeError("CORVISO_CMAKE_BUILD_DIR=%s is not a configured CMake build folder" % given)
        if not given:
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
    options={"build": {"build_base": PIP_BASE}},
    python_requires=">=3.8",
    zip_safe=False,
)
