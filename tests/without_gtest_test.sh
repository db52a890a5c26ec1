#!/bin/sh
# Where GoogleTest is missing, configuring through the Makefile still succeeds
# (korva needs no test framework), says once which package the tests need, and
# `make test` then fails with that advice instead of passing with no tests.
# CMAKE_DISABLE_FIND_PACKAGE_GTest stands in for a machine without it.
# Usage: without_gtest_test.sh <source folder> <cmake> <make>
set -u
src=$1
cmake=$2
make=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# This may run under a make of its own (make test): its flags and variables
# must not reach the make run here.
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
advice='GoogleTest not found (Debian: libgtest-dev): the tests cannot be built'
run_make() {
  "$make" --no-print-directory -C "$src" "$@" BUILD="$scratch/build" CMAKE="$cmake" KORVA_BENCH=OFF \
    CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
}

code=0
run_make configure >"$scratch/configure.out" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "configure without GoogleTest ended with exit code $code: $(cat "$scratch/configure.out")"
[ "$(grep -c 'GoogleTest' "$scratch/configure.out")" -eq 1 ] ||
  fail "configure does not say exactly once that GoogleTest is missing: $(cat "$scratch/configure.out")"
grep -qF "$advice" "$scratch/configure.out" || fail "configure does not name the package: $(cat "$scratch/configure.out")"

code=0
run_make test >"$scratch/test.out" 2>"$scratch/test.err" || code=$?
[ "$code" -ne 0 ] || fail "make test without GoogleTest succeeded: $(cat "$scratch/test.out")"
grep -qxF "$advice" "$scratch/test.err" || fail "make test does not say what to install: $(cat "$scratch/test.err")"
# It fails before building anything.
[ ! -e "$scratch/build/korva" ] || fail "make test built korva before failing"

# With GoogleTest back the note goes: the tests are configured again.
if [ -f "$scratch/build/tests-left-out.txt" ]; then
  "$cmake" -S "$src" -B "$scratch/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF >"$scratch/again.out" 2>&1 ||
    fail "configure with GoogleTest allowed again failed: $(cat "$scratch/again.out")"
  if grep -q 'GoogleTest not found' "$scratch/again.out"; then
    echo "GoogleTest is not installed here: the way back is not checked"
  elif [ -f "$scratch/build/tests-left-out.txt" ]; then
    fail "the note that the tests were left out outlives a configure that found GoogleTest"
  fi
else
  fail "configure without GoogleTest leaves no note in the build folder"
fi

[ $failures -eq 0 ] || exit 1
echo "without GoogleTest: configure goes on, make test says what to install"
