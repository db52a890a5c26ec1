#!/bin/sh
# Runs the test suite of one Windows build ($1) under Wine through ctest.
# A host that cannot execute 32-bit x86 code at all (its kernel offers no
# 32-bit mode) cannot run the 32-bit suite: that is said loudly, and the run
# fails only when KORVA_REQUIRE_ALL_WINDOWS=1.
set -eu
build=$1
jobs=${2:-2}
wine=$(sed -n 's/^KORVA_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -z "$wine" ]; then
  echo "$build: Wine not found; install wine (and wine32:i386 for 32-bit)" >&2
  exit 1
fi
export WINEDEBUG=${WINEDEBUG:--all}
if ! "$wine" --version >/dev/null 2>&1; then
  echo "=================================================================="
  echo "$build: NOT RUN: this host cannot execute $wine"
  echo "(no 32-bit x86 user mode here: 32-bit programs fail with"
  echo " 'Exec format error'); the executables are built, the suite is not run."
  echo "=================================================================="
  [ "${KORVA_REQUIRE_ALL_WINDOWS:-0}" = 1 ] && exit 1
  exit 0
fi
cd "$build"
ctest --output-on-failure -j "$jobs"
