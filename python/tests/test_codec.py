"""RefPack through the module, against the korva program on the same bytes."""

import array
import shutil

import pytest

import korva
from conftest import REAL, make_archive, run_korva, sample

# (name, bytes) compressed by the module and by `korva -c`: the smallest input
# -c takes, runs, text, binary data of another program, a megabyte.
INPUTS = [
    ("four-bytes", b"abcd"),
    ("zeros", bytes(100000)),
    ("lorem", (REAL / "loremipsum.txt").read_bytes()),
    ("docx", (REAL / "complex.docx").read_bytes()),
    ("megabyte", sample(1 << 20, seed=7)),
]


@pytest.mark.parametrize("name,data", INPUTS, ids=[name for name, _ in INPUTS])
def test_compress_is_byte_identical_to_korva_c(tmp_path, korva_program, name, data):
    (tmp_path / name).write_bytes(data)
    assert run_korva(korva_program, "-c", name, cwd=tmp_path) == 0
    packed = korva.compress(data)
    assert packed == (tmp_path / name).read_bytes()
    assert korva.is_refpack(packed)
    assert korva.decompress(packed) == data


# `korva -c` leaves files of fewer than four bytes as they are (ERR_READ).
@pytest.mark.parametrize("data", [b"", b"x", b"ab", b"abc"])
def test_inputs_too_short_for_korva_c_still_round_trip(data):
    assert korva.decompress(korva.compress(data)) == data


def test_decompress_of_the_real_stream_matches_korva_u(tmp_path, korva_program):
    shutil.copy(REAL / "loremipsum.refpack", tmp_path / "lorem")
    assert run_korva(korva_program, "-u", "lorem", cwd=tmp_path) == 0
    decoded = korva.decompress((REAL / "loremipsum.refpack").read_bytes())
    assert decoded == (tmp_path / "lorem").read_bytes() == (REAL / "loremipsum.txt").read_bytes()


# The exit code of `korva -E`: ERR_WRITE (12) when a member is not written.
@pytest.mark.parametrize(
    "fixture,code", [("editor-one-member.big", 0), ("editor-two-members.big", 0), ("slash-names.big", 12)]
)
def test_members_of_the_real_archives_match_korva_E(tmp_path, korva_program, fixture, code):
    shutil.copy(REAL / fixture, tmp_path / fixture)
    cli, module = tmp_path / "cli", tmp_path / "module"
    cli.mkdir()
    assert run_korva(korva_program, "-E", "../" + fixture, "*", cwd=cli) == code
    with korva.Archive.open(REAL / fixture) as archive:
        skipped = archive.extract("*", module)
        written = sorted(p.relative_to(cli).as_posix() for p in cli.rglob("*") if p.is_file())
        assert written == sorted(p.relative_to(module).as_posix() for p in module.rglob("*") if p.is_file())
        # Absolute names ("/test/hello.txt") are written by neither.
        assert sorted(name for name, _ in skipped) == sorted(m.name for m in archive if m.name.startswith("/"))
        for member in archive:
            if not member.name.startswith("/"):
                assert (cli / member.name).read_bytes() == archive.read(member.name)
        assert len(written) + len(skipped) == len(archive)


def test_members_that_korva_compressed_decode_as_korva_E_writes_them(tmp_path, korva_program):
    (tmp_path / "m.txt").write_bytes(sample(50000))
    (tmp_path / "z.bin").write_bytes(bytes(3000))
    assert run_korva(korva_program, "-n", "a.viv", cwd=tmp_path) == 0
    assert run_korva(korva_program, "+a", "a.viv", "m.txt", "z.bin", cwd=tmp_path) == 0
    (tmp_path / "m.txt").unlink()
    (tmp_path / "z.bin").unlink()
    assert run_korva(korva_program, "-E", "a.viv", "*", cwd=tmp_path) == 0
    with korva.Archive.open(tmp_path / "a.viv") as archive:
        assert all(m.compressed for m in archive)
        for member in archive:
            stream = archive.read(member.name, decompress=False)
            assert korva.decompress(stream) == (tmp_path / member.name).read_bytes() == archive.read(member.name)


@pytest.mark.parametrize(
    "make",
    [bytes, bytearray, memoryview, lambda b: memoryview(b"--" + b + b"--")[2:-2], lambda b: array.array("B", b)],
    ids=["bytes", "bytearray", "memoryview", "memoryview-slice", "array"],
)
def test_any_buffer_is_taken(make):
    data = sample(20000)
    packed = korva.compress(data)
    assert korva.compress(make(data)) == packed
    assert korva.decompress(make(packed)) == data
    assert korva.is_refpack(make(packed))


@pytest.mark.parametrize(
    "data,expected",
    [(b"", False), (b"\x10", False), (b"\x10\xfb", True), (b"\x11\xfb", True), (b"\x12\xfb", False), (b"PK", False)],
)
def test_is_refpack_reads_the_two_header_bytes(data, expected):
    assert korva.is_refpack(data) is expected


def test_member_added_compressed_is_the_module_s_stream(tmp_path):
    data = sample(40000, seed=3)
    path = make_archive(tmp_path / "a.viv", [("m", data)], compress=True)
    with korva.Archive.open(path) as archive:
        assert archive.read("m", decompress=False) == korva.compress(data)
