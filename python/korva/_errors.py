"""The exceptions of korva: every failure of the library is one of these."""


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


class NotAnArchiveError(Error):
    """The file is no archive of a known variant, its directory is cut short, or the
    variant has no such form."""


class FileError(Error, OSError):
    """A file could not be opened, read, made or written."""


class CancelledError(Error):
    """A progress callback asked to stop; nothing on the disk was changed."""


# The codes of korva/errors.h by the class that stands for them.
_CLASSES = {
    10: NotFoundError,  # ERR_FILE_NAME
    11: NotFoundError,  # ERR_BOUNDS
    -1: NotFoundError,
    5: NotAnArchiveError,  # ERR_VIV
    6: NotAnArchiveError,  # ERR_NFILES
    7: NotAnArchiveError,  # ERR_DOFF
    8: NotAnArchiveError,  # ERR_FILE_DOFF
    9: NotAnArchiveError,  # ERR_FILE_SIZE
    3: FileError,  # ERR_OPEN
    4: FileError,  # ERR_READ
    12: FileError,  # ERR_WRITE
    17: CancelledError,
}


def _error_for(code: int, name: str, message: str) -> Error:
    return _CLASSES.get(code, Error)(code, name, message)


for _class in (Error, NotFoundError, NotAnArchiveError, FileError, CancelledError):
    _class.__module__ = "korva"
