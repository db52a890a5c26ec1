#!/usr/bin/env python3
"""The Python module against the C++ API, in the same run: a benchmark, not a test.

  - korva.compress / korva.decompress of every file of the benchmark corpus
    (tools/make-bench-corpus.py) against refpack_encode / refpack_decode of
    the same bytes in korva_python_bench_baseline; both timed around the calls
    alone, the two sides taking turns round by round;
  - the same work from 2 Python threads against 1 (the GIL is let go while
    the codec runs), in wall-clock time: only meaningful on 2 idle cores;
  - Archive.open and .members of an archive of 100,000 members against
    Archive::open and members() of the C++ API.

Prints the median of the rounds and the ratios. `make python-bench` builds
what it needs and runs it.
"""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys
import tempfile
import time

import korva


def timed(work):
    """Wall-clock seconds, for the work of several threads."""
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def cpu_timed(work):
    """CPU seconds of this thread (user and system), as the C++ side counts them:
    on a machine that others share, waiting for a CPU is left out of both."""
    start = time.thread_time()
    result = work()
    return time.thread_time() - start, result


def baseline(program, *args):
    out = subprocess.run([program, *args], check=True, capture_output=True, text=True).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}


def halves(datas):
    """Two lists of about the same number of bytes."""
    parts = ([], [])
    sizes = [0, 0]
    for data in sorted(datas, key=len, reverse=True):
        lighter = 0 if sizes[0] <= sizes[1] else 1
        parts[lighter].append(data)
        sizes[lighter] += len(data)
    return parts


def on_threads(pool, function, parts):
    return list(pool.map(lambda part: [function(d) for d in part], parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", required=True, help="korva_python_bench_baseline")
    parser.add_argument("--corpus", required=True, help="the folder of tools/make-bench-corpus.py")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--members", type=int, default=100000)
    args = parser.parse_args()

    names = sorted(n for n in os.listdir(args.corpus) if n != "MANIFEST.txt")
    paths = [os.path.join(args.corpus, n) for n in names]
    datas = []
    for path in paths:
        with open(path, "rb") as f:
            datas.append(f.read())
    total = sum(len(d) for d in datas)
    print("corpus: %d files, %.1f MB; %d rounds, medians; %d CPUs, load average %.1f"
          % (len(datas), total / 1e6, args.rounds, os.cpu_count(), os.getloadavg()[0]))
    print("Python against C++: CPU seconds of the calling thread; threads: wall-clock seconds")

    streams = [korva.compress(d) for d in datas]
    py_encode, py_decode, cc_encode, cc_decode = [], [], [], []
    for round_number in range(args.rounds):
        def python_side():
            # Each result is dropped before the next call, as on the C++ side.
            py_encode.append(cpu_timed(lambda: [len(korva.compress(d)) for d in datas])[0])
            py_decode.append(cpu_timed(lambda: [len(korva.decompress(s)) for s in streams])[0])

        def cpp_side():
            times = baseline(args.baseline, "codec", *paths)
            cc_encode.append(times["encode"])
            cc_decode.append(times["decode"])

        sides = (python_side, cpp_side) if round_number % 2 == 0 else (cpp_side, python_side)
        for side in sides:
            side()
    check = [korva.compress(d) for d in datas]
    assert check == streams, "the encoder gave other bytes in a later round"

    def line(what, py, cc):
        p, c = statistics.median(py), statistics.median(cc)
        print("%-28s Python %8.3f s   C++ %8.3f s   ratio %.3fx" % (what, p, c, p / c))

    line("compress (encode)", py_encode, cc_encode)
    line("decompress (decode)", py_decode, cc_decode)

    parts = halves(datas)
    stream_parts = halves(streams)
    one, two, one_d, two_d = [], [], [], []
    with concurrent.futures.ThreadPoolExecutor(1) as single, concurrent.futures.ThreadPoolExecutor(2) as pair:
        for _ in range(args.rounds):
            one.append(timed(lambda: on_threads(single, korva.compress, [datas]))[0])
            two.append(timed(lambda: on_threads(pair, korva.compress, parts))[0])
            one_d.append(timed(lambda: on_threads(single, korva.decompress, [streams]))[0])
            two_d.append(timed(lambda: on_threads(pair, korva.decompress, stream_parts))[0])
    for what, a, b in (("compress", one, two), ("decompress", one_d, two_d)):
        t1, t2 = statistics.median(a), statistics.median(b)
        print("%-28s 1 thread %8.3f s   2 threads %8.3f s   2/1 %.3fx" % (what + ", threads", t1, t2, t2 / t1))

    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "many.viv")
        with korva.Archive.create(path) as archive:
            for i in range(args.members):
                archive.add("data/folder%03d/member%06d.bin" % (i % 1000, i), b"m%d" % i, compress=False)
            archive.save(backup=False)
        py_list, cc_list = [], []
        for round_number in range(args.rounds):
            def python_list():
                def work():
                    with korva.Archive.open(path) as archive:
                        return archive.members
                took, members = cpu_timed(work)
                assert len(members) == args.members
                py_list.append(took)

            def cpp_list():
                times = baseline(args.baseline, "list", path)
                assert times["members"] == args.members
                cc_list.append(times["list"])

            for side in (python_list, cpp_list) if round_number % 2 == 0 else (cpp_list, python_list):
                side()
        line("open + list %d members" % args.members, py_list, cc_list)
    return 0


if __name__ == "__main__":
    sys.exit(main())
