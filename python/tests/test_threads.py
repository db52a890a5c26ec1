"""Threads: the codec runs without the GIL, and an archive shared by threads stays whole."""

import json
import subprocess
import sys
import threading

import pytest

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


def test_threads_stream_members_while_another_edits(tmp_path):
    members = [("m%d" % i, sample(30000, seed=i)) for i in range(6)]
    path = make_archive(tmp_path / "a.viv", members, compress=True)
    with korva.Archive.open(path) as archive:

        def streamer():
            got = {}
            archive.extract_to("m*", lambda index, name: got.setdefault(name, []).append)
            one = []
            archive.read_into("m3", one.append)
            return {name: b"".join(pieces) for name, pieces in got.items()}, b"".join(one)

        def editor():
            for i in range(20):
                archive.add("extra%d" % i, b"y" * i)
                del archive[len(archive) - 1]

        results = run_together([streamer, streamer, editor])
        for got, one in results[:2]:
            assert got == dict(members)
            assert one == members[3][1]
        assert [m.name for m in archive] == [name for name, _ in members]


# Two archives, each saved on a thread of its own with a progress callback that
# uses the other archive. The callbacks meet at a barrier on their first call,
# so that each is inside its own archive's save when it calls the other's.
# Run in a process of its own: a deadlock fails the test by the timeout
# instead of hanging the suite.
CROSSED_SAVES = r"""
import json, sys, threading
import korva

paths = sys.argv[1:3]
action = sys.argv[3]
archives = [korva.Archive.open(p) for p in paths]
for i, a in enumerate(archives):
    for k in range(12):
        a.add("m%d" % k, bytes([i, k]) * 500, compress=False)
meet = threading.Barrier(2, timeout=20)
outcome = [None, None]
seen = [[], []]

def save(i):
    me, other = archives[i], archives[1 - i]
    first = [True]

    def progress(done, total):
        if action == "read":
            if first[0]:
                first[0] = False
                meet.wait()
            seen[i].append((len(other), other.read("first")))
        elif first[0]:
            first[0] = False
            meet.wait()
            other.add("from%d" % i, b"x")

    try:
        me.save(backup=False, progress=progress)
        outcome[i] = "saved"
    except korva.Error as e:
        outcome[i] = [e.name, str(e)]

threads = [threading.Thread(target=save, args=(i,)) for i in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
checks = [[len(s), all(n == 13 and m == b"1" for n, m in s)] for i, s in enumerate(seen)]
names = [[m.name for m in a] for a in archives]
print(json.dumps({"outcome": outcome, "seen": checks, "names": names}))
"""


def crossed_saves(tmp_path, action):
    paths = [make_archive(tmp_path / name, [("first", b"1")]) for name in ("a.viv", "b.viv")]
    done = subprocess.run(
        [sys.executable, "-c", CROSSED_SAVES, *map(str, paths), action],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("round", range(3))
def test_two_saves_whose_callbacks_read_each_other_s_archive_both_finish(tmp_path, round):
    result = crossed_saves(tmp_path, "read")
    assert result["outcome"] == ["saved", "saved"]
    # Every call of each callback read the other archive: 13 members, one call
    # for each.
    assert result["seen"] == [[13, True], [13, True]]
    for path in ("a.viv", "b.viv"):
        with korva.Archive.open(tmp_path / path) as archive:
            assert len(archive) == 13


def test_two_saves_whose_callbacks_change_each_other_s_archive_end_with_one_refused(tmp_path):
    result = crossed_saves(tmp_path, "change")
    outcome = result["outcome"]
    # The change that would have closed the circle is refused, and says why;
    # its save stops with it. The other change waits for that save to end.
    refused = [i for i in range(2) if outcome[i] != "saved"]
    assert len(refused) == 1, outcome
    (i,) = refused
    name, text = outcome[i]
    assert name == "ERR_FAILURE"
    assert "came from inside a progress callback" in text
    assert "would wait" in text
    # The other change was made once the refused save had ended, and the
    # save that made it went on.
    assert outcome[1 - i] == "saved"
    assert "from%d" % (1 - i) in result["names"][i]
    assert "from%d" % i not in result["names"][1 - i]
