"""Failures the system caused: the builtin OSError of their errno, with errno and
filename, and a korva.Error as well; and the other builtin kinds that are korva.Errors."""

import builtins
import errno
import os

import pytest

import korva
from conftest import make_archive


def python_s_own(call):
    """What Python's own call raises for the same path."""
    with pytest.raises(OSError) as raised:
        call()
    return raised.value


# (case, how the path is made, the korva call, Python's own call on the path,
# builtin kind, errno, korva name).
SYSTEM_FAILURES = [
    (
        "open a missing file",
        lambda d: d / "nope.big",
        lambda p: korva.Archive(p),
        lambda p: open(p, "rb"),
        builtins.FileNotFoundError,
        errno.ENOENT,
        "ERR_OPEN",
    ),
    (
        "open a folder",
        lambda d: d,
        lambda p: korva.Archive.open(p),
        lambda p: open(p, "rb"),
        builtins.IsADirectoryError,
        errno.EISDIR,
        "ERR_OPEN",
    ),
    (
        "create in a missing folder",
        lambda d: d / "no-folder" / "new.viv",
        lambda p: korva.Archive.create(p),
        lambda p: open(p, "xb"),
        builtins.FileNotFoundError,
        errno.ENOENT,
        None,
    ),
    (
        "create over a file",
        lambda d: make_archive(d / "there.viv", [("a", b"a")]),
        lambda p: korva.Archive.create(p),
        lambda p: open(p, "xb"),
        builtins.FileExistsError,
        errno.EEXIST,
        None,
    ),
    (
        "write into a missing folder",
        lambda d: d / "no-folder" / "copy.viv",
        lambda p: korva.Archive(make_archive(p.parent.parent / "src.viv", [("a", b"a")])).write(p),
        lambda p: open(p, "xb"),
        builtins.FileNotFoundError,
        errno.ENOENT,
        "ERR_WRITE",
    ),
    (
        "mode x over a file",
        lambda d: make_archive(d / "there.viv", [("a", b"a")]),
        lambda p: korva.Archive(p, "x"),
        lambda p: open(p, "xb"),
        builtins.FileExistsError,
        errno.EEXIST,
        None,
    ),
]


@pytest.mark.parametrize(
    "make,call,own,kind,number,name", [c[1:] for c in SYSTEM_FAILURES], ids=[c[0] for c in SYSTEM_FAILURES]
)
def test_a_failure_the_system_caused(tmp_path, make, call, own, kind, number, name):
    path = make(tmp_path)
    with pytest.raises(kind) as raised:
        call(path)
    e = raised.value
    assert e.errno == number
    assert e.filename == str(path)
    assert e.strerror == os.strerror(number)
    # The message reads as Python's own for that path.
    assert str(e) == str(python_s_own(lambda: own(str(path))))
    assert str(e) == "[Errno %d] %s: '%s'" % (number, os.strerror(number), path)
    # And it is a korva.Error of the library's code.
    assert isinstance(e, korva.Error) and isinstance(e, korva.FileError) and isinstance(e, OSError)
    assert type(e).__name__ == kind.__name__ and getattr(korva, kind.__name__) is type(e)
    assert korva.error_name(e.code) == e.name
    if name is not None:
        assert e.name == name


def test_create_on_an_existing_file_leaves_it(tmp_path):
    path = tmp_path / "mine.viv"
    path.write_bytes(b"a file of the user's")
    with pytest.raises(korva.FileExistsError) as raised:
        korva.Archive.create(path)
    assert isinstance(raised.value, FileExistsError)
    assert raised.value.filename == str(path)
    assert path.read_bytes() == b"a file of the user's"


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() == 0, reason="root opens a file of mode 000")
def test_a_file_the_system_refuses(tmp_path):
    path = make_archive(tmp_path / "locked.viv", [("a", b"a")])
    path.chmod(0)
    try:
        with pytest.raises(korva.PermissionError) as raised:
            korva.Archive(path)
        assert isinstance(raised.value, PermissionError)
        assert raised.value.errno == errno.EACCES
        assert raised.value.filename == str(path)
    finally:
        path.chmod(0o644)


# Each errno the library may report and the class it becomes: the named
# kinds, and a plain korva.FileError (an OSError) for the rest.
ERRNO_KINDS = [
    (errno.ENOENT, korva.FileNotFoundError, builtins.FileNotFoundError),
    (errno.EACCES, korva.PermissionError, builtins.PermissionError),
    (errno.EPERM, korva.PermissionError, builtins.PermissionError),
    (errno.EEXIST, korva.FileExistsError, builtins.FileExistsError),
    (errno.EISDIR, korva.IsADirectoryError, builtins.IsADirectoryError),
    (errno.ENOSPC, korva.FileError, OSError),
    (errno.EROFS, korva.FileError, OSError),
]


@pytest.mark.parametrize("number,kind,builtin", ERRNO_KINDS)
def test_each_errno_has_its_kind(number, kind, builtin):
    e = korva._errors._os_error_for(12, "ERR_WRITE", number, os.strerror(number), "x.viv", "")
    assert type(e) is kind
    assert isinstance(e, builtin) and isinstance(e, korva.Error)
    assert (e.errno, e.strerror, e.filename, e.code, e.name) == (number, os.strerror(number), "x.viv", 12, "ERR_WRITE")
    assert str(e) == "[Errno %d] %s: 'x.viv'" % (number, os.strerror(number))
    # What the library told besides goes below it.
    told = korva._errors._os_error_for(12, "ERR_WRITE", number, os.strerror(number), "x.viv", "more here")
    assert str(told) == str(e) + "\nmore here"


def test_an_index_past_the_end_is_an_index_error_and_a_korva_error(tmp_path):
    path = make_archive(tmp_path / "a.viv", [("a", b"a"), ("b", b"b")])
    with korva.Archive(path) as archive:
        for call in (lambda: archive[99], lambda: archive[-3], lambda: archive.read(2), lambda: archive.remove_at(5)):
            with pytest.raises(IndexError) as raised:
                call()
            e = raised.value
            assert type(e) is korva.MemberIndexError
            assert isinstance(e, korva.Error) and isinstance(e, korva.NotFoundError) and isinstance(e, LookupError)
            assert (e.code, e.name) == (11, "ERR_BOUNDS")
            assert str(e) == "member index out of range"
        assert len(archive) == 2


def test_a_closed_archive_is_a_value_error_and_a_korva_error(tmp_path):
    archive = korva.Archive(make_archive(tmp_path / "a.viv", [("a", b"a")]))
    archive.close()
    for call in (lambda: len(archive), lambda: archive.read(0), lambda: archive.layout(), lambda: archive.remove_at(0)):
        with pytest.raises(ValueError) as raised:
            call()
        e = raised.value
        assert type(e) is korva.ClosedArchiveError
        assert isinstance(e, korva.Error)
        assert (e.code, e.name, str(e)) == (2, "ERR_FAILURE", "the archive is closed")


def test_the_codes_come_from_the_library():
    codes = korva.error_codes()
    assert codes["ERR_OK"] == 0 and codes["ERR_OPEN"] == 3 and codes["ERR_CANCELLED"] == 17
    for name, code in codes.items():
        assert korva.error_name(code) == name
        assert korva.ErrorCode[name] == code
    assert [c.name for c in korva.ErrorCode] == list(codes)


def test_star_import_leaves_the_builtin_kinds_alone():
    scope = {}
    exec("from korva import *", scope)
    for name in ("FileNotFoundError", "PermissionError", "FileExistsError", "IsADirectoryError"):
        assert name not in scope
        assert issubclass(getattr(korva, name), getattr(builtins, name))
