"""Exact lookups, removal by place, the layout, and members handed out in pieces."""

import io

import pytest

import korva
from conftest import make_archive

# Names that masks would read otherwise: a space, `*` and `?`, and a name twice.
NAMES = [("a b", b"1"), ("a*b", b"2"), ("a?b", b"3"), ("axb", b"4")]


@pytest.fixture
def archive(tmp_path):
    path = make_archive(tmp_path / "a.viv", NAMES)
    with korva.Archive(path, "a") as archive:
        (tmp_path / "again").write_bytes(b"5")
        archive.append_file("a*b", tmp_path / "again")
        archive.save(backup=False)
        yield archive


# (name, find_exact, index): masks are not read in a name.
EXACT = [
    ("a b", [0], 0),
    ("a*b", [1, 4], 1),
    (b"a?b", [2], 2),
    ("axb", [3], 3),
    ("a", [], None),
    ("A B", [], None),
]


@pytest.mark.parametrize("name,found,first", EXACT)
def test_exact_lookups(archive, name, found, first):
    assert archive.find_exact(name) == found
    if first is None:
        with pytest.raises(korva.NotFoundError) as raised:
            archive.index(name)
        assert isinstance(raised.value, LookupError) and raised.value.name == "ERR_FILE_NAME"
        assert name not in archive
    else:
        assert archive.index(name) == first
        assert archive[name].name == NAMES[first][0]
        assert name in archive


def test_a_mask_finds_more_than_the_exact_name(archive):
    assert archive.find("a?b") == [0, 1, 2, 3, 4]


def test_remove_at_deletes_only_that_member(archive, tmp_path):
    archive.remove_at(4)
    assert archive.find_exact("a*b") == [1]
    del archive[-1]
    del archive["a b"]
    assert [m.name for m in archive] == ["a*b", "a?b"]
    archive.save(backup=False)
    with korva.Archive(tmp_path / "a.viv") as again:
        assert [(m.name, again.read(m.name)) for m in again] == [("a*b", b"2"), ("a?b", b"3")]


def test_del_of_what_is_not_there(archive):
    with pytest.raises(korva.MemberIndexError):
        del archive[5]
    with pytest.raises(korva.NotFoundError):
        del archive["none"]
    with pytest.raises(TypeError, match="^an index must be int, not str$"):
        archive.remove_at("a b")
    assert len(archive) == 5


def test_the_layout_tells_the_file(archive, tmp_path):
    layout = archive.layout()
    size = (tmp_path / "a.viv").stat().st_size
    assert layout.file_length == size
    assert [(p.name, p.offset, p.size, p.compressed) for p in layout.members] == [
        (m.name, m.offset, m.size, m.compressed) for m in archive
    ]
    assert layout.members[1].raw_name == b"a*b"
    assert layout.start == archive[0].offset
    assert layout.data_bytes == 5
    assert layout.header_pad == layout.start - archive.header.data_offset
    assert layout.data_pad == size - (archive[4].offset + archive[4].size)
    assert layout.sum == archive.header.archive_size == size
    assert layout.header.count == 5


def test_the_layout_of_an_aligned_archive_counts_its_padding(tmp_path):
    path = make_archive(tmp_path / "b.viv", [("a", b"x" * 3), ("b", b"y" * 20)], form=korva.Form.ALIGNED)
    with korva.Archive(path) as archive:
        layout = archive.layout()
        assert [p.offset % 16 for p in layout.members] == [0, 0]
        first, second = layout.members
        # Between the two, and behind the last up to the file's end.
        assert layout.data_pad == (second.offset - first.offset - 3) + (layout.file_length - second.offset - 20)
        assert layout.data_pad > 0
        assert layout.sum == layout.file_length == path.stat().st_size


# Where read_into sends the bytes: a file object, or a callable.
@pytest.mark.parametrize("kind", ["file", "callable"])
def test_read_into(tmp_path, kind):
    data = bytes(range(256)) * 40000  # 10 MB: more than one piece
    path = make_archive(tmp_path / "big.viv", [("big", data), ("packed", korva.compress(data[:200000]))])
    with korva.Archive(path) as archive:
        pieces = []
        output = io.BytesIO() if kind == "file" else pieces.append
        assert archive.read_into("big", output) == len(data)
        got = output.getvalue() if kind == "file" else b"".join(pieces)
        assert got == data
        if kind == "callable":
            assert len(pieces) > 1 and max(map(len, pieces)) < len(data)
        stored, decoded = io.BytesIO(), io.BytesIO()
        assert archive.read_into(1, stored, decompress=False) == archive[1].size
        assert stored.getvalue() == archive.read(1, decompress=False)
        assert archive.read_into(1, decoded) == 200000
        assert decoded.getvalue() == data[:200000]


def test_read_into_refusals(archive):
    with pytest.raises(TypeError, match="must have a write"):
        archive.read_into(0, 5)

    def stop(piece):
        raise RuntimeError("the output is full")

    with pytest.raises(RuntimeError, match="the output is full"):
        archive.read_into(0, stop)
    # From inside the output, the archive itself cannot be called.
    with pytest.raises(korva.Error, match="from inside the output") as raised:
        archive.read_into(0, lambda piece: archive.read(1))
    assert raised.value.name == "ERR_FAILURE"
    with pytest.raises(korva.Error, match="from inside the output"):
        archive.read_into(0, lambda piece: archive.remove_at(1))
    assert len(archive) == 5
    # Afterwards it can be.
    assert archive.read(1) == b"2"


def test_extract_to(archive):
    outputs = {}

    def open_output(index, name):
        if name == "axb":
            return None  # passed over
        return outputs.setdefault(index, io.BytesIO())

    assert archive.extract_to("*", open_output) == []
    assert {i: o.getvalue() for i, o in outputs.items()} == {0: b"1", 1: b"2", 2: b"3", 4: b"5"}
    pieces = []
    assert archive.extract_to("a?b", lambda index, name: lambda piece: pieces.append((index, name, piece))) == []
    assert pieces == [(0, "a b", b"1"), (1, "a*b", b"2"), (2, "a?b", b"3"), (3, "axb", b"4"), (4, "a*b", b"5")]
    with pytest.raises(korva.NotFoundError):
        archive.extract_to("*.none", open_output)


def test_extract_to_passes_over_what_is_not_saved_and_decodes(tmp_path):
    stream = korva.compress(b"hello " * 1000)
    path = make_archive(tmp_path / "a.viv", [("packed", stream)])
    with korva.Archive(path) as archive:
        archive.add("new", b"not saved")
        got = {}
        skipped = archive.extract_to("*", lambda i, name: got.setdefault(name, io.BytesIO()))
        assert skipped == [("new", "it is not in the archive's file until the archive is saved")]
        assert got["packed"].getvalue() == b"hello " * 1000
        raw = io.BytesIO()
        archive.extract_to("packed", lambda i, name: raw, decompress=False)
        assert raw.getvalue() == stream


def test_extract_to_stops_at_an_exception(archive):
    opened = []

    def open_output(index, name):
        opened.append(index)
        if index == 2:
            raise KeyError("no room for it")
        return io.BytesIO()

    with pytest.raises(KeyError, match="no room for it"):
        archive.extract_to("*", open_output)
    assert opened == [0, 1, 2]
    with pytest.raises(korva.Error, match="from inside the output"):
        archive.extract_to("*", lambda index, name: archive.read(0))
    with pytest.raises(TypeError):
        archive.extract_to("*", None)


def test_a_member_not_saved_says_so_and_its_saved_namesake_reads(archive, tmp_path):
    (tmp_path / "six").write_bytes(b"6")
    archive.append_file("a b", tmp_path / "six")
    archive.add("axb", b"replaced, not saved")
    for key in (5, "axb"):
        for call in (lambda: archive.read(key), lambda: archive.read_into(key, io.BytesIO())):
            with pytest.raises(korva.Error, match="has no bytes in the file yet: save the archive first"):
                call()
    assert archive.find_exact("a b") == [0, 5]
    assert archive.read(0) == b"1"


def test_variants_and_forms_come_from_the_library():
    assert [v.name for v in korva.Variant] == ["BIGF", "BIG4", "BIGH", "C0FB"]
    assert [f.name for f in korva.Form] == ["PLAIN", "ALIGNED", "BIGVIV"]
    has = {(v.name, f.name) for v in korva.Variant for f in korva.Form if korva.variant_has_form(v, f)}
    assert ("BIGF", "BIGVIV") in has and ("C0FB", "PLAIN") in has
    assert ("C0FB", "ALIGNED") not in has and ("BIG4", "BIGVIV") not in has
    assert len(has) == 8


def test_a_member_tells_whether_its_bytes_are_in_the_file(tmp_path):
    path = tmp_path / "a.big"
    with korva.Archive(str(path), "x") as archive:
        archive.add("first", b"one")
        assert [m.in_file for m in archive.members] == [False]
        archive.save()
        assert [m.in_file for m in archive.members] == [True]
        archive.add("second", b"two")
        assert [m.in_file for m in archive.members] == [True, False]
        archive.save()
        layout_members = archive.layout().members
        assert [(m.name, m.in_file) for m in layout_members] == [("first", True), ("second", True)]
