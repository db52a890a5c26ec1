#!/bin/sh
# A few starts of the 32-bit korva.exe ($1/korva.exe) under the 32-bit Wine:
# the banner, -l of a real archive, and a create/add/extract round trip, each
# compared with what the Linux build's korva ($2) does with the same files (in
# CR LF line ends, as a Windows console program writes them). A host that cannot
# start the 32-bit Wine is told so loudly; KORVA_REQUIRE_32=1 makes that a failure.
set -eu
build=${1:-build-win32}
native=$(realpath "${2:-build/korva}")
exe=$(realpath "$build/korva.exe")
fixtures=$(realpath "$(dirname "$0")/../tests/data/real")
began=$(date +%s)

not_run() {
  echo "=================================================================="
  echo "smoke-win32: NOT RUN: $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | head -n 5 | sed 's/^/  /'
  echo "=================================================================="
  [ "${KORVA_REQUIRE_32:-0}" = 1 ] && exit 1
  exit 0
}
[ -x "$native" ] || { echo "smoke-win32: no $native: build it first (make)" >&2; exit 1; }
[ -f "$exe" ] || { echo "smoke-win32: no $exe: build it first (make windows)" >&2; exit 1; }
command -v wine >/dev/null 2>&1 || not_run "no wine (Debian: wine, and wine32:i386)"
sh "$(dirname "$0")/can-run-32bit.sh" ||
  not_run "this host cannot execute 32-bit x86 programs, which the 32-bit Wine loader is (as root: sh tools/binfmt-i386.sh register)"

work=$(mktemp -d /tmp/korva-smoke32.XXXXXX)
WINEPREFIX=${KORVA_SMOKE_PREFIX:-$work/prefix}
export WINEPREFIX WINEDEBUG=-all
unset DISPLAY
own_server=0
trap 'if [ "$own_server" = 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi; rm -rf "$work"' EXIT
if ! out=$(wine wineboot --init 2>&1 </dev/null); then
  not_run "the 32-bit Wine does not start here:" "$out"
fi
wineserver -w
if wineserver -p </dev/null >/dev/null 2>&1; then own_server=1; fi
echo "smoke-win32: prefix ready after $(($(date +%s) - began)) s"

failed=0
crlf() { sed 's/$/\r/'; }
# Runs korva.exe and the Linux korva with the same arguments, each in its own
# copy of the folder; both must print the same (in CR LF) and exit alike.
check() {
  what=$1
  shift
  start=$(date +%s)
  (cd "$work/win" && wine "$exe" "$@" >"$work/w.out" 2>"$work/w.err" </dev/null) && wcode=0 || wcode=$?
  (cd "$work/lin" && "$native" "$@" >"$work/l.out" 2>"$work/l.err" </dev/null) && lcode=0 || lcode=$?
  crlf <"$work/l.out" >"$work/l.crlf"
  crlf <"$work/l.err" >"$work/l.errcrlf"
  if cmp -s "$work/w.out" "$work/l.crlf" && cmp -s "$work/w.err" "$work/l.errcrlf" && [ "$wcode" = "$lcode" ]; then
    echo "smoke-win32: ok   $what ($(($(date +%s) - start)) s)"
  else
    echo "smoke-win32: FAIL $what: exit $wcode, expected $lcode"
    diff "$work/l.crlf" "$work/w.out" | head -n 10 || true
    diff "$work/l.errcrlf" "$work/w.err" | head -n 5 || true
    failed=1
  fi
}
mkdir "$work/win" "$work/lin"
for d in win lin; do cp "$fixtures/editor-two-members.big" "$fixtures/loremipsum.txt" "$work/$d/"; done

check "banner" -h
check "-l of a real archive" -l editor-two-members.big
check "create" -n r.viv
check "add compressed" +a r.viv loremipsum.txt
mv "$work/win/loremipsum.txt" "$work/win/original.txt"
mv "$work/lin/loremipsum.txt" "$work/lin/original.txt"
check "extract decompressed" -E r.viv loremipsum.txt
for f in r.viv loremipsum.txt; do
  if ! cmp -s "$work/win/$f" "$work/lin/$f"; then
    echo "smoke-win32: FAIL $f differs from the Linux build's"
    failed=1
  fi
done
cmp -s "$work/win/loremipsum.txt" "$work/win/original.txt" || { echo "smoke-win32: FAIL the round trip changed the file"; failed=1; }
echo "smoke-win32: took $(($(date +%s) - began)) s"
exit $failed
