#!/bin/sh
# Runs the test suite of one Windows build ($1) under Wine through ctest.
# A host that cannot run that build's programs (no 32-bit Wine installed, or a
# kernel without a 32-bit mode for the 32-bit Wine loader) cannot run its suite:
# that is said loudly, and the run fails only when KORVA_REQUIRE_ALL_WINDOWS=1.
set -eu
build=$1
jobs=${2:-2}
wine=$(sed -n 's/^KORVA_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -z "$wine" ]; then
  echo "$build: Wine not found; install wine (and wine32:i386 for 32-bit)" >&2
  exit 1
fi
export WINEDEBUG=${WINEDEBUG:--all}
not_run() {
  echo "=================================================================="
  echo "$build: NOT RUN: this host cannot run its programs under $wine:"
  printf '%s\n' "$1" | head -n 5 | sed 's/^/  /'
  echo "The executables are built; their suite is not run."
  echo "=================================================================="
  [ "${KORVA_REQUIRE_ALL_WINDOWS:-0}" = 1 ] && exit 1
  exit 0
}
# A server that stays up between the tests (each start would take seconds
# otherwise): started here unless one runs already, and then ended here too.
own_server=0
if wineserver -p </dev/null >/dev/null 2>&1; then own_server=1; fi
trap 'if [ "$own_server" = 1 ]; then wineserver -k; fi' EXIT
# The first program started on a server brings up Wine's own services, which
# keep the standard streams they were given for as long as the server lives.
# Given a test's, they would hold its pipes open and ctest would wait for them
# until its timeout: start them here, on no stream at all.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
# Whether this build's programs run at all: a loader the kernel cannot execute
# fails here, and so does a 64-bit Wine without its 32-bit half, which starts
# but cannot load a 32-bit program. korva.exe run bare always prints its banner.
# A loader that starts only through an emulator takes minutes for each of the
# suite's hundreds of programs: that host cannot run the suite either.
probe_began=$(date +%s)
probe=$("$wine" "$build/korva.exe" 2>&1 </dev/null || true)
printf '%s' "$probe" | grep -q KORVA || not_run "$probe"
probe_took=$(($(date +%s) - probe_began))
if [ "$probe_took" -gt 60 ]; then
  not_run "korva.exe took $probe_took s to print its banner: its loader runs emulated"
fi
cd "$build"
ctest --output-on-failure -j "$jobs"
