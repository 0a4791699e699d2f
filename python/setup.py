"""Builds the package norv_profile with the project's CMake build, for pip.

    pip install --no-build-isolation ./python
    pip wheel --no-build-isolation ./python -w dist

The extension module is the CMake target norv_profile_python, configured from the repository
root with only what the package needs (no tool, tests or benchmarks) for the interpreter that
runs this build. NORV_PROFILE_CMAKE_BUILD_DIR names an existing, configured CMake build directory
to build the target in instead, as it is configured (the package's CTest test uses its own).
The version is the one `project(... VERSION ...)` gives in the top-level CMakeLists.txt.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = PACKAGE_DIR.parent


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*norv_profile\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError(f"no project(norv_profile VERSION ...) in {SOURCE_DIR / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("NORV_PROFILE_CMAKE_BUILD_DIR")
        if build_dir and (pathlib.Path(build_dir) / "CMakeCache.txt").exists():
            build_dir = pathlib.Path(build_dir).resolve()
        else:
            build_dir = pathlib.Path(build_dir or self.build_temp).resolve()
            build_dir.mkdir(parents=True, exist_ok=True)
            configure = [
                "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=Release",
                f"-DPython_EXECUTABLE={sys.executable}",
                "-DNORV_PROFILE_BUILD_PYTHON=ON",
                "-DNORV_PROFILE_BUILD_TOOLS=OFF",
                "-DNORV_PROFILE_BUILD_TESTS=OFF",
                "-DNORV_PROFILE_BUILD_BENCH=OFF",
                "-DNORV_PROFILE_INSTALL=OFF",
            ]
            if shutil.which("ninja"):
                configure += ["-G", "Ninja"]
            subprocess.run(configure, check=True)
        jobs = ["-j", str(self.parallel)] if self.parallel else []
        subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, *jobs],
                       check=True)
        # The target lays the package out in <build>/python/norv_profile, as it is imported.
        filename = pathlib.Path(self.get_ext_filename(ext.name)).name
        built = build_dir / "python" / "norv_profile" / filename
        if not built.exists():
            raise RuntimeError(f"{built} was not built; is it for another interpreter?")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)


def setuptools_options():
    """Built in an existing CMake build directory, setuptools' own files go there too, and none
    into the source tree."""
    build_dir = os.environ.get("NORV_PROFILE_CMAKE_BUILD_DIR")
    if not build_dir:
        return {}
    base = pathlib.Path(build_dir).resolve() / "python" / "setuptools"
    return {"build": {"build_base": str(base / "build")}, "egg_info": {"egg_base": str(base)}}


setup(
    name="norv_profile",
    version=project_version(),
    description="Profile analysis for a tiled processor",
    packages=["norv_profile"],
    package_dir={"": "."},
    ext_modules=[CMakeExtension("norv_profile._core", target="norv_profile_python")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"pandas": ["pandas"], "dask": ["dask", "distributed"]},
    zip_safe=False,
    options=setuptools_options(),
)
