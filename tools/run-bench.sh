#!/bin/sh
# Builds the benchmark corpus once (into $1/bench-corpus) and runs every benchmark.
set -eu
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
corpus="$build/bench-corpus"
if [ ! -f "$corpus/MANIFEST.txt" ]; then
  mkdir -p "$corpus"
  if [ -f "$here/../shared/tools/make-bench-corpus.py" ]; then
    python3 "$here/../shared/tools/make-bench-corpus.py" "$corpus"
  else
    echo "bench corpus tool not found; corpus benchmarks will be skipped"
  fi
fi
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  KORVA_BENCH_CORPUS="$corpus" "$b"
done
