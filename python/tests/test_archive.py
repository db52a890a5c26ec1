"""Archives through the module: round trips, lookups, edits, conversions, extraction."""

import enum
import os
import pickle
import struct

import pytest

import korva
from conftest import make_archive, sample

SIZES = [0, 1, 3, 4, 1 << 20]
NAMES = ["plain.txt", "art/cars/b.fsh", "with space/and more.txt", b"latin-\xe9\xff.txt"]


def as_bytes(name):
    return name if isinstance(name, bytes) else name.encode("utf-8")


@pytest.mark.parametrize("compress", [False, True], ids=["stored", "compressed"])
@pytest.mark.parametrize("size", SIZES)
def test_round_trip_of_sizes_and_names(tmp_path, size, compress):
    path = tmp_path / "a.viv"
    contents = {as_bytes(name): sample(size, seed=i) for i, name in enumerate(NAMES)}
    with korva.Archive.create(path) as archive:
        for name in NAMES:
            archive.add(name, contents[as_bytes(name)], compress=compress)
        assert len(archive) == len(NAMES)
        archive.save()
    with korva.Archive.open(path) as archive:
        assert [m.raw_name for m in archive] == [as_bytes(n) for n in NAMES]
        # Bytes that are not UTF-8 come back in str as surrogates, and the str
        # finds the member again.
        assert archive[3].name == "latin-\udce9\udcff.txt"
        assert archive[3].name in archive
        for member in archive.members:
            data = contents[member.raw_name]
            assert archive.read(member.raw_name) == data
            assert archive.read(member.name) == data
            assert member.decoded_size == (len(data) if member.compressed else 0)
            if member.compressed:
                assert korva.decompress(archive.read(member.name, decompress=False)) == data
            else:
                assert member.size == len(data)
        # A megabyte of text is stored compressed when asked, and only then.
        if size == 1 << 20:
            assert all(m.compressed == compress for m in archive)
            if compress:
                assert all(m.size < size // 2 for m in archive)


@pytest.mark.parametrize(
    "variant,form",
    [
        (korva.Variant.BIGF, korva.Form.PLAIN),
        (korva.Variant.BIGF, korva.Form.ALIGNED),
        (korva.Variant.BIGF, korva.Form.BIGVIV),
        (korva.Variant.BIG4, korva.Form.PLAIN),
        (korva.Variant.BIGH, korva.Form.ALIGNED),
        (korva.Variant.C0FB, korva.Form.PLAIN),
    ],
)
def test_variants_and_forms_are_written_and_read_back(tmp_path, variant, form):
    path = make_archive(tmp_path / "a.big", [("one.txt", b"first"), ("two.txt", b"second!")], variant, form)
    with korva.Archive.open(path) as archive:
        header = archive.header
        assert (header.variant, header.form) == (variant, form)
        assert (archive.variant, archive.form) == (variant, form)
        assert header.count == 2 and header.size_ok
        assert header.file_length == os.path.getsize(path)
        assert archive.read("two.txt") == b"second!"
        if form == korva.Form.ALIGNED:
            assert all(m.offset % 16 == 0 for m in archive)


def test_variants_and_forms_are_python_enums():
    assert list(korva.Variant) == [korva.Variant.BIGF, korva.Variant.BIG4, korva.Variant.BIGH, korva.Variant.C0FB]
    assert list(korva.Form) == [korva.Form.PLAIN, korva.Form.ALIGNED, korva.Form.BIGVIV]
    assert (len(korva.Variant), len(korva.Form)) == (4, 3)
    for kind, names in ((korva.Variant, ["BIGF", "BIG4", "BIGH", "C0FB"]), (korva.Form, ["PLAIN", "ALIGNED", "BIGVIV"])):
        assert issubclass(kind, enum.Enum)
        assert [member.name for member in kind] == names
        assert [member.value for member in kind] == list(range(len(names)))
        assert [kind[name] for name in names] == [kind(i) for i in range(len(names))] == list(kind)
        assert kind.__module__ == "korva"
        assert pickle.loads(pickle.dumps(list(kind))) == list(kind)
    assert repr(korva.Variant.BIG4) == "<Variant.BIG4: 1>"


def test_the_plain_header_says_what_the_file_holds(tmp_path):
    path = make_archive(tmp_path / "a.viv", [("ab", b"xyz")])
    data = path.read_bytes()
    header = korva.Archive.open(path).header
    # 16 bytes of header, one record of offset, size and "ab\0".
    assert header.data_offset == 16 + 4 + 4 + 3 == header.directory_end
    assert header.size_field == len(data) == header.archive_size
    assert data[:4] == b"BIGF" and data[header.data_offset :] == b"xyz"
    assert header.trailer == b""


def test_a_form_the_variant_lacks_is_refused_and_nothing_is_made(tmp_path):
    with pytest.raises(korva.NotAnArchiveError) as raised:
        korva.Archive.create(tmp_path / "c.big", korva.Variant.C0FB, korva.Form.BIGVIV)
    assert raised.value.name == "ERR_VIV"
    assert not (tmp_path / "c.big").exists()
    with korva.Archive.create(tmp_path / "d.big", korva.Variant.C0FB) as archive:
        with pytest.raises(korva.NotAnArchiveError):
            archive.form = korva.Form.ALIGNED
        assert archive.form == korva.Form.PLAIN


def test_lookup_by_name_index_slice_and_mask(tmp_path):
    loose = tmp_path / "loose.txt"
    loose.write_bytes(b"again")
    path = make_archive(tmp_path / "a.viv", [("a.txt", b"1"), ("b a.txt", b"2"), ("*.txt", b"3")])
    with korva.Archive.open(path) as archive:
        archive.append_file("a.txt", loose, compress=False)
        archive.save()
        assert [m.name for m in archive] == ["a.txt", "b a.txt", "*.txt", "a.txt"]
        # Names with a space or a mask character are names, not masks, here.
        assert archive.read("b a.txt") == b"2"
        assert archive.read("*.txt") == b"3"
        assert archive["a.txt"].offset == archive[0].offset
        assert archive.read(-1) == b"again"
        assert [m.name for m in archive[1:3]] == ["b a.txt", "*.txt"]
        assert [m.name for m in archive[::2]] == ["a.txt", "*.txt"]
        assert archive.find("a.txt") == [0, 3]
        assert archive.find("*.txt") == [0, 1, 2, 3]
        assert archive.find("b* x") == [1]
        assert "A.TXT" not in archive and 5 not in archive
        with pytest.raises(IndexError):
            archive[4]
        with pytest.raises(korva.NotFoundError):
            archive["missing"]


def test_replace_remove_and_remove_matching(tmp_path):
    new = tmp_path / "new.bin"
    new.write_bytes(b"replaced " * 100)
    path = make_archive(tmp_path / "a.viv", [("x.fsh", b"x"), ("y.fsh", b"y"), ("z.txt", b"z"), ("w.txt", b"w")])
    with korva.Archive.open(path) as archive:
        archive.replace("y.fsh", new)
        archive.remove("z.txt")
        assert archive.remove_matching("*.fsh w.none") == 2
        archive.add("x.fsh", b"back", compress=False)
        archive.save()
        assert [m.name for m in archive] == ["w.txt", "x.fsh"]
        archive.replace(0, new, compress=False)
        archive.save()
    with korva.Archive.open(path) as archive:
        assert archive.read("w.txt") == new.read_bytes()
        assert archive.read("x.fsh") == b"back"


def test_write_converts_a_copy_and_leaves_the_archive(tmp_path):
    path = make_archive(tmp_path / "a.viv", [("m.txt", sample(5000))], compress=True)
    before = path.read_bytes()
    with korva.Archive.open(path) as archive:
        archive.write(tmp_path / "b.viv", korva.Form.BIGVIV)
        archive.write(str(tmp_path / "c.viv"))
        assert archive.form == korva.Form.PLAIN
    assert path.read_bytes() == before
    assert (tmp_path / "c.viv").read_bytes() == before
    with korva.Archive.open(tmp_path / "b.viv") as copy:
        assert copy.form == korva.Form.BIGVIV
        assert copy.header.trailer[:4] == b"L222"
        assert copy.read("m.txt") == sample(5000)


def test_extract_writes_decoded_files_and_names_the_ones_it_skips(tmp_path):
    path = make_archive(
        tmp_path / "a.viv",
        [("art/car.fsh", sample(3000)), ("../evil.txt", b"no"), ("/abs.txt", b"no"), ("ok.txt", b"yes")],
        compress=True,
    )
    out = tmp_path / "out"
    with korva.Archive.open(path) as archive:
        skipped = archive.extract(folder=out)
        assert sorted(name for name, _ in skipped) == ["../evil.txt", "/abs.txt"]
        assert all(reason for _, reason in skipped)
        assert (out / "art" / "car.fsh").read_bytes() == sample(3000)
        assert archive.extract("ok.txt", out / "stored", decompress=False) == []
        assert (out / "stored" / "ok.txt").read_bytes() == archive.read("ok.txt", decompress=False)
        with pytest.raises(korva.NotFoundError):
            archive.extract("*.none", out)
    assert not (tmp_path / "evil.txt").exists()


def test_extract_of_a_member_not_yet_saved_skips_it_until_the_save(tmp_path):
    with korva.Archive.create(tmp_path / "a.viv") as archive:
        archive.add("new.txt", b"abc", compress=False)
        skipped = archive.extract("*", tmp_path / "out")
        assert skipped == [("new.txt", "it is not in the archive's file until the archive is saved")]
        assert not (tmp_path / "out" / "new.txt").exists()
        archive.save()
        assert archive.extract("*", tmp_path / "saved") == []
        assert (tmp_path / "saved" / "new.txt").read_bytes() == b"abc"


DAMAGED = bytes([0x10, 0xFB, 0, 0, 10, 0x00, 0x05, 0xFC])  # copies from before its output's start


@pytest.mark.parametrize("threads", [1, 3])
def test_check_names_each_problem_in_member_order(tmp_path, threads):
    sound = make_archive(tmp_path / "sound.viv", [("a.txt", sample(3000)), ("b.txt", b"plain")], compress=True)
    with korva.Archive.open(sound) as archive:
        assert archive.check(threads=threads) == []
    # Laid out here, as another program may have written it: a damaged stream
    # and a name twice.
    members = [(b"ok.txt", b"fine"), (b"bad.fsh", DAMAGED), (b"ok.txt", b"again")]
    directory_size = 16 + sum(8 + len(name) + 1 for name, _ in members)
    records, offset = b"", directory_size
    for name, data in members:
        records += struct.pack(">II", offset, len(data)) + name + b"\0"
        offset += len(data)
    bad = tmp_path / "bad.viv"
    bad.write_bytes(b"BIGF" + struct.pack(">III", offset, len(members), directory_size) + records +
                    b"".join(data for _, data in members))
    with korva.Archive.open(bad) as archive:
        problems = archive.check(threads=threads)
    assert [(p["kind"], p["member"], p["name"], p["other"]) for p in problems] == [
        ("damaged-stream", 1, "bad.fsh", None),
        ("duplicate-name", 2, "ok.txt", 0),
    ]
    assert all(p["text"] for p in problems)


def test_check_of_a_closed_archive_is_refused(tmp_path):
    archive = korva.Archive.open(make_archive(tmp_path / "a.viv", [("a.txt", b"a")]))
    archive.close()
    with pytest.raises(ValueError):
        archive.check()


def test_salvage_reads_what_a_cut_archive_holds_whole_and_changes_nothing(tmp_path):
    whole = make_archive(tmp_path / "whole.viv", [("a.txt", b"alpha"), ("b.txt", b"bravo"), ("c.txt", b"charlie")])
    data = whole.read_bytes()
    cut = tmp_path / "cut.viv"
    cut.write_bytes(data[: len(data) - 3])  # c.txt loses its last bytes
    # An ordinary open takes the wrong size for the only fault, and lists all three.
    with korva.Archive.open(cut) as archive:
        assert not archive.header.size_ok
        assert len(archive.members) == 3
    with korva.Archive.open(cut, salvage=True) as archive:
        assert archive.salvaged
        assert [m.name for m in archive.members] == ["a.txt", "b.txt"]
        assert archive.read(1) == b"bravo"
        assert archive.left_out == [
            {"kind": "out-of-file", "record": 2, "last": 2, "name": "c.txt",
             "reason": "its bytes run past the end of the file"},
        ]
        with pytest.raises(korva.Error):
            archive.add("d.txt", b"delta")
        with pytest.raises(korva.Error):
            archive.save(backup=False)
    assert cut.read_bytes() == data[: len(data) - 3]
    with korva.Archive(cut, salvage=True) as archive:
        assert len(archive.left_out) == 1
    with pytest.raises(ValueError):
        korva.Archive(cut, "a", salvage=True)
    with korva.Archive.open(whole) as archive:
        assert not archive.salvaged
        assert archive.left_out == []
