"""Builds the Python package kvoodb with the project's CMake build: the
module _kvoodb is the target kvoodb_python of the tree, and the package the
build assembles in <build>/python/kvoodb is what is installed.

The CMake build folder is <setuptools' build_temp>/cmake, or the folder in
the environment variable KVOODB_CMAKE_BUILD_DIR (an existing build of the
tree, which is then only brought up to date)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def run(self):
        build = os.environ.get("KVOODB_CMAKE_BUILD_DIR") or os.path.join(
            os.path.abspath(self.build_temp), "cmake"
        )
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                         f"-DPython3_EXECUTABLE={sys.executable}", "-DKV_PYTHON=ON"]
            if shutil.which("ninja"):
                configure += ["-G", "Ninja"]
            subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", build, "--target", "kvoodb_python", "-j", jobs],
                       check=True)
        built = os.path.join(build, "python", "kvoodb")
        target = os.path.join(os.path.abspath(self.build_lib), "kvoodb")
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if name.startswith("_kvoodb") and name.endswith(".so"):
                shutil.copy2(os.path.join(built, name), os.path.join(target, name))
        if self.inplace:
            raise SystemExit("kvoodb is not built in place: use the CMake build's python folder")


setup(
    version=project_version(),
    # The module is made by CMake; the entry makes the package one of the
    # platform (installed into platlib, a wheel of this interpreter).
    ext_modules=[Extension("kvoodb._kvoodb", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
