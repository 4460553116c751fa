"""Builds the native module with the repository's own CMake build, so that
``pip install ./python`` links the same libvorn as ``cmake --install`` does.
Needs no network: ``pip install --no-build-isolation ./python`` over the
interpreter's own setuptools (Debian's python3-setuptools)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DVORN_BUILD_TESTS=OFF", "-DVORN_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        subprocess.check_call(["cmake", "--build", str(build), "--target", "vorn_python", "-j", jobs])
        built = next((build / "python" / "vorn").glob("_vorn*.so"), None)
        if built is None:
            raise RuntimeError("the CMake build made no native module: are pybind11-dev and python3-dev installed?")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("vorn._vorn", sources=[])], cmdclass={"build_ext": CMakeBuild})
