"""An archive made empty in the BIGVIV form keeps that form: when saved, when
opened again, and when members are added to it later."""

import korva
from conftest import run_korva

# A BIGVIV archive without members: the header (its size 32 little-endian, no
# members, the data offset 24), the L222 record and 8 bytes of padding.
EMPTY_BIGVIV = (b"BIGF" + bytes([32, 0, 0, 0]) + bytes(4) + bytes([0, 0, 0, 24]) + b"L222" + bytes([0, 0, 0, 2])
                + bytes(8))


def test_a_new_empty_bigviv_archive_is_saved_and_opened_as_bigviv(tmp_path):
    path = tmp_path / "ed.viv"
    with korva.Archive.create(path, korva.Variant.BIGF, korva.Form.BIGVIV) as archive:
        archive.save()
    assert path.read_bytes() == EMPTY_BIGVIV
    with korva.Archive.open(path) as archive:
        assert archive.form == korva.Form.BIGVIV
        header = archive.header
        assert header.form == korva.Form.BIGVIV
        assert header.size_little_endian
        assert header.archive_size == 32
        assert header.size_ok
        assert header.trailer == b"L222\x00\x00\x00\x02"
        assert len(archive) == 0


def test_a_member_added_to_it_later_keeps_the_form(tmp_path):
    path = tmp_path / "ed.viv"
    with korva.Archive.create(path, korva.Variant.BIGF, korva.Form.BIGVIV) as archive:
        archive.save()
    with korva.Archive.open(path) as archive:
        archive.add("a.txt", b"abc", compress=False)
        archive.save()
    data = path.read_bytes()
    assert data[4:8] == len(data).to_bytes(4, "little")
    with korva.Archive.open(path) as archive:
        assert archive.form == korva.Form.BIGVIV
        assert archive.read("a.txt") == b"abc"


def test_the_program_reads_the_module_s_empty_bigviv_archive_as_bigviv(tmp_path, korva_program):
    path = tmp_path / "ed.viv"
    with korva.Archive.create(path, korva.Variant.BIGF, korva.Form.BIGVIV) as archive:
        archive.save()
    (tmp_path / "b.txt").write_bytes(b"bbbb")
    assert run_korva(korva_program, "-a", "ed.viv", "b.txt", cwd=tmp_path) == 0
    with korva.Archive.open(path) as archive:
        assert archive.form == korva.Form.BIGVIV
        assert [m.name for m in archive] == ["b.txt"]
