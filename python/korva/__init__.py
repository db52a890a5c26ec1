"""BIG archives (.viv, .big: BIGF, BIG4, BIGH, C0FB) and RefPack compression.

    import korva
    with korva.Archive.open("game.viv") as archive:
        for member in archive:
            print(member.name, member.size, member.compressed)
        data = archive.read("art/car.fsh")          # decoded when RefPack
    packed = korva.compress(data)                   # what `korva -c` writes
    assert korva.decompress(packed) == data

Failures raise korva.Error (``.code``, ``.name`` as the command line prints
them) or one of its subclasses: NotFoundError, NotAnArchiveError, FileError,
CancelledError. compress, decompress, extract, save and write let other Python
threads run while they work.
"""

from ._errors import CancelledError, Error, FileError, NotAnArchiveError, NotFoundError
from ._korva import (
    MAX_COMPRESS_INPUT,
    Archive,
    Form,
    Header,
    Member,
    Variant,
    compress,
    decompress,
    error_message,
    error_name,
    is_refpack,
    version,
)

__version__ = version()

# Shown as korva.Archive, not korva._korva.Archive, in help() and in reprs.
for _class in (Archive, Form, Header, Member, Variant):
    _class.__module__ = "korva"
del _class

__all__ = [
    "Archive",
    "CancelledError",
    "Error",
    "FileError",
    "Form",
    "Header",
    "MAX_COMPRESS_INPUT",
    "Member",
    "NotAnArchiveError",
    "NotFoundError",
    "Variant",
    "compress",
    "decompress",
    "error_message",
    "error_name",
    "is_refpack",
    "version",
]
