"""What the module's tests share: the korva program to compare with, the real
fixtures of the repository, and small archives built here."""

import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest

import korva

REPOSITORY = Path(__file__).resolve().parents[2]
REAL = REPOSITORY / "tests" / "data" / "real"


@pytest.fixture(scope="session")
def korva_program():
    """The built korva (KORVA_BINARY, as `make python-test` sets it, or korva on PATH)."""
    program = os.environ.get("KORVA_BINARY") or shutil.which("korva")
    if not program:
        pytest.fail("set KORVA_BINARY to the built korva program (make python-test does)")
    return program


def run_korva(program, *args, cwd):
    """Runs korva silently in `cwd` and returns its exit code."""
    return subprocess.run([program, "-s", "--no-banner", *args], cwd=cwd, capture_output=True).returncode


def sample(size, seed=1):
    """`size` bytes that compress: words of a small vocabulary with some noise."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(2, 9))) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b" " if rng.random() < 0.9 else bytes([rng.randrange(256)]))
    return bytes(out[:size])


def make_archive(path, members, variant=korva.Variant.BIGF, form=korva.Form.PLAIN, compress=False):
    """A saved archive at `path` with the (name, bytes) members."""
    with korva.Archive.create(path, variant, form) as archive:
        for name, data in members:
            archive.add(name, data, compress=compress)
        archive.save(backup=False)
    return path
