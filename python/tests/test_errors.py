"""Failures: every one is an exception of its kind, and leaves the files as they were."""

import os

import pytest

import korva
from conftest import make_archive, sample


@pytest.fixture
def saved(tmp_path):
    """An archive of three members, one of them compressed."""
    return make_archive(
        tmp_path / "a.viv", [("a.txt", b"x" * 100), ("b.bin", korva.compress(b"hello world " * 50)), ("c", b"c")]
    )


def cut(path, length, name="cut.viv"):
    target = path.parent / name
    target.write_bytes(path.read_bytes()[:length])
    return target


# (what is opened, exception, name): the bytes come from the three-member archive.
OPEN_FAILURES = [
    ("missing", korva.FileError, "ERR_OPEN"),
    ("folder", korva.FileError, "ERR_OPEN"),
    ("text", korva.NotAnArchiveError, "ERR_VIV"),
    ("magic only", korva.NotAnArchiveError, "ERR_VIV"),
    ("cut before the count", korva.NotAnArchiveError, "ERR_NFILES"),
    ("cut before the data offset", korva.NotAnArchiveError, "ERR_DOFF"),
    ("cut in a record's offset", korva.NotAnArchiveError, "ERR_FILE_DOFF"),
    ("cut in a record's size", korva.NotAnArchiveError, "ERR_FILE_SIZE"),
]


@pytest.mark.parametrize("case,exception,name", OPEN_FAILURES, ids=[c for c, _, _ in OPEN_FAILURES])
def test_open_failures(saved, case, exception, name):
    path = {
        "missing": lambda: saved.parent / "none.viv",
        "folder": lambda: saved.parent,
        "text": lambda: saved.parent / "text.viv",
        "magic only": lambda: cut(saved, 4),
        "cut before the count": lambda: cut(saved, 10),
        "cut before the data offset": lambda: cut(saved, 14),
        "cut in a record's offset": lambda: cut(saved, 18),
        "cut in a record's size": lambda: cut(saved, 22),
    }[case]()
    if case == "text":
        path.write_text("just some text, long enough to hold a header\n")
    with pytest.raises(exception) as raised:
        korva.Archive.open(path)
    assert raised.value.name == name
    assert raised.value.code == {"ERR_OPEN": 3, "ERR_VIV": 5}.get(name, raised.value.code)
    assert korva.error_name(raised.value.code) == name
    assert str(path) in str(raised.value)
    assert isinstance(raised.value, korva.Error)


def test_an_archive_cut_in_its_data_opens_and_the_lost_member_fails_to_read(saved):
    path = cut(saved, len(saved.read_bytes()) - 10)
    with korva.Archive.open(path) as archive:
        assert not archive.header.size_ok
        assert archive.read("a.txt") == b"x" * 100
        with pytest.raises(korva.FileError) as raised:
            archive.read("c")
        assert raised.value.name == "ERR_READ"


def test_a_damaged_stream(saved, tmp_path):
    stream = korva.compress(sample(5000))
    with pytest.raises(korva.Error) as raised:
        korva.decompress(stream[: len(stream) // 2])
    assert raised.value.name == "ERR_FORMAT"
    with pytest.raises(korva.Error) as raised:
        korva.decompress(b"not a stream")
    assert raised.value.name == "ERR_FORMAT"
    # In an archive: the member is a stream cut short.
    path = make_archive(tmp_path / "d.viv", [("m", stream[: len(stream) // 2])])
    with korva.Archive.open(path) as archive:
        assert archive["m"].compressed
        with pytest.raises(korva.FileError):
            archive.read("m")
        assert archive.read("m", decompress=False) == stream[: len(stream) // 2]


def test_compress_refuses_what_refpack_cannot_hold():
    with pytest.raises(korva.Error) as raised:
        korva.compress(bytes(korva.MAX_COMPRESS_INPUT + 1))
    assert raised.value.name == "ERR_SIZE"


def test_lookups_and_edits_that_find_nothing(saved):
    with korva.Archive.open(saved) as archive:
        for call in (
            lambda: archive.read("none"),
            lambda: archive["none"],
            lambda: archive.remove("none"),
            lambda: archive.remove_matching("*.none"),
            lambda: archive.extract("*.none", saved.parent / "out"),
            lambda: archive.replace("none", saved),
            lambda: archive.add_file("new", saved.parent / "no-such-file"),
        ):
            with pytest.raises(korva.NotFoundError) as raised:
                call()
            assert raised.value.name == "ERR_FILE_NAME"
            assert isinstance(raised.value, LookupError)
        with pytest.raises(IndexError):
            archive.read(3)
        with pytest.raises(IndexError):
            archive.replace(-4, saved)
        with pytest.raises(korva.FileError):
            korva.Archive.create(saved)
        # A file that is gone by the time of the save.
        (saved.parent / "gone").write_bytes(b"soon gone")
        archive.add_file("gone", saved.parent / "gone")
        (saved.parent / "gone").unlink()
        before = saved.read_bytes()
        with pytest.raises(korva.FileError) as raised:
            archive.save()
        assert saved.read_bytes() == before
        assert sorted(os.listdir(saved.parent)) == ["a.viv"]
        archive.add("new", b"not saved yet")
        with pytest.raises(korva.Error, match="save the archive first"):
            archive.read("new")


@pytest.mark.parametrize(
    "call,exception",
    [
        (lambda a, p: a.add(5, b""), TypeError),
        (lambda a, p: a.add("a", "text is no buffer"), TypeError),
        (lambda a, p: a.add("a\0b", b""), ValueError),
        (lambda a, p: a.add(b"a\0", b""), ValueError),
        (lambda a, p: a.add("", b"x"), ValueError),
        (lambda a, p: a.add_file(b"", p / "a.viv"), ValueError),
        (lambda a, p: a.read(1.5), TypeError),
        (lambda a, p: a.find(None), TypeError),
        (lambda a, p: a.write(p / "x.viv", form="plain"), TypeError),
        (lambda a, p: a.add_file("a", 5), TypeError),
        (lambda a, p: a.extract("*", "a\0b"), ValueError),
        (lambda a, p: korva.compress("text"), TypeError),
        (lambda a, p: korva.decompress(None), TypeError),
        (lambda a, p: korva.Archive(), TypeError),
        (lambda a, p: korva.Archive.create(p / "v.viv", "BIGF"), TypeError),
        (lambda a, p: korva.compress(memoryview(b"abcdef")[::2]), BufferError),
    ],
)
def test_wrong_arguments(saved, call, exception):
    with korva.Archive.open(saved) as archive:
        before = saved.read_bytes()
        with pytest.raises(exception):
            call(archive, saved.parent)
        assert saved.read_bytes() == before


CLOSED_CALLS = [
    lambda a, p: a.members,
    lambda a, p: len(a),
    lambda a, p: "a.txt" in a,
    lambda a, p: a[0],
    lambda a, p: iter(a),
    lambda a, p: a.header,
    lambda a, p: a.form,
    lambda a, p: a.find("*"),
    lambda a, p: a.read(0),
    lambda a, p: a.add("x", b"x"),
    lambda a, p: a.remove("a.txt"),
    lambda a, p: a.extract("*", p / "out"),
    lambda a, p: a.save(),
    lambda a, p: a.write(p / "copy.viv"),
]


@pytest.mark.parametrize("call", CLOSED_CALLS)
def test_calls_on_a_closed_archive(saved, call):
    archive = korva.Archive.open(saved)
    with archive:
        pass
    assert archive.closed
    with pytest.raises(ValueError, match="closed"):
        call(archive, saved.parent)
    archive.close()  # twice is harmless
    assert "closed" in repr(archive)
    assert sorted(os.listdir(saved.parent)) == ["a.viv"]


def snapshot(folder):
    return {name: (folder / name).read_bytes() for name in os.listdir(folder)}


@pytest.mark.parametrize("how", ["returns False", "raises"])
def test_a_cancelled_save_leaves_the_archive_and_the_backup(saved, how):
    with korva.Archive.open(saved) as archive:
        archive.add("d.txt", b"one")
        archive.save(backup=True)  # the first .bak
        archive.add("e.txt", sample(100000), compress=True)
        archive.remove("a.txt")
        before = snapshot(saved.parent)
        assert sorted(before) == ["a.viv", "a.viv.bak"]
        seen = []

        def progress(done, total):
            seen.append((done, total))
            if how == "raises":
                raise KeyboardInterrupt
            return False

        with pytest.raises(korva.CancelledError if how == "returns False" else KeyboardInterrupt) as raised:
            archive.save(backup=True, progress=progress)
        if how == "returns False":
            assert raised.value.name == "ERR_CANCELLED" and raised.value.code == 17
        assert len(seen) == 1
        assert snapshot(saved.parent) == before
        # The changes are still there for the next save.
        assert [m.name for m in archive] == ["b.bin", "c", "d.txt", "e.txt"]
        archive.save(backup=True, progress=lambda done, total: None)
    with korva.Archive.open(saved) as archive:
        assert archive.read("e.txt") == sample(100000)
    assert (saved.parent / "a.viv.bak").read_bytes() == before["a.viv.bak"]


def test_a_cancelled_write_makes_no_file(saved):
    with korva.Archive.open(saved) as archive:
        with pytest.raises(korva.CancelledError):
            archive.write(saved.parent / "copy.viv", progress=lambda done, total: 0)
    assert sorted(os.listdir(saved.parent)) == ["a.viv"]


def test_a_progress_callback_may_read_the_archive_but_not_change_it(saved):
    with korva.Archive.open(saved) as archive:
        archive.add("d.txt", b"more")
        counts = []

        def reads(done, total):
            counts.append((len(archive), archive.read("a.txt")))

        archive.save(progress=reads)
        assert counts and all(c == (4, b"x" * 100) for c in counts)

        def changes(done, total):
            archive.add("e.txt", b"from inside")

        with pytest.raises(korva.Error) as raised:
            archive.save(progress=changes)
        assert raised.value.name == "ERR_FAILURE"
        assert "e.txt" not in archive


def test_the_library_s_warning_reaches_the_exception(saved):
    staging = saved.parent / "stage.viv"
    staging.write_bytes(b"a file of the user's")
    with korva.Archive.open(saved) as archive:
        archive.add("d.txt", b"more")
        with pytest.raises(korva.Error) as raised:
            archive.save(staging=staging)
        assert "is in the way" in str(raised.value)
        assert staging.read_bytes() == b"a file of the user's"
        staging.unlink()
        archive.save(staging=staging)
    assert not staging.exists()
    assert "d.txt" in korva.Archive.open(saved)
