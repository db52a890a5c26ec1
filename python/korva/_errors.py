"""The exceptions of korva: every failure of the module is one of these.

Each is a korva.Error (``.code`` and ``.name`` as the command line prints
them). Those that Python code expects as builtin kinds are those kinds too: a
file that the system could not open is a FileNotFoundError, PermissionError,
FileExistsError or IsADirectoryError (else an OSError) with ``errno`` and
``filename``; an index past the end is an IndexError; a call on a closed
archive is a ValueError.
"""

import builtins
import enum
import errno as _errno

from ._korva import error_codes

# The library's named codes, from the library itself: ErrorCode.ERR_OPEN == 3.
ErrorCode = enum.IntEnum("ErrorCode", error_codes(), module="korva")
ErrorCode.__doc__ = "The library's error codes by the names the command line prints (korva/errors.h)."


class Error(Exception):
    """A failure of the KORVA library.

    ``code`` is the number the command line exits with, ``name`` the constant
    it prints (``"ERR_OPEN"``); ``str(error)`` says what failed and why.
    """

    def __init__(self, code: int, name: str, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.name = name


class NotFoundError(Error, LookupError):
    """No member has the name, no member fits the mask, or an index is past the end."""


class MemberIndexError(NotFoundError, IndexError):
    """An index past the end of the archive's members (ERR_BOUNDS)."""


class NotAnArchiveError(Error):
    """The file is no archive of a known variant, its directory is cut short, or the
    variant has no such form."""


class FileError(Error, OSError):
    """A file could not be opened, read, made or written.

    When the system said why, ``errno``, ``strerror`` and ``filename`` are set
    as in Python's own OSError, ``str()`` reads as theirs ("[Errno 2] No such
    file or directory: 'a.viv'"), and the exception is the builtin subclass of
    its errno as well (korva.FileNotFoundError is a FileNotFoundError).
    """

    def __str__(self) -> str:
        text = super().__str__()
        told = getattr(self, "told", "")
        return text + "\n" + told if told else text


class FileNotFoundError(FileError, builtins.FileNotFoundError):
    """The file or a folder on its way does not exist (ENOENT)."""


class PermissionError(FileError, builtins.PermissionError):
    """The system refused the access (EACCES, EPERM)."""


class FileExistsError(FileError, builtins.FileExistsError):
    """A file that must be new exists (EEXIST), or would be lost to a new archive."""


class IsADirectoryError(FileError, builtins.IsADirectoryError):
    """The path names a folder (EISDIR)."""


class CancelledError(Error):
    """A progress callback asked to stop; nothing on the disk was changed."""


class ClosedArchiveError(Error, ValueError):
    """A call on an archive that is closed (ERR_FAILURE)."""


# The class of each code by its name; any other code is a plain Error.
_CLASSES = {
    "ERR_FILE_NAME": NotFoundError,
    "ERR_BOUNDS": MemberIndexError,
    "ERR_VIV": NotAnArchiveError,
    "ERR_NFILES": NotAnArchiveError,
    "ERR_DOFF": NotAnArchiveError,
    "ERR_FILE_DOFF": NotAnArchiveError,
    "ERR_FILE_SIZE": NotAnArchiveError,
    "ERR_OPEN": FileError,
    "ERR_READ": FileError,
    "ERR_WRITE": FileError,
    "ERR_CANCELLED": CancelledError,
    "ERR_EXISTS": FileExistsError,
}
# Each must be a name the library gives: a renamed code fails here, at import.
for _name in _CLASSES:
    ErrorCode[_name]

_BY_ERRNO = {
    _errno.ENOENT: FileNotFoundError,
    _errno.EACCES: PermissionError,
    _errno.EPERM: PermissionError,
    _errno.EEXIST: FileExistsError,
    _errno.EISDIR: IsADirectoryError,
}


def _error_for(code: int, name: str, message: str) -> Error:
    error = _CLASSES.get(name, Error)(code, name, message)
    if isinstance(error, builtins.FileExistsError):
        error.errno = _errno.EEXIST
    return error


def _os_error_for(code: int, name: str, number: int, reason: str, filename, told: str = "") -> FileError:
    """The exception of a failure the system caused: the class of its errno,
    built as OSError(errno, strerror, filename) is."""
    kind = _BY_ERRNO.get(number, FileError)
    error = kind.__new__(kind, number, reason, filename)
    OSError.__init__(error, number, reason, filename)
    error.code = code
    error.name = name
    error.told = told
    return error


for _class in (
    Error,
    NotFoundError,
    MemberIndexError,
    NotAnArchiveError,
    FileError,
    FileNotFoundError,
    PermissionError,
    FileExistsError,
    IsADirectoryError,
    CancelledError,
    ClosedArchiveError,
):
    _class.__module__ = "korva"
del _class, _name
