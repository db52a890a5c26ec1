"""Threads: the codec runs without the GIL, and an archive shared by threads stays whole."""

import threading

import korva
from conftest import make_archive, sample


def run_together(jobs):
    """Runs the callables on threads of their own, started at one moment; their results in order."""
    results = [None] * len(jobs)
    errors = []
    start = threading.Barrier(len(jobs))

    def work(i):
        try:
            start.wait()
            results[i] = jobs[i]()
        except BaseException as e:  # reported below, in the test's own thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return results


def test_four_threads_compress_as_one_after_another():
    inputs = [sample(1 << 20, seed=s) for s in range(4)]
    one_after_another = [korva.compress(data) for data in inputs]
    for _ in range(3):
        together = run_together([lambda data=data: korva.compress(data) for data in inputs])
        assert together == one_after_another
    decoded = run_together([lambda s=s: korva.decompress(s) for s in one_after_another])
    assert decoded == inputs


def test_threads_read_write_and_edit_one_archive(tmp_path):
    members = [("m%d" % i, sample(20000, seed=i)) for i in range(8)]
    path = make_archive(tmp_path / "a.viv", members, compress=True)
    with korva.Archive.open(path) as archive:

        def reader():
            return [archive.read(name) for name, _ in members]

        def writer(i):
            return lambda: archive.write(tmp_path / ("copy%d.viv" % i), korva.Form.ALIGNED)

        def editor():
            for i in range(20):
                archive.add("extra%d" % i, b"x" * i)
            archive.remove_matching("extra*")

        results = run_together([reader, reader, writer(0), writer(1), editor])
        assert results[0] == results[1] == [data for _, data in members]
        assert [m.name for m in archive] == [name for name, _ in members]
    # A copy was written between two edits: the members, and whatever extras
    # were there at that moment, each whole.
    for i in range(2):
        with korva.Archive.open(tmp_path / ("copy%d.viv" % i)) as copy:
            assert copy.form == korva.Form.ALIGNED
            names = [m.name for m in copy]
            assert names[: len(members)] == [name for name, _ in members]
            assert [copy.read(name) for name, _ in members] == [data for _, data in members]
            for name in names[len(members) :]:
                assert copy.read(name) == b"x" * int(name[len("extra") :])
