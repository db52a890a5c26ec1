"""What a stream declares never decides what memory is taken, and a stream that
stops short is told: decompress and extract against streams that lie."""

import subprocess
import sys
import textwrap

import pytest

import korva
from conftest import make_archive

# A four-byte size field that declares 4 GiB - 1, then a stop with three
# literals and bytes enough that the header is not refused outright.
LYING = b"\x90\xfb\xff\xff\xff\xff" + b"\xff" * (1 << 24)
# Streams cut short, as a member whose stored bytes were cut would be.
CUT = [
    ("stop after four literals", bytes.fromhex("10FB001000E041424344FC"), b"ABCD"),
    ("no stop", bytes.fromhex("10FB001000E041424344"), b"ABCD"),
    ("the header alone", bytes.fromhex("10FB001000"), b""),
    ("16 MiB declared, nothing made", b"\x10\xfb\xff\xff\xff", b""),
]


@pytest.mark.parametrize("what,stream,made", CUT, ids=[c[0] for c in CUT])
def test_a_short_stream_raises_unless_asked_not_to(what, stream, made):
    with pytest.raises(korva.Error) as raised:
        korva.decompress(stream)
    assert raised.value.code == 15  # ERR_FORMAT
    assert "stops short" in str(raised.value)
    declared = int.from_bytes(stream[2:5], "big")
    lenient = korva.decompress(stream, strict=False)
    assert len(lenient) == declared
    assert lenient[: len(made)] == made
    assert lenient[len(made):] == bytes(declared - len(made))


def test_a_declared_size_past_max_size_raises_before_anything_is_made():
    complete = korva.compress(b"abcdefgh" * 1000)
    assert korva.decompress(complete, max_size=8000) == b"abcdefgh" * 1000
    with pytest.raises(korva.Error) as raised:
        korva.decompress(complete, max_size=7999)
    assert raised.value.code == 14  # ERR_SIZE
    assert "max_size" in str(raised.value)
    with pytest.raises(ValueError):
        korva.decompress(complete, max_size=-1)


def test_a_lying_header_takes_no_memory_for_its_claim():
    # In a process of its own under an address-space limit far below the 4 GiB
    # the header declares: decompress must raise korva.Error, not MemoryError
    # from an allocation of the declared size, and not die.
    script = textwrap.dedent(
        """
        import resource, sys
        import korva
        limit = 1 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        data = b"\\x90\\xfb\\xff\\xff\\xff\\xff" + b"\\xff" * (1 << 24)
        for kwargs in ({}, {"max_size": 1 << 20}):
            try:
                korva.decompress(data, **kwargs)
            except korva.Error as e:
                print(e.code)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=_same_path())
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["15", "14"]


def _same_path():
    import os

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    return env


def test_extract_names_members_written_otherwise_than_asked(tmp_path):
    damaged = bytes.fromhex("10FB00000A190561FC")  # a copy from before the output
    short = bytes.fromhex("10FB001000E041424344FC")
    archive_path = make_archive(tmp_path / "m.big", [("fine.txt", b"plain"), ("bad.fsh", damaged),
                                                     ("cut.fsh", short)])
    with korva.Archive.open(archive_path) as archive:
        told = archive.extract("*", tmp_path / "out")
    assert (tmp_path / "out" / "fine.txt").read_bytes() == b"plain"
    assert (tmp_path / "out" / "bad.fsh").read_bytes() == damaged
    assert (tmp_path / "out" / "cut.fsh").read_bytes() == b"ABCD" + bytes(4092)
    reasons = dict(told)
    assert set(reasons) == {"bad.fsh", "cut.fsh"}
    assert "damaged" in reasons["bad.fsh"] and "stored" in reasons["bad.fsh"]
    assert "stops short" in reasons["cut.fsh"] and "4 of the 4096" in reasons["cut.fsh"]
