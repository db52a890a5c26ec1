#!/bin/sh
# tools/run-bench.sh and tools/make-bench-corpus.py, with stand-in benchmark
# programs: a run with nothing to measure fails and says why, every program gets
# the corpus and the arguments, a program's error fails the run, a corpus that
# cannot be made fails it, and the corpus is the same bytes for the same seed.
# Usage: bench_tools_test.sh <source folder>
set -eu
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  echo "--- stdout:" >&2
  cat "$scratch/out" >&2
  echo "--- stderr:" >&2
  cat "$scratch/err" >&2
  failures=$((failures + 1))
}
run() {
  code=0
  "$@" >"$scratch/out" 2>"$scratch/err" || code=$?
}
# A stand-in benchmark program in $1/bench whose body is $2.
program() {
  mkdir -p "$1/bench"
  printf '#!/bin/sh\n%s\n' "$2" >"$1/bench/stand_in_bench"
  chmod +x "$1/bench/stand_in_bench"
}

# Nothing to run: no corpus is made either.
mkdir -p "$scratch/none/bench"
run sh "$src/tools/run-bench.sh" "$scratch/none"
[ "$code" -ne 0 ] || fail "no benchmark programs, yet exit code 0"
grep -q '^run-bench: no benchmark programs in .*Google Benchmark' "$scratch/err" || fail "no benchmark programs: not said"
[ ! -e "$scratch/none/bench-corpus" ] || fail "no benchmark programs, yet a corpus was made"

# A program that works: it is handed the corpus folder and the arguments.
good=$scratch/good
program "$good" 'echo "corpus=$KORVA_BENCH_CORPUS args=$*"'
run sh "$src/tools/run-bench.sh" "$good" --benchmark_filter=Corpus --benchmark_min_time=0.01
[ "$code" -eq 0 ] || fail "a working program: exit code $code"
grep -qx "corpus=$good/bench-corpus args=--benchmark_filter=Corpus --benchmark_min_time=0.01" "$scratch/out" ||
  fail "the program did not get the corpus and the arguments"
corpus=$good/bench-corpus
names=$(grep -v '^#' "$corpus/MANIFEST.txt" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$names" = "audio.pcm db.sqlite image.rgba random.bin repetitive.bin src.tar text.txt x86.bin " ] ||
  fail "MANIFEST.txt lists: $names"
[ "$(ls "$corpus" | sort | tr '\n' ' ')" = "MANIFEST.txt $names" ] || fail "the corpus folder holds: $(ls "$corpus")"
total=0
grep -v '^#' "$corpus/MANIFEST.txt" >"$scratch/listed"
while read -r size digest name; do
  actual=$(wc -c <"$corpus/$name" | tr -d ' ')
  [ "$actual" = "$size" ] || fail "$name is $actual bytes, MANIFEST.txt says $size"
  [ "$size" -lt 16777216 ] || fail "$name is $size bytes: too large for RefPack"
  [ "$size" -gt 1000000 ] || fail "$name is only $size bytes"
  [ "$(sha256sum "$corpus/$name" | cut -d' ' -f1)" = "$digest" ] || fail "$name does not match its SHA-256"
  total=$((total + size))
done <"$scratch/listed"
[ "$total" -gt 30000000 ] && [ "$total" -lt 50000000 ] || fail "the corpus is $total bytes"

# Made once: a second run leaves the files as they are.
touch -d '2001-01-01' "$corpus/text.txt"
run sh "$src/tools/run-bench.sh" "$good"
[ "$code" -eq 0 ] || fail "second run: exit code $code"
grep -q 'is up to date' "$scratch/out" || fail "second run: the corpus was not taken as up to date"
[ "$(date -r "$corpus/text.txt" +%Y)" = 2001 ] || fail "second run: text.txt was written again"

# A changed file makes the corpus again, the same bytes as before.
cp "$corpus/MANIFEST.txt" "$scratch/first-manifest"
printf 'x' >>"$corpus/random.bin"
run sh "$src/tools/run-bench.sh" "$good"
[ "$code" -eq 0 ] || fail "after a change: exit code $code"
[ "$(date -r "$corpus/text.txt" +%Y)" != 2001 ] || fail "after a change: the corpus was not made again"
cmp -s "$corpus/MANIFEST.txt" "$scratch/first-manifest" || fail "the same seed made other bytes the second time"
[ "$(wc -c <"$corpus/random.bin" | tr -d ' ')" = 2097152 ] || fail "random.bin is still the changed one"

# A program that reports an error, or fails, fails the run.
program "$good" "echo \"BM_EncodeCorpus   ERROR OCCURRED: 'no corpus'\""
run sh "$src/tools/run-bench.sh" "$good"
[ "$code" -ne 0 ] || fail "a program that reports an error, yet exit code 0"
grep -q 'stand_in_bench reported errors' "$scratch/err" || fail "the reported error was not said"
program "$good" 'exit 3'
run sh "$src/tools/run-bench.sh" "$good"
[ "$code" -ne 0 ] || fail "a program that exits with 3, yet exit code 0"
grep -q 'stand_in_bench failed (exit code 3)' "$scratch/err" || fail "the program's failure was not said"

# A corpus folder that holds something else is left alone, and the run fails.
odd=$scratch/odd
program "$odd" 'echo ran'
mkdir -p "$odd/bench-corpus"
echo "keep me" >"$odd/bench-corpus/notes.txt"
run sh "$src/tools/run-bench.sh" "$odd"
[ "$code" -ne 0 ] || fail "a corpus that cannot be made, yet exit code 0"
grep -q 'could not be made' "$scratch/err" || fail "the corpus failure was not said"
! grep -q '^ran$' "$scratch/out" || fail "the program ran without a corpus"
[ "$(cat "$odd/bench-corpus/notes.txt")" = "keep me" ] || fail "another file in the corpus folder was touched"

# Another seed gives other bytes (checked on the quick files).
run python3 -c "
import runpy, sys
corpus = runpy.run_path(sys.argv[1], run_name='corpus')
for make in (corpus['make_random'], corpus['make_repetitive'], corpus['make_image']):
    if make(1) == make(2) or make(1) != make(1):
        sys.exit(make.__name__ + ': seed 1 and 2 give the same bytes, or seed 1 two different ones')
" "$src/tools/make-bench-corpus.py"
[ "$code" -eq 0 ] || fail "seeds"

[ "$failures" -eq 0 ] || exit 1
echo "bench tools: all checks passed"
