"""BIG archives (.viv, .big: BIGF, BIG4, BIGH, C0FB) and RefPack compression.

    import korva
    with korva.Archive("game.viv") as archive:        # mode "r"; also "a", "x", "w"
        for member in archive:
            print(member.name, member.size, member.compressed)
        data = archive.read("art/car.fsh")          # decoded when RefPack
    packed = korva.compress(data, level="best")     # STANDARD: what `korva -c` writes
    assert korva.decompress(packed) == data

Failures raise korva.Error (``.code``, ``.name`` as the command line prints
them) or one of its subclasses: NotFoundError (a LookupError), MemberIndexError
(an IndexError), NotAnArchiveError, FileError (an OSError), CancelledError and
ClosedArchiveError (a ValueError). A file the system refused raises
korva.FileNotFoundError, PermissionError, FileExistsError or IsADirectoryError,
each the builtin of that name too, with ``errno`` and ``filename``; another
errno a FileError with them. Arguments of the wrong type or value raise
TypeError or ValueError. compress, decompress, extract, save and write let
other Python threads run while they work.
"""

from . import _errors
from ._errors import (
    CancelledError,
    ClosedArchiveError,
    Error,
    ErrorCode,
    FileError,
    MemberIndexError,
    NotAnArchiveError,
    NotFoundError,
)
from ._korva import (
    MAX_COMPRESS_INPUT,
    Archive,
    Form,
    Header,
    Layout,
    Level,
    Member,
    Variant,
    compress,
    decompress,
    error_codes,
    error_message,
    error_name,
    is_refpack,
    variant_has_form,
    version,
)

# The OSError kinds, reached as korva.FileNotFoundError and so on. They are
# left out of __all__: `from korva import *` would hide the builtins of the
# same names behind them, and an `except FileNotFoundError` would then miss
# the builtin's own raises.
FileNotFoundError = _errors.FileNotFoundError
PermissionError = _errors.PermissionError
FileExistsError = _errors.FileExistsError
IsADirectoryError = _errors.IsADirectoryError

__version__ = version()

# Shown as korva.Archive, not korva._korva.Archive, in help() and in reprs.
for _class in (Archive, Header, Layout, Member):
    _class.__module__ = "korva"
del _class

__all__ = [
    "Archive",
    "CancelledError",
    "ClosedArchiveError",
    "Error",
    "ErrorCode",
    "FileError",
    "Form",
    "Header",
    "Layout",
    "Level",
    "MAX_COMPRESS_INPUT",
    "Member",
    "MemberIndexError",
    "NotAnArchiveError",
    "NotFoundError",
    "Variant",
    "compress",
    "decompress",
    "error_codes",
    "error_message",
    "error_name",
    "is_refpack",
    "variant_has_form",
    "version",
]
