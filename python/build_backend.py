"""The build backend of the korva module (PEP 517): the repository's own CMake
build makes the compiled part (-DKORVA_PYTHON=ON), and the wheel is packed
here, so that installing needs no package from an index (no setuptools, no
wheel, no pybind11 from PyPI): `python3 -m pip install ./python` works offline.

CMake, a C++20 compiler, pybind11's CMake package (Debian: pybind11-dev) and
the interpreter's headers (Debian: python3-dev) are what it needs. The build
folder is python/build/<interpreter>/, kept between installs. CMAKE_BUILD_PARALLEL_LEVEL
(default 2) is the build's parallelism, KORVA_CMAKE_ARGS more configure options.
"""

import base64
import hashlib
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
PACKAGE_FILES = ("__init__.py", "__init__.pyi", "_errors.py", "py.typed")


def _version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(korva VERSION ([0-9.]+)", text)
    if not found:
        raise RuntimeError("no project version in " + str(ROOT / "CMakeLists.txt"))
    parts = found.group(1).split(".")
    # korva.version() always has three numbers.
    return ".".join((parts + ["0", "0"])[:3])


def _tag():
    if sys.implementation.name != "cpython":
        raise RuntimeError("the korva module is built for CPython only")
    python = "cp%d%d" % sys.version_info[:2]
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (python, python, platform)


def _build(build):
    if not (ROOT / "CMakeLists.txt").is_file() or not (ROOT / "include" / "korva").is_dir():
        raise RuntimeError(
            "the module is built from a clone of the repository: %s holds no KORVA sources "
            "(a pip older than 21.3 builds in a copy; use pip 21.3 or later)" % ROOT
        )
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build),
        "-DCMAKE_BUILD_TYPE=Release", "-DKORVA_PYTHON=ON", "-DKORVA_TESTS=OFF", "-DKORVA_BENCH=OFF",
        "-DPython_EXECUTABLE=" + sys.executable,
    ] + shlex.split(os.environ.get("KORVA_CMAKE_ARGS", ""))
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    # pip shows this output only when the build fails (or with -v).
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build), "--target", "korva_python", "-j", jobs], check=True, stdout=sys.stderr)
    package = build / "python" / "korva"
    compiled = sorted(package.glob("_korva*" + sysconfig.get_config_var("EXT_SUFFIX")))
    if len(compiled) != 1:
        raise RuntimeError("the build made no module %s in %s" % (sysconfig.get_config_var("EXT_SUFFIX"), package))
    return [(HERE / "korva" / name, "korva/" + name) for name in PACKAGE_FILES] + [
        (compiled[0], "korva/" + compiled[0].name)
    ]


def _metadata(version):
    readme = (
        "BIG archives (.viv, .big: BIGF, BIG4, BIGH, C0FB) and RefPack compression "
        "from Python, on the KORVA C++ library.\n"
    )
    return (
        "Metadata-Version: 2.1\n"
        "Name: korva\n"
        "Version: %s\n"
        "Summary: BIG archives and RefPack compression (the KORVA library)\n"
        "License: MIT\n"
        "Requires-Python: >=3.8\n"
        "Description-Content-Type: text/plain\n"
        "\n%s" % (version, readme)
    )


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    tag = _tag()
    # One build folder per interpreter (the one a virtual environment stems
    # from), kept for the next install.
    base = os.path.realpath(getattr(sys, "_base_executable", None) or sys.executable)
    build = HERE / "build" / ("%s-%s-%s" % (sys.implementation.cache_tag, sysconfig.get_platform(),
                                             hashlib.sha256(base.encode("utf-8", "surrogateescape")).hexdigest()[:8]))
    files = _build(build)
    dist_info = "korva-%s.dist-info" % version
    generated = [
        (dist_info + "/METADATA", _metadata(version).encode("utf-8")),
        (dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: korva build_backend\nRoot-Is-Purelib: false\nTag: %s\n" % tag).encode("ascii")),
        (dist_info + "/LICENSE", (ROOT / "LICENSE").read_bytes()),
    ]
    name = "korva-%s-%s.whl" % (version, tag)
    record = []

    def add(wheel, target, data):
        # Readable by all, and the same bytes for the same build.
        info = zipfile.ZipInfo(target, date_time=(1980, 1, 1, 0, 0, 0))
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        wheel.writestr(info, data)

    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w") as wheel:
        for source, target in files:
            data = source.read_bytes()
            add(wheel, target, data)
            record.append("%s,%s,%d" % (target, _digest(data), len(data)))
        for target, data in generated:
            add(wheel, target, data)
            record.append("%s,%s,%d" % (target, _digest(data), len(data)))
        record.append(dist_info + "/RECORD,,")
        add(wheel, dist_info + "/RECORD", ("\n".join(record) + "\n").encode("utf-8"))
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []
