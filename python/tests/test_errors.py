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


# (what is opened, exception, name, code): the bytes come from the
# three-member archive; the codes are the command line's exit codes.
OPEN_FAILURES = [
    ("missing", korva.FileError, "ERR_OPEN", 3),
    ("folder", korva.FileError, "ERR_OPEN", 3),
    ("text", korva.NotAnArchiveError, "ERR_VIV", 5),
    ("magic only", korva.NotAnArchiveError, "ERR_VIV", 5),
    ("cut before the count", korva.NotAnArchiveError, "ERR_NFILES", 6),
    ("cut before the data offset", korva.NotAnArchiveError, "ERR_DOFF", 7),
    ("cut in a record's offset", korva.NotAnArchiveError, "ERR_FILE_DOFF", 8),
    ("cut in a record's size", korva.NotAnArchiveError, "ERR_FILE_SIZE", 9),
]


@pytest.mark.parametrize("case,exception,name,code", OPEN_FAILURES, ids=[c[0] for c in OPEN_FAILURES])
def test_open_failures(saved, case, exception, name, code):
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
    assert raised.value.code == code
    assert korva.error_name(code) == name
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


# (call, exception, what its message says): the message tells which argument
# was wrong, so that another TypeError raised by mistake does not pass.
WRONG_ARGUMENTS = [
    (lambda a, p: a.add(5, b""), TypeError, "^a member name must be str or bytes, not int$"),
    (lambda a, p: a.add("a", "text is no buffer"), TypeError, "^a bytes-like object is required, not 'str'$"),
    (lambda a, p: a.add("a\0b", b""), ValueError, "^a member name must not hold a NUL byte$"),
    (lambda a, p: a.add(b"a\0", b""), ValueError, "^a member name must not hold a NUL byte$"),
    (lambda a, p: a.add("", b"x"), ValueError, "^a member name must not be empty$"),
    (lambda a, p: a.add_file(b"", p / "a.viv"), ValueError, "^a member name must not be empty$"),
    (lambda a, p: a.read(1.5), TypeError, "^a member name must be str or bytes, not float$"),
    (lambda a, p: a.find(None), TypeError, "^a mask must be str or bytes, not NoneType$"),
    (lambda a, p: a.write(p / "x.viv", form="plain"), TypeError, "^form must be a korva.Form or None$"),
    (lambda a, p: a.add_file("a", 5), TypeError, "^expected str, bytes or os.PathLike object, not int$"),
    (lambda a, p: a.extract("*", "a\0b"), ValueError, "^a path must not hold a NUL byte$"),
    (lambda a, p: korva.compress("text"), TypeError, "^a bytes-like object is required, not 'str'$"),
    (lambda a, p: korva.decompress(None), TypeError, "^a bytes-like object is required, not 'NoneType'$"),
    (lambda a, p: korva.Archive(), TypeError, r"^__init__\(\): incompatible constructor arguments"),
    (
        lambda a, p: korva.Archive.create(p / "v.viv", "BIGF"),
        TypeError,
        r"^create\(\): incompatible function arguments(.|\n)*variant: korva\.Variant",
    ),
    (lambda a, p: korva.compress(memoryview(b"abcdef")[::2]), BufferError, "not C-contiguous"),
]


@pytest.mark.parametrize("call,exception,message", WRONG_ARGUMENTS)
def test_wrong_arguments(saved, call, exception, message):
    with korva.Archive.open(saved) as archive:
        before = saved.read_bytes()
        with pytest.raises(exception, match=message):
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


# Each change (and each call the archive cannot serve while it is written)
# made from inside a save's progress callback, and what it would have set.
CALLBACK_CHANGES = [
    ("variant", lambda a, p: setattr(a, "variant", korva.Variant.BIG4)),
    ("form", lambda a, p: setattr(a, "form", korva.Form.ALIGNED)),
    ("close", lambda a, p: a.close()),
    ("with", lambda a, p: a.__exit__(None, None, None)),
    ("add", lambda a, p: a.add("e.txt", b"from inside")),
    ("add_file", lambda a, p: a.add_file("e.txt", p / "a.viv")),
    ("append_file", lambda a, p: a.append_file("c", p / "a.viv")),
    ("replace", lambda a, p: a.replace("c", p / "a.viv")),
    ("remove", lambda a, p: a.remove("c")),
    ("remove_matching", lambda a, p: a.remove_matching("*")),
    ("extract", lambda a, p: a.extract("*", p / "out")),
    ("save", lambda a, p: a.save()),
    ("write", lambda a, p: a.write(p / "copy.viv")),
]


@pytest.mark.parametrize("call", [c for _, c in CALLBACK_CHANGES], ids=[name for name, _ in CALLBACK_CHANGES])
def test_every_change_inside_a_callback_is_refused_and_says_so(saved, call):
    with korva.Archive.open(saved) as archive:
        before = saved.read_bytes()
        raised = []
        seen = []

        def progress(done, total):
            try:
                call(archive, saved.parent)
            except korva.Error as e:
                raised.append(e)
            # Read back from inside, as the change would show it.
            seen.append((archive.closed, archive.variant, archive.form, [m.name for m in archive]))

        archive.save(backup=False, progress=progress)
        assert len(raised) == len(seen) == 3  # one call a member
        for e in raised:
            assert e.name == "ERR_FAILURE"
            assert "came from inside a progress callback" in str(e), str(e)
        assert seen == [(False, korva.Variant.BIGF, korva.Form.PLAIN, ["a.txt", "b.bin", "c"])] * 3
        # And nothing is left of it after the save.
        assert not archive.closed
        assert (archive.variant, archive.form) == (korva.Variant.BIGF, korva.Form.PLAIN)
        assert [m.name for m in archive] == ["a.txt", "b.bin", "c"]
        assert saved.read_bytes() == before
    assert sorted(os.listdir(saved.parent)) == ["a.viv"]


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
