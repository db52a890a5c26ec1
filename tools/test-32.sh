#!/bin/sh
# Builds the whole project as 32-bit x86 Linux programs into $1 and runs the
# whole suite there. A host that cannot (no multilib compiler, or no way to
# start a 32-bit program: no 32-bit mode in its kernel and no qemu-i386
# registered with binfmt_misc) is told so loudly; KORVA_REQUIRE_32=1 makes that
# a failure.
set -eu
build=${1:-build-32}
jobs=${2:-2}
cmake=${CMAKE:-cmake}
here=$(dirname "$0")

not_run() {
  echo "=================================================================="
  echo "$build: NOT RUN: $1"
  [ -n "${2:-}" ] && echo "$2"
  echo "=================================================================="
  [ "${KORVA_REQUIRE_32:-0}" = 1 ] && exit 1
  exit 0
}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main() { return 0; }\n' >"$probe/p.cc"
if ! ${CXX:-g++} -m32 "$probe/p.cc" -o "$probe/p" >"$probe/log" 2>&1; then
  not_run "no compiler for 32-bit x86 (Debian: g++-multilib):" "$(head -n 3 "$probe/log")"
fi

began=$(date +%s)
$cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVA_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux.cmake >/dev/null
$cmake --build "$build" -j "$jobs"
built=$(date +%s)
echo "$build: built in $((built - began)) s"

if ! sh "$here/can-run-32bit.sh"; then
  if command -v qemu-i386 >/dev/null 2>&1; then
    how="qemu-i386 is installed but not registered with binfmt_misc (as root: sh tools/binfmt-i386.sh register)"
  else
    how="install qemu-user, then as root: sh tools/binfmt-i386.sh register"
  fi
  not_run "this host cannot execute 32-bit x86 programs; the build is made, its suite is not run." "$how"
fi
# Not only the probe: the test program itself, with its 32-bit C++ libraries.
if ! out=$("$build/tests/korva_tests" --gtest_filter=-* 2>&1); then
  not_run "its test program does not start:" "$(printf '%s\n' "$out" | head -n 3)"
fi
cd "$build"
ctest --output-on-failure -j "$jobs"
echo "$build: suite ran in $(($(date +%s) - built)) s"
