"""Builds the extension module with the project's own CMake build, so that the
package compiles the codec exactly as every other build of it does; the
metadata lives in pyproject.toml."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def version():
    header = (ROOT / "codec" / "include" / "kovra32.h").read_text()
    parts = [re.search(rf"#define KOVRA32_VERSION_{p} +(\d+)", header).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DKOVRA_BUILD_PYTHON=ON", "-DKOVRA_BUILD_TESTS=OFF", "-DKOVRA_BUILD_CLI=OFF",
            "-DKOVRA_BUILD_HARNESS=OFF", "-DKOVRA_BUILD_SHARED=OFF", "-DKOVRA_INSTALL=OFF",
            # The interpreter running this build is the one the module is for.
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ccache"):
            configure += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "kovra_python",
                        "-j", str(os.cpu_count() or 1)], check=True)
        built = next((build / "python" / "kovra").glob("_kovra*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        # The HDF5 plugin, when HDF5 was found (see kovra/hdf5.py).
        plugin = build / "python" / "kovra" / "hdf5_plugin"
        if plugin.is_dir():
            shutil.copytree(plugin, target.parent / "hdf5_plugin", dirs_exist_ok=True)


setup(
    version=version(),
    ext_modules=[Extension("kovra._kovra", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
