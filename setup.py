"""Builds the module coordgame with the project's CMake for pip.

Only the model and the module are built, in build/pip, for the interpreter
that runs pip; the version is project(VERSION ...) in CMakeLists.txt.
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as cmake:
        found = re.search(r"project\(coordgame VERSION ([0-9.]+)", cmake.read())
    if not found:
        sys.exit("setup.py: CMakeLists.txt has no project(coordgame VERSION ...)")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(SOURCE, "build", "pip")
        configure = ["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DCOORDGAME_GUI=OFF", "-DCOORDGAME_TESTS=OFF",
                     "-DCOORDGAME_BENCH=OFF", "-DCOORDGAME_PYTHON=ON",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        for command in configure, ["cmake", "--build", build, "--target", "coordgame_python"]:
            print(" ".join(command), flush=True)
            subprocess.run(command, check=True)
        module = os.path.join(build, "python", "module", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(module, target)


setup(version=project_version(), ext_modules=[Extension("coordgame", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
