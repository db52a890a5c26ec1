"""The example examples/load_order/load_order.py, run as a user runs it, on archives made here."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import korva
from conftest import REPOSITORY, make_archive

SCRIPT = REPOSITORY / "examples" / "load_order" / "load_order.py"


def run(*args, cwd):
    # The script finds the module that these tests import.
    env = dict(os.environ, PYTHONPATH=str(Path(korva.__file__).resolve().parents[1]))
    return subprocess.run([sys.executable, str(SCRIPT), *args], cwd=cwd, env=env, capture_output=True, text=True)


@pytest.fixture
def stack(tmp_path):
    make_archive(tmp_path / "base.viv", [("car.fsh", b"base car"), ("track.dat", b"base track"), ("Menu.txt", b"m")])
    make_archive(tmp_path / "patch.viv", [("car.fsh", b"patched car"), ("new.txt", b"new"), ("menu.txt", b"m")],
                 compress=True)
    make_archive(tmp_path / "mod.big", [("car.fsh", b"modded car!"), ("track.dat", b"base track")],
                 korva.Variant.BIG4)
    return tmp_path


def test_text_report_names_the_copy_used_and_those_it_overrides(stack):
    result = run("base.viv", "patch.viv", "mod.big", cwd=stack)
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "3 archives, 8 members, 2 names in more than one archive\n"
        "  1. base.viv: 3 members, 0 override earlier archives, 2 overridden later\n"
        "  2. patch.viv: 3 members, 0 override earlier archives, 1 overridden later\n"
        "  3. mod.big: 2 members, 2 override earlier archives, 0 overridden later\n"
        "\n"
        "car.fsh\n"
        "  used:       mod.big (11 bytes)\n"
        "  overrides:  patch.viv (18 bytes, RefPack)\n"
        "  overrides:  base.viv (8 bytes)\n"
        "\n"
        "track.dat\n"
        "  used:       mod.big (10 bytes)\n"
        "  overrides:  base.viv (10 bytes)\n"
    )


def test_json_with_compare_and_ignore_case(stack):
    result = run("--json", "--compare", "--ignore-case", "base.viv", "patch.viv", "mod.big", cwd=stack)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert [(a["path"], a["members"], a["wins"], a["overridden"]) for a in report["archives"]] == [
        ("base.viv", 3, 0, 3), ("patch.viv", 3, 1, 1), ("mod.big", 2, 2, 0)]
    found = {o["name"]: o for o in report["overrides"]}
    assert sorted(found) == ["car.fsh", "menu.txt", "track.dat"]
    assert found["car.fsh"]["winner"] == {"archive": "mod.big", "position": 3, "index": 0, "name": "car.fsh",
                                          "size": 11, "compressed": False}
    assert [c["archive"] for c in found["car.fsh"]["overridden"]] == ["base.viv", "patch.viv"]
    # The same bytes once decoded, one copy stored and one compressed.
    assert (found["car.fsh"]["identical"], found["track.dat"]["identical"], found["menu.txt"]["identical"]) == (
        False, True, True)
    assert found["menu.txt"]["overridden"][0]["name"] == "Menu.txt"


def test_an_archive_that_cannot_be_read(stack):
    (stack / "broken.viv").write_bytes(b"BIGF\0\0")
    result = run("base.viv", "broken.viv", cwd=stack)
    assert (result.returncode, result.stdout) == (1, "")
    assert "broken.viv" in result.stderr and "not an archive" in result.stderr
    assert run(cwd=stack).returncode == 2
