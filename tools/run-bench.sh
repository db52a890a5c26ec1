#!/bin/sh
# Makes the benchmark corpus (into $1/bench-corpus, once per version of the
# generator) and runs every benchmark in $1/bench; any further arguments go to
# each benchmark program (e.g. --benchmark_filter=Corpus).
#
# Fails when there is nothing to measure: no benchmark programs (Google
# Benchmark was not found when the build was configured), no corpus, or a
# benchmark that reports an error (such as one that found no corpus, or an
# encoder whose output changed).
set -eu
build=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
corpus="$build/bench-corpus"

programs=
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] && programs="$programs $b"
done
if [ -z "$programs" ]; then
  echo "run-bench: no benchmark programs in $build/bench: Google Benchmark (Debian: libbenchmark-dev)" \
    "was not found when $build was configured, or KORVA_BENCH is OFF" >&2
  exit 1
fi

if ! python3 "$here/tools/make-bench-corpus.py" "$corpus"; then
  echo "run-bench: the benchmark corpus could not be made in $corpus" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for b in $programs; do
  echo "== $(basename "$b")"
  # The program's own exit code, which a pipe into tee would hide.
  { rc=0; KORVA_BENCH_CORPUS="$corpus" "$b" "$@" || rc=$?; echo $rc >"$scratch/rc"; } | tee "$scratch/log"
  if [ "$(cat "$scratch/rc")" != 0 ]; then
    echo "run-bench: $(basename "$b") failed (exit code $(cat "$scratch/rc"))" >&2
    status=1
  elif grep -q 'ERROR OCCURRED' "$scratch/log"; then
    echo "run-bench: $(basename "$b") reported errors" >&2
    status=1
  fi
done
exit $status
