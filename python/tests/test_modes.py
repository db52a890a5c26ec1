"""korva.Archive(path, mode): each mode on each thing that may be at the path."""

import errno
import os

import pytest

import korva
from conftest import make_archive

MEMBERS = [("a.txt", b"alpha"), ("b.bin", b"\x00\x01\x02")]
TEXT = b"just some text, long enough to hold a header and then some\n"


def prepare(folder, what):
    """The path the mode is tried on, with `what` at it."""
    path = folder / "at.viv"
    if what == "archive":
        make_archive(path, MEMBERS, form=korva.Form.ALIGNED)
    elif what == "text":
        path.write_bytes(TEXT)
    elif what == "folder":
        path.mkdir()
    return path


def on_disk(path):
    if path.is_dir():
        return "folder"
    return path.read_bytes() if path.exists() else None


# (mode, what is at the path, outcome): a list of the member names the
# archive opens with, or the exception it raises. Every failure leaves the
# path as it was.
MODES = [
    ("r", "nothing", korva.FileNotFoundError),
    ("r", "archive", ["a.txt", "b.bin"]),
    ("r", "text", korva.NotAnArchiveError),
    ("r", "folder", korva.IsADirectoryError),
    ("a", "nothing", []),
    ("a", "archive", ["a.txt", "b.bin"]),
    ("a", "text", korva.NotAnArchiveError),
    ("a", "folder", korva.IsADirectoryError),
    ("x", "nothing", []),
    ("x", "archive", korva.FileExistsError),
    ("x", "text", korva.FileExistsError),
    ("x", "folder", korva.FileExistsError),
    ("w", "nothing", []),
    ("w", "archive", []),
    ("w", "text", korva.FileExistsError),
    ("w", "folder", korva.IsADirectoryError),
]


@pytest.mark.parametrize("mode,what,outcome", MODES, ids=["%s-%s" % case[:2] for case in MODES])
def test_each_mode_on_each_thing(tmp_path, mode, what, outcome):
    path = prepare(tmp_path, what)
    before = on_disk(path)
    if isinstance(outcome, type):
        with pytest.raises(outcome) as raised:
            korva.Archive(path, mode)
        assert isinstance(raised.value, korva.Error)
        assert on_disk(path) == before
        assert sorted(os.listdir(tmp_path)) == (["at.viv"] if before is not None else [])
        return
    with korva.Archive(path, mode) as archive:
        assert [m.name for m in archive] == outcome
        assert archive.path == str(path)
        if what == "archive":
            # Nothing on the disk changes before a save, "w" included.
            assert on_disk(path) == before
            assert archive.form == (korva.Form.PLAIN if mode == "w" else korva.Form.ALIGNED)
        else:
            # A new archive is made on the disk at once, empty.
            assert len(korva.Archive.open(path)) == 0
    assert sorted(os.listdir(tmp_path)) == ["at.viv"]


def test_mode_w_replaces_the_archive_whole_at_the_save(tmp_path):
    path = prepare(tmp_path, "archive")
    with korva.Archive(path, "w") as archive:
        archive.add("new.txt", b"only this")
        archive.save(backup=False)
    with korva.Archive(path) as archive:
        assert [m.name for m in archive] == ["new.txt"]
        assert archive.read("new.txt") == b"only this"
        assert archive.form == korva.Form.PLAIN


def test_mode_w_and_x_a_text_file_in_the_way_is_never_lost(tmp_path):
    path = prepare(tmp_path, "text")
    for mode in ("w", "x"):
        with pytest.raises(FileExistsError) as raised:
            korva.Archive(path, mode)
        assert raised.value.errno == errno.EEXIST
        assert raised.value.filename == str(path)
    assert path.read_bytes() == TEXT


# (mode, variant, form): the new archive has them, and a save keeps them.
NEW_KINDS = [
    ("x", korva.Variant.BIG4, korva.Form.ALIGNED),
    ("a", korva.Variant.C0FB, korva.Form.PLAIN),
    ("w", korva.Variant.BIGF, korva.Form.BIGVIV),
    ("w", korva.Variant.BIGH, None),
    ("x", None, korva.Form.ALIGNED),
]


@pytest.mark.parametrize("mode,variant,form", NEW_KINDS)
def test_a_new_archive_takes_the_variant_and_form(tmp_path, mode, variant, form):
    path = tmp_path / "new.viv"
    with korva.Archive(path, mode, variant=variant, form=form) as archive:
        assert archive.variant == (variant or korva.Variant.BIGF)
        assert archive.form == (form or korva.Form.PLAIN)
        archive.add("m", b"member")
        archive.save(backup=False)
    with korva.Archive(path) as archive:
        assert (archive.variant, archive.form) == (variant or korva.Variant.BIGF, form or korva.Form.PLAIN)
        assert archive.read("m") == b"member"


def test_mode_w_gives_an_existing_archive_the_new_variant(tmp_path):
    path = make_archive(tmp_path / "a.viv", MEMBERS, variant=korva.Variant.BIGF, form=korva.Form.BIGVIV)
    with korva.Archive(path, "w", variant=korva.Variant.C0FB) as archive:
        assert (archive.variant, archive.form, len(archive)) == (korva.Variant.C0FB, korva.Form.PLAIN, 0)
        archive.save(backup=False)
    assert path.read_bytes()[:2] == b"\xc0\xfb"


def test_mode_a_keeps_the_variant_of_an_archive_it_opens(tmp_path):
    path = make_archive(tmp_path / "a.viv", MEMBERS, variant=korva.Variant.BIG4)
    with korva.Archive(path, "a", variant=korva.Variant.BIGH) as archive:
        assert archive.variant == korva.Variant.BIG4
        assert len(archive) == 2


# (arguments, exception, message): nothing is made or opened.
BAD_ARGUMENTS = [
    (("rb",), {}, ValueError, r"^mode must be 'r', 'a', 'x' or 'w', not 'rb'$"),
    (("",), {}, ValueError, r"^mode must be 'r', 'a', 'x' or 'w', not ''$"),
    (("r",), {"variant": korva.Variant.BIG4}, ValueError, r"^variant and form are for a new archive"),
    (("r",), {"form": korva.Form.PLAIN}, ValueError, r"^variant and form are for a new archive"),
    (("x",), {"variant": "BIG4"}, TypeError, r"^variant must be a korva.Variant or None$"),
    (("x",), {"form": 1}, TypeError, r"^form must be a korva.Form or None$"),
    (("x",), {"variant": korva.Variant.C0FB, "form": korva.Form.ALIGNED}, korva.NotAnArchiveError, "C0FB has no aligned"),
    (("w",), {"variant": korva.Variant.BIG4, "form": korva.Form.BIGVIV}, korva.NotAnArchiveError, "BIG4 has no bigviv"),
]


@pytest.mark.parametrize("args,kwargs,exception,message", BAD_ARGUMENTS)
def test_wrong_modes_and_kinds(tmp_path, args, kwargs, exception, message):
    with pytest.raises(exception, match=message):
        korva.Archive(tmp_path / "new.viv", *args, **kwargs)
    assert os.listdir(tmp_path) == []
