"""Compression at each level: korva.compress, and members added at a level."""

import pytest

import korva
from conftest import make_archive, sample

DATA = sample(300000, seed=7)


@pytest.mark.parametrize("level", list(korva.Level) + ["fast", "Standard", "BEST"])
def test_each_level_round_trips(level):
    packed = korva.compress(DATA, level=level)
    assert korva.is_refpack(packed)
    assert len(packed) < len(DATA)
    assert korva.decompress(packed) == DATA


def test_the_levels_order_by_size():
    sizes = {level: len(korva.compress(DATA, level=level)) for level in korva.Level}
    assert sizes[korva.Level.BEST] <= sizes[korva.Level.STANDARD] <= sizes[korva.Level.FAST]
    # A level changes the stream: not all three are the same.
    assert len(set(sizes.values())) > 1


def test_standard_is_the_default_and_the_name_is_the_member():
    assert korva.compress(DATA) == korva.compress(DATA, level=korva.Level.STANDARD)
    assert korva.compress(DATA, level="best") == korva.compress(DATA, level=korva.Level.BEST)
    assert [level.name for level in korva.Level] == ["FAST", "STANDARD", "BEST"]


@pytest.mark.parametrize(
    "level,exception,message",
    [
        ("fastest", ValueError, r"^level must be 'fast', 'standard' or 'best', not 'fastest'$"),
        (2, TypeError, r"^level must be a korva.Level or its name$"),
        (korva.Form.PLAIN, TypeError, r"^level must be a korva.Level or its name$"),
    ],
)
def test_another_level_is_refused(level, exception, message):
    with pytest.raises(exception, match=message):
        korva.compress(DATA, level=level)


def test_members_are_stored_at_their_level(tmp_path):
    path = make_archive(tmp_path / "a.viv", [])
    source = tmp_path / "data.bin"
    source.write_bytes(DATA)
    with korva.Archive(path, "a") as archive:
        archive.add("fast", DATA, level=korva.Level.FAST)
        archive.add_file("standard", source)
        archive.append_file("best", source, level="best")
        archive.add("best-replaced", b"short")
        archive.replace("best-replaced", source, level=korva.Level.BEST)
        archive.add("stored", DATA, compress=False, level="best")
        archive.save(backup=False)
    with korva.Archive(path) as archive:
        sizes = {m.name: m.size for m in archive}
        for name in sizes:
            assert archive.read(name) == DATA
        assert sizes["best"] == sizes["best-replaced"] == len(korva.compress(DATA, level="best"))
        assert sizes["standard"] == len(korva.compress(DATA))
        assert sizes["fast"] == len(korva.compress(DATA, level="fast"))
        assert sizes["stored"] == len(DATA) and not archive["stored"].compressed


def test_the_archive_s_own_level(tmp_path):
    path = make_archive(tmp_path / "a.viv", [])
    with korva.Archive(path, "a") as archive:
        assert archive.compression_level == korva.Level.STANDARD
        archive.compression_level = "fast"
        assert archive.compression_level == korva.Level.FAST
        archive.add("m", DATA)
        archive.add("n", DATA, level=korva.Level.BEST)
        archive.save(backup=False)
        assert archive["m"].size == len(korva.compress(DATA, level=korva.Level.FAST))
        assert archive["n"].size == len(korva.compress(DATA, level=korva.Level.BEST))
        archive.compression_level = None
        assert archive.compression_level == korva.Level.STANDARD
